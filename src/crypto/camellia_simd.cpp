// Byte-sliced Camellia-256 decryption with GFNI. A batch of blocks is
// transposed so that register j holds byte j of every block; the cipher then
// runs on whole registers: an S-box is two GF(2^8) affine instructions, the
// P-function and the Feistel structure are XORs of registers, and FL works on
// 32-bit words spread over four byte registers. Two widths: AVX2 (32 blocks,
// 16 registers, so part of the state lives on the stack) and AVX-512 (64
// blocks, with room for the whole state and three-way XORs in one ternlog).
#include "crypto/camellia_simd.h"

#include <immintrin.h>

#include "crypto/camellia_sbox.h"
#include "platform/platform.h"
#include "system/System.h"

// Only the functions marked with these use the vector extensions; the rest of
// the program stays portable and calls them after asking the CPU.
#define CAMELLIA_AVX2 __attribute__((target("avx2,gfni")))
#define CAMELLIA_AVX512 __attribute__((target("avx512f,avx512bw,gfni")))
#define CAMELLIA_INLINE __attribute__((always_inline))

// The widest batch allowed (64 or 32); only tests and benchmarks lower it.
int camelliaSimdMaxBatch = 64;

using namespace camellia_sbox;

namespace {

// Moves bit 7 of each byte to bit 0 and clears the rest: the carry of a
// 32-bit rotation from one byte register into the next.
constexpr uint64_t GF_TOP_BIT = 0x80ULL << 56;

// Subkey indices in the canonical order.
enum { KW1 = 0, KW2 = 1, KW3 = 2, KW4 = 3, K1 = 4, KE1 = 28 };
enum { AVX2_BATCH = 32, AVX512_BATCH = 64 };

// Both widths transpose, within every 128-bit lane, the 16x16 byte matrix
// whose rows are 16 registers, by interleaving pairs of registers in 8-, 16-,
// 32- and 64-bit units. Each round's choice of low or high half becomes one bit
// of the result's register number, lowest byte-index bit first: with one block
// per row, byte k of the 16 blocks lands in register BIT_REVERSE4[k], block r
// at byte r of the lane. Run on the 16 byte registers it gives the blocks back,
// block r in register BIT_REVERSE4[r].
const int BIT_REVERSE4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The Feistel round's P-function, with U = u1^u2^u3^u4 and V = v1^v2^v3^v4 for
// the S-box outputs u1..u4 (bytes 1..4) and v1..v4 (bytes 5..8), i = 1..4 and
// indices cyclic: y(i) = (U ^ u(i+1)) ^ (V ^ v(i)), y(4+i) = u(i) ^ u(i+1) ^ V ^ v(i).

// ---- AVX2: 32 blocks, one __m256i per byte position ----

inline CAMELLIA_AVX2 CAMELLIA_INLINE __m256i xor256(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
inline CAMELLIA_AVX2 CAMELLIA_INLINE __m256i key256(const uint32_t* bytes) {
    return _mm256_set1_epi32(static_cast<int>(*bytes));
}

template <int S>
inline CAMELLIA_AVX2 CAMELLIA_INLINE __m256i sbox256(__m256i x) {
    constexpr uint8_t POST_CONSTANT = SBOX_POST_CONSTANT[S];  // an immediate even without optimisation
    __m256i y = _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(static_cast<long long>(SBOX_PRE_MATRIX[S])),
                                              S1_PRE_CONSTANT);
    return _mm256_gf2p8affineinv_epi64_epi8(y, _mm256_set1_epi64x(static_cast<long long>(SBOX_POST_MATRIX[S])),
                                            POST_CONSTANT);
}

// out ^= F(in, key): in and out are the eight byte registers of one half,
// most significant byte first.
inline CAMELLIA_AVX2 CAMELLIA_INLINE void feistel256(const __m256i* in, __m256i* out, const uint32_t* key) {
    __m256i u1 = sbox256<1>(xor256(in[0], key256(key + 0)));
    __m256i u2 = sbox256<2>(xor256(in[1], key256(key + 1)));
    __m256i u3 = sbox256<3>(xor256(in[2], key256(key + 2)));
    __m256i u4 = sbox256<4>(xor256(in[3], key256(key + 3)));
    __m256i v1 = sbox256<2>(xor256(in[4], key256(key + 4)));
    __m256i v2 = sbox256<3>(xor256(in[5], key256(key + 5)));
    __m256i v3 = sbox256<4>(xor256(in[6], key256(key + 6)));
    __m256i v4 = sbox256<1>(xor256(in[7], key256(key + 7)));
    __m256i v = xor256(xor256(v1, v2), xor256(v3, v4));
    __m256i w1 = xor256(v, v1), w2 = xor256(v, v2), w3 = xor256(v, v3), w4 = xor256(v, v4);
    __m256i p1 = xor256(u1, u2), p2 = xor256(u2, u3), p3 = xor256(u3, u4), p4 = xor256(u4, u1);
    out[0] = xor256(out[0], xor256(xor256(u1, p3), w1));  // U ^ u2 = u1 ^ u3 ^ u4
    out[1] = xor256(out[1], xor256(xor256(p1, u4), w2));  // U ^ u3
    out[2] = xor256(out[2], xor256(xor256(p1, u3), w3));  // U ^ u4
    out[3] = xor256(out[3], xor256(xor256(u2, p3), w4));  // U ^ u1
    out[4] = xor256(out[4], xor256(p1, w1));
    out[5] = xor256(out[5], xor256(p2, w2));
    out[6] = xor256(out[6], xor256(p3, w3));
    out[7] = xor256(out[7], xor256(p4, w4));
}

// hi ^= rotl1(lo & k) on the 32-bit words whose bytes (most significant
// first) are lo[0..3] and hi[0..3]. Doubling a byte shifts it left; the bit
// it loses enters the next more significant byte, cyclically.
inline CAMELLIA_AVX2 CAMELLIA_INLINE void andRotlXor256(const __m256i* lo, __m256i* hi, const uint32_t* key) {
    __m256i t[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) t[i] = _mm256_and_si256(lo[i], key256(key + i));
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        __m256i carry = _mm256_gf2p8affine_epi64_epi8(t[(i + 1) & 3], _mm256_set1_epi64x(GF_TOP_BIT), 0);
        hi[i] = xor256(hi[i], _mm256_or_si256(_mm256_add_epi8(t[i], t[i]), carry));
    }
}

