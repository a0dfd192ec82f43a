// HMAC-SHA-512 (RFC 2104) over the SHA-512 layer; the key's blocks in the
// call's arena of secrets.
#include "crypto/Hmac.h"

#include <cstring>

#include "crypto/Sha512.h"
#include "platform/platform.h"
#include "system/Secrecy.h"
#include "system/Secrets.h"

enum { BLOCK_BYTES = 128 };

void hmacStart(Hmac* hmac, const uint8_t* key, size_t keyLength) {
    // The outer block, then the key's block, which becomes the inner one.
    uint8_t* pads = static_cast<uint8_t*>(secretAlloc(2 * BLOCK_BYTES));
    uint8_t* block = pads + BLOCK_BYTES;
    hmac->outerPad = pads;
    hmac->inner = nullptr;
    if (keyLength > BLOCK_BYTES) {
        Sha512Ctx* ctx = sha512New();
        sha512Update(ctx, key, keyLength);
        sha512Final(ctx, block);
        sha512Release(ctx);
    } else if (keyLength > 0) {
        memcpy(block, key, keyLength);
    }
    for (int i = 0; i < BLOCK_BYTES; ++i) {
        pads[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
        block[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    }
    hmac->inner = sha512New();
    sha512Update(hmac->inner, block, BLOCK_BYTES);
    memset(block, 0, BLOCK_BYTES);
}

void hmacUpdate(Hmac* hmac, const void* bytes, size_t length) { sha512Update(hmac->inner, bytes, length); }

void hmacFinish(Hmac* hmac, uint8_t* mac) {
    uint8_t* innerDigest = hmac->outerPad + BLOCK_BYTES;
    sha512Final(hmac->inner, innerDigest);
    sha512Release(hmac->inner);
    hmac->inner = nullptr;
    Sha512Ctx* outer = sha512New();
    sha512Update(outer, hmac->outerPad, BLOCK_BYTES);
    sha512Update(outer, innerDigest, 64);
    sha512Final(outer, mac);
    sha512Release(outer);
    secretFree(hmac->outerPad);
    hmac->outerPad = nullptr;
}

bool hmacEqual(const uint8_t* a, const uint8_t* b, size_t length) {
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    // Public once compared over every byte: the call goes on or stops on it.
    ctPublic(&difference, 1);
    return difference == 0;
}
