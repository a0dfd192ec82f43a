// The container layers in-process: padding, random parts and hash, and the
// reverse-CBC passes checked against OpenSSL's Camellia-256-CBC.
#include "cipher/layers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/layers.h"
#include "support/run.h"
#include "system/System.h"

namespace {

// Where two equal-length byte strings first differ, or npos.
size_t firstDifference(const std::string& a, const std::string& b) {
    // A length mismatch is reported at the offset where the shorter string ends, so it never
    // passes as npos. An offset is one number, where EXPECT_EQ on two megabyte strings would print
    // both of them whole.
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return i;
    }
    return std::string::npos;
}

// Each test gets a fresh temporary directory and works on the single file "f" in it. Layer calls
// report through sys().trace, which the fixture points at the capture for the test's length.
class LayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // captureLayers hands back the trace function it displaced; TearDown puts that back, so
        // the capture does not outlive this test.
        savedXcout = captureLayers();
        path = dir.file("f");
    }
    void TearDown() override { sys().trace = savedXcout; }

    // Rereads the whole file on every call, so each check sees the disk as the last layer call
    // left it.
    std::string content() const { return readFile(path); }

    // Null until SetUp has run; TearDown writes it back even when the test failed part-way.
    XcoutFunc savedXcout = nullptr;
    TempDir dir;
    std::string path;
};

using LayersDeathTest = LayersTest;

// ---- padding ----

TEST_F(LayersTest, AddPaddingFollowsTheSizeRulesAndUnaddPaddingUndoesIt) {
    // The pad size p is random within rules that the loop checks: 1 to 255, the last byte equal to
    // p, and a padded length that is a multiple of 16 and at least 240.
    struct Case {
        size_t length;
        std::set<int> allowed;  // empty: every size the rules allow
    };
    // Worked from those rules. Length 0 can only reach 240. Length 1 reaches 240 or 256, so p is
    // 239 or 255. Length 239 needs p of 1 mod 16, from 1 to 241. Length 1000 is 8 mod 16, so p
    // runs from 8 to 248. Length 240 allows 16 to 240 in steps of 16.
    const std::vector<Case> cases = {
        {0, {240}},
        {1, {239, 255}},
        {224, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240}},
        {239, {1, 17, 33, 49, 65, 81, 97, 113, 129, 145, 161, 177, 193, 209, 225, 241}},
        {240, {}},
        {1000, {8, 24, 40, 56, 72, 88, 104, 120, 136, 152, 168, 184, 200, 216, 232, 248}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        std::set<int> seen;
        const std::string plain = patternBytes(c.length, static_cast<uint32_t>(c.length));
        // Sixty-four rounds per length, because one call shows only one of the sizes the random
        // choice can take.
        for (int round = 0; round < 64; ++round) {
            writeFile(path, plain);
            captured.clear();
            AddPadding(path.c_str());
            const std::string padded = content();
            // The pad size is read from the growth of the file, then checked against the trace
            // line and against the file's last byte.
            const int p = static_cast<int>(padded.size() - plain.size());
            ASSERT_EQ(captured, "padSize: " + std::to_string(p) + "\n");
            ASSERT_GE(p, 1);
            ASSERT_LE(p, 255);
            ASSERT_EQ(padded.size() % 16, 0u);
            ASSERT_GE(padded.size(), 240u);
            ASSERT_EQ(static_cast<uint8_t>(padded.back()), p);
            // Padding only appends: the original bytes stay first and unchanged.
            ASSERT_EQ(padded.compare(0, plain.size(), plain), 0);
            if (!c.allowed.empty()) {
                ASSERT_TRUE(c.allowed.count(p)) << p;
            }
            seen.insert(p);

            captured.clear();
            // UnaddPadding returns 1 on success, traces the size it read back and cuts the file to
            // exactly the plain bytes.
            ASSERT_EQ(UnaddPadding(path.c_str()), 1);
            ASSERT_EQ(captured, "padSize: " + std::to_string(p) + "\n");
            ASSERT_EQ(content(), plain);
        }
        // The high four bits are random: a one-byte file sees both sizes.
        if (c.length == 1) {
            // Only the one-byte case has exactly two choices; the other lengths have up to
            // sixteen, and 64 rounds need not meet every one.
            EXPECT_EQ(seen.size(), 2u);
        }
    }
}

