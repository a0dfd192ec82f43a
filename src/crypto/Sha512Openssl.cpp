// SHA-512 from libcrypto, through its EVP interface. Every call is checked:
// a failure is a fatal report named as the CNG backend names the same step.
// The EVP context is libcrypto's own allocation (not the arena of secrets);
// freeing or resetting it cleanses what it held of the message.
#include <openssl/evp.h>

#include <cstdlib>

#include "crypto/Sha512.h"
#include "system/MemAlloc.h"
#include "system/System.h"

struct Sha512Ctx {
    EVP_MD_CTX* md;  // null once wiped
};

Sha512Ctx* sha512New() {
    Sha512Ctx* ctx = static_cast<Sha512Ctx*>(memAlloc(sizeof(Sha512Ctx)));
    ctx->md = EVP_MD_CTX_new();
    if (ctx->md == nullptr || EVP_DigestInit_ex(ctx->md, EVP_sha512(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx->md);
        free(ctx);
        fatalError("Sha512", 24, "sha512New");
    }
    return ctx;
}

void sha512Update(Sha512Ctx* ctx, const void* bytes, size_t length) {
    if (length == 0) return;
    if (EVP_DigestUpdate(ctx->md, bytes, length) != 1) fatalError("Sha512", 31, "sha512Update");
}

void sha512Final(const Sha512Ctx* ctx, uint8_t digest[64]) {
    // A copy is finished, so the context can be fed on.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, ctx->md) != 1) {
        EVP_MD_CTX_free(copy);
        fatalError("Sha512", 40, "sha512Final");
    }
    unsigned int length = 0;
    const int finished = EVP_DigestFinal_ex(copy, digest, &length);
    // The finished copy still held the tail of the message: freeing cleanses it.
    EVP_MD_CTX_free(copy);
    if (finished != 1 || length != 64) fatalError("Sha512", 43, "sha512Final");
}

void sha512Wipe(Sha512Ctx* ctx) {
    EVP_MD_CTX_free(ctx->md);
    ctx->md = nullptr;
}

void sha512Release(Sha512Ctx* ctx) {
    sha512Wipe(ctx);
    free(ctx);
}
