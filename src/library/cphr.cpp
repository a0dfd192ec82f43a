// The C boundary of the library: each cphr_ call runs in a context of its
// own, and whatever ends it comes back as a return code and a cphr_error.
#include "cphr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cipher/_Main.h"
#include "cipher/passphrase.h"
#include "cipher/pipe.h"
#include "crypto/_Tools.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/Secrecy.h"
#include "system/Secrets.h"
#include "system/System.h"

namespace {

// What a call was given, for the functions that the run on files calls back.
struct Request {
    const cphr_secret* secret;
    unsigned flags;
    const cphr_callbacks* callbacks;
};

void setError(cphr_error* error, int code, const char* report, const char* message) {
    if (error == nullptr) return;
    *error = {};
    error->exit_code = code;
    snprintf(error->report, sizeof error->report, "%s", report);
    snprintf(error->message, sizeof error->message, "%s", message);
}

// Whether the passphrase holds a zero byte, looking at every byte.
bool holdsZero(const void* passphrase, size_t length) {
    uint32_t zero = 0;
    for (size_t i = 0; i < length; ++i) zero |= ctIsZero(static_cast<const uint8_t*>(passphrase)[i]);
    // Public: the call is refused for it, and says so.
    ctPublic(&zero, sizeof zero);
    return zero != 0;
}

// A secret the command line could not have given either: refused before the
// call begins.
bool secretUsable(const cphr_secret* secret, cphr_error* error) {
    const char* wrong = nullptr;
    if (secret == nullptr) {
        wrong = "no secret: give a passphrase or a raw key";
    } else if (secret->raw_key != nullptr && secret->passphrase != nullptr) {
        wrong = "both a passphrase and a raw key: give one of them";
    } else if (secret->raw_key == nullptr && secret->passphrase == nullptr) {
        wrong = "no secret: give a passphrase or a raw key";
    } else if (secret->passphrase != nullptr && holdsZero(secret->passphrase, secret->passphrase_len)) {
        wrong = "the passphrase holds a zero byte, which no passphrase can hold";
    } else if (secret->passphrase != nullptr && secret->passphrase_len > SECRET_MAX) {
        wrong = "the passphrase is longer than 65536 bytes";
    }
    if (wrong == nullptr) return true;
    setError(error, 1, "cphr 1 secret", wrong);
    return false;
}

// The bytes that give the key: the passphrase as given (a UTF-8 one also in
// its other forms), or the raw key as the 128 hexadecimal digits that the
// key's derivation takes as a raw key.
char* takeCallSecret(void* user, int, const char*, PassphraseForms* others) {
    const cphr_secret* secret = static_cast<Request*>(user)->secret;
    char* text = static_cast<char*>(secretAlloc(SECRET_MAX + 1));
    if (secret->raw_key != nullptr) {
        ctHex(secret->raw_key, 64, text);
        if (others != nullptr) others->count = 0;
        return text;
    }
    memcpy(text, secret->passphrase, secret->passphrase_len);
    text[secret->passphrase_len] = '\0';
    return passphraseKeyBytesFrom(text, true, others);
}

// An existing output is replaced when the flags say so or the callback
// agrees; without either no one could be asked.
int askCaller(void* user, const char* output) {
    const Request* request = static_cast<Request*>(user);
    if ((request->flags & CPHR_REPLACE) != 0) return IDOK;
    const cphr_callbacks* callbacks = request->callbacks;
    if (callbacks == nullptr || callbacks->replace == nullptr) return 0;
    return callbacks->replace(callbacks->user, output) != 0 ? IDOK : IDCANCEL;
}

FileRun fileRun(Request* request, const char* input, const char* output, int mode) {
    FileRun run = {};
    run.inputName = input;
    run.outputName = output;
    run.givenInput = input;
    run.givenOutput = output;
    run.cphrMode = mode;
    run.inPlace = (request->flags & CPHR_IN_PLACE) != 0;
    run.neverOverwrite = (request->flags & CPHR_NEVER_OVERWRITE) != 0;
    run.takeSecret = takeCallSecret;
    run.askReplace = askCaller;
    run.user = request;
    return run;
}

void progressToCaller(void* user, long long done, long long total) {
    const cphr_callbacks* callbacks = static_cast<const cphr_callbacks*>(user);
    callbacks->progress(callbacks->user, done, total);
}

// Runs body in a new context: nothing printed or shown, no question asked,
// no signal touched; the trace, the progress and the cancel are the
// callbacks'. Every end of the call is caught here, after the pipeline has
// put back or removed what it changed, and the context is dropped (its
// secrets wiped, its files closed) before the call returns.
template <class Body>
int runCall(const cphr_secret* secret, const cphr_callbacks* callbacks, cphr_error* error, Body body) {
    if (!secretUsable(secret, error)) return 1;
    CallContext context;
    CallContext* previous = callEnter(&context);
    int code = 1;
    {
        SystemState& state = sys();
        state.batchMode = 1;
        state.keepSaid = true;
        state.ownsSignals = false;
        if (callbacks != nullptr) {
            state.user = callbacks->user;
            state.traceLine = callbacks->trace;
            state.cancel = callbacks->cancel;
        }
        state.trace = state.traceLine != nullptr ? xcoutCallback : xcoutNull;
        reasons().reasonsShown = 1;
        reasons().notesShown = 0;
        progressSetUp(false);
        if (callbacks != nullptr && callbacks->progress != nullptr) {
            progressToCallback(progressToCaller, const_cast<cphr_callbacks*>(callbacks));
        }
        KeyState& key = keyState();
        key.xExFlag = secret->stretch != 0;
        key.xChr = secret->stretch_chr;
        key.xExp = secret->stretch_ext;
    }
    try {
        body();
        // Every run ends by a CallEnd; one that returns did its work.
        code = 0;
    } catch (const CallEnd& end) {
        code = end.code;
    } catch (const std::bad_alloc&) {
        snprintf(sys().report, sizeof sys().report, "%s", "MemAlloc 5 memAlloc");
        snprintf(sys().said, sizeof sys().said, "%s", "out of memory");
        code = 1;
    } catch (...) {
        // Nothing else is thrown; should it be, it still stops here.
        snprintf(sys().report, sizeof sys().report, "%s", "cphr 2 internal");
        snprintf(sys().said, sizeof sys().said, "%s", "an internal error");
        code = 1;
    }
    if (code == 0) {
        setError(error, 0, "", "");
    } else {
        const SystemState& state = sys();
        setError(error, code, state.report, state.said);
    }
    // Dropping the context lets go of the lock and the pinned files too:
    // another run (in this process or another) may take the file as soon as
    // the call returns.
    callLeave(&context, previous);
    return code;
}

// A whole path of the caller's name, freed with the call's end.
struct FullPath {
    char* path = nullptr;
    explicit FullPath(const char* name) : path(name != nullptr ? getFullPath(name, ".") : nullptr) {}
    ~FullPath() { free(path); }
    FullPath(const FullPath&) = delete;
    FullPath& operator=(const FullPath&) = delete;
};

int fileCall(const char* input, const char* output, const cphr_secret* secret, unsigned flags,
             const cphr_callbacks* callbacks, cphr_error* error, int mode) {
    if (input == nullptr || input[0] == '\0') {
        setError(error, 1, "_Main 85 main", "no input file given");
        return 1;
    }
    Request request = {secret, flags, callbacks};
    return runCall(secret, callbacks, error, [&] {
        sys().camelliaTables = (flags & CPHR_FAST_TABLES) != 0;
        FullPath inputName(input);
        FullPath outputName(output);
        FileRun run = fileRun(&request, inputName.path, outputName.path, mode);
        run.givenInput = input;
        run.givenOutput = output;
        runFile(run);
    });
}

// A caller's stream, closed with the call however it ends.
struct CallerFile {
    FILE* file = nullptr;
    ~CallerFile() {
        if (file != nullptr) platformCloseCallerStream(file);
    }
};

int streamCall(cphr_read_fn read, void* reader, cphr_write_fn write, void* writer, const cphr_secret* secret,
               cphr_error* error, int mode) {
    if (read == nullptr || write == nullptr) {
        setError(error, 1, "pipe 20 readInput", "no reader or writer given");
        return 1;
    }
    Request request = {secret, 0, nullptr};
    return runCall(secret, nullptr, error, [&] {
        CallerFile in, out;
        in.file = platformReaderStream(read, reader);
        if (in.file == nullptr) {
            reasonFile("the input stream", nullptr, errno);
            fatalError("pipe", 20, "readInput");
        }
        out.file = platformWriterStream(write, writer);
        if (out.file == nullptr) {
            reasonFile("the output stream", nullptr, errno);
            fatalError("pipe", 30, "closeOutput");
        }
        reasonStreamOpened(in.file, "the input stream");
        reasonStreamOpened(out.file, "the output stream");
        reasonNames("-", "-", nullptr, nullptr);
        reasons().streamInput = W_THE_CONTAINER;
        xcout("removeRFileFlag: %d\n", 0);
        xcout("cphrMode: %d\n", mode);
        xcout("< %s\n", "-");
        xcout("> %s\n", "-");
        pipeUseOutput(out.file);
        pipeBegin(in.file, mode);
        const FileRun run = fileRun(&request, "-", nullptr, mode);
        const uint8_t* key = deriveKey(run, mode, "-");
        // A stream is decrypted with the key's form alone, as on the command line.
        dropOtherForms();
        if (!pipeCipher(in.file, nullptr, mode, key)) refusedEnd(mode, pipeSpooledNothing());
        // What the writer still has buffered goes to it now: a failure is the call's.
        FILE* written = out.file;
        out.file = nullptr;
        if (platformCloseCallerStream(written) != 0) {
            reasonFile("the output stream", nullptr, errno);
            fatalError("pipe", 30, "closeOutput");
        }
        exitWithCode(0);
    });
}

// A block of memory read as a stream.
struct MemoryReader {
    const unsigned char* at;
    size_t left;
};

long long readMemory(void* reader, void* buffer, size_t size) {
    MemoryReader* memory = static_cast<MemoryReader*>(reader);
    const size_t taken = size < memory->left ? size : memory->left;
    memcpy(buffer, memory->at, taken);
    memory->at += taken;
    memory->left -= taken;
    return static_cast<long long>(taken);
}

// A block that grows as a stream is written to it; what it held is wiped
// when it moves (it may be plain text).
struct MemoryWriter {
    unsigned char* block = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    ~MemoryWriter() { cphr_free(block); }
};

int writeMemory(void* writer, const void* data, size_t size) {
    MemoryWriter* memory = static_cast<MemoryWriter*>(writer);
    // A block is made even for nothing: an empty result is a block too.
    if (memory->block == nullptr || size > memory->capacity - memory->length) {
        size_t capacity = memory->capacity < 4096 ? 4096 : memory->capacity;
        while (capacity - memory->length < size) {
            if (capacity > SIZE_MAX / 2) return -1;
            capacity *= 2;
        }
        unsigned char* grown = static_cast<unsigned char*>(malloc(capacity + sizeof(size_t)));
        if (grown == nullptr) return -1;
        // The block's size goes in front of it, for cphr_free's wipe.
        memcpy(grown, &capacity, sizeof capacity);
        grown += sizeof(size_t);
        if (memory->length > 0) memcpy(grown, memory->block, memory->length);
        cphr_free(memory->block);
        memory->block = grown;
        memory->capacity = capacity;
    }
    memcpy(memory->block + memory->length, data, size);
    memory->length += size;
    return 0;
}

int bufferCall(const void* input, size_t length, const cphr_secret* secret, void** result, size_t* resultLength,
               cphr_error* error, int mode) {
    if (result == nullptr || resultLength == nullptr || (input == nullptr && length > 0)) {
        setError(error, 1, "pipe 20 readInput", "no buffer given");
        return 1;
    }
    *result = nullptr;
    *resultLength = 0;
    MemoryReader reader = {static_cast<const unsigned char*>(input), length};
    MemoryWriter writer;
    const int code = streamCall(readMemory, &reader, writeMemory, &writer, secret, error, mode);
    if (code != 0) return code;
    if (writer.block == nullptr) writeMemory(&writer, "", 0);
    if (writer.block == nullptr) {
        setError(error, 1, "MemAlloc 5 memAlloc", "out of memory");
        return 1;
    }
    *result = writer.block;
    *resultLength = writer.length;
    writer.block = nullptr;
    return 0;
}

}  // namespace

