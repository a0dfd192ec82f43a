// The container pipeline end to end through the real binary: round trips,
// the container's bytes decrypted independently with OpenSSL, the exact
// trace, and refused decryptions, which must lose nothing (under /R the
// container must be back under its own name, byte for byte).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run.h"

namespace {

// The passphrase of most runs. The OpenSSL test compares mode.args[1] with it to tell passphrase
// modes from raw-key modes.
const std::string PASSPHRASE = "correct horse";
// The box of a refused decryption on standard error (no terminal), for a
// reader of English (the run's language is pinned so), naming the container.
std::string failedBox(const std::string& name) {
    // Standard error is compared whole, as the reason line followed by this box. Any change in its
    // wording or line breaks must be made here as well.
    return "[復号失敗 / Decryption failed] 復号できませんでした。\n鍵またはパスフレーズが違うかファイルが壊れています。\n" +
           name + "\n(Could not decrypt: the key or passphrase is wrong, or the file is damaged.)\n";
}
// Crosses two chunk boundaries of the reverse-CBC passes.
const size_t LARGE = 3300007;

// 64 pattern bytes from a fixed seed, in hex (128 characters). For raw-key modes, the traced
// CIPHER-KEY is expected to equal this string.
std::string rawKeyHex() { return hexOf(patternBytes(64, 0xC0FFEE)); }

// How a run derives its key, with the trailer that it leaves on the container.
struct KeyMode {
    // Used in SCOPED_TRACE so a failure names the mode.
    const char* name;
    // The key switches, placed after /B and before the file names.
    std::vector<std::string> args;
    // Bytes after the ciphertext. Tests cut them off before checking 16-byte alignment or
    // decrypting. Only the passphrase with /PE expects a trailer (64 bytes).
    size_t trailer;
};

// The raw key with /PE is expected to leave no trailer, unlike the passphrase with /PE, which
// leaves 64 bytes.
std::vector<KeyMode> keyModes() {
    return {
        {"passphrase", {"/P", PASSPHRASE}, 0},
        {"raw key", {"/P", rawKeyHex()}, 0},
        {"passphrase with /PE", {"/P", PASSPHRASE, "/PE", "41", "10"}, 64},
        {"raw key with /PE", {"/P", rawKeyHex(), "/PE", "41", "10"}, 0},
    };
}

// Takes a by value and appends b, so calls nest as concat(concat(x, y), z) without touching the
// caller's vectors.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The value of the first "<label>: " line of a trace.
std::string traceValue(const std::string& trace, const std::string& label) {
    // Checks only the first label.size()+2 characters, so the label "hash" does not match the line
    // "mkHash: ...". For "padSize: 24" with label "padSize" the result is "24".
    for (const std::string& line : splitLines(trace)) {
        if (line.compare(0, label.size() + 2, label + ": ") == 0) return line.substr(label.size() + 2);
    }
    // The test is marked failed but goes on, and the caller gets an empty string.
    ADD_FAILURE() << "no " << label << " line in\n" << trace;
    return "";
}

// A literal line as a regular expression.
std::string lit(const std::string& text) {
    // Puts a backslash before each metacharacter ($& is the whole match). Example: "_Cipher (261)
    // Cipher" becomes "_Cipher \(261\) Cipher", so paths and trace lines match only themselves.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

void expectTrace(const std::string& trace, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = splitLines(trace);
    // The line count must match exactly. The loop below stops at the shorter list, so a count
    // mismatch still reports the lines that differ.
    EXPECT_EQ(lines.size(), patterns.size()) << trace;
    for (size_t i = 0; i < lines.size() && i < patterns.size(); ++i) {
        // regex_match needs the whole line to match, not just a part of it.
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
            << "line " << i + 1 << ": \"" << lines[i] << "\" does not match " << patterns[i];
    }
}

// Checks the plain container (both passes undone) against the plain file:
// the file, padding ending in its size, 64 random bytes, the SHA-512 of all
// that, 16 random bytes.
void expectLayout(const std::string& container, const std::string& plain) {
    // n covers the file, the pad, and 144 more bytes: 64 random, 64 digest and 16 random.
    const size_t n = container.size();
    ASSERT_GE(n, 384u);
    ASSERT_EQ(n % 16, 0u);
    const size_t L = plain.size();
    // The pad length follows from the sizes. For an empty file in 384 bytes, p = 384 - 144 - 0 =
    // 240. If n were below 144 + L, the unsigned result would wrap and fail the bound below.
    const size_t p = n - 144 - L;
    ASSERT_GE(p, 1u);
    ASSERT_LE(p, 255u);
    EXPECT_EQ(container.compare(0, L, plain), 0) << "plain file";
    // The last pad byte holds the pad length, e.g. 240 at index 239 for an empty file.
    EXPECT_EQ(static_cast<uint8_t>(container[L + p - 1]), p) << "pad size byte";
    // The digest sits right after the 64 random bytes and covers everything before it.
    EXPECT_EQ(hexOf(container.substr(L + p + 64, 64)), hexOf(sha512(container.substr(0, L + p + 64))));
}

class PipelineTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test has its own TempDir.
    std::string name(const std::string& file) const { return dir.file(file); }
    TempDir dir;
};

// Each key mode is tried on lengths around the block and padding limits. With 144 fixed bytes (9
// blocks), L plus the pad p must be a multiple of 16, p runs from 1 to 255, and the container is
// at least 384 bytes. So lengths 0 to 239 can still give 384, while 240 needs p of at least 16 and
// gives at least 400.
TEST_F(PipelineTest, RoundTripsEveryLengthWithEveryKeyMode) {
    for (const KeyMode& mode : keyModes()) {
        for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{239}, size_t{240},
                              size_t{241}, size_t{1000}, LARGE}) {
            SCOPED_TRACE(std::string(mode.name) + ", length " + std::to_string(length));
            // Seeded by the length, so each length has different content.
            const std::string plain = patternBytes(length, static_cast<uint32_t>(length));
            writeFile(name("plain.bin"), plain);
            // With a single file name the output is plain.bin.cphr next to it.
            RunResult enc = runCipher(concat(concat({"/B"}, mode.args), {name("plain.bin")}));
            ASSERT_EQ(enc.exitCode, 0) << enc.out;
            // Without /R the plain file stays as it was.
            EXPECT_EQ(readFile(name("plain.bin")), plain);
            const std::string container = readFile(name("plain.bin.cphr"));
            const size_t n = container.size() - mode.trailer;
            EXPECT_EQ(n % 16, 0u);
            // The traced pad size must fit the layout. For 1000 bytes and n = 1152, 1152 - 1000 -
            // 144 = 8.
            EXPECT_EQ(n - length - 144, std::stoul(traceValue(enc.out, "padSize")));
            if (length == 0) {
                // The empty file gives the minimum, p = 240, as worked out in expectLayout.
                EXPECT_EQ(container.size(), 384 + mode.trailer);
            }
            if (mode.trailer != 0) {
                // The trailer bytes, in hex, must equal the traced XExInfo value.
                EXPECT_EQ(hexOf(container.substr(n)), traceValue(enc.out, "XExInfo"));
            }

            RunResult dec = runCipher(concat(concat({"/B"}, mode.args), {name("plain.bin.cphr"), name("out.bin")}));
            ASSERT_EQ(dec.exitCode, 0) << dec.out;
            // EXPECT_TRUE on == avoids printing multi-megabyte strings when they differ.
            EXPECT_TRUE(readFile(name("out.bin")) == plain);
            EXPECT_TRUE(readFile(name("plain.bin.cphr")) == container);
            // No temporary or stray files may remain beside the three expected ones.
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"out.bin", "plain.bin", "plain.bin.cphr"}));
            EXPECT_EQ(enc.err + dec.err, "");
            // Removes the outputs so the next iteration starts with only plain.bin, which gets
            // overwritten.
            unlink(name("out.bin").c_str());
            unlink(name("plain.bin.cphr").c_str());
        }
    }
}

