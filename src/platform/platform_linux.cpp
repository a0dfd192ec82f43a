// Linux implementation of the platform layer.
#include "platform/platform.h"
#include "platform/passphrase_forms.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

// Whether the locale's character set is Shift-JIS; set once by platformInit.
static bool shiftJisLocale = false;

void platformInit() {
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes the write fail (EFBIG) instead of killing the
    // process before it can clean up.
    signal(SIGXFSZ, SIG_IGN);
    // No core file, and no reading of this memory by another process of the
    // user (a debugger, /proc/<pid>/mem): it holds the passphrase and keys.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    shiftJisLocale = codeset != nullptr &&
                     (strcasecmp(codeset, "SHIFT_JIS") == 0 || strcasecmp(codeset, "SJIS") == 0 ||
                      strcasecmp(codeset, "CP932") == 0 || strcasecmp(codeset, "WINDOWS-31J") == 0 ||
                      strcasecmp(codeset, "SHIFT-JIS") == 0);
}

bool platformOpenStandardStreams() {
    bool allOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, since the ones below it are open.
        int opened = open("/dev/null", O_RDWR);
        if (opened < 0) {
            allOpen = false;
            continue;
        }
        if (opened != fd) {
            if (dup2(opened, fd) != fd) allOpen = false;
            close(opened);
        }
    }
    return allOpen;
}

