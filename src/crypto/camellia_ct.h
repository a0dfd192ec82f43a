// Constant-time Camellia-256 on one block at a time: the round function with
// an S-box computed rather than looked up, on x86 vector instructions (GFNI,
// or AES-NI) or in portable integer arithmetic. No branch and no memory
// address depends on the key or on the data.
#pragma once
#include <cstdint>

// The subkeys in the order one direction uses them, each the 64-bit number
// RFC 3713 defines: the two entry whitening keys (xored into the left and
// the right half), the 24 round keys in groups of six with the FL and FL^-1
// keys after each group but the last, then the two exit whitening keys (into
// the right and the left half). For encryption that is kw1 kw2 k1..k6 ke1
// ke2 k7..k12 ke3 ke4 k13..k18 ke5 ke6 k19..k24 kw3 kw4; decryption takes the
// same list from the other end, the whitening pairs kept in their order.
// Key material: wipe it after use.
struct CamelliaOrderedKeys {
    uint64_t k[34];
};

// Whether the CPU (as CPUID tells it) has what each x86 path needs: GFNI
// with SSSE3, or AES-NI with SSSE3. Both are false off x86-64.
bool camelliaCtHasGfni();
bool camelliaCtHasAesni();

// The round function F(x, k) of RFC 3713 (the key schedule uses it): on the
// GFNI path when gfni is nonzero, else on AES-NI. The CPU must have the path.
uint64_t camelliaX86F(int gfni, uint64_t x, uint64_t k);
// count blocks from input into output (the same bytes, or not overlapping),
// each on its own, several side by side.
void camelliaX86Blocks(int gfni, const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output,
                       int64_t count);
// CBC-encrypts count blocks in place with the encryption keys; chain is the
// value the first block is xored with and ends as the last cipher block.
void camelliaX86Cbc(int gfni, const CamelliaOrderedKeys* keys, uint8_t* chain, uint8_t* blocks, int64_t count);

// The same in portable arithmetic: slow (the S-box is an inversion in
// GF(2^8) by repeated multiplication), for CPUs that have neither path.
uint64_t camelliaPortableF(uint64_t x, uint64_t k);
void camelliaPortableBlocks(const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output,
                            int64_t count);
void camelliaPortableCbc(const CamelliaOrderedKeys* keys, uint8_t* chain, uint8_t* blocks, int64_t count);