TEST_F(PipelineTest, SameFileTwiceGivesDifferentContainers) {
    writeFile(name("a"), patternBytes(100, 1));
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, name("a"), name("1.cphr")}).exitCode, 0);
    ASSERT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, name("a"), name("2.cphr")}).exitCode, 0);
    // The layout holds random bytes, so the same file and passphrase must not give the same
    // container.
    EXPECT_NE(readFile(name("1.cphr")), readFile(name("2.cphr")));
}

TEST_F(PipelineTest, MoveSwitchLeavesOnlyTheResult) {
    const std::string plain = patternBytes(LARGE, 2);
    writeFile(name("a.txt"), plain);
    // With /R and one name, the source is replaced by the result both ways.
    ASSERT_EQ(runCipher({"/B", "/R", "/P", PASSPHRASE, name("a.txt")}).exitCode, 0);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt.cphr"});
    ASSERT_EQ(runCipher({"/B", "/R", "/P", PASSPHRASE, name("a.txt.cphr")}).exitCode, 0);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(readFile(name("a.txt")) == plain);
}

TEST_F(PipelineTest, ContainerDecryptsWithOpenSslIntoTheDocumentedLayout) {
    for (const KeyMode& mode : keyModes()) {
        for (size_t length : {size_t{0}, size_t{1000}, LARGE}) {
            SCOPED_TRACE(std::string(mode.name) + ", length " + std::to_string(length));
            const std::string plain = patternBytes(length, 77);
            writeFile(name("p"), plain);
            RunResult enc = runCipher(concat(concat({"/B"}, mode.args), {name("p"), name("c")}));
            ASSERT_EQ(enc.exitCode, 0) << enc.out;
            // The derived 64-byte key, taken from the trace as hex.
            const std::vector<uint8_t> keyBytes = fromHex(traceValue(enc.out, "CIPHER-KEY"));
            const std::string key(keyBytes.begin(), keyBytes.end());
            // Only the plain passphrase mode is checked against SHA-512 of the passphrase. The /PE
            // derivation gives a different key and is not checked here.
            if (mode.args[1] == PASSPHRASE && mode.trailer == 0) {
                EXPECT_EQ(hexOf(key), hexOf(sha512(PASSPHRASE)));
            }
            if (mode.args[1] != PASSPHRASE) {
                EXPECT_EQ(hexOf(key), rawKeyHex());
            }
            std::string container = readFile(name("c"));
            // The trailer is not ciphertext and must be cut off before decrypting.
            container.resize(container.size() - mode.trailer);
            // Bytes 32 to 63 of the key undo the outer pass first, and bytes 0 to 31 then undo the
            // inner pass.
            const std::string inner = referenceRCbcDecrypt(key.substr(32), container);
            const std::string plainContainer = referenceRCbcDecrypt(key.substr(0, 32), inner);
            expectLayout(plainContainer, plain);
            // The digest starts 80 bytes from the end (64 digest plus 16 random) and must equal
            // the traced hash.
            EXPECT_EQ(hexOf(plainContainer.substr(plainContainer.size() - 80, 64)), traceValue(enc.out, "hash"));
        }
    }
}

