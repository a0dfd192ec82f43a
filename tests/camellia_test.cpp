/*
 * Checks the Camellia-256 calls of crypto/camellia.h against the RFC 3713 example and against
 * OpenSSL, in both directions: single blocks, in place, runs of blocks, the bulk entry and the CBC
 * chain. CamelliaPathTest runs each such case once per path, skips the paths this CPU lacks, and
 * creates every context on the path under test. CamelliaTest silences the process trace around
 * each test and puts the saved one back afterwards. Random cases draw keys and blocks from a
 * generator whose seed is printed and can be fixed. Further tests cover when the table path is
 * chosen, camellia_create's single key trace and the fatal reports for a missing key or context.
 */
#include "crypto/camellia.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/run.h"
#include "support/vectors.h"
#include "system/System.h"

namespace {

std::string hexOf(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

// The trace of the code under test, collected by captureXcout.
std::string captured;
// Counts the calls, so a test can tell one trace line from several calls that together form it.
int capturedCalls = 0;

// Formats like printf and appends to captured; vsnprintf cuts any text longer than 1023
// characters.
void captureXcout(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    captured += text;
    capturedCalls++;
}

// Keeps camellia_create's key line out of the test output.
class CamelliaTest : public ::testing::Test {
protected:
    // Saves the process-wide trace and silences it for the test; TearDown puts the saved one back.
    void SetUp() override {
        savedXcout = sys().trace;
        sys().trace = xcoutNull;
    }
    void TearDown() override { sys().trace = savedXcout; }
    XcoutFunc savedXcout = nullptr;
};

// Every path, on a CPU that has it: the tests below run once per path.
class CamelliaPathTest : public CamelliaTest, public ::testing::WithParamInterface<CamelliaPath> {
protected:
    // Calls the base SetUp first, so the trace is silenced and later restored even when the path
    // is skipped.
    void SetUp() override {
        CamelliaTest::SetUp();
        if (!camellia_path_available(GetParam())) GTEST_SKIP() << "this CPU lacks the path";
    }
    // Builds the context on the path under test rather than the one the CPU would pick.
    CamelliaCtx* create(const std::vector<uint8_t>& key) { return camellia_create_on(key.data(), GetParam()); }
};

// Gives each instantiation a readable suffix; any value not named above is called Tables.
std::string pathName(const ::testing::TestParamInfo<CamelliaPath>& info) {
    switch (info.param) {
        case CAMELLIA_GFNI: return "Gfni";
        case CAMELLIA_AESNI: return "Aesni";
        case CAMELLIA_PORTABLE: return "Portable";
        default: return "Tables";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CamelliaPathTest,
                         ::testing::Values(CAMELLIA_GFNI, CAMELLIA_AESNI, CAMELLIA_PORTABLE, CAMELLIA_TABLES),
                         pathName);

// OpenSSL's Camellia-256 in ECB mode without padding: the reference.
std::vector<uint8_t> opensslEcb(bool encrypt, const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_camellia_256_ecb(), nullptr, key.data(), nullptr,
                                encrypt ? 1 : 0),
              1);
    // With padding off the input must be whole blocks. The output has 16 spare bytes for the final
    // call and is then cut to what OpenSSL wrote.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> output(input.size() + 16);
    int length = 0, finalLength = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, output.data(), &length, input.data(),
                               static_cast<int>(input.size())),
              1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, output.data() + length, &finalLength), 1);
    EVP_CIPHER_CTX_free(ctx);
    output.resize(static_cast<size_t>(length + finalLength));
    return output;
}

// The seed of the random tests: CAMELLIA_TEST_SEED when set, else fresh.
uint64_t testSeed() {
    const char* fixed = getenv("CAMELLIA_TEST_SEED");
    // Follows the same rule as the vector test's seed: decimal text from the variable, otherwise
    // std::random_device.
    uint64_t seed = fixed != nullptr ? strtoull(fixed, nullptr, 10) : std::random_device{}();
    printf("seed %llu (set CAMELLIA_TEST_SEED to repeat)\n", static_cast<unsigned long long>(seed));
    return seed;
}

