// Camellia with 256-bit keys (RFC 3713), on one of several paths chosen when
// a key's context is made.
//
// What is constant-time: the key schedule, always (its round function is a
// constant-time path's, never a table's); and by default every block, the
// CBC chain, single blocks and the bulk decryption, on the best constant-time
// path the CPU has: GFNI (its affine instructions for the S-box, and the
// byte-sliced vector code for bulk decryption), else AES-NI (the S-box through
// AESENCLAST between two affine maps), else portable arithmetic (slow). None
// of them branches on, or takes an address from, the key or the data.
//
// What is not: the table-driven path (CAMELLIA_TABLES), which a call takes
// only when its settings ask for it (SystemState::camelliaTables: the
// program's CIPHER_FAST_TABLES=1, the library's CPHR_FAST_TABLES). It is
// fast but leaks through the cache: which entries of its 4 KiB of tables a
// block touches depends on the key and the data, and another user of the
// machine can watch that. Its bulk decryption still takes the GFNI vector
// code where the CPU has it.
#pragma once
#include <cstdint>

#include "crypto/camellia_ct.h"
#include "crypto/camellia_simd.h"

// The ways a context can run Camellia.
enum CamelliaPath {
    CAMELLIA_GFNI = 1,      // constant-time, GFNI (x86-64)
    CAMELLIA_AESNI = 2,     // constant-time, AES-NI (x86-64)
    CAMELLIA_PORTABLE = 3,  // constant-time, integer arithmetic (anywhere; slow)
    CAMELLIA_TABLES = 4,    // table look-ups: fast, not constant-time
};

// keyTable holds the subkeys in the order encryption uses them, each as its
// high then its low 32-bit word: kw1 kw2, k1..k6, ke1 ke2, k7..k12, ke3 ke4,
// k13..k18, ke5 ke6, k19..k24, kw3 kw4.
struct CamelliaCtx {
    uint32_t keyTable[68];  // the 34 64-bit subkeys, filled once by camellia_create
    int32_t keyBitLength;   // always 256
    int32_t path;           // the CamelliaPath every block of this context takes
    CamelliaOrderedKeys order[2];  // the subkeys as the constant-time paths take them: encrypt, decrypt
};

// Traces "rawKey: <64 hex digits>" and expands the 32-byte key, for the path
// the call's settings choose (see above).
CamelliaCtx* camellia_create(const uint8_t* key);
// For tests and benchmarks: the same on a path of their choice, which the CPU
// must have (camellia_path_available: nonzero when it does).
CamelliaCtx* camellia_create_on(const uint8_t* key, CamelliaPath path);
int camellia_path_available(CamelliaPath path);
// The key line alone, as camellia_create writes it: for a caller that made
// its context with the trace silenced and shows the key when its turn comes.
void camellia_trace_key(const uint8_t* key);
// One 16-byte block; input and output may be the same bytes.
void camellia_encrypt(const CamelliaCtx* ctx, const uint8_t* input, uint8_t* output);
// CBC-encrypts count blocks in place: each block is XORed with chain, then
// encrypted, and becomes the next chain; chain ends as the last cipher block.
void camellia_encrypt_cbc(const CamelliaCtx* ctx, uint8_t* chain, uint8_t* blocks, int64_t count);
void camellia_decrypt(const CamelliaCtx* ctx, const uint8_t* input, uint8_t* output);
// Decrypts count independent blocks in place (ECB), several at a time.
void camellia_decrypt_blocks(const CamelliaCtx* ctx, uint8_t* blocks, int64_t count);
void camellia_release(CamelliaCtx* ctx);

// A key made ready for decrypting many independent blocks: the context and,
// when it takes the byte-sliced GFNI code (on the GFNI and table paths, where
// the CPU has AVX2 or AVX-512 with GFNI), its subkeys spread for it; every
// block then goes through that code, a short run in a padded batch. Otherwise
// the blocks go through the context's own path, several side by side. Holds
// key material until camellia_bulk_wipe; the context must outlive it.
struct CamelliaBulk {
    const CamelliaCtx* ctx;
    int64_t batch;         // blocks per vector batch; 0 for the table-driven code
    CamelliaSimdKey simd;  // the spread subkeys, when batch is not 0
};
void camellia_bulk_init(CamelliaBulk* bulk, const CamelliaCtx* ctx);
// Decrypts count independent blocks (ECB) from input into output, which may
// be the same bytes but must not overlap otherwise.
void camellia_bulk_decrypt(const CamelliaBulk* bulk, const uint8_t* input, uint8_t* output, int64_t count);
void camellia_bulk_wipe(CamelliaBulk* bulk);
// The 34 subkeys in the order RFC 3713 names them: kw1..kw4, k1..k24, ke1..ke6.
void camellia_export_subkeys(const CamelliaCtx* ctx, uint64_t subkeys[34]);