static size_t wholePages(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

void* platformSecretPages(size_t size, int* lockError) {
    *lockError = 0;
    const size_t length = wholePages(size == 0 ? 1 : size);
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    // Out of core files whatever the limits say; then locked, which a limit
    // on locked memory (RLIMIT_MEMLOCK) may refuse.
    madvise(pages, length, MADV_DONTDUMP);
    if (mlock(pages, length) != 0) *lockError = errno;
    return pages;
}

void platformSecretRelease(void* pages, size_t size) {
    if (pages == nullptr) return;
    const size_t length = wholePages(size == 0 ? 1 : size);
    explicit_bzero(pages, length);
    munlock(pages, length);
    munmap(pages, length);
}

bool platformIsLeadByte(unsigned char byte) {
    return shiftJisLocale && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

int platformCharacterLength(const char* text) {
    if (text[0] == '\0') return 0;
    return platformIsLeadByte(static_cast<unsigned char>(text[0])) && text[1] != '\0' && text[1] != '/' ? 2 : 1;
}

bool platformIsSeparator(char byte) { return byte == '/'; }

bool platformNamesIgnoreCase() { return false; }

bool platformSameName(const char* first, const char* second) { return strcmp(first, second) == 0; }

bool platformArguments(int*, char***) { return true; }

static bool writeBytes(int fd, const char* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t put = write(fd, bytes + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

static bool writeAll(int fd, const std::string& text) { return writeBytes(fd, text.data(), text.size()); }

int platformWriteText(int stream, const char* text, size_t length) {
    // Straight to the descriptor, after what stdio holds: no stdio buffer
    // keeps a copy of a line (the key's, in a trace that shows it) after it
    // is written.
    const bool flushed = fflush(stdout) == 0;
    if (stream == 2) fflush(stderr);
    if (stream != 2 && !flushed) return -1;
    return writeBytes(stream == 2 ? STDERR_FILENO : STDOUT_FILENO, text, length) ? 0 : -1;
}

const char* platformErrorText(int error) { return strerror(error); }

bool platformIsDeviceName(const char*) { return false; }

int platformExpandWildcards(const char*, char*** matches) {
    *matches = nullptr;
    return -1;
}

void platformExitAfterPause(int code, bool, const char*) { exit(code); }

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
static bool wellFormedUtf8(const unsigned char* p) {
    while (*p != 0) {
        unsigned char c = *p;
        int more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
            (c == 0xF4 && p[1] > 0x8F)) {
            return false;
        }
        p += more + 1;
    }
    return true;
}

// The bytes in another encoding through glibc's iconv (part of the C
// library), exactly: without //TRANSLIT a character the target lacks fails
// the whole conversion. Empty when it fails.
static std::string convertedExactly(const char* to, const char* from, const char* bytes) {
    iconv_t convert = iconv_open(to, from);
    if (convert == reinterpret_cast<iconv_t>(-1)) return std::string();
    size_t left = strlen(bytes);
    // No character of these encodings takes more than 3 times its bytes.
    std::string out(left * 3 + 1, '\0');
    char* in = const_cast<char*>(bytes);
    char* at = &out[0];
    size_t room = out.size();
    bool done = iconv(convert, &in, &left, &at, &room) != static_cast<size_t>(-1) &&
                iconv(convert, nullptr, nullptr, &at, &room) != static_cast<size_t>(-1);
    iconv_close(convert);
    const size_t length = out.size() - room;
    if (!done || out.find('\0') < length) {
        platformWipe(&out[0], out.size());
        return std::string();
    }
    out.resize(length);
    return out;
}

bool platformPassphraseForms(const char* given, bool, PassphraseForms* forms) {
    forms->count = 0;
    const bool utf8 = wellFormedUtf8(reinterpret_cast<const unsigned char*>(given));
    std::string bytes = given;
    bool made = passphraseFormAdd(forms, bytes, utf8 ? 65001 : 932);
    bool ascii = true;
    for (const char* p = given; *p != '\0'; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
    if (made && !ascii && utf8) {
        // As a Japanese and a Western Windows take the same text.
        std::string japanese = convertedExactly("CP932", "UTF-8", given);
        std::string western = convertedExactly("CP1252", "UTF-8", given);
        made = passphraseFormAdd(forms, japanese, 932) && passphraseFormAdd(forms, western, 1252);
    } else if (made && !ascii) {
        // Bytes of a Japanese system: the text they spell, as UTF-8.
        std::string text = convertedExactly("UTF-8", "CP932", given);
        made = passphraseFormAdd(forms, text, 65001);
    }
    if (!made) platformDropPassphraseForms(forms, 0);
    return made;
}

// Set when an interrupt arrives while a message box waits for its answer.
static volatile sig_atomic_t answerBrokenOff = 0;

// Reads one answer line from the terminal; false at end of input or error.
static bool readAnswer(int fd, std::string& answer) {
    answer.clear();
    for (;;) {
        if (answerBrokenOff) return false;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) return false;
        if (got <= 0) return false;
        if (c == '\n' || c == '\r') return true;
        answer.push_back(c);
    }
}


static void breakOffAnswer(int) { answerBrokenOff = 1; }

// Read from the environment: setting LC_MESSAGES would also change the
// language of the system's error texts.
bool platformJapaneseReader() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0') return strncmp(value, "ja", 2) == 0;
    }
    return false;
}

// Whether the answer is one of the answers in yes ("y|yes|ok"), without
// case (ASCII letters).
static bool saysYes(const std::string& answer, const char* yes) {
    for (const char* at = yes; *at != '\0';) {
        const char* end = strchr(at, '|');
        const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        if (answer.size() == length && strncasecmp(answer.c_str(), at, length) == 0) return true;
        at += length + (end != nullptr ? 1 : 0);
    }
    return false;
}

int platformMessageBox(const char* text, const char* title, unsigned style, const char* textMeaning,
                       const char* titleMeaning, const char* ask, const char* yes) {
    fflush(stdout);
    bool question = (style & 0xF) == MB_OKCANCEL;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        // No terminal: the box goes to standard error and cannot be answered.
        std::string box = std::string("[") + title;
        if (titleMeaning != nullptr) box += std::string(" / ") + titleMeaning;
        box += std::string("] ") + text + "\n";
        if (textMeaning != nullptr) box += std::string("(") + textMeaning + ")\n";
        writeAll(STDERR_FILENO, box);
        return question ? 0 : IDOK;
    }
    std::string box = std::string("\n[") + title;
    if (titleMeaning != nullptr) box += std::string(" / ") + titleMeaning;
    box += std::string("]\n") + text + "\n";
    if (textMeaning != nullptr) box += std::string("(") + textMeaning + ")\n";
    if (!question) {
        // Nothing to answer: the run goes on to its end.
        writeAll(tty, box);
        close(tty);
        return IDOK;
    }
    box += ask != nullptr ? ask : "[OK / Cancel]: ";
    int result = 0;
    // An interrupt while the box is up breaks off the read (no restart) and
    // counts as Cancel, as closing the box would; caught before the box shows.
    struct sigaction breakOff, saved;
    memset(&breakOff, 0, sizeof breakOff);
    breakOff.sa_handler = breakOffAnswer;
    sigemptyset(&breakOff.sa_mask);
    answerBrokenOff = 0;
    sigaction(SIGINT, &breakOff, &saved);
    if (writeAll(tty, box)) {
        std::string answer;
        bool answered = readAnswer(tty, answer);
        if (!question) {
            result = IDOK;
        } else if (answered && saysYes(answer, yes != nullptr ? yes : "y")) {
            result = IDOK;
        } else {
            result = IDCANCEL;
        }
    }
    sigaction(SIGINT, &saved, nullptr);
    close(tty);
    return result;
}

// The interrupt or termination signal that arrived, or 0; set by the handler.
static volatile sig_atomic_t pendingInterrupt = 0;
static const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static void recordInterrupt(int signal) {
    if (pendingInterrupt == 0) pendingInterrupt = signal;
}

