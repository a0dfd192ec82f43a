// Constant-time Camellia-256 blocks in 128-bit vector registers, the S-box
// through GFNI's affine instructions or through AES-NI. Each half of the
// state is a 64-bit number in the low half of a register (byte 0 its least
// significant; GFNI keeps a copy in the high half, AES-NI may put a second
// block there); the round function computes the eight S-boxes on the whole
// register at once and applies the P-function as byte shuffles with fixed
// indices, so that nothing the CPU does depends on the key or the data but
// the values in its registers.
#include "crypto/camellia_ct.h"

#include <cstring>

#include "crypto/camellia_sbox.h"

#if defined(__x86_64__)
#include <immintrin.h>

// Only the functions marked with this use the extensions; they run after
// camelliaCtHasGfni or camelliaCtHasAesni said yes, each path executing only
// its own instructions.
#define CT_X86 __attribute__((target("ssse3,aes,gfni")))
#define CT_INLINE __attribute__((always_inline))

using namespace camellia_sbox;

namespace {

// The ways a round function can run: one block on AES-NI or on GFNI, or two
// blocks in one register on AES-NI (for independent blocks).
enum Kind { AESNI = 0, GFNI = 1, AESNI_PAIR = 2 };

// ---- Tables, computed at compile time ----

// Where AESENCLAST's ShiftRows puts byte q of its input (the state's bytes
// are column-major: byte r + 4c is row r, column c; row r moves left by r).
constexpr int shiftRowsTarget(int q) { return q % 4 + 4 * ((q / 4 - q % 4 + 4) % 4); }

// The AES S-box without its affine map is the inversion: SubBytes(y) =
// M * inv(y) + 0x63, so inv(y) = M^-1 * SubBytes(y) + 0x05, where M^-1 * v
// is rotl1(v) ^ rotl3(v) ^ rotl6(v).
constexpr uint8_t aesUnaffine(uint8_t s) {
    return static_cast<uint8_t>(rotl8(s, 1) ^ rotl8(s, 3) ^ rotl8(s, 6) ^ 0x05);
}

// An affine map on bytes as two 16-entry tables for pshufb: the map of the
// low nibble, constant included, and the linear map of the high nibble.
struct NibbleTables {
    alignas(16) uint8_t low[16];
    alignas(16) uint8_t high[16];
};

// The maps of the AES-NI path: before SubBytes, A * x + a (A * rotl1(x) + a
// for s4); after it, B * inv + b with inv from aesUnaffine (B and b of s1,
// s2 and s3; s4 shares s1's).
struct AesTables {
    NibbleTables pre[2];   // s1 (and s2, s3), s4
    NibbleTables post[3];  // s1 (and s4), s2, s3
};

constexpr uint8_t preMap(int s4, uint8_t x) {
    return static_cast<uint8_t>(gfApply(S1_PRE_MATRIX, s4 ? rotl8(x, 1) : x) ^ S1_PRE_CONSTANT);
}

constexpr uint8_t postMap(int kind, uint8_t s) {
    return static_cast<uint8_t>(gfApply(SBOX_POST_MATRIX[kind], aesUnaffine(s)) ^ SBOX_POST_CONSTANT[kind]);
}

constexpr AesTables makeAesTables() {
    AesTables t{};
    for (int n = 0; n < 16; n++) {
        for (int v = 0; v < 2; v++) {
            t.pre[v].low[n] = preMap(v, static_cast<uint8_t>(n));
            t.pre[v].high[n] = static_cast<uint8_t>(preMap(v, static_cast<uint8_t>(n << 4)) ^ preMap(v, 0));
        }
        for (int v = 0; v < 3; v++) {
            t.post[v].low[n] = postMap(v + 1, static_cast<uint8_t>(n));
            t.post[v].high[n] = static_cast<uint8_t>(postMap(v + 1, static_cast<uint8_t>(n << 4)) ^ postMap(v + 1, 0));
        }
    }
    return t;
}

constexpr AesTables AES_TABLES = makeAesTables();

// The S-box outputs arrive in three registers: S1 holds s1 of every input
// byte in its low half and s4 of every one in its high half, S2 s2 and S3
// s3 in their low halves (on the AES-NI path every byte moved by ShiftRows).
// With two blocks in a register (a pair), each half is one block's input,
// and S1 holds s1 or s4 of each byte as the byte's S-box is. The P-function
// output is the xor of eight shuffles of them: four of S1, two of S2, two of
// S3; MIX[k] holds the indices of shuffle k (0x80: zero).
struct MixShuffles {
    alignas(16) uint8_t index[8][16];
};

// Register (0: S1, 1: S2, 2: S3) and byte position of the S-box output of
// input byte j (1..8, which sits at byte 8 - j of the input register, or of
// its half for the block of a pair).
constexpr int mixRegister(int j) {
    int kind = SBOX_OF_BYTE[j];
    return kind == 2 ? 1 : kind == 3 ? 2 : 0;
}
constexpr int mixPosition(int kind, int block, int j) {
    int q = kind == AESNI_PAIR ? 8 * block + 8 - j : SBOX_OF_BYTE[j] == 4 ? 16 - j : 8 - j;
    return kind == GFNI ? q : shiftRowsTarget(q);
}

constexpr MixShuffles makeMix(int kind) {
    MixShuffles m{};
    for (int k = 0; k < 8; k++)
        for (int o = 0; o < 16; o++) m.index[k][o] = 0x80;
    const int first[3] = {0, 4, 6};
    for (int block = 0; block < (kind == AESNI_PAIR ? 2 : 1); block++) {
        for (int i = 1; i <= 8; i++) {
            int used[3] = {0, 0, 0};
            for (int j = 1; j <= 8; j++) {
                if (((P_ROWS[i] >> (j - 1)) & 1) == 0) continue;
                int r = mixRegister(j);
                const uint8_t from = static_cast<uint8_t>(mixPosition(kind, block, j));
                m.index[first[r] + used[r]][8 * block + 8 - i] = from;
                // GFNI keeps each half of the state in both halves of its register.
                if (kind == GFNI) m.index[first[r] + used[r]][16 - i] = from;
                used[r]++;
            }
        }
    }
    return m;
}

constexpr MixShuffles MIX_GFNI = makeMix(GFNI);
constexpr MixShuffles MIX_AES = makeMix(AESNI);
constexpr MixShuffles MIX_AES_PAIR = makeMix(AESNI_PAIR);

// 0xff in the bytes of a pair whose S-box is s4.
struct S4Bytes {
    alignas(16) uint8_t mask[16];
};
constexpr S4Bytes makeS4Bytes() {
    S4Bytes b{};
    for (int p = 0; p < 16; p++) b.mask[p] = SBOX_OF_BYTE[8 - p % 8] == 4 ? 0xff : 0;
    return b;
}
constexpr S4Bytes S4_BYTES = makeS4Bytes();

// Byte orders between a block (two big-endian halves) and the registers.
struct ByteOrders {
    alignas(16) uint8_t highHalf[16];  // bytes 0..7 of a block, reversed, into both halves
    alignas(16) uint8_t lowHalf[16];   // bytes 8..15
    alignas(16) uint8_t eachHalf[16];  // each half of a register reversed in place
};

constexpr ByteOrders makeByteOrders() {
    ByteOrders b{};
    for (int p = 0; p < 16; p++) {
        b.highHalf[p] = static_cast<uint8_t>(7 - p % 8);
        b.lowHalf[p] = static_cast<uint8_t>(15 - p % 8);
        b.eachHalf[p] = static_cast<uint8_t>(p < 8 ? 7 - p : 23 - p);
    }
    return b;
}

constexpr ByteOrders BYTE_ORDERS = makeByteOrders();

// ---- The round function ----

inline CT_X86 CT_INLINE __m128i load128(const uint8_t* table) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
}
inline CT_X86 CT_INLINE __m128i xor128(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
inline CT_X86 CT_INLINE __m128i shuffle(__m128i x, const uint8_t* index) {
    return _mm_shuffle_epi8(x, load128(index));
}

// The affine map of tables on every byte of x, split into its nibbles.
inline CT_X86 CT_INLINE __m128i nibbleMap(const NibbleTables& t, __m128i low, __m128i high) {
    return xor128(_mm_shuffle_epi8(load128(t.low), low), _mm_shuffle_epi8(load128(t.high), high));
}

// The P-function of the three S-box registers.
inline CT_X86 CT_INLINE __m128i mix(const MixShuffles& m, __m128i s1, __m128i s2, __m128i s3) {
    __m128i a = xor128(shuffle(s1, m.index[0]), shuffle(s1, m.index[1]));
    __m128i b = xor128(shuffle(s1, m.index[2]), shuffle(s1, m.index[3]));
    __m128i c = xor128(shuffle(s2, m.index[4]), shuffle(s2, m.index[5]));
    __m128i d = xor128(shuffle(s3, m.index[6]), shuffle(s3, m.index[7]));
    return xor128(xor128(a, b), xor128(c, d));
}

// F of x, which carries its round key already (of the two halves of x for a
// pair).
template <int K>
inline CT_X86 CT_INLINE __m128i roundF(__m128i x) {
    if constexpr (K == AESNI_PAIR) {
        const __m128i nibble = _mm_set1_epi8(0x0f);
        __m128i low = _mm_and_si128(x, nibble);
        __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
        // s4's inner map on its bytes, s1's on the others.
        __m128i p1 = nibbleMap(AES_TABLES.pre[0], low, high);
        __m128i p4 = nibbleMap(AES_TABLES.pre[1], low, high);
        __m128i q = xor128(p1, _mm_and_si128(xor128(p1, p4), load128(S4_BYTES.mask)));
        __m128i z = _mm_aesenclast_si128(q, _mm_setzero_si128());
        __m128i zLow = _mm_and_si128(z, nibble);
        __m128i zHigh = _mm_and_si128(_mm_srli_epi16(z, 4), nibble);
        return mix(MIX_AES_PAIR, nibbleMap(AES_TABLES.post[0], zLow, zHigh),
                   nibbleMap(AES_TABLES.post[1], zLow, zHigh), nibbleMap(AES_TABLES.post[2], zLow, zHigh));
    } else if constexpr (K == GFNI) {
        constexpr uint8_t PRE = S1_PRE_CONSTANT;
        constexpr uint8_t POST1 = SBOX_POST_CONSTANT[1];
        constexpr uint8_t POST2 = SBOX_POST_CONSTANT[2];
        constexpr uint8_t POST3 = SBOX_POST_CONSTANT[3];
        // x is in both halves: the low one goes through s1's inner map, the
        // high one through s4's.
        __m128i q = _mm_gf2p8affine_epi64_epi8(
            x,
            _mm_set_epi64x(static_cast<long long>(SBOX_PRE_MATRIX[4]), static_cast<long long>(SBOX_PRE_MATRIX[1])),
            PRE);
        __m128i s1 = _mm_gf2p8affineinv_epi64_epi8(q, _mm_set1_epi64x(static_cast<long long>(SBOX_POST_MATRIX[1])),
                                                   POST1);
        __m128i s2 = _mm_gf2p8affineinv_epi64_epi8(q, _mm_set1_epi64x(static_cast<long long>(SBOX_POST_MATRIX[2])),
                                                   POST2);
        __m128i s3 = _mm_gf2p8affineinv_epi64_epi8(q, _mm_set1_epi64x(static_cast<long long>(SBOX_POST_MATRIX[3])),
                                                   POST3);
        return mix(MIX_GFNI, s1, s2, s3);
    } else {
        const __m128i nibble = _mm_set1_epi8(0x0f);
        __m128i low = _mm_and_si128(x, nibble);
        __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
        __m128i q = _mm_unpacklo_epi64(nibbleMap(AES_TABLES.pre[0], low, high),
                                       nibbleMap(AES_TABLES.pre[1], low, high));
        // SubBytes (and ShiftRows, which the shuffles of mix undo).
        __m128i z = _mm_aesenclast_si128(q, _mm_setzero_si128());
        __m128i zLow = _mm_and_si128(z, nibble);
        __m128i zHigh = _mm_and_si128(_mm_srli_epi16(z, 4), nibble);
        return mix(MIX_AES, nibbleMap(AES_TABLES.post[0], zLow, zHigh), nibbleMap(AES_TABLES.post[1], zLow, zHigh),
                   nibbleMap(AES_TABLES.post[2], zLow, zHigh));
    }
}

// Subkey i in both halves (the halves of a pair take the same keys; the
// other paths look at the low half only).
inline CT_X86 CT_INLINE __m128i key128(const CamelliaOrderedKeys* keys, int i) {
    return _mm_set1_epi64x(static_cast<long long>(keys->k[i]));
}

// Rotates each 32-bit word left by one bit.
inline CT_X86 CT_INLINE __m128i rotl1x32(__m128i x) {
    return _mm_or_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31));
}