std::vector<uint8_t> randomBytes(std::mt19937_64& rng, size_t length) {
    std::vector<uint8_t> bytes(length);
    // Each byte is the low eight bits of one draw, so a fixed seed gives the same bytes.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// The published 256-bit example, one block each way, through the chain and
// through the decryption of blocks in place.
TEST_P(CamelliaPathTest, KnownAnswersBothDirections) {
    const CamelliaVector& kat = CAMELLIA_256_VECTOR;
    std::vector<uint8_t> key = fromHex(kat.key), plain = fromHex(kat.plain);
    std::vector<uint8_t> cipher = fromHex(kat.cipher);
    CamelliaCtx* ctx = create(key);
    std::vector<uint8_t> out(16);
    camellia_encrypt(ctx, plain.data(), out.data());
    EXPECT_EQ(hexOf(out), kat.cipher);
    // A zero chain XORs nothing into the first block, so one chained block must equal the plain
    // ECB result.
    std::vector<uint8_t> chain(16, 0), chained = plain;
    camellia_encrypt_cbc(ctx, chain.data(), chained.data(), 1);
    EXPECT_EQ(hexOf(chained), kat.cipher);
    camellia_decrypt(ctx, cipher.data(), out.data());
    EXPECT_EQ(hexOf(out), kat.plain);
    // Decrypts the cipher vector in place, so that vector itself must become the plain text.
    camellia_decrypt_blocks(ctx, cipher.data(), 1);
    EXPECT_EQ(hexOf(cipher), kat.plain);
    camellia_release(ctx);
}

// A wrong cipher still decrypts its own output, so every result is compared
// with OpenSSL's, both directions, into a separate block and in place.
TEST_P(CamelliaPathTest, MatchesOpenSslOnRandomKeysAndBlocks) {
    std::mt19937_64 rng(testSeed());
    std::vector<std::vector<uint8_t>> keys = {std::vector<uint8_t>(32, 0x00),
                                              std::vector<uint8_t>(32, 0xff)};
    // 302 keys in all: all zero bytes, all 0xff bytes and 300 random keys, each with 16 random
    // blocks.
    for (int i = 0; i < 300; i++) keys.push_back(randomBytes(rng, 32));
    for (const std::vector<uint8_t>& key : keys) {
        SCOPED_TRACE("key " + hexOf(key));
        std::vector<uint8_t> plain = randomBytes(rng, 16 * 16);
        std::vector<uint8_t> cipher = opensslEcb(true, key, plain);
        // The OpenSSL round trip is checked first, so any mismatch below lies with the code under
        // test.
        ASSERT_EQ(opensslEcb(false, key, cipher), plain);
        CamelliaCtx* ctx = create(key);
        for (size_t offset = 0; offset < plain.size(); offset += 16) {
            std::vector<uint8_t> p(plain.begin() + offset, plain.begin() + offset + 16);
            std::vector<uint8_t> c(cipher.begin() + offset, cipher.begin() + offset + 16);
            std::vector<uint8_t> out(16), inPlace;
            camellia_encrypt(ctx, p.data(), out.data());
            ASSERT_EQ(hexOf(out), hexOf(c)) << "encrypt of " << hexOf(p);
            // The same pointer as source and destination must still give OpenSSL's result.
            inPlace = p;
            camellia_encrypt(ctx, inPlace.data(), inPlace.data());
            ASSERT_EQ(hexOf(inPlace), hexOf(c)) << "encrypt in place of " << hexOf(p);
            camellia_decrypt(ctx, c.data(), out.data());
            ASSERT_EQ(hexOf(out), hexOf(p)) << "decrypt of " << hexOf(c);
            inPlace = c;
            camellia_decrypt(ctx, inPlace.data(), inPlace.data());
            ASSERT_EQ(hexOf(inPlace), hexOf(p)) << "decrypt in place of " << hexOf(c);
        }
        camellia_release(ctx);
    }
}

// Counts around the number of blocks done side by side (4, and the vector
// batches of 32 and 64), on a buffer that starts off word alignment; the
// bytes after the last block stay untouched. In place, and from one buffer
// into another through the bulk entry.
TEST_P(CamelliaPathTest, DecryptBlocksMatchesOpenSsl) {
    std::mt19937_64 rng(testSeed());
    // Counts around 4 and the vector batches of 32 and 64, plus 0 and a long run of 1000.
    const int64_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 65, 1000};
    for (int64_t count : counts) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<uint8_t> key = randomBytes(rng, 32);
        std::vector<uint8_t> cipher = randomBytes(rng, static_cast<size_t>(16 * count));
        std::vector<uint8_t> plain = opensslEcb(false, key, cipher);
        std::vector<uint8_t> guard = randomBytes(rng, 16);
        // Three leading bytes put the blocks at offset 3, and the 16-byte guard follows the last
        // block.
        std::vector<uint8_t> buffer(3);
        buffer.insert(buffer.end(), cipher.begin(), cipher.end());
        buffer.insert(buffer.end(), guard.begin(), guard.end());
        // The bulk destination starts 4 bytes in: 4 + 16 * count zero bytes, then the same guard.
        std::vector<uint8_t> separate(static_cast<size_t>(4 + 16 * count));
        separate.insert(separate.end(), guard.begin(), guard.end());
        CamelliaCtx* ctx = create(key);
        CamelliaBulk bulk;
        camellia_bulk_init(&bulk, ctx);
        // This must run before the in-place call, which replaces the ciphertext that buffer still
        // holds here with the plain text.
        camellia_bulk_decrypt(&bulk, buffer.data() + 3, separate.data() + 4, count);
        camellia_bulk_wipe(&bulk);
        camellia_decrypt_blocks(ctx, buffer.data() + 3, count);
        camellia_release(ctx);
        // Both results must equal OpenSSL's plain text and both guards must be unchanged; the
        // leading offset bytes are not checked.
        EXPECT_EQ(hexOf(std::vector<uint8_t>(buffer.begin() + 3, buffer.end() - 16)), hexOf(plain));
        EXPECT_EQ(hexOf(std::vector<uint8_t>(buffer.end() - 16, buffer.end())), hexOf(guard));
        EXPECT_EQ(hexOf(std::vector<uint8_t>(separate.begin() + 4, separate.end() - 16)), hexOf(plain));
        EXPECT_EQ(hexOf(std::vector<uint8_t>(separate.end() - 16, separate.end())), hexOf(guard));
    }
}