void platformCatchInterrupts() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = recordInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a signal never turns a read or write into a failure.
    action.sa_flags = SA_RESTART;
    for (int signal : interruptSignals) sigaction(signal, &action, nullptr);
}

void platformDefaultInterrupts() {
    for (int signal : interruptSignals) ::signal(signal, SIG_DFL);
}

int platformPendingInterrupt() { return pendingInterrupt; }

void platformDieBySignal(int signal) {
    fflush(stdout);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

struct PlatformThread {
    pthread_t thread;
    void (*work)(void*);
    void* argument;
};

static void* runThread(void* start) {
    PlatformThread* thread = static_cast<PlatformThread*>(start);
    thread->work(thread->argument);
    return nullptr;
}

int platformStartThread(void (*work)(void*), void* argument, PlatformThreadHandle* thread) {
    PlatformThread* started = static_cast<PlatformThread*>(malloc(sizeof(PlatformThread)));
    if (started == nullptr) return -1;
    started->work = work;
    started->argument = argument;
    // The interrupt signals stay with the main thread, which acts on them.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    int result = pthread_create(&started->thread, nullptr, runThread, started);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (result != 0) {
        free(started);
        return result;
    }
    *thread = started;
    return 0;
}

void platformJoinThread(PlatformThreadHandle thread) {
    pthread_join(thread->thread, nullptr);
    free(thread);
}

void platformSleepMs(unsigned milliseconds) {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

uint32_t platformTickCount() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int platformSeek(FILE* stream, int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence);
}

int64_t platformTell(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

int platformTruncate(FILE* stream, int64_t size) {
    if (fflush(stream) != 0) return -1;
    return ftruncate(fileno(stream), static_cast<off_t>(size));
}

int platformReserveSpace(FILE* stream, int64_t size) {
    if (fflush(stream) != 0) return -1;
    int error = posix_fallocate(fileno(stream), 0, static_cast<off_t>(size));
    if (error == 0) return 0;
    // A file system that cannot allocate ahead: the length alone, then.
    if (error == EOPNOTSUPP || error == EINVAL) return ftruncate(fileno(stream), static_cast<off_t>(size));
    errno = error;
    return -1;
}

static int refusedOrFailed(int error) {
    switch (error) {
    case ENAMETOOLONG:
    case ELOOP:
    case ENOTDIR:
    case EISDIR:
        return OPEN_REFUSED;
    default:
        return OPEN_FAILED;
    }
}

static FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Turns an open descriptor of a checked plain file into a stream; the
// descriptor is closed when that fails.
static FILE* streamOf(int fd, const char* mode, int* status) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        *status = OPEN_FAILED;
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
        *status = OPEN_FAILED;
        return nullptr;
    }
    *status = OPEN_DONE;
    return stream;
}

FILE* platformOpenFile(const char* path, const char* mode, const FileIdentity* expected,
                       int* status) {
    int flags;
    bool truncate = false;
    if (strcmp(mode, "rb") == 0) {
        flags = O_RDONLY;
    } else if (strcmp(mode, "r+b") == 0) {
        flags = O_RDWR;
    } else if (strcmp(mode, "ab") == 0) {
        flags = O_WRONLY | O_APPEND | O_CREAT;
    } else if (strcmp(mode, "wb") == 0) {
        flags = O_WRONLY | O_CREAT;
        truncate = true;
    } else {
        errno = EINVAL;
        *status = OPEN_REFUSED;
        return nullptr;
    }
    // Something other than a plain file at the name is never opened: opening
    // a device or a FIFO can block or act on the device.
    struct stat before;
    if (stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
        errno = S_ISDIR(before.st_mode) ? EISDIR : ENODEV;
        *status = OPEN_REFUSED;
        return nullptr;
    }
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (expected != nullptr) flags = (flags & ~O_CREAT) | O_NOFOLLOW;
    int fd = open(path, flags, 0666);
    if (fd < 0) {
        // With O_NOFOLLOW a link at the name fails with ELOOP: not our file.
        *status = expected != nullptr && errno == ELOOP ? OPEN_REPLACED : refusedOrFailed(errno);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = ENODEV;
        *status = OPEN_REFUSED;
        return nullptr;
    }
    if (expected != nullptr && !sameIdentity(identityOf(info), *expected)) {
        close(fd);
        errno = ESTALE;
        *status = OPEN_REPLACED;
        return nullptr;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        close(fd);
        *status = OPEN_FAILED;
        return nullptr;
    }
    return streamOf(fd, mode, status);
}

// The POSIX access ACL, as the kernel keeps it in an extended attribute.
static const char* const ACCESS_ACL = "system.posix_acl_access";

