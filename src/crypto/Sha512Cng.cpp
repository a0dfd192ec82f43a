// SHA-512 from Windows' own CNG (bcrypt.dll): no library of ours to ship. A
// CNG hash cannot be copied as bytes, so sha512Final duplicates it and
// finishes the duplicate. Every hash is destroyed on every path, and the
// hash objects live in the call's arena of secrets, so what they held of
// the message is locked while it is there and wiped before it goes back.
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "crypto/Sha512.h"
#include "platform/platform.h"
#include "system/MemAlloc.h"
#include "system/Secrets.h"
#include "system/System.h"

struct Sha512Ctx {
    BCRYPT_HASH_HANDLE hash;  // null once wiped
    uint8_t* object;          // CNG's state of the hash, objectLength bytes
};

// The SHA-512 provider and the size of one hash object; set by the first
// sha512New, on whichever thread, and kept until the process ends (a CNG
// provider may serve every thread at once).
static BCRYPT_ALG_HANDLE provider = nullptr;
static ULONG objectLength = 0;
static std::mutex providerLock;

static void openProvider() {
    std::lock_guard<std::mutex> hold(providerLock);
    if (provider != nullptr) return;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA512_ALGORITHM, nullptr, 0))) {
        provider = nullptr;
        fatalError("Sha512", 20, "sha512New");
    }
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&objectLength),
                                          sizeof objectLength, &got, 0)) ||
        got != sizeof objectLength || objectLength == 0 || objectLength > INT32_MAX) {
        provider = nullptr;
        fatalError("Sha512", 21, "sha512New");
    }
}

Sha512Ctx* sha512New() {
    openProvider();
    Sha512Ctx* ctx = static_cast<Sha512Ctx*>(memAlloc(sizeof(Sha512Ctx)));
    ctx->hash = nullptr;
    ctx->object = static_cast<uint8_t*>(secretAlloc(objectLength));
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &ctx->hash, ctx->object, objectLength, nullptr, 0, 0))) {
        ctx->hash = nullptr;
        fatalError("Sha512", 24, "sha512New");
    }
    return ctx;
}

void sha512Update(Sha512Ctx* ctx, const void* bytes, size_t length) {
    // CNG counts in 32 bits: a longer buffer goes in pieces.
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptHashData(ctx->hash, const_cast<PUCHAR>(at), piece, 0))) {
            fatalError("Sha512", 31, "sha512Update");
        }
        at += piece;
        length -= piece;
    }
}

void sha512Final(const Sha512Ctx* ctx, uint8_t digest[64]) {
    // The object of the duplicate that is finished, wiped after use.
    uint8_t* workObject = static_cast<uint8_t*>(secretAlloc(objectLength));
    BCRYPT_HASH_HANDLE copy = nullptr;
    if (!BCRYPT_SUCCESS(BCryptDuplicateHash(ctx->hash, &copy, workObject, objectLength, 0))) {
        secretFree(workObject);
        fatalError("Sha512", 40, "sha512Final");
    }
    NTSTATUS finished = BCryptFinishHash(copy, digest, 64, 0);
    BCryptDestroyHash(copy);
    // The finished copy still held the tail of the message.
    secretFree(workObject);
    if (!BCRYPT_SUCCESS(finished)) fatalError("Sha512", 43, "sha512Final");
}

void sha512Wipe(Sha512Ctx* ctx) {
    if (ctx->hash != nullptr) BCryptDestroyHash(ctx->hash);
    ctx->hash = nullptr;
    platformWipe(ctx->object, objectLength);
}

void sha512Release(Sha512Ctx* ctx) {
    sha512Wipe(ctx);
    secretFree(ctx->object);
    free(ctx);
}