extern "C" {

int cphr_encrypt_file(const char* input, const char* output, const cphr_secret* secret, unsigned flags,
                      cphr_error* error) {
    return fileCall(input, output, secret, flags, nullptr, error, 1);
}

int cphr_decrypt_file(const char* input, const char* output, const cphr_secret* secret, unsigned flags,
                      cphr_error* error) {
    return fileCall(input, output, secret, flags, nullptr, error, 2);
}

int cphr_encrypt_file_ex(const char* input, const char* output, const cphr_secret* secret, unsigned flags,
                         const cphr_callbacks* callbacks, cphr_error* error) {
    return fileCall(input, output, secret, flags, callbacks, error, 1);
}

int cphr_decrypt_file_ex(const char* input, const char* output, const cphr_secret* secret, unsigned flags,
                         const cphr_callbacks* callbacks, cphr_error* error) {
    return fileCall(input, output, secret, flags, callbacks, error, 2);
}

int cphr_verify_file(const char* input, const cphr_secret* secret, cphr_error* error) {
    if (input == nullptr || input[0] == '\0') {
        setError(error, 1, "_Main 85 main", "no input file given");
        return 1;
    }
    Request request = {secret, 0, nullptr};
    return runCall(secret, nullptr, error, [&] {
        FullPath inputName(input);
        reasonNames(inputName.path, input, nullptr, nullptr);
        if (!fileExists(inputName.path) || !platformIsRegularFile(inputName.path)) {
            reasonFile(input, nullptr, 0);
            fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
        }
        xcout("removeRFileFlag: %d\n", 0);
        xcout("cphrMode: %d\n", 2);
        xcout("< %s\n", inputName.path);
        FILE* container = fileOpen(inputName.path, "rb");
        pipeCheckContainer(container, getFileSizeByName(inputName.path));
        const FileRun run = fileRun(&request, inputName.path, nullptr, 2);
        const uint8_t* key = deriveKey(run, 2, inputName.path);
        if (pipeCipher(container, nullptr, 2, key)) exitWithCode(0);
        // A UTF-8 passphrase opens what the other system made from it too.
        if (checkWithOtherForms(container, inputName.path)) exitWithCode(0);
        refusedEnd(2, false);
    });
}

int cphr_encrypt_buffer(const void* plain, size_t length, const cphr_secret* secret, void** container,
                        size_t* container_length, cphr_error* error) {
    return bufferCall(plain, length, secret, container, container_length, error, 1);
}

int cphr_decrypt_buffer(const void* container, size_t length, const cphr_secret* secret, void** plain,
                        size_t* plain_length, cphr_error* error) {
    return bufferCall(container, length, secret, plain, plain_length, error, 2);
}

int cphr_encrypt_stream(cphr_read_fn read, void* reader, cphr_write_fn write, void* writer,
                        const cphr_secret* secret, cphr_error* error) {
    return streamCall(read, reader, write, writer, secret, error, 1);
}

int cphr_decrypt_stream(cphr_read_fn read, void* reader, cphr_write_fn write, void* writer,
                        const cphr_secret* secret, cphr_error* error) {
    return streamCall(read, reader, write, writer, secret, error, 2);
}

void cphr_free(void* block) {
    if (block == nullptr) return;
    unsigned char* start = static_cast<unsigned char*>(block) - sizeof(size_t);
    size_t capacity = 0;
    memcpy(&capacity, start, sizeof capacity);
    platformWipe(block, capacity);
    free(start);
}

const char* cphr_version(void) { return CIPHER_VERSION; }

}  // extern "C"
