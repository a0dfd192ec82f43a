/* Durability recording for the simulated power cuts, loaded with LD_PRELOAD.
 *
 * Keeps, for one watched directory (POWERCUT_DIR, absolute), what of it a
 * power cut at this instant would leave, in a shadow directory
 * (POWERCUT_SHADOW, absolute, made by the test). What counts as durable:
 *   - Everything there when the process starts: the library takes the
 *     directory's names and their files' contents as it loads.
 *   - A file's data and size, at a successful fsync or fdatasync of a
 *     descriptor of it: its whole content at that moment. Writes, closes and
 *     sync_file_range (which only starts the writeback and promises nothing)
 *     make nothing durable.
 *   - The directory's names (creations, renames, removals), at a successful
 *     fsync of the watched directory itself: its listing at that moment,
 *     name -> file.
 *   - sync, and syncfs on the directory's file system: all of the directory,
 *     names and contents.
 * A cut then leaves the durable listing, each name holding its file's
 * durable content, or nothing (an empty file) when that file's data never
 * was synced: its creation reached the disk, none of its data did. A real
 * disk may also keep any part of what was written since a file's last sync
 * (a torn file); those states are not shown: this is the one where none of
 * it arrived.
 *
 * Only plain files count. A file is known by its device, inode number and
 * birth time, so that an inode number freed and given to a new file during
 * the run is not taken for the old one.
 *
 * Shadow layout: "listing" has one line "<file> <name>" per durable name
 * (a name holding a line end is left out); "files/<file>" is a file's
 * durable content. Each is written aside and renamed into place, so a
 * process stopped and killed at any moment leaves a whole shadow.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { KEY_SIZE = 96, PATH_SIZE = 4096 };

/* The watched directory and the shadow, from the environment at load; NULL
 * when either is missing: then the library only passes the calls on. */
static char* watched = NULL;
static char* shadow = NULL;
/* The watched directory's own key, for telling its fsync from another one's. */
static char watchedKey[KEY_SIZE];
/* One update of the shadow at a time: the program may sync from several threads. */
static pthread_mutex_t shadowLock = PTHREAD_MUTEX_INITIALIZER;

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

/* A recording that fails would make the test's image a lie: the run ends loudly. */
static void broken(const char* what, const char* path) {
    fprintf(stderr, "powercut: %s %s: %s\n", what, path, strerror(errno));
    abort();
}

/* The key of what path names (relative to dirFd; "" with AT_EMPTY_PATH for
 * dirFd itself); gives its type (S_IFREG, S_IFDIR...) or 0 when it is gone. */
static mode_t identify(int dirFd, const char* path, int flags, char key[KEY_SIZE]) {
    struct statx info;
    if (statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) {
        return 0;
    }
    long long birth = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : 0;
    unsigned birthNs = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_nsec : 0;
    snprintf(key, KEY_SIZE, "%x.%x-%llx-%llx.%x", info.stx_dev_major, info.stx_dev_minor,
             (unsigned long long)info.stx_ino, birth, birthNs);
    return info.stx_mode & S_IFMT;
}

/* Opens the aside file for the shadow's entry name ("listing", "files/<key>"),
 * giving both paths. */
static int createAside(const char* name, char final[PATH_SIZE], char aside[PATH_SIZE]) {
    if (snprintf(final, PATH_SIZE, "%s/%s", shadow, name) >= PATH_SIZE - 4) {
        errno = ENAMETOOLONG;
        broken("cannot record", name);
    }
    snprintf(aside, PATH_SIZE, "%.4090s.new", final);
    int fd = open(aside, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) broken("cannot create", aside);
    return fd;
}

static void writeAll(int fd, const char* bytes, size_t length, const char* path) {
    while (length > 0) {
        ssize_t put = write(fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) broken("cannot write", path);
        bytes += put;
        length -= (size_t)put;
    }
}

static void putInPlace(int fd, const char* aside, const char* final) {
    if (close(fd) != 0) broken("cannot write", aside);
    /* renameat: the fault library counts rename and renameat2, not this. */
    if (renameat(AT_FDCWD, aside, AT_FDCWD, final) != 0) broken("cannot rename", aside);
}

