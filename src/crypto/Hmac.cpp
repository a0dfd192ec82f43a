// HMAC-SHA-512 (RFC 2104) over the SHA-512 layer.
#include "crypto/Hmac.h"

#include <cstring>

#include "crypto/Sha512.h"
#include "platform/platform.h"
#include "system/Secrecy.h"

enum { BLOCK_BYTES = 128 };

void hmacStart(Hmac* hmac, const uint8_t* key, size_t keyLength) {
    uint8_t block[BLOCK_BYTES] = {0};
    if (keyLength > BLOCK_BYTES) {
        Sha512Ctx* ctx = sha512New();
        sha512Update(ctx, key, keyLength);
        memcpy(block, sha512Final(ctx), 64);
        sha512Release(ctx);
    } else if (keyLength > 0) {
        memcpy(block, key, keyLength);
    }
    uint8_t innerPad[BLOCK_BYTES];
    for (int i = 0; i < BLOCK_BYTES; ++i) {
        innerPad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
        hmac->outerPad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    }
    hmac->inner = sha512New();
    sha512Update(hmac->inner, innerPad, sizeof innerPad);
    platformWipe(innerPad, sizeof innerPad);
    platformWipe(block, sizeof block);
}

void hmacUpdate(Hmac* hmac, const void* bytes, size_t length) { sha512Update(hmac->inner, bytes, length); }

void hmacFinish(Hmac* hmac, uint8_t* mac) {
    uint8_t innerDigest[64];
    memcpy(innerDigest, sha512Final(hmac->inner), sizeof innerDigest);
    sha512Release(hmac->inner);
    hmac->inner = nullptr;
    Sha512Ctx* outer = sha512New();
    sha512Update(outer, hmac->outerPad, sizeof hmac->outerPad);
    sha512Update(outer, innerDigest, sizeof innerDigest);
    memcpy(mac, sha512Final(outer), 64);
    sha512Release(outer);
    // The digests of the layer's last use stay in sha512Digest: the code
    // itself, which is not secret once written.
    platformWipe(innerDigest, sizeof innerDigest);
    platformWipe(hmac->outerPad, sizeof hmac->outerPad);
}

bool hmacEqual(const uint8_t* a, const uint8_t* b, size_t length) {
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    // Public once compared over every byte: the call goes on or stops on it.
    ctPublic(&difference, 1);
    return difference == 0;
}
