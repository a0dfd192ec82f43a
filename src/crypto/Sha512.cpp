// The backend-neutral part of the SHA-512 layer: the call's digest block and
// the hash of a file's first bytes.
#include "crypto/Sha512.h"

#include <cstdlib>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Secrets.h"
#include "system/System.h"
#include "system/Words.h"

// The running call's digest block, in the arena; wiped when the call ends.
struct DigestState {
    uint8_t* digest = static_cast<uint8_t*>(secretAlloc(64));
    ~DigestState() { secretFree(digest); }
};

uint8_t* sha512Digest() { return callState<DigestState>(SLOT_DIGEST).digest; }

const uint8_t* sha512Final(const Sha512Ctx* ctx) {
    uint8_t* digest = sha512Digest();
    sha512Final(ctx, digest);
    return digest;
}

enum { FILE_CHUNK = 1000000 };

void sha512File(Sha512Ctx* ctx, const char* name, int64_t size) {
    uint8_t* chunk = static_cast<uint8_t*>(memAlloc(FILE_CHUNK));
    int64_t used = size < 0 ? 0 : size < FILE_CHUNK ? size : int64_t{FILE_CHUNK};
    FILE* stream = fileOpen(name, "rb");
    fileSeek(stream, 0);
    progressBegin(wordText(W_PROGRESS_HASHING), size);
    for (int64_t remaining = size; remaining >= 1;) {
        int32_t count = remaining < FILE_CHUNK ? static_cast<int32_t>(remaining) : FILE_CHUNK;
        fileRead(stream, chunk, count);
        sha512Update(ctx, chunk, static_cast<size_t>(count));
        remaining -= count;
        progressAdd(count);
        checkInterrupt();
    }
    progressEnd();
    fileClose(stream);
    // The chunk held file content, which may be plain text being encrypted.
    platformWipe(chunk, static_cast<size_t>(used));
    free(chunk);
}