// FL on (x1 || x2) in the low half: x2 ^= rotl1(x1 & k1); x1 ^= x2 | k2;
// the result xored with then (the next round's key), which joins the word
// while FL's last step runs.
inline CT_X86 CT_INLINE __m128i fl(__m128i d, __m128i k, __m128i then) {
    d = xor128(d, _mm_srli_epi64(rotl1x32(_mm_and_si128(d, k)), 32));
    return xor128(xor128(d, then), _mm_slli_epi64(_mm_or_si128(d, k), 32));
}

// FL^-1: y1 ^= y2 | k2; y2 ^= rotl1(y1 & k1); xored with then.
inline CT_X86 CT_INLINE __m128i flInverse(__m128i d, __m128i k, __m128i then) {
    d = xor128(d, _mm_slli_epi64(_mm_or_si128(d, k), 32));
    return xor128(xor128(d, then), _mm_srli_epi64(rotl1x32(_mm_and_si128(d, k)), 32));
}

// The 24 rounds and the FL layers on N blocks side by side, each given as
// its halves (d1[b], d2[b]). Each half is kept xored with the key of its next
// use as a round input, and switched to the following one while the other
// half's round runs: the key xors stay off the chain of dependent steps. So
// d1 and d2 come in xored with the entry whitening and the first two round
// keys (entryKey), and go out xored with the exit whitening.
template <int K, int N>
inline CT_X86 CT_INLINE void rounds(const CamelliaOrderedKeys* keys, __m128i* d1, __m128i* d2) {
#pragma GCC unroll 4
    for (int group = 0; group < 4; group++) {
        const int base = 2 + 8 * group;
        const __m128i k0 = key128(keys, base), k1 = key128(keys, base + 1);
        const __m128i k2 = key128(keys, base + 2), k3 = key128(keys, base + 3);
        const __m128i k4 = key128(keys, base + 4), k5 = key128(keys, base + 5);
        const bool last = group == 3;
        const __m128i exit1 = last ? key128(keys, 33) : _mm_setzero_si128();
        const __m128i exit2 = last ? key128(keys, 32) : _mm_setzero_si128();
        const __m128i k02 = xor128(k0, k2), k13 = xor128(k1, k3), k24 = xor128(k2, k4);
        const __m128i k35 = xor128(k3, k5), k4Out = xor128(k4, exit1), k5Out = xor128(k5, exit2);
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) d2[b] = xor128(d2[b], roundF<K>(d1[b]));
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) d1[b] = xor128(xor128(d1[b], k02), roundF<K>(d2[b]));
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) d2[b] = xor128(xor128(d2[b], k13), roundF<K>(d1[b]));
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) d1[b] = xor128(xor128(d1[b], k24), roundF<K>(d2[b]));
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) d2[b] = xor128(xor128(d2[b], k35), roundF<K>(d1[b]));
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) {
            d1[b] = xor128(xor128(d1[b], k4Out), roundF<K>(d2[b]));
            d2[b] = xor128(d2[b], k5Out);
        }
        if (last) break;
        const __m128i kl = key128(keys, base + 6), ky = key128(keys, base + 7);
        const __m128i next1 = key128(keys, base + 8), next2 = key128(keys, base + 9);
