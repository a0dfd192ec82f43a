// SHA-512 from libcrypto. Its low-level interface is deprecated in OpenSSL 3
// but is the one whose context is a plain record that can be copied by value,
// which is what lets sha512Final finish a copy. The deprecation is silenced
// here and nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "crypto/Sha512.h"
#include "system/MemAlloc.h"

struct Sha512Ctx {
    SHA512_CTX state;
};

Sha512Ctx* sha512New() {
    Sha512Ctx* ctx = static_cast<Sha512Ctx*>(memAlloc(sizeof(Sha512Ctx)));
    SHA512_Init(&ctx->state);
    return ctx;
}

void sha512Update(Sha512Ctx* ctx, const void* bytes, size_t length) {
    SHA512_Update(&ctx->state, bytes, length);
}

const uint8_t* sha512Final(const Sha512Ctx* ctx) {
    // A copy is finished, so the context can be fed on.
    Sha512Ctx copy = *ctx;
    uint8_t* digest = sha512Digest();
    SHA512_Final(digest, &copy.state);
    // The finished copy still holds the tail of the message.
    OPENSSL_cleanse(&copy, sizeof copy);
    return digest;
}

void sha512Wipe(Sha512Ctx* ctx) { OPENSSL_cleanse(ctx, sizeof *ctx); }

void sha512Release(Sha512Ctx* ctx) {
    sha512Wipe(ctx);
    free(ctx);
}