// dst ^= src | k on four byte registers.
inline CAMELLIA_AVX2 CAMELLIA_INLINE void orXor256(const __m256i* src, __m256i* dst, const uint32_t* key) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) dst[i] = xor256(dst[i], _mm256_or_si256(src[i], key256(key + i)));
}

inline CAMELLIA_AVX2 CAMELLIA_INLINE void transpose256(__m256i* x) {
    __m256i t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        t[i] = _mm256_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
        t[i + 8] = _mm256_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        x[i] = _mm256_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
        x[i + 8] = _mm256_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        t[i] = _mm256_unpacklo_epi32(x[2 * i], x[2 * i + 1]);
        t[i + 8] = _mm256_unpackhi_epi32(x[2 * i], x[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        x[i] = _mm256_unpacklo_epi64(t[2 * i], t[2 * i + 1]);
        x[i + 8] = _mm256_unpackhi_epi64(t[2 * i], t[2 * i + 1]);
    }
}

// One batch of 32 blocks in place. The loops are unrolled in full so that
// every register index is a constant and the state never goes through an array.
__attribute__((noinline)) CAMELLIA_AVX2 void decryptBatch256(const CamelliaSimdKey* key, const uint8_t* input,
                                                             uint8_t* output) {
    const uint32_t(*keys)[8] = key->bytes;
    __m256i r[16];
    // Register i holds blocks 2i and 2i+1, one per lane.
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 32 * i));
    transpose256(r);
    // x[0..7] is the left half D1, x[8..15] the right half D2.
    __m256i x[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; j++) x[j] = r[BIT_REVERSE4[j]];
    __m256i* d1 = x;
    __m256i* d2 = x + 8;
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        d1[i] = xor256(d1[i], key256(keys[KW3] + i));
        d2[i] = xor256(d2[i], key256(keys[KW4] + i));
    }
    // Rounds 24 down to 1; after each six but the last, FL with ke(2g) on D1
    // and FL^-1 with ke(2g-1) on D2.
