// Whole-file operations and path names.
#include "system/File.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/System.h"
#include "system/Words.h"

struct FilesState {
    // The directory saved by addCwd for its unaddCwd, or null; one level only.
    char* savedCwd = nullptr;
};
static FilesState& files() { return callState<FilesState>(SLOT_FILES); }

enum { COPY_CHUNK = 1000000 };

int fileExists(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    if (!platformPathExists(path)) return 0;
    return platformIsDirectory(path) ? 0 : 1;
}

void setCwd(const char* directory) {
    if (directory == nullptr || directory[0] == '\0') fatalError("File", 14, "setCwd");
    if (platformSetCwd(directory) != 0) fatalError("File", 15, "setCwd");
}

char* getCwd() {
    char* cwd = platformGetCwd();
    if (cwd == nullptr || cwd[0] == '\0') fatalError("File", 25, "getCwd");
    char* copy = strDup(cwd);
    free(cwd);
    return copy;
}

void addCwd(const char* directory) {
    if (files().savedCwd != nullptr) fatalError("File", 35, "addCwd");
    files().savedCwd = getCwd();
    setCwd(directory);
}

void unaddCwd() {
    if (files().savedCwd == nullptr) fatalError("File", 41, "unaddCwd");
    setCwd(files().savedCwd);
    free(files().savedCwd);
    files().savedCwd = nullptr;
}

void forgetSavedCwd() {
    free(files().savedCwd);
    files().savedCwd = nullptr;
}

// After a rename the guard, if the source had it, goes with the file.
static void moveGuard(const char* source, const char* destination) {
    const FileIdentity* identity = guardedIdentity(source);
    if (identity != nullptr) guardFile(destination, *identity);
}

// fileMove, with expected the file that alone may be moved: 1 when another
// bears the source name, and nothing was moved.
static int moveFile(const char* source, const char* destination, const FileIdentity* expected) {
    // Across file systems the copy is made under the hidden name beside the
    // destination and takes its name only once complete and durable.
    char* staging = hiddenSiblingName(destination, ".cipher-part.");
    FileIdentity moved;
    const int result = platformMoveFile(source, destination, staging, &moved, expected);
    const int error = errno;
    free(staging);
    if (result == 2) return 1;
    if (result != 0) {
        reasonFile(source, destination, error);
        fatalError("File", 48, "fileMove");
    }
    // The guard goes with the file, which across file systems is the copy.
    if (guardedIdentity(source) != nullptr) guardFile(destination, moved);
    return 0;
}

void fileMove(const char* source, const char* destination) { moveFile(source, destination, nullptr); }

int fileMoveGuarded(const char* source, const char* destination) {
    const FileIdentity* guarded = guardedIdentity(source);
    if (guarded == nullptr) fatalError("File", 48, "fileMove");
    // A copy, for the guard is given on to the destination.
    const FileIdentity expected = *guarded;
    return moveFile(source, destination, &expected);
}

void fileReplace(const char* source, const char* destination) {
    if (platformReplaceFile(source, destination) != 0) {
        reasonFile(source, destination, errno);
        fatalError("File", 52, "fileReplace");
    }
    moveGuard(source, destination);
}

void syncDirectoryOf(const char* path) {
    char* directory = getDirectory(path);
    int result = platformSyncDirectory(directory);
    int error = errno;
    free(directory);
    if (result != 0) {
        reasonFile(path, nullptr, error);
        fatalError("File", 60, "syncDirectoryOf");
    }
}

void fileDelete(const char* path) {
    const FileIdentity* identity = guardedIdentity(path);
    if (identity != nullptr) {
        // Whatever now bears a guarded name instead of its file is not ours.
        FileIdentity present;
        if (platformEntryIdentity(path, &present) != 0 || !sameIdentity(present, *identity)) return;
    }
    platformDeleteFile(path);
}

void fileCopy(const char* source, const char* destination) {
    fileDelete(destination);
    int64_t remaining = getFileSizeByName(source);
    FILE* reader = fileOpen(source, "rb");
    // Created with its final permission bits, so that no one else can open
    // it in between.
    FILE* writer = fileCreate(destination, source);
    char* buffer = static_cast<char*>(memAlloc(COPY_CHUNK));
    progressBegin(wordText(W_PROGRESS_COPYING), remaining);
    while (remaining > 0) {
        int32_t chunk = remaining < COPY_CHUNK ? static_cast<int32_t>(remaining) : COPY_CHUNK;
        fileRead(reader, buffer, chunk);
        fileWrite(writer, buffer, chunk);
        remaining -= chunk;
        progressAdd(chunk);
        checkInterrupt();
    }
    progressEnd();
    free(buffer);
    fileClose(reader);
    fileClose(writer);
}

char* getFullPath(const char* path, const char* baseDirectory) {
    if (path == nullptr || path[0] == '\0') fatalError("File", 79, "getFullPath");
    if (baseDirectory == nullptr || baseDirectory[0] == '\0') fatalError("File", 80, "getFullPath");
    addCwd(baseDirectory);
    char* full = platformFullPath(path);
    unaddCwd();
    // Without a result (the current directory cannot be had) there is no
    // name to work with.
    if (full == nullptr) fatalError("File", 25, "getCwd");
    char* copy = strDup(full);
    free(full);
    return copy;
}

const char* getBaseName(const char* path) {
    const char* base = path;
    for (const char* slash = findSlash(path); slash != nullptr; slash = findSlash(slash + 1)) base = slash + 1;
    return base;
}

char* getDirectory(const char* path) {
    const char* base = getBaseName(path);
    if (base == path) return strDup(".");
    if (base == path + 1) return strDup("/");
    return strFormat("%.*s", static_cast<int>(base - 1 - path), path);
}

const char* getExtension(const char* path) {
    const char* dot = strrchr(path, '.');
    if (dot != nullptr && findSlash(dot + 1) == nullptr) return dot + 1;
    return path + strlen(path);
}

char* hiddenSiblingName(const char* path, const char* prefix) {
    enum { NAME_MAX_BYTES = 255, KEPT_BYTES = 200 };
    const char* base = getBaseName(path);
    int directoryLength = static_cast<int>(base - path);
    if (strlen(prefix) + strlen(base) <= NAME_MAX_BYTES) {
        return strFormat("%.*s%s%s", directoryLength, path, prefix, base);
    }
    uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char* p = base; *p != '\0'; ++p) {
        hash = (hash ^ static_cast<uint8_t>(*p)) * 0x100000001b3ULL;
    }
    return strFormat("%.*s%s%.*s-%016llx", directoryLength, path, prefix, KEPT_BYTES, base,
                     static_cast<unsigned long long>(hash));
}
