// Constant-time Camellia-256 blocks in portable integer arithmetic: the eight
// S-boxes of a round side by side in the bytes of one 64-bit word, each an
// affine map, the inversion in GF(2^8) as a fixed chain of multiplications,
// and another affine map. Slow, but no branch and no memory address depends
// on the key or the data; the path for CPUs without GFNI or AES-NI.
#include "crypto/camellia_ct.h"
#include "crypto/camellia_sbox.h"

using namespace camellia_sbox;

namespace {

constexpr uint64_t LOW_BITS = 0x0101010101010101ULL;

// Each byte of a word is one input byte of the round function: byte p (0 the
// least significant) is input byte j = 8 - p, which goes through S-box
// SBOX_OF_BYTE[j].
constexpr int kindOfLane(int p) { return SBOX_OF_BYTE[8 - p]; }

// An affine map per byte lane as the images of the eight input bits: bit i
// of every lane selects column[i] (each lane its own matrix's image of bit
// i) into the sum. The constant is added apart.
struct LaneMatrix {
    uint64_t column[8];
};

constexpr uint64_t imageOfBit(uint64_t matrix, int i) { return gfApply(matrix, static_cast<uint8_t>(1 << i)); }

// preOrPost 0: the inner maps (A, or A after rotl1 for s4); 1: the outer ones.
constexpr LaneMatrix makeLaneMatrix(int preOrPost) {
    LaneMatrix m{};
    for (int i = 0; i < 8; i++)
        for (int p = 0; p < 8; p++) {
            const int kind = kindOfLane(p);
            const uint64_t matrix = preOrPost == 0 ? SBOX_PRE_MATRIX[kind] : SBOX_POST_MATRIX[kind];
            m.column[i] |= imageOfBit(matrix, i) << (8 * p);
        }
    return m;
}

constexpr uint64_t makePostConstant() {
    uint64_t c = 0;
    for (int p = 0; p < 8; p++) c |= static_cast<uint64_t>(SBOX_POST_CONSTANT[kindOfLane(p)]) << (8 * p);
    return c;
}

// The product of two field elements, for the squaring matrix below.
constexpr uint8_t gfMultiply(uint8_t a, uint8_t b) {
    int r = 0, x = a;
    for (int i = 0; i < 8; i++) {
        if ((b >> i) & 1) r ^= x;
        x = (x << 1) ^ ((x & 0x80) != 0 ? 0x11b : 0);
    }
    return static_cast<uint8_t>(r);
}

// Squaring is linear over GF(2): the same matrix in every lane.
constexpr LaneMatrix makeSquareMatrix() {
    LaneMatrix m{};
    for (int i = 0; i < 8; i++) {
        const uint8_t bit = static_cast<uint8_t>(1 << i);
        m.column[i] = gfMultiply(bit, bit) * LOW_BITS;
    }
    return m;
}

constexpr LaneMatrix PRE = makeLaneMatrix(0);
constexpr LaneMatrix POST = makeLaneMatrix(1);
constexpr uint64_t PRE_CONSTANT = S1_PRE_CONSTANT * LOW_BITS;
constexpr uint64_t POST_CONSTANT = makePostConstant();
constexpr LaneMatrix SQUARE = makeSquareMatrix();

// 0xff in every byte whose bit i is set in x, else 0.
inline uint64_t laneMask(uint64_t x, int i) { return ((x >> i) & LOW_BITS) * 0xff; }

inline uint64_t applyLanes(const LaneMatrix& m, uint64_t x) {
    uint64_t y = 0;
    for (int i = 0; i < 8; i++) y ^= laneMask(x, i) & m.column[i];
    return y;
}

// Every byte multiplied by 2 modulo x^8+x^4+x^3+x+1.
inline uint64_t doubleLanes(uint64_t a) {
    return ((a & 0x7f7f7f7f7f7f7f7fULL) << 1) ^ (((a >> 7) & LOW_BITS) * 0x1b);
}

inline uint64_t multiplyLanes(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    for (int i = 0; i < 8; i++) {
        r ^= a & laneMask(b, i);
        a = doubleLanes(a);
    }
    return r;
}

inline uint64_t squareLanes(uint64_t a) { return applyLanes(SQUARE, a); }

// x^254 in every byte: the inverse, and 0 for 0.
inline uint64_t invertLanes(uint64_t x) {
    const uint64_t x2 = squareLanes(x);
    const uint64_t x3 = multiplyLanes(x2, x);
    const uint64_t x12 = squareLanes(squareLanes(x3));
    const uint64_t x15 = multiplyLanes(x12, x3);
    const uint64_t x240 = squareLanes(squareLanes(squareLanes(squareLanes(x15))));
    return multiplyLanes(multiplyLanes(x240, x12), x2);
}

inline uint64_t byteOf(uint64_t t, int j) { return (t >> (8 * (8 - j))) & 0xff; }

// The P-function: output byte i is the xor of the S-box outputs its row names.
inline uint64_t mix(uint64_t t) {
    uint64_t y = 0;
    for (int i = 1; i <= 8; i++) {
        uint64_t sum = 0;
        for (int j = 1; j <= 8; j++)
            if ((P_ROWS[i] >> (j - 1)) & 1) sum ^= byteOf(t, j);
        y |= sum << (8 * (8 - i));
    }
    return y;
}

uint64_t roundF(uint64_t x) {
    const uint64_t inverse = invertLanes(applyLanes(PRE, x) ^ PRE_CONSTANT);
    return mix(applyLanes(POST, inverse) ^ POST_CONSTANT);
}

inline uint32_t rotl1(uint32_t x) { return (x << 1) | (x >> 31); }

inline uint64_t fl(uint64_t d, uint64_t k) {
    uint32_t x1 = static_cast<uint32_t>(d >> 32), x2 = static_cast<uint32_t>(d);
    x2 ^= rotl1(x1 & static_cast<uint32_t>(k >> 32));
    x1 ^= x2 | static_cast<uint32_t>(k);
    return static_cast<uint64_t>(x1) << 32 | x2;
}

inline uint64_t flInverse(uint64_t d, uint64_t k) {
    uint32_t y1 = static_cast<uint32_t>(d >> 32), y2 = static_cast<uint32_t>(d);
    y1 ^= y2 | static_cast<uint32_t>(k);
    y2 ^= rotl1(y1 & static_cast<uint32_t>(k >> 32));
    return static_cast<uint64_t>(y1) << 32 | y2;
}

// The rounds and FL layers on (d1, d2), entry whitening already in.
void rounds(const CamelliaOrderedKeys* keys, uint64_t& d1, uint64_t& d2) {
    for (int group = 0; group < 4; group++) {
        const int base = 2 + 8 * group;
        for (int r = 0; r < 6; r += 2) {
            d2 ^= roundF(d1 ^ keys->k[base + r]);
            d1 ^= roundF(d2 ^ keys->k[base + r + 1]);
        }
        if (group == 3) break;
        d1 = fl(d1, keys->k[base + 6]);
        d2 = flInverse(d2, keys->k[base + 7]);
    }
}

uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}