// Gives the file fd, a copy of model (the file at modelPath, or the open
// modelFd when that is not -1), model's group and access ACL where it can,
// and gives back the bits that then keep the copy from being wider than
// model: without the group's bits when the group could not be given (the
// group would be the running user's, not model's), only the owner's when
// model's ACL could not be carried. A copy of a file without an ACL loses
// any ACL its folder handed down. fchown with -1 changes the group alone: it
// succeeds for root and for a member of that group, and fails otherwise.
static mode_t carryAccess(int fd, const struct stat& model, const char* modelPath, int modelFd, mode_t bits) {
    struct stat own;
    if (fstat(fd, &own) != 0) return bits & 0600;
    if (own.st_gid != model.st_gid && fchown(fd, static_cast<uid_t>(-1), model.st_gid) != 0) bits &= ~0070;
    std::string acl;
    ssize_t size = modelFd >= 0 ? fgetxattr(modelFd, ACCESS_ACL, nullptr, 0)
                                : getxattr(modelPath, ACCESS_ACL, nullptr, 0);
    if (size > 0) {
        acl.resize(static_cast<size_t>(size));
        size = modelFd >= 0 ? fgetxattr(modelFd, ACCESS_ACL, &acl[0], acl.size())
                            : getxattr(modelPath, ACCESS_ACL, &acl[0], acl.size());
    }
    if (size > 0) {
        if (fsetxattr(fd, ACCESS_ACL, acl.data(), static_cast<size_t>(size), 0) != 0) bits &= 0600;
    } else if (size == 0 || errno == ENODATA || errno == ENOTSUP) {
        // No ACL on model: none on the copy either.
        if (fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP) bits &= 0600;
    } else {
        // Whether model has an ACL is not known (it changed meanwhile, say).
        bits &= 0600;
    }
    return bits;
}

// Read and write bits only: a copy is no program to run, and never setuid,
// setgid or sticky; then narrowed by the umask, which open() would apply,
// and by what carryAccess could not carry.
static mode_t finalBits(int fd, const char* like) {
    mode_t mask = umask(0);
    umask(mask);
    if (like == nullptr) {
        // Private: the owner alone, and no ACL that the folder handed down.
        if (fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP) return 0;
        return 0600;
    }
    struct stat model;
    if (stat(like, &model) != 0) return 0600 & ~mask;
    return carryAccess(fd, model, like, -1, model.st_mode & 0666 & ~mask);
}

int platformFinishPermissions(FILE* stream, const char* like) {
    if (fflush(stream) != 0) return -1;
    return fchmod(fileno(stream), finalBits(fileno(stream), like)) == 0 ? 0 : -1;
}

int platformSyncStream(FILE* stream) {
    if (fflush(stream) != 0) return -1;
    return fsync(fileno(stream)) == 0 ? 0 : -1;
}

int platformSyncData(FILE* stream) {
    if (fflush(stream) != 0) return -1;
    return fdatasync(fileno(stream)) == 0 ? 0 : -1;
}

void platformStartWriteback(FILE* stream, int64_t offset, int64_t length) {
    // Advisory: a failure only leaves the work to the sync.
    (void)sync_file_range(fileno(stream), offset, length, SYNC_FILE_RANGE_WRITE);
}

int platformSyncDirectory(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = fsync(fd);
    int error = errno;
    close(fd);
    // Some file systems cannot sync a directory; nothing more can be done.
    return result == 0 || error == EINVAL || error == EROFS ? 0 : -1;
}

// A descriptor of the file platformCreateFile made last on this thread, open
// until its next creation or platformReleaseHeldFiles: while it is open the
// inode cannot be freed and given to another file, so the identity stays that
// file's alone. Each thread keeps its own (as the held entry and the lock
// below): calls on two threads at once must never close each other's.
static thread_local int pinnedFd = -1;

FILE* platformCreateFile(const char* path, const char* like, FileIdentity* created, int* status) {
    // Made for the owner alone; then the final bits, with the input's group
    // and ACL, and the owner's read and write bits to work on the file (a
    // read-only input still gives a copy its owner can finish). So it is
    // never open to more than the finished file will be.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        *status = refusedOrFailed(errno);
        return nullptr;
    }
    struct stat info;
    if (fchmod(fd, finalBits(fd, like) | 0600) != 0 || fstat(fd, &info) != 0) {
        close(fd);
        unlink(path);
        *status = OPEN_FAILED;
        return nullptr;
    }
    int pin = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (pin < 0) {
        close(fd);
        unlink(path);
        *status = OPEN_FAILED;
        return nullptr;
    }
    *created = identityOf(info);
    FILE* stream = streamOf(fd, "wb", status);
    if (stream == nullptr) {
        close(pin);
        unlink(path);
        return nullptr;
    }
    if (pinnedFd >= 0) close(pinnedFd);
    pinnedFd = pin;
    return stream;
}

