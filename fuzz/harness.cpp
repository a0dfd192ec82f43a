/*
 * Gives the fuzz targets a private temporary directory, a reset of the global argument, secret and
 * call state between runs, a reproducible fill of the random pool, a count of open descriptors,
 * and whole-file helpers. harnessMakeWorkDir stores the directory in workDir and registers
 * removeWorkDir, which deletes it at normal exit. The file writer and harnessMakeWorkDir end the
 * process through harnessFail, so the fuzzer records the input that caused the failure.
 * harnessOpenDescriptors first releases the files the library keeps open, so counts taken before
 * and after a run can be compared.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/Secret.h"
#include "crypto/_Tools.h"
#include "cipher/_Cipher.h"
#include "cipher/output.h"
#include "cipher/passes.h"
#include "crypto/CryptoRand.h"
#include "crypto/camellia.h"
#include "cipher/pipe.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Progress.h"
#include "system/Call.h"
#include "system/Reasons.h"
#include "system/System.h"

// The working directory of the target; removed at exit.
static std::string workDir;

// Uses lstat, so a symbolic link is unlinked rather than followed into its target; every failure
// is ignored.
static void removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (struct dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                    names.push_back(entry->d_name);
                }
            }
            // The stream is closed before recursing, so descriptors do not pile up with the depth
            // of the tree.
            closedir(dir);
            for (const std::string& name : names) removeTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

static void removeWorkDir() {
    // Leave the directory before removing it.
    if (chdir("/") == 0 && !workDir.empty()) removeTree(workDir);
}

const std::string& harnessMakeWorkDir(const char* prefix) {
    const char* tmp = getenv("TMPDIR");
    // TMPDIR counts only when it is absolute: TMPDIR=/var/tmp with prefix "journal-fuzz" gives
    // "/var/tmp/journal-fuzz-XXXXXX", and mkdtemp replaces the six X's.
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp rewrites its argument in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) harnessFail("mkdtemp", pattern);
    // The program works with absolute names: take the resolved form, so that
    // the names it prints and the harness compares are the same.
    char* resolved = realpath(buffer.data(), nullptr);
    if (resolved == nullptr) harnessFail("realpath", buffer.data());
    workDir = resolved;
    free(resolved);
    atexit(removeWorkDir);
    return workDir;
}

void harnessResetState() {
    argCount = 0;
    argValues = nullptr;
    argIndex = 1;
    secretSource = SECRET_NONE;
    secretFileName = nullptr;
    callReset();
}

void harnessSeedRandomPool(uint32_t seed) {
    // xorshift32; any nonzero state will do.
    uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    if (state == 0) state = 1;
    for (int32_t i = 0; i < RANDOM_POOL_SIZE; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each pool byte is the top byte of the state. The position is reset so the next draw
        // starts at byte 0.
        randomState().randomPool[i] = static_cast<uint8_t>(state >> 24);
    }
    randomState().randomPoolPos = 0;
}

int harnessOpenDescriptors() {
    // The pin of the last output, the /R lock and the held approved output
    // stay open until the process ends, by design; the count is of what a run should have closed.
    platformReleaseHeldFiles();
    pipeRelease();
    int count = 0;
    // Without /proc both counts are -1, so a comparison of them still matches.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
    }
    // Less the descriptor of the listing itself.
    return count - 1;
}

void harnessFail(const char* what, const std::string& detail) {
    // For example, ("mkdtemp", "/tmp/x") prints "==harness== mkdtemp: /tmp/x"; an empty detail
    // drops the colon.
    fprintf(stderr, "\n==harness== %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    fflush(stderr);
    abort();
}

bool readWholeFile(const std::string& path, std::string* content) {
    FILE* stream = fopen(path.c_str(), "rb");
    if (stream == nullptr) return false;
    content->clear();
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0) content->append(buffer, got);
    bool ok = ferror(stream) == 0;
    fclose(stream);
    return ok;
}

void writeWholeFile(const std::string& path, const std::string& content) {
    FILE* stream = fopen(path.c_str(), "wb");
    if (stream == nullptr) harnessFail("cannot create", path);
    if (fwrite(content.data(), 1, content.size(), stream) != content.size()) harnessFail("cannot write", path);
    // The close is checked because buffered data may only fail to write when it is flushed here.
    if (fclose(stream) != 0) harnessFail("cannot close", path);
}

bool pathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void removeFilesIn(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        std::string path = directory + "/" + entry->d_name;
        struct stat info;
        // lstat makes a link to a directory count as a file, so the link is unlinked and its
        // target is left alone; "." and ".." are directories and are skipped.
        if (lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) names.push_back(path);
    }
    closedir(dir);
    for (const std::string& path : names) unlink(path.c_str());
}
