// The decryption sweep against the layer-by-layer path, in process: undoing
// both layers in one forward pass must give the bytes, digests, trace,
// result and files that the two backward passes and the layer checks give.
// Every case runs on each vector path the CPU has and on the table-driven
// code; the reference always runs table-driven. Sizes are where the sweep
// has edges: two and three blocks, a batch and one block, around a chunk,
// and past the ring of four chunks.
#include "cipher/sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/_Cipher.h"
#include "cipher/layers.h"
#include "crypto/_Tools.h"
#include "crypto/camellia.h"
#include "crypto/camellia_simd.h"
#include "support/layers.h"
#include "support/run.h"
#include "system/FileStream.h"
#include "system/System.h"

namespace {

const std::string KEY = patternBytes(64, 0x5EE9);
const uint8_t* keyBytes() { return reinterpret_cast<const uint8_t*>(KEY.data()); }

// Runs the reference table-driven, whatever path the case runs on.
struct TablePath {
    int saved = camelliaSimdMaxBatch;
    TablePath() { camelliaSimdMaxBatch = 0; }
    ~TablePath() { camelliaSimdMaxBatch = saved; }
};

// The parameter is the widest vector batch allowed: 64 (AVX-512), 32 (AVX2)
// or 0 (the table-driven code).
class SweepTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        camelliaSimdMaxBatch = GetParam();
        if (camelliaSimdBatchBlocks() != GetParam()) GTEST_SKIP() << "this CPU lacks the path";
        savedXcout = captureLayers();
    }
    void TearDown() override {
        camelliaSimdMaxBatch = 64;
        if (savedXcout != nullptr) sys().trace = savedXcout;
        keyState().xExFlag = 0;
        keyState().xExInfoSize = 0;
    }
    std::string name(const std::string& file) const { return dir.file(file); }

    XcoutFunc savedXcout = nullptr;
    TempDir dir;
};

// ---- the engine ----

TEST_P(SweepTest, OneForwardSweepEqualsTwoBackwardPasses) {
    const int64_t chunk = SWEEP_CHUNK;
    const int64_t lengths[] = {32, 48, 64, 96, 16 * 257, chunk - 16, chunk, chunk + 16, 5 * chunk + 48};
    CamelliaCtx* outer = camellia_create(keyBytes() + 32);
    CamelliaCtx* inner = camellia_create(keyBytes());
    for (int64_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string container = patternBytes(static_cast<size_t>(length), static_cast<uint32_t>(length));
        const size_t n = static_cast<size_t>(length);
        // Any bytes are some container's cipher text.
        std::string middle, plain;
        {
            TablePath table;
            writeFile(name("ref"), container);
            ASSERT_EQ(DecryptFileRCbc(name("ref").c_str(), keyBytes() + 32), 1);
            middle = readFile(name("ref"));
            ASSERT_EQ(DecryptFileRCbc(name("ref").c_str(), keyBytes()), 1);
            plain = readFile(name("ref"));
        }
        captured.clear();

        // From one file into another, the digest's 80 bytes left out.
        const int64_t written = length > 80 ? length - 80 : 0;
        writeFile(name("in"), container);
        writeFile(name("out"), "");
        SweepResult result;
        sweepDecrypt(name("in").c_str(), name("out").c_str(), length, written, outer, inner, &result);
        EXPECT_TRUE(readFile(name("out")) == plain.substr(0, static_cast<size_t>(written)));
        EXPECT_TRUE(readFile(name("in")) == container);
        EXPECT_EQ(toHex(result.innerLast, 16), hexOf(middle.substr(n - 16)));
        if (length >= 80) {
            EXPECT_EQ(toHex(result.digest, 64), hexOf(sha512(plain.substr(0, n - 80))));
            EXPECT_EQ(toHex(result.storedDigest, 64), hexOf(plain.substr(n - 80, 64)));
        }

        // In place, with bytes after the container that neither touches; and
        // back again.
        const std::string trailer = patternBytes(64, 7);
        writeFile(name("in"), container + trailer);
        sweepDecrypt(name("in").c_str(), name("in").c_str(), length, length, outer, inner, &result);
        EXPECT_TRUE(readFile(name("in")) == plain + trailer);
        sweepEncrypt(name("in").c_str(), length, inner, outer, result.innerLast);
        EXPECT_TRUE(readFile(name("in")) == container + trailer);
        EXPECT_EQ(captured, "");
    }
    camellia_release(outer);
    camellia_release(inner);
}

// ---- the pipeline ----

// The plain container of a body (plain file, padding, 64 random bytes): the
// body, its digest and 16 more bytes, under both layers.
std::string seal(const std::string& body, const std::string& key, const std::string& path) {
    TablePath table;
    writeFile(path, body + sha512(body) + patternBytes(16, static_cast<uint32_t>(body.size())));
    EncryptFileRCbc(path.c_str(), reinterpret_cast<const uint8_t*>(key.data()));
    EncryptFileRCbc(path.c_str(), reinterpret_cast<const uint8_t*>(key.data()) + 32);
    return readFile(path);
}