#pragma GCC unroll 4
    for (int group = 3; group >= 0; group--) {
#pragma GCC unroll 3
        for (int round = 6 * group + 6; round > 6 * group; round -= 2) {
            feistel256(d1, d2, keys[K1 + round - 1]);
            feistel256(d2, d1, keys[K1 + round - 2]);
        }
        if (group == 0) break;
        const uint32_t* fl = keys[KE1 + 2 * group - 1];
        const uint32_t* flInverse = keys[KE1 + 2 * group - 2];
        andRotlXor256(d1, d1 + 4, fl);
        orXor256(d1 + 4, d1, fl + 4);
        orXor256(d2 + 4, d2, flInverse + 4);
        andRotlXor256(d2, d2 + 4, flInverse);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        d2[i] = xor256(d2[i], key256(keys[KW1] + i));
        d1[i] = xor256(d1[i], key256(keys[KW2] + i));
    }
    // The plain block is D2 || D1.
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
        r[j] = d2[j];
        r[j + 8] = d1[j];
    }
    transpose256(r);
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 32 * i), r[BIT_REVERSE4[i]]);
}

CAMELLIA_AVX2 void sboxes256(uint8_t out[4][256]) {
    const __m256i STEP = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (int i = 0; i < 256; i += 32) {
        __m256i x = _mm256_add_epi8(_mm256_set1_epi8(static_cast<char>(i)), STEP);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[0] + i), sbox256<1>(x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[1] + i), sbox256<2>(x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[2] + i), sbox256<3>(x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[3] + i), sbox256<4>(x));
    }
}

// ---- AVX-512: 64 blocks, one __m512i per byte position ----
// The same steps as above; three-input XORs and FL's xor-of-or become one
// ternary-logic instruction each.

inline CAMELLIA_AVX512 CAMELLIA_INLINE __m512i xor512(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
inline CAMELLIA_AVX512 CAMELLIA_INLINE __m512i xor3x512(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}
// a ^ (b | c)
inline CAMELLIA_AVX512 CAMELLIA_INLINE __m512i xorOr512(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x1e);
}
inline CAMELLIA_AVX512 CAMELLIA_INLINE __m512i key512(const uint32_t* bytes) {
    return _mm512_set1_epi32(static_cast<int>(*bytes));
}

template <int S>
inline CAMELLIA_AVX512 CAMELLIA_INLINE __m512i sbox512(__m512i x) {
    constexpr uint8_t POST_CONSTANT = SBOX_POST_CONSTANT[S];
    __m512i y = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(SBOX_PRE_MATRIX[S])),
                                              S1_PRE_CONSTANT);
    return _mm512_gf2p8affineinv_epi64_epi8(y, _mm512_set1_epi64(static_cast<long long>(SBOX_POST_MATRIX[S])),
                                            POST_CONSTANT);
}