#pragma GCC unroll 2
        for (int b = 0; b < N; b++) {
            d1[b] = fl(d1[b], kl, next1);
            d2[b] = flInverse(d2[b], ky, next2);
        }
    }
}

// What d1 (i 0) and d2 (i 1) are xored with on entry: the whitening key and
// the first round key of the half.
inline CT_X86 CT_INLINE __m128i entryKey(const CamelliaOrderedKeys* keys, int i) {
    return xor128(key128(keys, i), key128(keys, 2 + i));
}

// N blocks from input to output, each on its own.
template <int K, int N>
CT_X86 void blocks(const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output) {
    __m128i d1[N], d2[N];
    const __m128i in1 = entryKey(keys, 0), in2 = entryKey(keys, 1);
#pragma GCC unroll 4
    for (int b = 0; b < N; b++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16 * b));
        d1[b] = xor128(shuffle(v, BYTE_ORDERS.highHalf), in1);
        d2[b] = xor128(shuffle(v, BYTE_ORDERS.lowHalf), in2);
    }
    rounds<K, N>(keys, d1, d2);
#pragma GCC unroll 4
    for (int b = 0; b < N; b++) {
        __m128i v = _mm_unpacklo_epi64(d2[b], d1[b]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * b), shuffle(v, BYTE_ORDERS.eachHalf));
    }
}