int platformStreamIdentity(FILE* stream, FileIdentity* identity) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) return -1;
    *identity = identityOf(info);
    return 0;
}

bool platformIsStandardDescriptor(FILE* stream) {
    const int fd = fileno(stream);
    return fd >= 0 && fd <= 2;
}

bool platformStandardInputIsFile(const char* path) {
    struct stat input, file;
    if (fstat(0, &input) != 0 || stat(path, &file) != 0) return false;
    return input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

int platformEntryKind(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0) return ENTRY_NONE;
    if (S_ISREG(info.st_mode)) return ENTRY_FILE;
    if (S_ISLNK(info.st_mode)) return ENTRY_LINK;
    return ENTRY_OTHER;
}

int platformPrivateFile(FILE* stream) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) return 0;
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid() && (info.st_mode & 077) == 0 ? 1
                                                                                                               : 0;
}

int platformEntryIdentity(const char* path, FileIdentity* identity) {
    struct stat info;
    if (lstat(path, &info) != 0) return -1;
    *identity = identityOf(info);
    return 0;
}

// The entry that platformHoldEntry holds on this thread, or -1.
static thread_local int heldEntryFd = -1;

int platformHoldEntry(const char* path, FileIdentity* identity) {
    // One entry at a time, as with the lock. O_PATH with O_NOFOLLOW refers to
    // a final link itself; the descriptor stays open until the process ends
    // (or platformReleaseHeldFiles).
    if (heldEntryFd >= 0) close(heldEntryFd);
    heldEntryFd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (heldEntryFd < 0) return -1;
    struct stat info;
    if (fstat(heldEntryFd, &info) != 0) {
        close(heldEntryFd);
        heldEntryFd = -1;
        return -1;
    }
    *identity = identityOf(info);
    return 0;
}

int platformCanWrite(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return 0;
    int need = S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
    return access(path, need) == 0 ? 1 : 0;
}

int platformPathStat(const char* path, FileIdentity* identity, int64_t* size) {
    struct stat info;
    if (stat(path, &info) != 0) return -1;
    *identity = identityOf(info);
    *size = static_cast<int64_t>(info.st_size);
    return 0;
}

int64_t platformLinkCount(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return 0;
    return static_cast<int64_t>(info.st_nlink);
}

// The descriptor that holds the lock of this thread's run; open until the
// thread's next lock, platformReleaseHeldFiles or the end of the process.
static thread_local int lockFd = -1;

int platformLockFile(const char* path, FileIdentity* identity) {
    // One lock at a time: a process that runs the pipeline again (the fuzz
    // harness) gives up the lock of its last run first.
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? 1 : -1;
    }
    lockFd = fd;
    *identity = identityOf(info);
    return 0;
}

void platformReleaseHeldFiles() {
    if (pinnedFd >= 0) close(pinnedFd);
    if (lockFd >= 0) close(lockFd);
    if (heldEntryFd >= 0) close(heldEntryFd);
    pinnedFd = lockFd = heldEntryFd = -1;
}

void platformWriteError(const char* text) {
    fflush(stdout);
    writeAll(STDERR_FILENO, std::string(text) + "\n");
}

int platformPathExists(const char* path) { return access(path, F_OK) == 0 ? 1 : 0; }

int platformIsDirectory(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return 1;
    return S_ISDIR(info.st_mode) ? 1 : 0;
}

int platformIsRegularFile(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

int platformSameFile(const char* first, const char* second) {
    struct stat a, b;
    if (stat(first, &a) != 0 || stat(second, &b) != 0) return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

char* platformGetCwd() { return getcwd(nullptr, 0); }

int platformSetCwd(const char* directory) { return chdir(directory) == 0 ? 0 : -1; }

char* platformFullPath(const char* path) {
    std::string full;
    if (path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) return nullptr;
        full = cwd;
        free(cwd);
        full += '/';
    }
    full += path;
    // Fold the components: empty and "." vanish, ".." drops the one before it
    // (never above the root). A trailing separator is kept.
    bool trailing = full.size() > 1 && full.back() == '/';
    std::string result;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            size_t cut = result.rfind('/');
            result.erase(cut == std::string::npos ? 0 : cut);
        } else {
            result += '/';
            result += part;
        }
        start = end + 1;
    }
    if (result.empty()) result = "/";
    else if (trailing) result += '/';
    return strdup(result.c_str());
}