// A body of a plain file of length bytes and a pad of padSize.
std::string paddedBody(size_t length, int padSize) {
    std::string body = patternBytes(length, 11) + patternBytes(static_cast<size_t>(padSize - 1), 12);
    body += static_cast<char>(padSize);
    return body + patternBytes(64, 13);
}

std::string cipherLine(int line) { return "_Cipher (" + std::to_string(line) + ") Cipher\n"; }

// The decryption as the layers run it one after another on a copy: the
// trace (with Cipher's lines) and the result, the plain file left in output.
int layerByLayer(const std::string& input, const std::string& output, bool trailer, std::string* trace) {
    TablePath table;
    captured = cipherLine(261);
    writeFile(output, readFile(input));
    captured += cipherLine(271);
    const char* out = output.c_str();
    int result = 1;
    if (trailer) setFileSize(out, getFileSizeByName(out) - 64);
    if (!DecryptFileRCbc(out, keyBytes() + 32)) {
        captured += cipherLine(298);
        result = 0;
    } else if (!DecryptFileRCbc(out, keyBytes())) {
        captured += cipherLine(303);
        result = 0;
    } else if (!UnaddRandPart(out, 16)) {
        captured += cipherLine(308);
        result = 0;
    } else if (!UnaddHash(out)) {
        captured += cipherLine(313);
        result = 0;
    } else if (!UnaddRandPart(out, 64)) {
        captured += cipherLine(318);
        result = 0;
    } else if (!UnaddPadding(out)) {
        captured += cipherLine(323);
        result = 0;
    } else {
        captured += cipherLine(327);
    }
    *trace = captured;
    captured.clear();
    return result;
}

struct PipelineCase {
    std::string name;
    std::string container;
    bool trailer;  // /PE: 64 bytes after the container
};

std::vector<PipelineCase> pipelineCases(const std::string& scratch) {
    const int64_t chunk = SWEEP_CHUNK;
    std::vector<PipelineCase> cases;
    // Sound containers: the smallest, around a chunk, past the ring.
    for (int64_t length : {int64_t{384}, int64_t{400}, chunk, chunk + 16, 5 * chunk + 48}) {
        const size_t n = static_cast<size_t>(length);
        const std::string sealed = seal(paddedBody(n == 384 ? 0 : n - 244, n == 384 ? 240 : 100), KEY, scratch);
        cases.push_back({"container of " + std::to_string(length), sealed, false});
        if (length == 400 || length == chunk) {
            cases.push_back({"container of " + std::to_string(length) + " with a trailer",
                             sealed + patternBytes(64, 3), true});
        }
    }
    const std::string sound = seal(paddedBody(1000, 8), KEY, scratch);
    std::string flipped = sound;
    flipped[500] ^= 0x10;
    // Refusals at every check the sweep's results feed.
    cases.push_back({"other key", seal(paddedBody(1000, 8), patternBytes(64, 1), scratch), false});
    cases.push_back({"a byte flipped", flipped, false});
    cases.push_back({"cut to 48 bytes", sound.substr(0, 48), false});
    cases.push_back({"cut to 40 bytes", sound.substr(0, 40), false});
    cases.push_back({"cut to 40 bytes with a trailer", sound.substr(0, 104), true});
    cases.push_back({"no room for the random part", seal(patternBytes(32, 4), KEY, scratch), false});
    cases.push_back({"nothing left for the padding", seal(patternBytes(64, 5), KEY, scratch), false});
    std::string tooLong = patternBytes(16, 6);
    tooLong[15] = static_cast<char>(200);
    cases.push_back({"pad size beyond the file", seal(tooLong + patternBytes(64, 7), KEY, scratch), false});
    return cases;
}

TEST_P(SweepTest, PipelineMatchesTheLayerByLayerPath) {
    for (const PipelineCase& c : pipelineCases(name("scratch"))) {
        SCOPED_TRACE(c.name);
        const std::string input = name("data.cphr"), output = name("data");
        writeFile(input, c.container);
        std::string expectedTrace;
        const int expected = layerByLayer(input, name("reference"), c.trailer, &expectedTrace);
        const std::string expectedPlain = readFile(name("reference"));
        keyState().xExFlag = c.trailer ? 1 : 0;
        keyState().xExInfoSize = c.trailer ? 64 : 0;

        for (int moved : {0, 1}) {
            SCOPED_TRACE(moved ? "/R" : "copy");
            writeFile(input, c.container);
            captured.clear();
            EXPECT_EQ(Cipher(output.c_str(), input.c_str(), moved, 2, keyBytes()), expected);
            EXPECT_EQ(captured, expectedTrace);
            if (expected == 1) {
                EXPECT_TRUE(readFile(output) == expectedPlain);
                EXPECT_EQ(pathExists(input), moved == 0);
            } else {
                // The pipeline has removed the unverified output, or put the
                // container back.
                EXPECT_FALSE(pathExists(output));
                EXPECT_TRUE(readFile(input) == c.container);
            }
            unlink(output.c_str());
        }
        keyState().xExFlag = 0;
        keyState().xExInfoSize = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SweepTest, testing::Values(64, 32, 0), [](const testing::TestParamInfo<int>& info) {
    return info.param == 0 ? std::string("Table") : std::to_string(info.param) + "Blocks";
});

}  // namespace