template <int K>
CT_X86 void cbc(const CamelliaOrderedKeys* keys, uint8_t* chain, uint8_t* data, int64_t count) {
    const __m128i in1 = entryKey(keys, 0), in2 = entryKey(keys, 1);
    // The chaining value stays in registers, as the halves of the last
    // cipher block: its high half is the next block's d1.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    __m128i c1 = shuffle(v, BYTE_ORDERS.highHalf), c2 = shuffle(v, BYTE_ORDERS.lowHalf);
    for (int64_t i = 0; i < count; i++) {
        uint8_t* block = data + 16 * i;
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        // The plain block meets the entry keys before the chain value arrives.
        __m128i d1 = xor128(c1, xor128(shuffle(p, BYTE_ORDERS.highHalf), in1));
        __m128i d2 = xor128(c2, xor128(shuffle(p, BYTE_ORDERS.lowHalf), in2));
        rounds<K, 1>(keys, &d1, &d2);
        c1 = d2;
        c2 = d1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block),
                         shuffle(_mm_unpacklo_epi64(c1, c2), BYTE_ORDERS.eachHalf));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), shuffle(_mm_unpacklo_epi64(c1, c2), BYTE_ORDERS.eachHalf));
}

template <int K>
CT_X86 uint64_t roundF64(uint64_t x, uint64_t k) {
    __m128i y = roundF<K>(_mm_set1_epi64x(static_cast<long long>(x ^ k)));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(y));
}