// OpenSSL's Camellia-256-CBC without padding: the reference of the chain.
std::vector<uint8_t> opensslCbcEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                       const std::vector<uint8_t>& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_camellia_256_cbc(), nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> output(input.size() + 16);
    int length = 0, finalLength = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, output.data(), &length, input.data(), static_cast<int>(input.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, output.data() + length, &finalLength), 1);
    EVP_CIPHER_CTX_free(ctx);
    output.resize(static_cast<size_t>(length + finalLength));
    return output;
}

// The chain in one call, split at random points (the chain value carries
// over), on a buffer off word alignment with a guard after it.
TEST_P(CamelliaPathTest, CbcChainMatchesOpenSsl) {
    std::mt19937_64 rng(testSeed());
    for (int64_t count : {0, 1, 2, 17, 1000}) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<uint8_t> key = randomBytes(rng, 32);
        std::vector<uint8_t> iv = randomBytes(rng, 16);
        std::vector<uint8_t> plain = randomBytes(rng, static_cast<size_t>(16 * count));
        std::vector<uint8_t> expected = opensslCbcEncrypt(key, iv, plain);
        std::vector<uint8_t> guard = randomBytes(rng, 16);
        std::vector<uint8_t> buffer(5);
        buffer.insert(buffer.end(), plain.begin(), plain.end());
        buffer.insert(buffer.end(), guard.begin(), guard.end());
        std::vector<uint8_t> chain = iv;
        CamelliaCtx* ctx = create(key);
        // split lies from 0 to count - 1. For count 17 and split 5, the two calls take 5 and 12
        // blocks, the second starting at byte 5 + 80.
        int64_t split = count == 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(count));
        camellia_encrypt_cbc(ctx, chain.data(), buffer.data() + 5, split);
        // This call must continue from the chain value the first call left, so together the two
        // calls equal one OpenSSL CBC run.
        camellia_encrypt_cbc(ctx, chain.data(), buffer.data() + 5 + 16 * split, count - split);
        camellia_release(ctx);
        EXPECT_EQ(hexOf(std::vector<uint8_t>(buffer.begin() + 5, buffer.end() - 16)), hexOf(expected));
        EXPECT_EQ(hexOf(std::vector<uint8_t>(buffer.end() - 16, buffer.end())), hexOf(guard));
        // Afterwards the chain holds the last ciphertext block, or the unchanged IV when no block
        // was encrypted.
        std::vector<uint8_t> last = count == 0 ? iv : std::vector<uint8_t>(expected.end() - 16, expected.end());
        EXPECT_EQ(hexOf(chain), hexOf(last));
    }
}

// A context is constant-time unless the call's settings ask for the tables.
TEST_F(CamelliaTest, TablesOnlyWhenTheSettingsAskForThem) {
    std::vector<uint8_t> key(32, 0x5a);
    CamelliaCtx* ctx = camellia_create(key.data());
    EXPECT_NE(ctx->path, CAMELLIA_TABLES);
    camellia_release(ctx);
    // The setting is cleared before the checks, so a failed expectation cannot leave tables on for
    // later tests.
    sys().camelliaTables = true;
    ctx = camellia_create(key.data());
    sys().camelliaTables = false;
    EXPECT_EQ(ctx->path, CAMELLIA_TABLES);
    camellia_release(ctx);
}

TEST_F(CamelliaTest, CreateTracesTheKeyOnce) {
    std::vector<uint8_t> key =
        fromHex("00ff0123456789abcdeffedcba98765432100112233445566778899aabbccdd7f");
    captured.clear();
    capturedCalls = 0;
    // The trace returns to xcoutNull before camellia_release, so only camellia_create's output is
    // counted.
    sys().trace = captureXcout;
    CamelliaCtx* ctx = camellia_create(key.data());
    sys().trace = xcoutNull;
    camellia_release(ctx);
    EXPECT_EQ(captured, "rawKey: " + hexOf(key) + "\n");
    EXPECT_EQ(capturedCalls, 1);
}

// The fatal reports go through xcout; sending it to stderr lets the death
// test check the exact report and the exit code.
TEST(CamelliaDeathTest, MissingKeyOrContextEndsWithItsReport) {
    // The patterns are anchored at both ends, so standard error must hold exactly the ERROR line
    // and the exitcode line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_CALL_EXIT(
        {
            sys().batchMode = 1;
            sys().trace = xcoutToStderr;
            camellia_create(nullptr);
        },
        ::testing::ExitedWithCode(1), "^ERROR camellia 1476 camellia_create\nexitcode: 1\n$");
    EXPECT_CALL_EXIT(
        {
            sys().batchMode = 1;
            sys().trace = xcoutToStderr;
            camellia_release(nullptr);
        },
        ::testing::ExitedWithCode(1), "^ERROR camellia 1508 camellia_release\nexitcode: 1\n$");
}

}  // namespace