// The same trace whether Camellia runs constant-time or on its tables
// (CIPHER_FAST_TABLES=1), and a container made one way opens the other.
TEST_F(PipelineTest, TraceOfAnEncryptionAndADecryption) {
    // Exactly one of the two runs gets CIPHER_FAST_TABLES=1, so each ordering of constant-time and
    // table code is tried once.
    for (bool tablesFirst : {false, true}) {
        SCOPED_TRACE(tablesFirst ? "encrypted on the tables" : "decrypted on the tables");
        RunOptions encOptions, decOptions;
        (tablesFirst ? encOptions : decOptions).env = {"CIPHER_FAST_TABLES=1"};
        const std::string plain = patternBytes(1000, 3);
        writeFile(name("p.txt"), plain);
        // 128 hex characters. k1 is the first 32 key bytes and k2 the last 32, matching the rawKey
        // lines.
        const std::string key = hexOf(sha512(PASSPHRASE));
        const std::string k1 = key.substr(0, 64), k2 = key.substr(64);
        RunResult enc = runCipher({"/P", PASSPHRASE, name("p.txt")}, encOptions);
        ASSERT_EQ(enc.exitCode, 0);
        EXPECT_EQ(enc.err, "");
        // Kept so the decryption trace can be checked against the same pad size and digest.
        const std::string padSize = traceValue(enc.out, "padSize");
        const std::string hash = traceValue(enc.out, "hash");
        // Encryption uses k1, then k2. For 1000 bytes the pad must be 8 modulo 16, hence the
        // listed values 8 to 248.
        expectTrace(enc.out, {
                                 lit("removeRFileFlag: 0"),
                                 lit("cphrMode: 1"),
                                 lit("< " + name("p.txt")),
                                 lit("> " + name("p.txt.cphr")),
                                 lit("pwd: " + PASSPHRASE),
                                 lit("CIPHER-KEY: " + key),
                                 lit("_Cipher (261) Cipher"),
                                 lit("_Cipher (271) Cipher"),
                                 "padSize: (8|24|40|56|72|88|104|120|136|152|168|184|200|216|232|248)",
                                 "hash: [0-9a-f]{128}",
                                 lit("rawKey: " + k1),
                                 lit("rawKey: " + k2),
                                 lit("_Cipher (327) Cipher"),
                                 lit("exitcode: 0"),
                             });

        // Moves the plain file aside, so the decrypted p.txt is a new file that can be compared
        // with plain.
        ASSERT_EQ(rename(name("p.txt").c_str(), name("original").c_str()), 0);
        RunResult dec = runCipher({"/P", PASSPHRASE, name("p.txt.cphr")}, decOptions);
        ASSERT_EQ(dec.exitCode, 0);
        EXPECT_EQ(dec.err, "");
        // Decryption undoes k2 first, then k1, and recomputes the digest (mkHash). It must equal
        // the stored one (rdHash) and the encryption's hash before the pad size is read.
        expectTrace(dec.out, {
                                 lit("removeRFileFlag: 0"),
                                 lit("cphrMode: 2"),
                                 lit("< " + name("p.txt.cphr")),
                                 lit("> " + name("p.txt")),
                                 lit("pwd: " + PASSPHRASE),
                                 lit("CIPHER-KEY: " + key),
                                 lit("_Cipher (261) Cipher"),
                                 lit("_Cipher (271) Cipher"),
                                 lit("rawKey: " + k2),
                                 lit("rawKey: " + k1),
                                 lit("mkHash: " + hash),
                                 lit("rdHash: " + hash),
                                 lit("padSize: " + padSize),
                                 lit("_Cipher (327) Cipher"),
                                 lit("exitcode: 0"),
                             });
        EXPECT_EQ(readFile(name("p.txt")), plain);
        // Clears the directory for the other tables ordering.
        unlink(name("p.txt.cphr").c_str());
        unlink(name("original").c_str());
    }
}

