// Camellia-256 in the Windows build: the RFC 3713 vector both ways on every
// path the CPU has, and the GFNI vector decryption (both widths, as the CPU
// allows) against the table-driven code on random blocks. The vector code is called from frames
// shifted by 16 bytes at a time: the Windows x64 ABI aligns the stack to 16
// bytes only, so a 32- or 64-byte aligned spill slot would be misaligned at
// one of these depths and fault. This program is built twice, over the
// optimised core and over one built with -O0.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/camellia.h"
#include "crypto/camellia_simd.h"
#include "support/vectors.h"
#include "system/System.h"
#include "windows/support.h"

namespace {

// RFC 3713's 256-bit example.
const CamelliaVector& RFC = CAMELLIA_256_VECTOR;

CamelliaCtx* quietCreate(const uint8_t* key) {
    XcoutFunc saved = sys().trace;
    sys().trace = xcoutNull;
    CamelliaCtx* ctx = camellia_create(key);
    sys().trace = saved;
    return ctx;
}

CamelliaCtx* quietCreateOn(const uint8_t* key, CamelliaPath path) {
    XcoutFunc saved = sys().trace;
    sys().trace = xcoutNull;
    CamelliaCtx* ctx = camellia_create_on(key, path);
    sys().trace = saved;
    return ctx;
}

// One block each way, the chain and the bulk decryption, on every path.
TEST(CamelliaWindows, Rfc3713BothDirections) {
    std::vector<uint8_t> key = fromHex(RFC.key), plain = fromHex(RFC.plain), cipher = fromHex(RFC.cipher);
    for (CamelliaPath path : {CAMELLIA_GFNI, CAMELLIA_AESNI, CAMELLIA_PORTABLE, CAMELLIA_TABLES}) {
        if (!camellia_path_available(path)) continue;
        SCOPED_TRACE("path " + std::to_string(path));
        CamelliaCtx* ctx = quietCreateOn(key.data(), path);
        uint8_t block[16], chain[16] = {0};
        camellia_encrypt(ctx, plain.data(), block);
        EXPECT_EQ(toHex(block, 16), RFC.cipher);
        camellia_decrypt(ctx, cipher.data(), block);
        EXPECT_EQ(toHex(block, 16), RFC.plain);
        memcpy(block, plain.data(), 16);
        camellia_encrypt_cbc(ctx, chain, block, 1);
        EXPECT_EQ(toHex(block, 16), RFC.cipher);
        camellia_decrypt_blocks(ctx, block, 1);
        EXPECT_EQ(toHex(block, 16), RFC.plain);
        camellia_release(ctx);
    }
}

// Runs the vector decryption with the stack pointer moved down by shift
// bytes first (alloca rounds to 16).
__attribute__((noinline)) void decryptShifted(size_t shift, const uint64_t* subkeys, uint8_t* blocks,
                                              int64_t count) {
    volatile uint8_t* pad = static_cast<volatile uint8_t*>(alloca(shift + 1));
    pad[0] = 0;
    camelliaSimdDecrypt(subkeys, blocks, count);
    pad[0] = 1;
}

class CamelliaWindowsSimd : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        camelliaSimdMaxBatch = GetParam();
        if (camelliaSimdBatchBlocks() != GetParam()) {
            GTEST_SKIP() << "this CPU lacks the " << (GetParam() == 64 ? "AVX-512" : "AVX2") << " and GFNI path";
        }
    }
    void TearDown() override { camelliaSimdMaxBatch = 64; }
};

TEST_P(CamelliaWindowsSimd, Rfc3713VectorAtEveryStackAlignment) {
    std::vector<uint8_t> key = fromHex(RFC.key), cipher = fromHex(RFC.cipher);
    CamelliaCtx* ctx = quietCreate(key.data());
    uint64_t subkeys[34];
    camellia_export_subkeys(ctx, subkeys);
    camellia_release(ctx);
    const int64_t count = camelliaSimdBatchBlocks();
    for (size_t shift = 0; shift < 64; shift += 16) {
        SCOPED_TRACE("stack moved by " + std::to_string(shift));
        std::vector<uint8_t> blocks;
        for (int64_t i = 0; i < count; i++) blocks.insert(blocks.end(), cipher.begin(), cipher.end());
        decryptShifted(shift, subkeys, blocks.data(), count);
        for (int64_t i = 0; i < count; i++) ASSERT_EQ(toHex(blocks.data() + 16 * i, 16), RFC.plain) << "block " << i;
    }
}

// Random keys and blocks (the seed is printed): the vector path and
// camellia_decrypt_blocks against block-by-block table-driven decryption.
TEST_P(CamelliaWindowsSimd, RandomBatchesMatchTheTableCode) {
    unsigned seed = static_cast<unsigned>(GetTickCount());
    printf("seed %u\n", seed);
    std::mt19937_64 random(seed);
    const int64_t batch = camelliaSimdBatchBlocks();
    for (int round = 0; round < 8; ++round) {
        uint8_t key[32];
        for (uint8_t& b : key) b = static_cast<uint8_t>(random());
        CamelliaCtx* ctx = quietCreateOn(key, CAMELLIA_TABLES);
        uint64_t subkeys[34];
        camellia_export_subkeys(ctx, subkeys);
        int64_t count = batch * (1 + round % 3);
        // An odd offset leaves the blocks unaligned.
        std::vector<uint8_t> buffer(static_cast<size_t>(16 * count) + 7);
        for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> expected(buffer.begin() + 7, buffer.end());
        for (int64_t i = 0; i < count; ++i) camellia_decrypt(ctx, &expected[16 * i], &expected[16 * i]);
        std::vector<uint8_t> vector = buffer, blocks(buffer.begin() + 7, buffer.end());
        decryptShifted(16 * (round % 4), subkeys, vector.data() + 7, count);
        camellia_decrypt_blocks(ctx, blocks.data(), count);
        ASSERT_EQ(toHex(vector.data() + 7, expected.size()), toHex(expected.data(), expected.size()))
            << "seed " << seed << ", round " << round;
        ASSERT_EQ(toHex(blocks.data(), blocks.size()), toHex(expected.data(), expected.size()));
        ASSERT_EQ(vector[0], buffer[0]);
        camellia_release(ctx);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CamelliaWindowsSimd, testing::Values(64, 32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Blocks"; });

}  // namespace
