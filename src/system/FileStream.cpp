// The checked stream operations and the guard on a file's identity.
#include "system/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/Call.h"
#include "system/Line.h"
#include "system/Reasons.h"
#include "system/System.h"

struct StreamsState {
    // The guarded name and the file it must lead to; set by guardFile (the
    // pipeline, through fileCreate and the moves), cleared by unguardFile.
    char* guardedName = nullptr;
    FileIdentity guardedFile = {0, 0};
    // How the last openRetry ended (OPEN_DONE, OPEN_FAILED...), for fileOpen.
    int lastOpenStatus = OPEN_DONE;
    // The streams that fileOpen and fileCreate gave and fileClose has not
    // closed yet. A report that ends the call mid-way leaves them open; they
    // are closed when the call ends, so that a library call leaks no
    // descriptor and no buffered write of it reaches its file later, after
    // another call may have finished that file. What they still buffer is
    // written then, as the program's exit writes it.
    std::vector<FILE*> open;
    ~StreamsState();
};
static StreamsState& streams() { return callState<StreamsState>(SLOT_STREAMS); }

StreamsState::~StreamsState() {
    for (FILE* stream : open) fclose(stream);
    free(guardedName);
}

static void streamOpened(FILE* stream, const char* name) {
    reasonStreamOpened(stream, name);
    streams().open.push_back(stream);
}

void fileSync(const char* name) {
    FILE* stream = fileOpen(name, "rb");
    if (platformSyncStream(stream) != 0) {
        reasonFile(name, nullptr, errno);
        fatalError("FileStream", 97, "fileSync");
    }
    fileClose(stream);
}

void fileFinish(const char* name, const char* like) {
    FILE* stream = fileOpen(name, "rb");
    if (platformFinishPermissions(stream, like) != 0) {
        reasonFile(name, nullptr, errno);
        fatalError("FileStream", 102, "fileFinish");
    }
    if (platformSyncStream(stream) != 0) {
        reasonFile(name, nullptr, errno);
        fatalError("FileStream", 103, "fileFinish");
    }
    fileClose(stream);
}

void guardFile(const char* name, const FileIdentity& identity) {
    char* copy = strDup(name);
    free(streams().guardedName);
    streams().guardedName = copy;
    streams().guardedFile = identity;
}

void unguardFile() {
    free(streams().guardedName);
    streams().guardedName = nullptr;
}

const FileIdentity* guardedIdentity(const char* name) {
    if (streams().guardedName == nullptr || name == nullptr || strcmp(name, streams().guardedName) != 0) return nullptr;
    return &streams().guardedFile;
}

// A failed operation on the stream: its file and the system's reason go to
// the plain-English line (none after a mere end of file), then the report.
[[noreturn]] static void streamFailed(FILE* stream, int line, const char* function, int error) {
    reasonStream(stream, error);
    fatalError("FileStream", line, function);
}

FILE* openRetry(const char* name, const char* mode) {
    const FileIdentity* expected = guardedIdentity(name);
    FILE* stream = platformOpenFile(name, mode, expected, &streams().lastOpenStatus);
    if (stream != nullptr) return stream;
    // Only a failure that may go away is tried again.
    for (unsigned retry = 1; retry <= 20 && streams().lastOpenStatus == OPEN_FAILED; ++retry) {
        platformSleepMs(100);
        checkInterrupt();
        stream = platformOpenFile(name, mode, expected, &streams().lastOpenStatus);
        if (stream != nullptr) {
            xcout("File opened at %u-th retrial.\n", retry);
            return stream;
        }
    }
    int error = errno;
    xcout("Can not open file \"%s\" as \"%s\" mode.\n", name, mode);
    errno = error;
    return nullptr;
}

FILE* fileOpen(const char* name, const char* mode) {
    FILE* stream = openRetry(name, mode);
    if (stream == nullptr) {
        reasonFile(name, nullptr, streams().lastOpenStatus == OPEN_REPLACED ? 0 : errno);
        if (streams().lastOpenStatus == OPEN_REPLACED) fatalError("FileStream", 31, "fileOpen");
        fatalError("FileStream", 30, "fileOpen");
    }
    streamOpened(stream, name);
    return stream;
}

FILE* fileOpenPlain(const char* name, const char* mode) {
    FILE* stream = fileOpen(name, mode);
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

FILE* fileCreate(const char* name, const char* like) {
    FileIdentity created;
    int status;
    FILE* stream = platformCreateFile(name, like, &created, &status);
    if (stream == nullptr) {
        int error = errno;
        xcout("Can not create file \"%s\".\n", name);
        reasonFile(name, nullptr, error);
        fatalError("FileStream", 32, "fileCreate");
    }
    streamOpened(stream, name);
    guardFile(name, created);
    return stream;
}

void fileHandOver(FILE* stream) {
    std::vector<FILE*>& open = streams().open;
    open.erase(std::remove(open.begin(), open.end(), stream), open.end());
}

void fileClose(FILE* stream) {
    const char* name = reasonStreamClosed(stream);
    fileHandOver(stream);
    if (fclose(stream) != 0) {
        reasonFile(name, nullptr, errno);
        fatalError("FileStream", 35, "fileClose");
    }
}

int64_t getFileSize(FILE* stream) {
    if (platformSeek(stream, 0, SEEK_END) != 0) streamFailed(stream, 40, "getFileSize", errno);
    int64_t size = platformTell(stream);
    if (size < 0) streamFailed(stream, 42, "getFileSize", errno);
    return size;
}

int64_t getFileSizeByName(const char* name) {
    FILE* stream = fileOpen(name, "rb");
    int64_t size = getFileSize(stream);
    fileClose(stream);
    return size;
}

void setFileSize(const char* name, int64_t size) {
    if (size < 0) fatalError("FileStream", 54, "setFileSize");
    FILE* stream = fileOpen(name, "ab");
    if (platformTruncate(stream, size) != 0) streamFailed(stream, 59, "setFileSize", errno);
    fileClose(stream);
}

int readChar(FILE* stream) {
    int c = getc(stream);
    if (c == EOF) {
        if (ferror(stream)) streamFailed(stream, 68, "readChar", errno);
        return -1;
    }
    return c;
}

void writeChar(FILE* stream, int byte) {
    if (putc(byte & 0xFF, stream) == EOF) streamFailed(stream, 73, "writeChar", errno);
}

void fileSeek(FILE* stream, int64_t offset) {
    if (offset < 0 || platformSeek(stream, offset, SEEK_SET) != 0) {
        streamFailed(stream, 78, "fileSeek", offset < 0 ? 0 : errno);
    }
}

void fileRead(FILE* stream, void* buffer, int32_t count) {
    size_t got = count > 0 ? fread(buffer, 1, static_cast<size_t>(count), stream) : 0;
    if (got < static_cast<size_t>(count < 0 ? 0 : count)) streamFailed(stream, 84, "fileRead", ferror(stream) ? errno : 0);
    if (ferror(stream)) streamFailed(stream, 85, "fileRead", errno);
}

void fileWrite(FILE* stream, const void* buffer, int32_t count) {
    if (count <= 0) return;
    size_t put = fwrite(buffer, 1, static_cast<size_t>(count), stream);
    if (put < static_cast<size_t>(count)) streamFailed(stream, 92, "fileWrite", errno);
    if (ferror(stream)) streamFailed(stream, 93, "fileWrite", errno);
}