TEST_F(PipelineTest, TrailerLineComesAfterBothPasses) {
    writeFile(name("p"), "x");
    for (const KeyMode& mode : keyModes()) {
        // Keeps only the /PE modes, whose args carry more than /P and its key.
        if (mode.args.size() < 3) continue;
        SCOPED_TRACE(mode.name);
        RunResult enc = runCipher(concat(mode.args, {name("p"), name("c")}));
        ASSERT_EQ(enc.exitCode, 0);
        const std::string key = traceValue(enc.out, "CIPHER-KEY");
        // Starts the comparison at the first pass, dropping the key-derivation lines above it.
        const std::string trace = enc.out.substr(enc.out.find("_Cipher (261)"));
        // A one-byte file needs p of 239 or 255 (1 + p a multiple of 16). The extra trace line
        // must come after both rawKey lines.
        expectTrace(trace, {
                               lit("_Cipher (261) Cipher"),
                               lit("_Cipher (271) Cipher"),
                               "padSize: (239|255)",
                               "hash: [0-9a-f]{128}",
                               lit("rawKey: " + key.substr(0, 64)),
                               lit("rawKey: " + key.substr(64)),
                               lit("_Cipher (284) Cipher"),
                               lit("_Cipher (327) Cipher"),
                               lit("exitcode: 0"),
                           });
        const size_t n = readFile(name("c")).size() - mode.trailer;
        // 1 + 239 + 144 = 384, and 1 + 255 + 144 = 400.
        EXPECT_TRUE(n == 384 || n == 400) << n;
        unlink(name("c").c_str());
    }
}

// ---- refused decryptions ----

struct Refusal {
    // Named in SCOPED_TRACE.
    const char* name;
    size_t length;                        // of the plain file
    std::vector<std::string> encryptKey;  // switches of the encrypting run
    std::vector<std::string> decryptKey;  // and of the decrypting run
    long damageAt;                        // flip a byte here (negative: from the end); 0 = none
    size_t cutTo;                         // cut the container to this length (0 = keep), or
    size_t cutBy;                         // by this many bytes
    // Decides whether two rawKey lines or none are expected.
    bool passesRun;                       // whether both passes ran before the refusal
    // The trace line expected fourth from the end.
    const char* layerLine;
    // The trace line expected third from the end, before the main and exit-code lines.
    const char* cipherLine;
};

