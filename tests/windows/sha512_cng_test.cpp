// The SHA-512 layer over CNG: the FIPS 180-4 digests, the padding
// boundaries (digests from OpenSSL), split feeding, the digest that leaves
// its context to go on, and the hash of a file's first bytes.
#include "crypto/Sha512.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/vectors.h"
#include "windows/support.h"

namespace {

std::string digestOf(const std::string& message) {
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, message.data(), message.size());
    std::string digest = toHex(sha512Final(ctx), 64);
    sha512Release(ctx);
    return digest;
}

// The published messages, each against its digest.
TEST(Sha512Cng, PublishedDigests) {
    for (const Sha512Vector& k : SHA512_VECTORS) {
        const std::string message = messageOf(k);
        SCOPED_TRACE("message of " + std::to_string(message.size()) + " bytes");
        EXPECT_EQ(digestOf(message), k.digest);
    }
}

// Byte i of the message is (7i + 3) mod 256. Up to 111 bytes the padding fits
// the last block; from 112 on it needs a block of its own. Digests by
// OpenSSL's sha512.
std::string counted(size_t length) {
    std::string message(length, '\0');
    for (size_t i = 0; i < length; ++i) message[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return message;
}
struct Boundary {
    size_t length;
    const char* digest;
};
const Boundary BOUNDARIES[] = {
    {111, "68cffa6d0d76f309c9ce0d35280939f8e25990c43b7b086ccdf709be35b07d4d"
          "dba599541ff2b1c19d34ea49aeafb9659adb7ac3c0b078bb30a22d57fc6687ef"},
    {112, "d0865c524d1dddf7c23b799c413f5adcd7caefd3f66a9b49750ec81066012c25"
          "a8bcf94ddea6dc525691673097ca40e0101e897fc97218cfdb0704084e2bef4b"},
    {127, "e0b6a20f1c0c88970a9340152cd5a1c1ecf3d3b8de55102741879438079473540"
          "133b812706e5dbec322c8c9523b6fc8c6d16ee626e87ad5fe3d2916afedc369"},
    {128, "99b16f17aa0b969a5b8f08f367719d516e330ccd2660b6f0688ec031dbc783de"
          "50a1cd185a2568dba75070a2403d17d4741d163578515dfd2ff756ddfe4d47b1"},
    {129, "a1556e29185778aa5991e34b8884c840d589f0fbb4b8ed590e51e9ac4eb03a00"
          "8125000db2671f8fe7f485b59a77b518670078ecb41a54b4cd02a7f1d2ca4c6d"},
    {1000001, "66eb563c2a0733cc79e8bf0f3f5ba270589b5d50966a92318f7286c0e540a4ba"
              "3a59f355465b9586d05428ae4ca6008a8b95108bbc4fc5a86f29bfdcff86945c"},
};

TEST(Sha512Cng, PaddingBoundariesWholeAndSplit) {
    std::mt19937 random(1234);
    for (const Boundary& b : BOUNDARIES) {
        SCOPED_TRACE("message of " + std::to_string(b.length) + " bytes");
        std::string message = counted(b.length);
        EXPECT_EQ(digestOf(message), b.digest);
        // The same message in pieces of 0 to 299 bytes.
        Sha512Ctx* ctx = sha512New();
        for (size_t fed = 0; fed < message.size();) {
            size_t piece = std::min(message.size() - fed, static_cast<size_t>(random() % 300));
            sha512Update(ctx, message.data() + fed, piece);
            fed += piece;
        }
        EXPECT_EQ(toHex(sha512Final(ctx), 64), b.digest);
        sha512Release(ctx);
    }
}

// The digest is taken from a duplicate: the context goes on as if it had not
// been finished, and another context's digest overwrites the shared block.
TEST(Sha512Cng, FinalLeavesTheContextToGoOn) {
    std::string message = counted(129);
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, message.data(), 100);
    const uint8_t* digest = sha512Final(ctx);
    EXPECT_EQ(digest, sha512Digest());
    std::string once = toHex(digest, 64);
    EXPECT_EQ(toHex(sha512Final(ctx), 64), once);
    EXPECT_EQ(once, digestOf(message.substr(0, 100)));

    Sha512Ctx* other = sha512New();
    EXPECT_EQ(toHex(sha512Final(other), 64), SHA512_VECTORS[0].digest);
    EXPECT_EQ(toHex(sha512Digest(), 64), SHA512_VECTORS[0].digest);
    sha512Release(other);

    sha512Update(ctx, message.data() + 100, 29);
    EXPECT_EQ(toHex(sha512Final(ctx), 64), BOUNDARIES[4].digest);
    sha512Release(ctx);
}

// Many contexts made and released, wiped first or not: every CNG hash is
// destroyed, or the provider would run out of them.
TEST(Sha512Cng, ContextsComeAndGo) {
    for (int i = 0; i < 20000; ++i) {
        Sha512Ctx* ctx = sha512New();
        sha512Update(ctx, "abc", 3);
        if (i % 2 == 0) sha512Final(ctx);
        if (i % 3 == 0) sha512Wipe(ctx);
        sha512Release(ctx);
    }
    EXPECT_EQ(digestOf("abc"), SHA512_VECTORS[1].digest);
}

TEST(Sha512Cng, FileFirstBytesInChunks) {
    TempDir dir;
    std::string name = dir.file("data");
    std::string content = counted(2000500);
    writeFile(name, content);
    const int64_t sizes[] = {0, -1, 129, 1000000, 1000001, 2000500};
    for (int64_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        Sha512Ctx* ctx = sha512New();
        sha512Update(ctx, "lead-in", 7);
        sha512File(ctx, name.c_str(), size);
        EXPECT_EQ(toHex(sha512Final(ctx), 64),
                  digestOf("lead-in" + content.substr(0, size < 0 ? 0 : static_cast<size_t>(size))));
        sha512Release(ctx);
    }
    EXPECT_EQ(toHex(sha512Digest(), 64).size(), 128u);
}

}  // namespace