// Copies source to a new destination that must not exist, with the source's
// permission bits, and makes it durable before the caller deletes the source.
// *made gets the copy's identity. With expected, the file read must be that
// one: 2, with nothing made, when it is another.
static int copyForMove(const char* source, const char* destination, FileIdentity* made,
                       const FileIdentity* expected) {
    int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return expected != nullptr && errno == ELOOP ? 2 : -1;
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return -1;
    }
    if (expected != nullptr && !sameIdentity(identityOf(info), *expected)) {
        close(in);
        return 2;
    }
    // The copy belongs to whoever runs the program, so a setuid, setgid or
    // sticky bit would mean something else on it: those are dropped.
    mode_t bits = info.st_mode & 0777;
    int out = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
    if (out < 0) {
        close(in);
        return -1;
    }
    // open() applies the umask; a move keeps the mode as it was, and the
    // group and ACL where it can (else it narrows the mode, as a copy does).
    struct stat copied;
    if (fchmod(out, carryAccess(out, info, source, in, bits)) != 0 || fstat(out, &copied) != 0) {
        close(out);
        unlink(destination);
        close(in);
        return -1;
    }
    *made = identityOf(copied);
    // The call's own buffer: calls on other threads copy at the same time,
    // and what it carries may be plain text, wiped before it is let go.
    const size_t size = 1 << 20;
    char* buffer = static_cast<char*>(malloc(size));
    bool ok = buffer != nullptr;
    while (ok) {
        ssize_t got = read(in, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) { ok = false; break; }
        if (got == 0) break;
        ssize_t done = 0;
        while (done < got) {
            ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) { ok = false; break; }
            done += put;
        }
        if (!ok) break;
    }
    if (buffer != nullptr) {
        explicit_bzero(buffer, size);
        free(buffer);
    }
    if (ok && fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    close(in);
    if (!ok) {
        unlink(destination);
        return -1;
    }
    return 0;
}

// Renames without replacing, also where the file system has no atomic
// no-replace rename (link() never replaces either).
static int renameNoReplace(const char* source, const char* destination) {
    if (renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(source, destination) != 0) return -1;
    return unlink(source) == 0 ? 0 : -1;
}

// The directory of a path, for a sync: "." for a bare name.
static std::string directoryOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

// A move across file systems: the copy (under the staging name first, so
// that a copy cut short never bears the destination name), then the source
// deleted. A source that cannot be deleted (a read-only mount, say) would
// leave the file twice, under both names: the copy goes again and the move
// fails.
static int moveByCopy(const char* source, const char* destination, const char* staging, FileIdentity* made,
                      const FileIdentity* expected) {
    const char* target = staging != nullptr ? staging : destination;
    if (staging != nullptr) {
        struct stat old;
        if (lstat(staging, &old) == 0 && (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode))) unlink(staging);
    }
    const int copied = copyForMove(source, target, made, expected);
    if (copied != 0) return copied;
    if (staging != nullptr) {
        if (renameNoReplace(staging, destination) != 0) {
            int error = errno;
            unlink(staging);
            errno = error;
            return -1;
        }
        // The name durable before the source goes: a crash in between leaves
        // the file under both names, never under none.
        int fd = open(directoryOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    if (unlink(source) == 0) return 0;
    int error = errno;
    unlink(destination);
    errno = error;
    return -1;
}

int platformMoveFile(const char* source, const char* destination, const char* staging, FileIdentity* moved,
                     const FileIdentity* expected) {
    FileIdentity identity = {0, 0};
    struct stat info;
    const bool known = lstat(source, &info) == 0;
    if (known) identity = identityOf(info);
    if (expected != nullptr && known && !sameIdentity(identity, *expected)) return 2;
    int result = renameNoReplace(source, destination);
    if (result != 0 && errno == EXDEV) {
        result = moveByCopy(source, destination, staging, &identity, expected);
    } else if (result == 0 && expected != nullptr && lstat(destination, &info) == 0 &&
               !sameIdentity(identityOf(info), *expected)) {
        // Another file took the source name between the look and the rename:
        // it goes back, and the file expected was not moved.
        renameNoReplace(destination, source);
        return 2;
    }
    if (result == 2) return 2;
    if (result == 0 && moved != nullptr) {
        // A rename keeps the file; without its identity from before, the
        // name's own is the best there is.
        if (!known && lstat(destination, &info) == 0) identity = identityOf(info);
        *moved = identity;
    }
    return result;
}

int platformReplaceFile(const char* source, const char* destination) {
    return rename(source, destination) == 0 ? 0 : -1;
}

int platformDeleteFile(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0) return -1;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        errno = EPERM;
        return -1;
    }
    return unlink(path) == 0 ? 0 : -1;
}