// Length errors (a byte short, 16 bytes, 100 bytes with a 64-byte trailer) are refused before any
// pass. A block short, or 48 bytes, goes through both passes and is refused at the digest.
// Negative damage offsets count from the end, so -1 with /PE hits the trailer.
std::vector<Refusal> refusals() {
    const std::vector<std::string> pw = {"/P", PASSPHRASE};
    const std::vector<std::string> pwPE = {"/P", PASSPHRASE, "/PE", "41", "10"};
    const char* hashLine = "_Cipher (132) UnaddHash";
    const char* lengthLine = "_Cipher (202) DecryptFileRCbc";
    return {
        {"wrong passphrase", 1000, pw, {"/P", "correct horse!"}, 0, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"wrong passphrase, large", LARGE, pw, {"/P", "x"}, 0, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"wrong raw key", 10, {"/P", rawKeyHex()}, pw, 0, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"missing /PE", 1000, pwPE, pw, 0, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"extra /PE", 1000, pw, pwPE, 0, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"other X-CHR", 1000, pwPE, {"/P", PASSPHRASE, "/PE", "42", "10"}, 0, 0, 0, true, hashLine,
         "_Cipher (313) Cipher"},
        {"trailer byte flipped", 1000, pwPE, pwPE, -1, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"first byte flipped", 1000, pw, pw, 1, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"middle byte flipped", LARGE, pw, pw, 1600008, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"byte of the block before the last flipped", 1000, pw, pw, -17, 0, 0, true, hashLine,
         "_Cipher (313) Cipher"},
        {"last byte flipped", 1000, pw, pw, -1, 0, 0, true, hashLine, "_Cipher (313) Cipher"},
        {"a block short", 1000, pw, pw, 0, 0, 16, true, hashLine, "_Cipher (313) Cipher"},
        {"a byte short", 1000, pw, pw, 0, 0, 1, false, lengthLine, "_Cipher (298) Cipher"},
        {"a byte short with /PE", 1000, pwPE, pwPE, 0, 0, 1, false, lengthLine, "_Cipher (298) Cipher"},
        {"cut to 48 bytes: no room for the digest", 1000, pw, pw, 0, 48, 0, true, "_Cipher (110) UnaddHash",
         "_Cipher (313) Cipher"},
        {"cut to 16 bytes", 1000, pw, pw, 0, 16, 0, false, lengthLine, "_Cipher (298) Cipher"},
        {"cut to 100 bytes with /PE", 1000, pwPE, pwPE, 0, 100, 0, false, lengthLine, "_Cipher (298) Cipher"},
    };
}

// The time line differs between runs, so its digits are masked before two traces are compared.
std::string normalizeTime(const std::string& trace) {
    return std::regex_replace(trace, std::regex("\ntime: [0-9]+\n"), "\ntime: *\n");
}

TEST_F(PipelineTest, RefusedDecryptionLosesNothing) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        // A fresh directory for each refusal, so the listing checks see only this case's files.
        TempDir work;
        const std::string plainName = work.file("plain"), input = work.file("data.cphr");
        writeFile(plainName, patternBytes(r.length, 5));
        ASSERT_EQ(runCipher(concat(concat({"/B", "/S"}, r.encryptKey), {plainName, input})).exitCode, 0);
        // Only the container is left, so the listings below show whether any output was written.
        unlink(plainName.c_str());
        std::string container = readFile(input);
        if (r.damageAt != 0) {
            // A negative offset counts from the end: -17 on a 1152-byte container gives index
            // 1135.
            size_t at = r.damageAt > 0 ? static_cast<size_t>(r.damageAt) : container.size() - static_cast<size_t>(-r.damageAt);
            // Flips one bit.
            container[at] ^= 0x08;
        }
        // cutTo gives an absolute length, and cutBy shortens from the end.
        if (r.cutTo != 0) container.resize(r.cutTo);
        if (r.cutBy != 0) container.resize(container.size() - r.cutBy);
        writeFile(input, container);

        // Copy mode, with the box: the input is untouched and no output is left.
        RunResult copy = runCipher(concat(r.decryptKey, {input}), RunOptions{"", "", {"LC_ALL=C.UTF-8"}});
        // The reason comes before the box, and names the container.
        const std::string refused = "cipher: cannot decrypt '" + input +
                                    "': wrong passphrase or key, different /PE values, or a damaged or truncated "
                                    "file; nothing was written and '" + input + "' is unchanged\n";
        // Exit code 3 marks a refused decryption.
        EXPECT_EQ(copy.exitCode, 3);
        // Without /B, the box follows the reason on standard error.
        EXPECT_EQ(copy.err, refused + failedBox(input));
        // No partial or temporary output is left next to the container.
        EXPECT_EQ(listDir(work.path), std::vector<std::string>{"data.cphr"});
        EXPECT_TRUE(readFile(input) == container);
        std::vector<std::string> lines = splitLines(copy.out);
        // At least eight lines, so the four-line tail below starts after the run's opening lines.
        ASSERT_GE(lines.size(), 8u);
        const std::vector<std::string> tail(lines.end() - 4, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{r.layerLine, r.cipherLine, "_Main (139) main", "exitcode: 3"}));
        size_t keyLines = 0;
        // Counts rawKey lines: two when both passes ran, none when the length was refused first.
        for (const std::string& line : lines) keyLines += line.compare(0, 8, "rawKey: ") == 0;
        EXPECT_EQ(keyLines, r.passesRun ? 2u : 0u);

        // Move mode: the same trace, and the container is back under its name.
        RunResult move = runCipher(concat(concat({"/B", "/R"}, r.decryptKey), {input}));
        // With /B the reason is written without the box.
        EXPECT_EQ(move.exitCode, 3);
        EXPECT_EQ(move.err, refused);
        EXPECT_EQ(listDir(work.path), std::vector<std::string>{"data.cphr"});
        // After the refused move, the container is back under its own name with the same bytes.
        EXPECT_TRUE(readFile(input) == container);
        std::string expected = normalizeTime(copy.out);
        // Only the first trace line, the /R flag, may differ from the copy run.
        expected.replace(0, strlen("removeRFileFlag: 0"), "removeRFileFlag: 1");
        EXPECT_EQ(normalizeTime(move.out), expected);
    }
}