void store64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

uint64_t camelliaPortableF(uint64_t x, uint64_t k) { return roundF(x ^ k); }

void camelliaPortableBlocks(const CamelliaOrderedKeys* keys, const uint8_t* input, uint8_t* output,
                            int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        uint64_t d1 = load64(input + 16 * i) ^ keys->k[0];
        uint64_t d2 = load64(input + 16 * i + 8) ^ keys->k[1];
        rounds(keys, d1, d2);
        store64(output + 16 * i, d2 ^ keys->k[32]);
        store64(output + 16 * i + 8, d1 ^ keys->k[33]);
    }
}

void camelliaPortableCbc(const CamelliaOrderedKeys* keys, uint8_t* chain, uint8_t* blocks, int64_t count) {
    uint64_t c1 = load64(chain), c2 = load64(chain + 8);
    for (int64_t i = 0; i < count; i++) {
        uint8_t* block = blocks + 16 * i;
        uint64_t d1 = load64(block) ^ c1 ^ keys->k[0];
        uint64_t d2 = load64(block + 8) ^ c2 ^ keys->k[1];
        rounds(keys, d1, d2);
        c1 = d2 ^ keys->k[32];
        c2 = d1 ^ keys->k[33];
        store64(block, c1);
        store64(block + 8, c2);
    }
    store64(chain, c1);
    store64(chain + 8, c2);
}