int platformFileKind(const char* path, int* error) {
    struct stat info;
    *error = 0;
    if (stat(path, &info) != 0) {
        *error = errno;
        return FILE_KIND_MISSING;
    }
    if (S_ISREG(info.st_mode)) return FILE_KIND_REGULAR;
    if (S_ISDIR(info.st_mode)) return FILE_KIND_DIRECTORY;
    if (S_ISFIFO(info.st_mode)) return FILE_KIND_PIPE;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FILE_KIND_DEVICE;
    if (S_ISSOCK(info.st_mode)) return FILE_KIND_SOCKET;
    return FILE_KIND_OTHER;
}

int platformTerminalColumns(int stream) {
    int fd = stream == 1 ? STDOUT_FILENO : STDERR_FILENO;
    if (!isatty(fd)) return 0;
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

// The signal that broke off a secret's entry, or 0; set by its handler.
static volatile sig_atomic_t secretBrokenOff = 0;
static const int secretSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static void breakOffSecret(int signal) {
    if (secretBrokenOff == 0) secretBrokenOff = signal;
}

// Reads up to the line end into buffer; the bytes past size - 1 are dropped.
// Gives the length, -2 at the end of input or a signal, -3 when too long.
static int32_t readSecretLine(int fd, char* buffer, int32_t size) {
    int32_t length = 0;
    bool tooLong = false;
    for (;;) {
        if (secretBrokenOff) return -2;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got <= 0) return -2;
        if (c == '\n') break;
        if (length < size - 1) {
            buffer[length++] = c;
        } else {
            tooLong = true;
        }
        c = 0;
    }
    buffer[length] = '\0';
    return tooLong ? -3 : length;
}

bool platformHasTerminal() {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    close(tty);
    return true;
}

int32_t platformReadSecret(const char* prompt, char* buffer, int32_t size) {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return -1;
    struct termios saved;
    if (tcgetattr(tty, &saved) != 0) {
        close(tty);
        return -1;
    }
    // A signal breaks off the read (no restart) once the echo can be put back.
    struct sigaction breakOff, savedActions[4];
    memset(&breakOff, 0, sizeof breakOff);
    breakOff.sa_handler = breakOffSecret;
    sigemptyset(&breakOff.sa_mask);
    secretBrokenOff = 0;
    for (int i = 0; i < 4; ++i) sigaction(secretSignals[i], &breakOff, &savedActions[i]);
    struct termios quiet = saved;
    // No echo, but the line end still shows, so the next output starts on a
    // line of its own. Anything typed ahead is dropped.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    // tcsetattr succeeds when any of the changes took; the echo must have.
    struct termios now;
    if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0 || tcgetattr(tty, &now) != 0 || (now.c_lflag & ECHO) != 0) {
        tcsetattr(tty, TCSAFLUSH, &saved);
        close(tty);
        for (int i = 0; i < 4; ++i) sigaction(secretSignals[i], &savedActions[i], nullptr);
        return -4;
    }
    int32_t result = writeAll(tty, prompt) ? readSecretLine(tty, buffer, size) : -2;
    tcsetattr(tty, TCSAFLUSH, &saved);
    if (result == -2) writeAll(tty, "\n");
    close(tty);
    for (int i = 0; i < 4; ++i) sigaction(secretSignals[i], &savedActions[i], nullptr);
    int signal = secretBrokenOff;
    if (signal != 0 && signal != SIGINT) platformDieBySignal(signal);
    return result;
}

int32_t platformReadFirstLine(const char* name, char* buffer, int32_t size, int* error) {
    *error = 0;
    bool standardInput = strcmp(name, "-") == 0;
    int fd = standardInput ? STDIN_FILENO : open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    int32_t length = 0;
    bool tooLong = false;
    bool failed = false;
    // One byte at a time: nothing past the line end is taken from a pipe.
    // A line too long for the buffer is not read on.
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = errno;
            failed = true;
            break;
        }
        if (got == 0 || c == '\n') break;
        if (length == size - 1) {
            tooLong = true;
            break;
        }
        buffer[length++] = c;
    }
    if (!standardInput) close(fd);
    if (length > 0 && buffer[length - 1] == '\r') --length;
    buffer[length] = '\0';
    if (failed) return -1;
    return tooLong ? -3 : length;
}
void platformWipe(void* bytes, size_t size) { explicit_bzero(bytes, size); }