TEST_F(PipelineTest, RefusedMoveDecryptionKeepsAnExistingOutput) {
    // The user agreed to overwrite the output, but the container is checked
    // before it is moved: after the refusal both files are as they were, with
    // and without /PE, for a wrong key and for a container too short to check.
    for (bool stretch : {false, true}) {
        // Labels failures as with or without /PE.
        SCOPED_TRACE(stretch);
        std::vector<std::string> key = {"/B", "/P", PASSPHRASE};
        // Turns on the /PE stretching.
        if (stretch) key.insert(key.end(), {"/PE", "41", "10"});
        writeFile(name("p"), patternBytes(300, 8));
        std::vector<std::string> seal = key;
        seal.insert(seal.end(), {"/S", name("p"), name("d.cphr")});
        ASSERT_EQ(runCipher(seal).exitCode, 0);
        const std::string container = readFile(name("d.cphr"));
        const std::string newer = "a newer d, written after the container\n";
        // A d exists, so decrypting d.cphr would overwrite it.
        writeFile(name("d"), newer);
        std::vector<std::string> wrong = key;
        // Index 2 holds the passphrase after /B and /P.
        wrong[2] = "wrong";
        wrong.insert(wrong.end(), {"/R", name("d.cphr")});
        RunResult r = runCipher(wrong);
        EXPECT_EQ(r.exitCode, 3) << r.out;
        // The overwrite notice shows the run got as far as agreeing to replace d, yet d below
        // keeps its content.
        EXPECT_NE(r.out.find("上書きします。\n"), std::string::npos);
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"d", "d.cphr", "p"}));
        EXPECT_TRUE(readFile(name("d.cphr")) == container);
        EXPECT_EQ(readFile(name("d")), newer);
        // Too short for a pass: refused at line 298, both files kept.
        writeFile(name("s.cphr"), container.substr(0, stretch ? 64 + 16 : 16));
        writeFile(name("s"), newer);
        std::vector<std::string> shortRun = key;
        shortRun.insert(shortRun.end(), {"/R", name("s.cphr")});
        RunResult s = runCipher(shortRun);
        EXPECT_EQ(s.exitCode, 3) << s.out;
        EXPECT_NE(s.out.find("_Cipher (298) Cipher"), std::string::npos) << s.out;
        // The short container and the existing s both stay byte for byte.
        EXPECT_EQ(readFile(name("s.cphr")), container.substr(0, stretch ? 64 + 16 : 16));
        EXPECT_EQ(readFile(name("s")), newer);
        // The fixture's directory is shared by both iterations, so everything is removed before
        // the /PE round.
        for (const char* left : {"d", "d.cphr", "p", "s", "s.cphr"}) unlink(name(left).c_str());
    }
}

}  // namespace
