// The SHA-512 layer: published digests, OpenSSL's own one-shot digest as an
// independent check, split feeding, the digest that leaves its context alone,
// and hashing a file's first bytes in 1,000,000-byte chunks.
#include "crypto/Sha512.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/run.h"
#include "support/vectors.h"
#include "system/System.h"

namespace {

std::string hex(const uint8_t* digest) { return toHex(digest, 64); }

// OpenSSL's EVP one-shot: the reference every other digest is held against.
std::string referenceDigest(const std::string& message) {
    uint8_t digest[64];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha512(), nullptr) != 1 ||
        length != 64) {
        abort();
    }
    return hex(digest);
}

std::string digestOf(const std::string& message) {
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, message.data(), message.size());
    std::string digest = hex(sha512Final(ctx));
    sha512Release(ctx);
    return digest;
}

// The published messages, each against its digest.
TEST(Sha512, PublishedDigests) {
    for (const Sha512Vector& k : SHA512_VECTORS) {
        const std::string message = messageOf(k);
        SCOPED_TRACE("message of " + std::to_string(message.size()) + " bytes");
        EXPECT_EQ(digestOf(message), k.digest);
        EXPECT_EQ(referenceDigest(message), k.digest);
    }
}

// Around one and two 128-byte blocks: up to 111 bytes the padding and the
// 16-byte length fit into the last block, from 112 on they need one more.
TEST(Sha512, PaddingBoundariesMatchOpenSsl) {
    static const size_t lengths[] = {1, 111, 112, 113, 127, 128, 129, 239, 240, 255, 256, 257};
    for (size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string message = patternBytes(length, static_cast<uint32_t>(length));
        EXPECT_EQ(digestOf(message), referenceDigest(message));
    }
}

TEST(Sha512, SplitFeedingGivesTheWholeDigest) {
    // TEST_SEED repeats a run.
    const char* fixed = getenv("TEST_SEED");
    const unsigned seed =
        fixed != nullptr ? static_cast<unsigned>(strtoul(fixed, nullptr, 10))
                         : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::cout << "seed: " << seed << "\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        size_t length = random() % 1200;
        std::string message = patternBytes(length, static_cast<uint32_t>(random()));
        Sha512Ctx* ctx = sha512New();
        std::vector<size_t> splits;
        for (size_t fed = 0; fed < length || splits.empty();) {
            // Pieces of 0 bytes are allowed: they must change nothing.
            size_t piece = std::min(length - fed, static_cast<size_t>(random() % 300));
            sha512Update(ctx, message.data() + fed, piece);
            splits.push_back(piece);
            fed += piece;
        }
        std::string pieces;
        for (size_t s : splits) pieces += std::to_string(s) + " ";
        EXPECT_EQ(hex(sha512Final(ctx)), referenceDigest(message)) << "pieces: " << pieces;
        sha512Release(ctx);
    }
}

TEST(Sha512, FinalLeavesTheContextToGoOn) {
    std::string first = patternBytes(200, 1), second = patternBytes(77, 2);
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, first.data(), first.size());
    const uint8_t* digest = sha512Final(ctx);
    EXPECT_EQ(digest, sha512Digest());
    std::string once = hex(digest);
    EXPECT_EQ(hex(sha512Final(ctx)), once);
    EXPECT_EQ(once, referenceDigest(first));

    // Another context's digest overwrites the shared block.
    Sha512Ctx* other = sha512New();
    EXPECT_EQ(hex(sha512Final(other)), SHA512_VECTORS[0].digest);
    EXPECT_EQ(hex(sha512Digest()), SHA512_VECTORS[0].digest);

    // A digest into the caller's own block (a key's) leaves the shared one
    // as it was.
    uint8_t own[64];
    sha512Final(ctx, own);
    EXPECT_EQ(hex(own), once);
    EXPECT_EQ(hex(sha512Digest()), SHA512_VECTORS[0].digest);

    // The first context still holds its message and continues it.
    sha512Update(ctx, second.data(), second.size());
    EXPECT_EQ(hex(sha512Final(ctx)), referenceDigest(first + second));
    sha512Release(other);
    sha512Release(ctx);
}

TEST(Sha512, WipeLetsGoOfTheContext) {
    // A short passphrase sits whole in the partial block until the end: the
    // wipe hands libcrypto's context back (which cleanses it) and keeps no
    // way to it.
    std::string secret = "the passphrase";
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, secret.data(), secret.size());
    sha512Wipe(ctx);
    std::string raw(reinterpret_cast<const char*>(ctx), sizeof(void*));
    EXPECT_EQ(raw, std::string(sizeof(void*), '\0'));
    sha512Release(ctx);
}

// sha512File over a file of fileSize bytes with the given size, after a
// lead-in fed directly, so the file's bytes must continue the message.
struct FileCase {
    int64_t fileSize;
    int64_t size;
};
const FileCase FILE_CASES[] = {
    {0, 0},          {10, 0},          {10, -1},          {10, INT64_MIN},   {10, 3},
    {10, 10},        {1000000, 999999}, {1000000, 1000000}, {1000001, 1000000}, {1000001, 1000001},
    {2000500, 2000500}, {2000500, 1500000},
};

TEST(Sha512File, HashesTheFirstSizeBytes) {
    TempDir dir;
    const std::string leadIn = "lead-in";
    for (const FileCase& c : FILE_CASES) {
        SCOPED_TRACE("file of " + std::to_string(c.fileSize) + " bytes, size " + std::to_string(c.size));
        std::string content = patternBytes(static_cast<size_t>(c.fileSize), 99);
        std::string name = dir.file("data");
        writeFile(name, content);
        Sha512Ctx* ctx = sha512New();
        sha512Update(ctx, leadIn.data(), leadIn.size());
        sha512File(ctx, name.c_str(), c.size);
        size_t covered = c.size < 0 ? 0 : static_cast<size_t>(c.size);
        EXPECT_EQ(hex(sha512Final(ctx)), referenceDigest(leadIn + content.substr(0, covered)));
        sha512Release(ctx);
        EXPECT_EQ(readFile(name), content);
    }
}

// Even with nothing to read the file is opened: a missing one ends in the
// open failure after its retries (about 2 s).
TEST(Sha512FileDeathTest, MissingFileFailsEvenWithNothingToRead) {
    ChildOutput child;
    std::string name = child.dir.file("missing");
    EXPECT_CALL_EXIT(
        {
            child.redirectBatch();
            Sha512Ctx* ctx = sha512New();
            sha512File(ctx, name.c_str(), 0);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(child.out(), "Can not open file \"" + name + "\" as \"rb\" mode.\n"
                           "ERROR FileStream 30 fileOpen\nexitcode: 1\n");
}

TEST(Sha512FileDeathTest, SizeBeyondTheFileFailsInRead) {
    struct Case {
        int64_t fileSize, size;
    };
    // One byte too many in the only chunk, and a second chunk that runs past.
    static const Case cases[] = {{10, 11}, {1000001, 2000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.fileSize) + " bytes, size " + std::to_string(c.size));
        ChildOutput child;
        std::string name = child.dir.file("data");
        writeFile(name, patternBytes(static_cast<size_t>(c.fileSize), 5));
        EXPECT_CALL_EXIT(
            {
                child.redirectBatch();
                Sha512Ctx* ctx = sha512New();
                sha512File(ctx, name.c_str(), c.size);
            },
            testing::ExitedWithCode(1), "");
        EXPECT_EQ(child.out(), "ERROR FileStream 84 fileRead\nexitcode: 1\n");
    }
}

}  // namespace