int platformRandomFill(void* buffer, size_t length, int* error) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    *error = 0;
    while (done < length) {
        ssize_t got = getrandom(bytes + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return errno == ENOSYS || errno == EPERM ? 1 : 2;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

// ---- Runs of this program side by side ----

int platformCpuCount() {
    // The processors this process may use (taskset, a container's cpuset),
    // not all the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

char** platformListDirectory(const char* path, int* count, int* error) {
    *count = 0;
    *error = 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* directory = fd >= 0 ? fdopendir(fd) : nullptr;
    if (directory == nullptr) {
        *error = errno;
        if (fd >= 0) close(fd);
        return nullptr;
    }
    int capacity = 16;
    char** names = static_cast<char**>(malloc(sizeof(char*) * capacity));
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(directory);
        if (entry == nullptr) {
            *error = errno;
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (names != nullptr && *count == capacity) {
            capacity *= 2;
            char** grown = static_cast<char**>(realloc(names, sizeof(char*) * capacity));
            if (grown == nullptr) free(names);
            names = grown;
        }
        if (names == nullptr) {
            *error = ENOMEM;
            break;
        }
        names[*count] = strdup(entry->d_name);
        if (names[*count] == nullptr) {
            *error = ENOMEM;
            break;
        }
        ++*count;
    }
    closedir(directory);
    if (*error != 0) {
        platformFreeNames(names, *count);
        *count = 0;
        return nullptr;
    }
    return names;
}

void platformFreeNames(char** names, int count) {
    if (names == nullptr) return;
    for (int i = 0; i < count; ++i) free(names[i]);
    free(names);
}

// ---- Standard input and output as the data streams, and their spool ----

void platformBinaryStdio() {
    // The data streams carry plain text: no stdio buffer keeps a copy.
    setvbuf(stdin, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

bool platformStreamIsTerminal(int stream) { return isatty(stream) == 1; }

FILE* platformSpoolOpen(int* error, const char** folder) {
    const char* directory = getenv("TMPDIR");
    if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
    *folder = directory;
    *error = 0;
    int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Without O_TMPFILE (an old kernel, or a file system that lacks it): a
    // name of its own, created only where nothing is, and gone at once.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            uint8_t random[8];
            int randomError = 0;
            if (platformRandomFill(random, sizeof random, &randomError) != 0) {
                errno = randomError;
                break;
            }
            char name[4096];
            int length = snprintf(name, sizeof name, "%s/.cipher-spool.", directory);
            for (uint8_t byte : random) {
                length += snprintf(name + length, sizeof name - static_cast<size_t>(length), "%02x", byte);
            }
            if (length >= static_cast<int>(sizeof name) - 1) {
                errno = ENAMETOOLONG;
                break;
            }
            fd = open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (unlink(name) != 0) {
                    int unlinkError = errno;
                    close(fd);
                    fd = -1;
                    errno = unlinkError;
                }
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    // Narrowed to the owner whatever the umask left.
    if (fchmod(fd, 0600) != 0) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        *error = errno;
        close(fd);
    }
    return stream;
}

// ---- streams over a caller's functions ----

namespace {

struct CallerStream {
    StreamReadFunc read;
    StreamWriteFunc write;
    void* user;
};

ssize_t readCaller(void* cookie, char* buffer, size_t size) {
    CallerStream* stream = static_cast<CallerStream*>(cookie);
    const long long got = stream->read(stream->user, buffer, size);
    if (got < 0 || static_cast<unsigned long long>(got) > size) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(got);
}

ssize_t writeCaller(void* cookie, const char* data, size_t size) {
    CallerStream* stream = static_cast<CallerStream*>(cookie);
    if (stream->write(stream->user, data, size) != 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int closeCaller(void* cookie) {
    free(cookie);
    return 0;
}

FILE* callerStream(StreamReadFunc read, StreamWriteFunc write, void* user) {
    CallerStream* stream = static_cast<CallerStream*>(malloc(sizeof(CallerStream)));
    if (stream == nullptr) return nullptr;
    *stream = {read, write, user};
    cookie_io_functions_t functions = {};
    functions.read = read != nullptr ? readCaller : nullptr;
    functions.write = write != nullptr ? writeCaller : nullptr;
    functions.close = closeCaller;
    FILE* file = fopencookie(stream, read != nullptr ? "rb" : "wb", functions);
    if (file == nullptr) {
        free(stream);
        return nullptr;
    }
    // The caller's functions see the bytes as they pass: no stdio buffer
    // keeps a copy of the plain text.
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace

FILE* platformReaderStream(StreamReadFunc read, void* reader) { return callerStream(read, nullptr, reader); }

FILE* platformWriterStream(StreamWriteFunc write, void* writer) { return callerStream(nullptr, write, writer); }

// A failed read shows as the stream's error here.
bool platformCallerStreamFailed(FILE*) { return false; }

int platformCloseCallerStream(FILE* stream) { return fclose(stream); }
