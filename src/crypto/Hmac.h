// HMAC-SHA-512 on the SHA-512 layer: a keyed check that only the holder of
// the key can make, for what this program reads back from disk and must not
// believe otherwise (the journal of an /R run).
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha512Ctx;

// A running HMAC: the inner hash fed so far and the key's outer block.
struct Hmac {
    Sha512Ctx* inner;
    // The key xor 0x5c, block-sized, then room for the inner digest: a block
    // of the call's arena of secrets, wiped and released by hmacFinish (or
    // with the call, when it ends first).
    uint8_t* outerPad;
};

// Starts an HMAC-SHA-512 under the key of keyLength bytes (any length: a
// key longer than a block is hashed first).
void hmacStart(Hmac* hmac, const uint8_t* key, size_t keyLength);
// Feeds length bytes.
void hmacUpdate(Hmac* hmac, const void* bytes, size_t length);
// Writes the 64-byte code to mac and wipes and frees what the HMAC held.
void hmacFinish(Hmac* hmac, uint8_t* mac);
// Whether two codes (or digests) of length bytes are equal, compared without
// an early exit.
bool hmacEqual(const uint8_t* a, const uint8_t* b, size_t length);