inline CAMELLIA_AVX512 CAMELLIA_INLINE void feistel512(const __m512i* in, __m512i* out, const uint32_t* key) {
    __m512i u1 = sbox512<1>(xor512(in[0], key512(key + 0)));
    __m512i u2 = sbox512<2>(xor512(in[1], key512(key + 1)));
    __m512i u3 = sbox512<3>(xor512(in[2], key512(key + 2)));
    __m512i u4 = sbox512<4>(xor512(in[3], key512(key + 3)));
    __m512i v1 = sbox512<2>(xor512(in[4], key512(key + 4)));
    __m512i v2 = sbox512<3>(xor512(in[5], key512(key + 5)));
    __m512i v3 = sbox512<4>(xor512(in[6], key512(key + 6)));
    __m512i v4 = sbox512<1>(xor512(in[7], key512(key + 7)));
    // w(i) = V ^ v(i), the other three v.
    __m512i w1 = xor3x512(v2, v3, v4), w2 = xor3x512(v1, v3, v4);
    __m512i w3 = xor3x512(v1, v2, v4), w4 = xor3x512(v1, v2, v3);
    out[0] = xor3x512(out[0], xor3x512(u1, u3, u4), w1);
    out[1] = xor3x512(out[1], xor3x512(u1, u2, u4), w2);
    out[2] = xor3x512(out[2], xor3x512(u1, u2, u3), w3);
    out[3] = xor3x512(out[3], xor3x512(u2, u3, u4), w4);
    out[4] = xor3x512(out[4], xor512(u1, u2), w1);
    out[5] = xor3x512(out[5], xor512(u2, u3), w2);
    out[6] = xor3x512(out[6], xor512(u3, u4), w3);
    out[7] = xor3x512(out[7], xor512(u4, u1), w4);
}

inline CAMELLIA_AVX512 CAMELLIA_INLINE void andRotlXor512(const __m512i* lo, __m512i* hi, const uint32_t* key) {
    __m512i t[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) t[i] = _mm512_and_si512(lo[i], key512(key + i));
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        __m512i carry = _mm512_gf2p8affine_epi64_epi8(t[(i + 1) & 3], _mm512_set1_epi64(GF_TOP_BIT), 0);
        hi[i] = xorOr512(hi[i], _mm512_add_epi8(t[i], t[i]), carry);
    }
}

inline CAMELLIA_AVX512 CAMELLIA_INLINE void orXor512(const __m512i* src, __m512i* dst, const uint32_t* key) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) dst[i] = xorOr512(dst[i], src[i], key512(key + i));
}

// The 32- and 64-bit unpacks use their zero-masking forms with every element
// kept (the same instruction): GCC 12 reports the plain forms' undefined
// pass-through operand as used uninitialized.
inline CAMELLIA_AVX512 CAMELLIA_INLINE void transpose512(__m512i* x) {
    __m512i t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        t[i] = _mm512_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
        t[i + 8] = _mm512_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        x[i] = _mm512_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
        x[i + 8] = _mm512_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        t[i] = _mm512_maskz_unpacklo_epi32(0xffff, x[2 * i], x[2 * i + 1]);
        t[i + 8] = _mm512_maskz_unpackhi_epi32(0xffff, x[2 * i], x[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        x[i] = _mm512_maskz_unpacklo_epi64(0xff, t[2 * i], t[2 * i + 1]);
        x[i + 8] = _mm512_maskz_unpackhi_epi64(0xff, t[2 * i], t[2 * i + 1]);
    }
}

__attribute__((noinline)) CAMELLIA_AVX512 void decryptBatch512(const CamelliaSimdKey* key, const uint8_t* input,
                                                               uint8_t* output) {
    const uint32_t(*keys)[8] = key->bytes;
    __m512i r[16];
    // Register i holds blocks 4i to 4i+3, one per lane.
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) r[i] = _mm512_loadu_si512(input + 64 * i);
    transpose512(r);
    __m512i x[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; j++) x[j] = r[BIT_REVERSE4[j]];
    __m512i* d1 = x;
    __m512i* d2 = x + 8;
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        d1[i] = xor512(d1[i], key512(keys[KW3] + i));
        d2[i] = xor512(d2[i], key512(keys[KW4] + i));
    }