// UnaddPadding trusts the last byte whenever it is no larger than the file. It cuts that many
// bytes even from files AddPadding could never write (5 bytes, 10 bytes), down to an empty file. A
// size beyond the length, or an empty file, gives 0 and leaves the bytes alone.
TEST_F(LayersTest, UnaddPaddingRefusesWhatTheLastByteCannotName) {
    struct Case {
        const char* name;
        std::string file;
        int result;
        std::string trace;
        std::string after;
    };
    const std::string ten = std::string(9, 'x') + '\x14';
    const std::vector<Case> cases = {
        {"5 bytes ending in 5", std::string("abcd\x05", 5), 1, "padSize: 5\n", ""},
        {"pad size equal to the length", std::string(9, 'y') + '\x0a', 1, "padSize: 10\n", ""},
        {"255 bytes cut to 0", std::string(254, 'z') + '\xff', 1, "padSize: 255\n", ""},
        {"10 bytes ending in 20", ten, 0, "padSize: 20\n_Cipher (49) UnaddPadding\n", ten},
        {"empty", "", 0, "_Cipher (34) UnaddPadding\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        captured.clear();
        EXPECT_EQ(UnaddPadding(path.c_str()), c.result);
        EXPECT_EQ(captured, c.trace);
        EXPECT_EQ(content(), c.after);
    }
}

// A zero pad size is not a refusal that comes back as 0: the process exits with code 1. The trace
// is pointed at standard error inside the statement, so the pad size, the error report and the
// exit line are all in the text that is matched.
TEST_F(LayersDeathTest, UnaddPaddingEndsTheProcessOnAPadSizeOfZero) {
    writeFile(path, std::string("abc\0", 4));
    EXPECT_CALL_EXIT(
        {
            sys().trace = xcoutToStderr;
            UnaddPadding(path.c_str());
        },
        ::testing::ExitedWithCode(1), "padSize: 0\nERROR _Cipher 45 UnaddPadding\nexitcode: 1\n");
}

// ---- random parts ----

TEST_F(LayersTest, RandomPartsGrowAndShrinkTheFileByTheirCount) {
    const std::string plain = patternBytes(100, 7);
    writeFile(path, plain);
    // A count of 0 leaves the file exactly as it was.
    AddRandPart(path.c_str(), 0);
    EXPECT_EQ(content(), plain);
    AddRandPart(path.c_str(), 16);
    AddRandPart(path.c_str(), 64);
    const std::string grown = content();
    ASSERT_EQ(grown.size(), plain.size() + 80);
    EXPECT_EQ(grown.compare(0, plain.size(), plain), 0);
    // 80 bytes from the pool are not all one value.
    EXPECT_GT(std::set<char>(grown.begin() + 100, grown.end()).size(), 1u);

    // Parts come off from the end, so undoing the 64 first leaves the plain bytes followed by the
    // 16-byte part.
    EXPECT_EQ(UnaddRandPart(path.c_str(), 64), 1);
    EXPECT_EQ(content(), grown.substr(0, plain.size() + 16));
    EXPECT_EQ(UnaddRandPart(path.c_str(), 16), 1);
    EXPECT_EQ(content(), plain);
    EXPECT_EQ(captured, "");

    // One more than the 100-byte length is refused with a trace line, and the file keeps its
    // bytes.
    EXPECT_EQ(UnaddRandPart(path.c_str(), 101), 0);
    EXPECT_EQ(captured, "_Cipher (75) UnaddRandPart\n");
    EXPECT_EQ(content(), plain);
    captured.clear();
    // A count equal to the whole length is allowed and empties the file without a trace line.
    EXPECT_EQ(UnaddRandPart(path.c_str(), 100), 1);
    EXPECT_EQ(content(), "");
    EXPECT_EQ(captured, "");
}

// ---- hash ----

TEST_F(LayersTest, AddHashAppendsTheSha512OfTheFileAndUnaddHashChecksIt) {
    // The lengths include the empty file, whose appended digest is the SHA-512 of nothing, and one
    // of several megabytes.
    for (size_t length : {size_t{0}, size_t{1}, size_t{1000}, size_t{2500001}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string plain = patternBytes(length, 11);
        const std::string digest = hexOf(sha512(plain));
        writeFile(path, plain);
        captured.clear();
        // AddHash traces the digest in hex and appends its 64 raw bytes.
        AddHash(path.c_str());
        EXPECT_EQ(captured, "hash: " + digest + "\n");
        const std::string hashed = content();
        ASSERT_EQ(hashed.size(), length + 64);
        EXPECT_EQ(hexOf(hashed.substr(length)), digest);

        captured.clear();
        // UnaddHash traces the digest it computes over all but the last 64 bytes (mkHash) and the
        // 64 bytes it reads (rdHash). On a match it cuts the stored digest off.
        EXPECT_EQ(UnaddHash(path.c_str()), 1);
        EXPECT_EQ(captured, "mkHash: " + digest + "\nrdHash: " + digest + "\n");
        EXPECT_EQ(content(), plain);
    }
}

// A file shorter than one digest is refused before any digest is computed or read, so no mkHash or
// rdHash line appears.
TEST_F(LayersTest, UnaddHashRefusesShortFilesWithoutDigestLines) {
    const std::string short63 = patternBytes(63, 3);
    writeFile(path, short63);
    EXPECT_EQ(UnaddHash(path.c_str()), 0);
    EXPECT_EQ(captured, "_Cipher (110) UnaddHash\n");
    EXPECT_EQ(content(), short63);
}

// At exactly 64 bytes the whole file is taken as the stored digest and the data before it is
// empty. So the computed side is the SHA-512 of nothing, and the comparison fails.
TEST_F(LayersTest, UnaddHashComparesA64ByteFileWithTheDigestOfNothing) {
    const std::string emptyDigest = hexOf(sha512(""));
    const std::string other = patternBytes(64, 5);
    writeFile(path, other);
    EXPECT_EQ(UnaddHash(path.c_str()), 0);
    EXPECT_EQ(captured, "mkHash: " + emptyDigest + "\nrdHash: " + hexOf(other) + "\n_Cipher (132) UnaddHash\n");
    EXPECT_EQ(content(), other);
}

TEST_F(LayersTest, UnaddHashRefusesAnyChangedByteAndLeavesTheFile) {
    const std::string plain = patternBytes(500, 9);
    writeFile(path, plain);
    AddHash(path.c_str());
    const std::string hashed = content();
    // Positions 0, 250 and 499 lie in the data; 500 and 563 are the first and last bytes of the
    // stored digest. A flip on either side is refused.
    for (size_t position : {size_t{0}, size_t{250}, size_t{499}, size_t{500}, size_t{563}}) {
        SCOPED_TRACE("byte " + std::to_string(position));
        std::string damaged = hashed;
        damaged[position] ^= 0x01;
        writeFile(path, damaged);
        captured.clear();
        EXPECT_EQ(UnaddHash(path.c_str()), 0);
        const std::vector<std::string> lines = splitLines(captured);
        ASSERT_EQ(lines.size(), 3u);
        // The traced values are those of the damaged file as it lies on disk, not those of the
        // original.
        EXPECT_EQ(lines[0], "mkHash: " + hexOf(sha512(damaged.substr(0, 500))));
        EXPECT_EQ(lines[1], "rdHash: " + hexOf(damaged.substr(500)));
        EXPECT_EQ(lines[2], "_Cipher (132) UnaddHash");
        EXPECT_EQ(content(), damaged);
    }
}

// ---- reverse CBC ----

class RCbcTest : public LayersTest {
protected:
    // The seed is printed on every run, so a failing random key can be given back through
    // CIPHER_TEST_SEED.
    void SetUp() override {
        LayersTest::SetUp();
        // CIPHER_TEST_SEED replays a failed run.
        const char* fixed = getenv("CIPHER_TEST_SEED");
        seed = fixed != nullptr ? static_cast<uint32_t>(strtoul(fixed, nullptr, 10)) : std::random_device{}();
        std::cout << "seed " << seed << " (CIPHER_TEST_SEED)\n";
        // Thirty-two bytes: one Camellia-256 key for a single reverse-CBC pass.
        key = patternBytes(32, seed);
    }
    // Both EncryptFileRCbc and DecryptFileRCbc trace their key as this one line and nothing else.
    std::string keyLine() const { return "rawKey: " + hexOf(key) + "\n"; }
    const uint8_t* keyBytes() const { return reinterpret_cast<const uint8_t*>(key.data()); }

    uint32_t seed = 0;
    std::string key;
};

using RCbcDeathTest = RCbcTest;

TEST_F(RCbcTest, EncryptionIsCbcChainedToTheLastPlainBlockAndDecryptionInvertsIt) {
    // Chunk boundaries: one block over two blocks, a whole chunk, a chunk and
    // a block, two chunks and two blocks.
    for (size_t length : {size_t{32}, size_t{48}, size_t{1600000}, size_t{1600016}, size_t{3200032}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string plain = patternBytes(length, seed + static_cast<uint32_t>(length));
        // referenceRCbc, from the support code, is built on OpenSSL; the encrypted file must match
        // it byte for byte.
        const std::string expected = referenceRCbc(key, plain);
        writeFile(path, plain);
        captured.clear();
        EncryptFileRCbc(path.c_str(), keyBytes());
        EXPECT_EQ(captured, keyLine());
        const std::string encrypted = content();
        EXPECT_EQ(firstDifference(encrypted, expected), std::string::npos);

        captured.clear();
        EXPECT_EQ(DecryptFileRCbc(path.c_str(), keyBytes()), 1);
        EXPECT_EQ(captured, keyLine());
        EXPECT_EQ(firstDifference(content(), plain), std::string::npos);
    }
}

TEST_F(RCbcTest, DecryptingThenEncryptingGivesAnyFileBack) {
    // The /R restore rests on this: every byte string is some ciphertext.
    for (size_t length : {size_t{32}, size_t{1600016}, size_t{3200032}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string original = patternBytes(length, seed ^ 0x5555u);
        writeFile(path, original);
        // Decryption returns 1 for any of these lengths and content, giving what the reference
        // decryption gives. Encrypting that result gives the original back.
        EXPECT_EQ(DecryptFileRCbc(path.c_str(), keyBytes()), 1);
        EXPECT_EQ(firstDifference(content(), referenceRCbcDecrypt(key, original)), std::string::npos);
        EncryptFileRCbc(path.c_str(), keyBytes());
        EXPECT_EQ(firstDifference(content(), original), std::string::npos);
    }
}

TEST_F(RCbcTest, FirstBlockEqualToTheLastEncryptsToTheCipherOfZero) {
    std::string plain = patternBytes(80, seed);
    // The first block is overwritten with a copy of the last, block 4 of 5.
    plain.replace(0, 16, plain.substr(64, 16));
    writeFile(path, plain);
    EncryptFileRCbc(path.c_str(), keyBytes());
    // The first block is chained to the last plain block. When the two are equal they cancel, so
    // Camellia sees sixteen zero bytes. A one-block CBC with a zero IV gives exactly that cipher
    // block.
    const std::string zeroBlockCipher = opensslCbc(key, std::string(16, '\0'), std::string(16, '\0'), true);
    EXPECT_EQ(hexOf(content().substr(0, 16)), hexOf(zeroBlockCipher));
}

TEST_F(RCbcTest, OneChangedCipherByteSpoilsOnlyTheBlocksThatChainToIt) {
    const int n = 8;
    const std::string plain = patternBytes(16 * n, seed);
    writeFile(path, plain);
    EncryptFileRCbc(path.c_str(), keyBytes());
    const std::string cipher = content();
    struct Case {
        int block;
        std::set<int> spoiled;
    };
    // A flipped byte in cipher block i spoils plain blocks i and i+1. Whenever the last plain
    // block is spoiled, block 0 is spoiled too, since block 0 chains to it. Block n-2 reaches n-1
    // and so 0; block n-1 reaches itself and 0.
    const std::vector<Case> cases = {
        {0, {0, 1}}, {3, {3, 4}}, {n - 3, {n - 3, n - 2}}, {n - 2, {n - 2, n - 1, 0}}, {n - 1, {n - 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cipher block " + std::to_string(c.block));
        std::string damaged = cipher;
        damaged[16 * c.block + 5] ^= 0x40;
        writeFile(path, damaged);
        ASSERT_EQ(DecryptFileRCbc(path.c_str(), keyBytes()), 1);
        const std::string decrypted = content();
        std::set<int> spoiled;
        for (int i = 0; i < n; ++i) {
            // Each of the 8 blocks is compared on its own to find exactly which ones differ.
            if (decrypted.compare(16 * i, 16, plain, 16 * i, 16) != 0) spoiled.insert(i);
        }
        EXPECT_EQ(spoiled, c.spoiled);
    }
}

TEST_F(RCbcTest, DecryptionRefusesUnfitLengthsAndLeavesTheFile) {
    // One block (16) is refused just like the empty file and lengths that are not whole blocks
    // (20, 40). Each gives 0 with the same trace line and leaves the file untouched.
    for (size_t length : {size_t{0}, size_t{16}, size_t{20}, size_t{40}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string original = patternBytes(length, seed);
        writeFile(path, original);
        captured.clear();
        EXPECT_EQ(DecryptFileRCbc(path.c_str(), keyBytes()), 0);
        EXPECT_EQ(captured, "_Cipher (202) DecryptFileRCbc\n");
        EXPECT_EQ(content(), original);
    }
}

// Anchored with ^ and $, each pattern requires the report and the exit line to be all of the
// output. The empty and 20-byte files share one report; the 40-byte file has another.
TEST_F(RCbcDeathTest, EncryptionEndsTheProcessOnUnfitLengths) {
    struct Case {
        size_t length;
        const char* report;
    };
    for (const Case& c : {Case{0, "ERROR _Cipher 160 EncryptFileRCbc"}, Case{20, "ERROR _Cipher 160 EncryptFileRCbc"},
                          Case{40, "ERROR _Cipher 161 EncryptFileRCbc"}}) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        writeFile(path, patternBytes(c.length, seed));
        EXPECT_CALL_EXIT(
            {
                sys().trace = xcoutToStderr;
                EncryptFileRCbc(path.c_str(), keyBytes());
            },
            ::testing::ExitedWithCode(1), std::string("^") + c.report + "\nexitcode: 1\n$");
    }
}

}  // namespace