// Blocks decrypted or encrypted side by side: their rounds are independent,
// so one block's instructions fill the latency of the other's: two single
// blocks (four spilled to the stack and ran at half the speed, measured on
// AES-NI), and on AES-NI two pairs, which measured 1.6 times as fast as one.
constexpr int LANES = 2;
constexpr int PAIRS = 2;

// 2N blocks from input to output on AES-NI, in N pairs: the S-boxes of two
// blocks take one AESENCLAST and the shuffles serve both.
template <int N>
CT_X86 void pairs(const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output) {
    __m128i d1[N], d2[N];
    const __m128i in1 = entryKey(keys, 0), in2 = entryKey(keys, 1);
#pragma GCC unroll 2
    for (int b = 0; b < N; b++) {
        __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 32 * b));
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 32 * b + 16));
        d1[b] = xor128(_mm_unpacklo_epi64(shuffle(u, BYTE_ORDERS.highHalf), shuffle(v, BYTE_ORDERS.highHalf)), in1);
        d2[b] = xor128(_mm_unpacklo_epi64(shuffle(u, BYTE_ORDERS.lowHalf), shuffle(v, BYTE_ORDERS.lowHalf)), in2);
    }
    rounds<AESNI_PAIR, N>(keys, d1, d2);
#pragma GCC unroll 2
    for (int b = 0; b < N; b++) {
        __m128i u = _mm_unpacklo_epi64(d2[b], d1[b]), v = _mm_unpackhi_epi64(d2[b], d1[b]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 32 * b), shuffle(u, BYTE_ORDERS.eachHalf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 32 * b + 16), shuffle(v, BYTE_ORDERS.eachHalf));
    }
}

template <int K>
void blocksAll(const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output, int64_t count) {
    int64_t i = 0;
    if (K == AESNI) {
        for (; count - i >= 2 * PAIRS; i += 2 * PAIRS) pairs<PAIRS>(keys, input + 16 * i, output + 16 * i);
        for (; count - i >= 2; i += 2) pairs<1>(keys, input + 16 * i, output + 16 * i);
    }
    for (; count - i >= LANES; i += LANES) blocks<K, LANES>(keys, input + 16 * i, output + 16 * i);
    for (; i < count; i++) blocks<K, 1>(keys, input + 16 * i, output + 16 * i);
}

}  // namespace

bool camelliaCtHasGfni() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("ssse3");
}

bool camelliaCtHasAesni() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
}

uint64_t camelliaX86F(int gfni, uint64_t x, uint64_t k) { return gfni ? roundF64<1>(x, k) : roundF64<0>(x, k); }

void camelliaX86Blocks(int gfni, const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output,
                       int64_t count) {
    if (gfni)
        blocksAll<1>(keys, input, output, count);
    else
        blocksAll<0>(keys, input, output, count);
}

void camelliaX86Cbc(int gfni, const CamelliaOrderedKeys* keys, uint8_t* chain, uint8_t* blocks, int64_t count) {
    if (gfni)
        cbc<1>(keys, chain, blocks, count);
    else
        cbc<0>(keys, chain, blocks, count);
}

#else  // not x86-64: the portable path alone

bool camelliaCtHasGfni() { return false; }
bool camelliaCtHasAesni() { return false; }
uint64_t camelliaX86F(int, uint64_t x, uint64_t k) { return camelliaPortableF(x, k); }
void camelliaX86Blocks(int, const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output, int64_t count) {
    camelliaPortableBlocks(keys, input, output, count);
}
void camelliaX86Cbc(int, const CamelliaOrderedKeys* keys, uint8_t* chain, uint8_t* blocks, int64_t count) {
    camelliaPortableCbc(keys, chain, blocks, count);
}

#endif