#pragma GCC unroll 4
    for (int group = 3; group >= 0; group--) {
#pragma GCC unroll 3
        for (int round = 6 * group + 6; round > 6 * group; round -= 2) {
            feistel512(d1, d2, keys[K1 + round - 1]);
            feistel512(d2, d1, keys[K1 + round - 2]);
        }
        if (group == 0) break;
        const uint32_t* fl = keys[KE1 + 2 * group - 1];
        const uint32_t* flInverse = keys[KE1 + 2 * group - 2];
        andRotlXor512(d1, d1 + 4, fl);
        orXor512(d1 + 4, d1, fl + 4);
        orXor512(d2 + 4, d2, flInverse + 4);
        andRotlXor512(d2, d2 + 4, flInverse);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        d2[i] = xor512(d2[i], key512(keys[KW1] + i));
        d1[i] = xor512(d1[i], key512(keys[KW2] + i));
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
        r[j] = d2[j];
        r[j + 8] = d1[j];
    }
    transpose512(r);
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) _mm512_storeu_si512(output + 64 * i, r[BIT_REVERSE4[i]]);
}

CAMELLIA_AVX512 void sboxes512(uint8_t out[4][256]) {
    const __m512i STEP = _mm512_set_epi64(0x3f3e3d3c3b3a3938, 0x3736353433323130, 0x2f2e2d2c2b2a2928,
                                          0x2726252423222120, 0x1f1e1d1c1b1a1918, 0x1716151413121110,
                                          0x0f0e0d0c0b0a0908, 0x0706050403020100);
    for (int i = 0; i < 256; i += 64) {
        __m512i x = _mm512_add_epi8(_mm512_set1_epi8(static_cast<char>(i)), STEP);
        _mm512_storeu_si512(out[0] + i, sbox512<1>(x));
        _mm512_storeu_si512(out[1] + i, sbox512<2>(x));
        _mm512_storeu_si512(out[2] + i, sbox512<3>(x));
        _mm512_storeu_si512(out[3] + i, sbox512<4>(x));
    }
}

}  // namespace

int camelliaSimdBatchBlocks() {
    __builtin_cpu_init();
    bool gfni = __builtin_cpu_supports("gfni");
    if (camelliaSimdMaxBatch >= AVX512_BATCH && gfni && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw"))
        return AVX512_BATCH;
    if (camelliaSimdMaxBatch >= AVX2_BATCH && gfni && __builtin_cpu_supports("avx2")) return AVX2_BATCH;
    return 0;
}

void camelliaSimdSpreadKey(const uint64_t subkeys[34], CamelliaSimdKey* key) {
    for (int k = 0; k < 34; k++)
        for (int i = 0; i < 8; i++)
            key->bytes[k][i] = static_cast<uint32_t>((subkeys[k] >> (56 - 8 * i)) & 0xff) * 0x01010101u;
}

void camelliaSimdDecryptSpread(const CamelliaSimdKey* key, const uint8_t* input, uint8_t* output, int64_t count) {
    int batch = camelliaSimdBatchBlocks();
    if (batch == 0 || count < 0 || count % batch != 0) fatalError("camellia_simd", __LINE__, __func__);
    for (int64_t done = 0; done < count; done += batch) {
        if (batch == AVX512_BATCH)
            decryptBatch512(key, input + 16 * done, output + 16 * done);
        else
            decryptBatch256(key, input + 16 * done, output + 16 * done);
    }
}

void camelliaSimdDecrypt(const uint64_t subkeys[34], uint8_t* blocks, int64_t count) {
    CamelliaSimdKey key;
    camelliaSimdSpreadKey(subkeys, &key);
    camelliaSimdDecryptSpread(&key, blocks, blocks, count);
    platformWipe(&key, sizeof key);
}

int camelliaSimdSboxes(uint8_t out[4][256]) {
    int batch = camelliaSimdBatchBlocks();
    if (batch == AVX512_BATCH) sboxes512(out);
    if (batch == AVX2_BATCH) sboxes256(out);
    return batch != 0;
}
