// The Camellia S-boxes as affine maps around the inversion in GF(2^8), the
// form in which the constant-time paths compute them: bit matrices and
// constants, evaluated at compile time.
#pragma once
#include <cstdint>

namespace camellia_sbox {

// An 8x8 bit matrix over GF(2) in the operand form of gf2p8affineqb (checked
// on the CPU): byte 7-i of the 64-bit value is row i, the mask of the input
// bits whose parity is output bit i.
constexpr uint64_t gfRow(uint64_t m, int i) { return (m >> (8 * (7 - i))) & 0xff; }

constexpr int parity8(uint64_t x) {
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return static_cast<int>(x & 1);
}

// The matrix m applied to the byte x.
constexpr uint8_t gfApply(uint64_t m, uint8_t x) {
    int y = 0;
    for (int i = 0; i < 8; i++) y |= parity8(gfRow(m, i) & x) << i;
    return static_cast<uint8_t>(y);
}

// The matrix of x -> outer(inner(x)).
constexpr uint64_t gfCompose(uint64_t outer, uint64_t inner) {
    uint64_t result = 0;
    for (int i = 0; i < 8; i++) {
        uint64_t row = 0;
        for (int k = 0; k < 8; k++)
            if ((gfRow(outer, i) >> k) & 1) row ^= gfRow(inner, k);
        result |= row << (8 * (7 - i));
    }
    return result;
}

// Left rotation of a byte by n bits as a matrix: output bit i is input bit i-n.
constexpr uint64_t gfRotateLeft(int n) {
    uint64_t result = 0;
    for (int i = 0; i < 8; i++) result |= (uint64_t{1} << ((i - n + 8) % 8)) << (8 * (7 - i));
    return result;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// s1(x) = B * inv(A * x + a) + b, where inv is the inversion in GF(2^8) modulo
// x^8+x^4+x^3+x+1 (0 to 0), the one of AES and of gf2p8affineinvqb.
// Found by a search: a zero x0 of the inner map gives b = s1(x0) and a = A*x0
// (only x0 = 0xc5 works); since inv(c*u) = inv(c)*inv(u), A's image of bit 0
// can be fixed to 1; the images of the other bits were tried one at a time,
// dropping every choice for which the pairs (inv(A*d), s1(x0^d) ^ b) stop being
// consistent with a linear B. Eight (A, B) remain, one per Frobenius power (a
// squaring commutes with inv); this is one of them. The tests check s1..s4 on
// all 256 inputs against the published table, on every path.
constexpr uint64_t S1_PRE_MATRIX = 0xff38108aa65cc0bcULL;   // A
constexpr uint8_t S1_PRE_CONSTANT = 0x08;                   // a
constexpr uint64_t S1_POST_MATRIX = 0xeb36241e33d3b1b7ULL;  // B
constexpr uint8_t S1_POST_CONSTANT = 0x6e;                  // b

// Index 1..4: s1..s4. s2 = rotl1(s1) and s3 = rotr1(s1) fold the rotation
// into B and b; s4(x) = s1(rotl1(x)) folds it into A. All share a.
constexpr uint64_t SBOX_PRE_MATRIX[5] = {0, S1_PRE_MATRIX, S1_PRE_MATRIX, S1_PRE_MATRIX,
                                         gfCompose(S1_PRE_MATRIX, gfRotateLeft(1))};
constexpr uint64_t SBOX_POST_MATRIX[5] = {0, S1_POST_MATRIX, gfCompose(gfRotateLeft(1), S1_POST_MATRIX),
                                          gfCompose(gfRotateLeft(7), S1_POST_MATRIX), S1_POST_MATRIX};
constexpr uint8_t SBOX_POST_CONSTANT[5] = {0, S1_POST_CONSTANT, rotl8(S1_POST_CONSTANT, 1),
                                           rotl8(S1_POST_CONSTANT, 7), S1_POST_CONSTANT};

// Which S-box (1..4) byte j of the round function's input goes through,
// j = 1..8 from the most significant byte.
constexpr int SBOX_OF_BYTE[9] = {0, 1, 2, 3, 4, 2, 3, 4, 1};

// The P-function: bit j-1 of row i (i = 1..8) is set when output byte i is
// xored with the S-box output of input byte j.
constexpr uint8_t P_ROWS[9] = {
    0,
    0xed,  // y1 = t1 ^ t3 ^ t4 ^ t6 ^ t7 ^ t8
    0xdb,  // y2 = t1 ^ t2 ^ t4 ^ t5 ^ t7 ^ t8
    0xb7,  // y3 = t1 ^ t2 ^ t3 ^ t5 ^ t6 ^ t8
    0x7e,  // y4 = t2 ^ t3 ^ t4 ^ t5 ^ t6 ^ t7
    0xe3,  // y5 = t1 ^ t2 ^ t6 ^ t7 ^ t8
    0xd6,  // y6 = t2 ^ t3 ^ t5 ^ t7 ^ t8
    0xbc,  // y7 = t3 ^ t4 ^ t5 ^ t6 ^ t8
    0x79,  // y8 = t1 ^ t4 ^ t5 ^ t6 ^ t7
};

}  // namespace camellia_sbox