/* The whole content of the file open as in becomes its durable content. */
static void saveContent(int in, const char* key) {
    char name[KEY_SIZE + 8], final[PATH_SIZE], aside[PATH_SIZE];
    snprintf(name, sizeof name, "files/%s", key);
    int out = createAside(name, final, aside);
    static char buffer[1 << 16];
    for (off_t at = 0;;) {
        ssize_t got = pread(in, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) broken("cannot read the file for", final);
        if (got == 0) break;
        writeAll(out, buffer, (size_t)got, aside);
        at += got;
    }
    putInPlace(out, aside, final);
}

/* The watched directory's present listing becomes the durable one; with
 * contents, so do its files' present contents. */
static void saveDirectory(int contents) {
    DIR* dir = opendir(watched);
    if (dir == NULL) broken("cannot list", watched);
    char final[PATH_SIZE], aside[PATH_SIZE];
    int out = createAside("listing", final, aside);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        char key[KEY_SIZE];
        if (strchr(entry->d_name, '\n') != NULL) continue;
        if (identify(dirfd(dir), entry->d_name, 0, key) != S_IFREG) continue;
        if (contents) {
            int in = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (in < 0) broken("cannot open", entry->d_name);
            saveContent(in, key);
            close(in);
        }
        char line[KEY_SIZE + 300];
        int length = snprintf(line, sizeof line, "%s %s\n", key, entry->d_name);
        writeAll(out, line, (size_t)length, aside);
    }
    closedir(dir);
    putInPlace(out, aside, final);
}

__attribute__((constructor)) static void powercutInit(void) {
    const char* dir = getenv("POWERCUT_DIR");
    const char* to = getenv("POWERCUT_SHADOW");
    if (dir == NULL || to == NULL) return;
    watched = strdup(dir);
    shadow = strdup(to);
    if (identify(AT_FDCWD, watched, 0, watchedKey) != S_IFDIR) broken("not a directory:", watched);
    char files[PATH_SIZE];
    snprintf(files, sizeof files, "%s/files", shadow);
    if (mkdir(files, 0700) != 0 && errno != EEXIST) broken("cannot make", files);
    saveDirectory(1);
}

/* After a successful sync of fd: what it made durable goes to the shadow. */
static void recordSync(int fd) {
    if (shadow == NULL) return;
    int error = errno;
    char key[KEY_SIZE];
    mode_t type = identify(fd, "", AT_EMPTY_PATH, key);
    pthread_mutex_lock(&shadowLock);
    if (type == S_IFDIR && strcmp(key, watchedKey) == 0) {
        saveDirectory(0);
    } else if (type == S_IFREG) {
        /* A readable descriptor of the same file, whatever fd was opened for. */
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        int in = open(link, O_RDONLY | O_CLOEXEC);
        if (in < 0) broken("cannot reopen", link);
        saveContent(in, key);
        close(in);
    }
    pthread_mutex_unlock(&shadowLock);
    errno = error;
}

int fsync(int fd) {
    int (*realSync)(int) = real("fsync");
    int result = realSync(fd);
    if (result == 0) recordSync(fd);
    return result;
}

int fdatasync(int fd) {
    int (*realSync)(int) = real("fdatasync");
    int result = realSync(fd);
    if (result == 0) recordSync(fd);
    return result;
}

static void recordAll(void) {
    if (shadow == NULL) return;
    int error = errno;
    pthread_mutex_lock(&shadowLock);
    saveDirectory(1);
    pthread_mutex_unlock(&shadowLock);
    errno = error;
}

void sync(void) {
    void (*realSync)(void) = real("sync");
    realSync();
    recordAll();
}

int syncfs(int fd) {
    int (*realSync)(int) = real("syncfs");
    int result = realSync(fd);
    struct stat on, dir;
    if (result == 0 && shadow != NULL && fstat(fd, &on) == 0 && stat(watched, &dir) == 0 &&
        on.st_dev == dir.st_dev) {
        recordAll();
    }
    return result;
}
