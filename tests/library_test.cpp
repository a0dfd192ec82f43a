// The C library from a caller's side: round trips of files, buffers and
// streams that the cipher binary and OpenSSL agree with, failures that come
// back as values and leave the disk as it was, calls on several threads at
// once, a cancel part-way, and calls that never print.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cphr.h"
#include "support/layers.h"
#include "support/run.h"

namespace {

// Unstretched, the key is the SHA-512 of this passphrase, as the CIPHER-KEY trace line shows
// further down.
const std::string PASSPHRASE = "correct horse";
// More than two chunks of the reverse-CBC passes.
const size_t LARGE = 3300007;

// A function-local static: one 64-byte key made on first use. Its data pointer stays valid for
// every cphr_secret whose raw_key points into it.
const std::string& rawKey() {
    static const std::string key = patternBytes(64, 0xC0FFEE);
    return key;
}

// A way to give the key, as the library takes it and as the command line does.
struct KeyMode {
    const char* name;
    // Points into PASSPHRASE or rawKey(), both of which live for the whole run, so copies of a
    // KeyMode stay usable.
    cphr_secret secret;
    std::vector<std::string> args;  // after "/B"
    size_t trailer;                 // the /PE bytes at the container's end
};

// The secret points into text, which must outlive it.
cphr_secret passphraseSecret(std::string&& text) = delete;
// Zero-initialised, so raw_key is null and stretching is off unless a caller sets them. The
// deleted rvalue overload keeps a temporary string, which would leave the pointer dangling, from
// being passed.
cphr_secret passphraseSecret(const std::string& text) {
    cphr_secret secret = {};
    secret.passphrase = text.data();
    secret.passphrase_len = text.size();
    return secret;
}

// The stretched mode's stretch_chr and stretch_ext stand for the same settings as its "/PE", "41",
// "10" arguments. Only that mode adds 64 trailing bytes to the container.
std::vector<KeyMode> keyModes() {
    cphr_secret raw = {};
    raw.raw_key = reinterpret_cast<const unsigned char*>(rawKey().data());
    cphr_secret stretched = passphraseSecret(PASSPHRASE);
    stretched.stretch = 1;
    stretched.stretch_chr = 0x41;
    stretched.stretch_ext = 10;
    return {
        {"passphrase", passphraseSecret(PASSPHRASE), {"/P", PASSPHRASE}, 0},
        {"raw key", raw, {"/P", hexOf(rawKey())}, 0},
        {"passphrase with /PE", stretched, {"/P", PASSPHRASE, "/PE", "41", "10"}, 64},
    };
}

// a is taken by value and appended to, so neither argument is changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stream over a string that hands out at most chunk bytes a read, so that
// the library's reads never line up with its blocks.
struct Source {
    // Each call to cphr_*_stream reads through a Source of its own, starting at offset 0.
    const std::string* data;
    size_t at = 0;
    size_t chunk = 7777;
};

// Hands out the smallest of the space asked for, the chunk cap and what is left. It returns 0 once
// the whole string has gone out and is never negative.
long long readSource(void* reader, void* buffer, size_t size) {
    Source* source = static_cast<Source*>(reader);
    size_t n = std::min({size, source->chunk, source->data->size() - source->at});
    memcpy(buffer, source->data->data() + source->at, n);
    source->at += n;
    return static_cast<long long>(n);
}

// Appends every piece in order and always reports success, so a stream call never fails on the
// writing side.
int writeSink(void* writer, const void* data, size_t size) {
    static_cast<std::string*>(writer)->append(static_cast<const char*>(data), size);
    return 0;
}

int streamCall(bool encrypt, const std::string& input, std::string* output, const cphr_secret& secret,
               cphr_error* error) {
    Source source = {&input};
    return encrypt ? cphr_encrypt_stream(readSource, &source, writeSink, output, &secret, error)
                   : cphr_decrypt_stream(readSource, &source, writeSink, output, &secret, error);
}

// A buffer call, its result into output; a failed call must hand back no
// block and no length.
int bufferCall(bool encrypt, const std::string& input, std::string* output, const cphr_secret& secret,
               cphr_error* error) {
    // Both start non-null and non-zero. A failed call that leaves them untouched, instead of
    // clearing them, is then caught by the checks below.
    void* block = reinterpret_cast<void*>(1);
    size_t length = 1;
    const int code = encrypt ? cphr_encrypt_buffer(input.data(), input.size(), &secret, &block, &length, error)
                             : cphr_decrypt_buffer(input.data(), input.size(), &secret, &block, &length, error);
    if (code != 0) {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(length, 0u);
        return code;
    }
    // On success the block is copied out and given back with cphr_free.
    output->assign(static_cast<const char*>(block), length);
    cphr_free(block);
    return code;
}

// Everything in a directory: each name with its kind and, for a file, its
// bytes; for a directory what it holds; for a link its target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // lstat does not follow links, so a link is recorded as a link. The mode bits kept (& 07777)
    // make a change of permissions count as a change. An entry that vanishes between the listing
    // and lstat is left out.
    std::map<std::string, std::string> entries;
    for (const std::string& name : listDir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        std::string& entry = entries[name];
        if (S_ISREG(info.st_mode)) {
            entry = "file " + std::to_string(info.st_mode & 07777) + ": " + readFile(path);
        } else if (S_ISDIR(info.st_mode)) {
            entry = "dir:";
            for (const auto& inner : snapshot(path)) entry += " " + inner.first + "=" + inner.second;
        } else if (S_ISLNK(info.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            // readlink writes no terminating NUL, so its count is the length. A failure gives an
            // empty target.
            entry = "link -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            entry = "other " + std::to_string(info.st_mode & S_IFMT);
        }
    }
    return entries;
}

// The descriptors the process has open, each as its number and what it
// leads to: a call must leave this as it found it.
std::map<std::string, std::string> openDescriptors() {
    // Each entry of /proc/self/fd is read as a link, so a descriptor left open by a call shows up
    // with the file it leads to.
    std::map<std::string, std::string> open;
    for (const std::string& fd : listDir("/proc/self/fd")) {
        char target[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
        open[fd] = std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return open;
}

// A short text of a snapshot for a failure message (file bytes cut).
std::string describe(const std::map<std::string, std::string>& entries) {
    // Forty characters of each entry are enough to tell kinds and contents apart in a failure
    // message.
    std::string text;
    for (const auto& entry : entries) text += entry.first + " (" + entry.second.substr(0, 40) + ")\n";
    return text;
}

// The do/while(0) makes the macro one statement. The second snapshot is taken where the macro
// stands.
#define EXPECT_UNCHANGED(before, dir)                                                          \
    do {                                                                                       \
        const auto after_ = snapshot(dir);                                                     \
        EXPECT_TRUE(after_ == (before)) << "before:\n" << describe(before) << "after:\n" << describe(after_); \
    } while (0)

// The trace lines a call gives its callback, and what else it is told.
struct Told {
    std::vector<std::string> lines;
    // Each pair is (done, total) as the progress callback received it.
    std::vector<std::pair<long long, long long>> progress;
    std::vector<std::string> asked;  // the outputs the replace callback was asked about
    int answer = 0;                  // what the replace callback answers
    int polls = 0;                   // the cancel callback's calls
    int cancelAt = 0;                // nonzero: the poll that cancels
};

// The lambdas capture nothing, so they convert to plain function pointers. Each finds its Told
// through user, which must outlive every call given these callbacks.
cphr_callbacks callbacksOf(Told* told) {
    cphr_callbacks callbacks = {};
    callbacks.user = told;
    callbacks.trace = [](void* user, const char* line) { static_cast<Told*>(user)->lines.push_back(line); };
    callbacks.progress = [](void* user, long long done, long long total) {
        static_cast<Told*>(user)->progress.push_back({done, total});
    };
    // Records the output name it was asked about and answers with told->answer: 1 allows the
    // replace, 0 refuses it.
    callbacks.replace = [](void* user, const char* output) {
        Told* told = static_cast<Told*>(user);
        told->asked.push_back(output);
        return told->answer;
    };
    // Counts every poll and cancels from poll cancelAt onward. With cancelAt 0 it never cancels,
    // which lets a full run count how often a call polls.
    callbacks.cancel = [](void* user) {
        Told* told = static_cast<Told*>(user);
        ++told->polls;
        return told->cancelAt != 0 && told->polls >= told->cancelAt ? 1 : 0;
    };
    return callbacks;
}

// The value of the first "<label>: " line of a trace.
std::string traceValue(const std::vector<std::string>& lines, const std::string& label) {
    // The value runs from after "label: " to just before the final character, the newline each
    // trace line ends in. For example, "CIPHER-KEY: ab\n" gives "ab".
    for (const std::string& line : lines) {
        if (line.compare(0, label.size() + 2, label + ": ") == 0) {
            return line.substr(label.size() + 2, line.size() - label.size() - 3);
        }
    }
    ADD_FAILURE() << "no " << label << " line";
    return "";
}

// Both layers undone with OpenSSL's Camellia must give the documented plain
// container: the file, padding ending in its size, 64 random bytes, the
// SHA-512 of all that, 16 random bytes.
void expectOpensslLayout(std::string container, const std::string& key, size_t trailer, const std::string& plain) {
    // The outer reverse-CBC pass uses the second half of the 64-byte key, the inner one the first
    // half. The smallest plain container is 240 padded bytes plus 144, hence at least 384 bytes.
    ASSERT_EQ(key.size(), 64u);
    ASSERT_GE(container.size(), 384 + trailer);
    container.resize(container.size() - trailer);
    const std::string inner = referenceRCbcDecrypt(key.substr(32), container);
    const std::string opened = referenceRCbcDecrypt(key.substr(0, 32), inner);
    const size_t n = opened.size();
    ASSERT_EQ(n % 16, 0u);
    const size_t L = plain.size();
    ASSERT_GT(n, 144 + L);
    // The layout is L + p + 64 + 64 + 16 bytes, so p follows from the opened size. For example,
    // 1000 plain bytes with p = 8 open to 1152 bytes.
    const size_t p = n - 144 - L;
    ASSERT_LE(p, 255u);
    EXPECT_TRUE(opened.compare(0, L, plain) == 0) << "plain file";
    EXPECT_EQ(static_cast<uint8_t>(opened[L + p - 1]), p) << "pad size byte";
    // The digest covers the plain file, the padding and the first 64 random bytes; the 16 random
    // bytes after it are not covered.
    EXPECT_EQ(hexOf(opened.substr(L + p + 64, 64)), hexOf(sha512(opened.substr(0, L + p + 64))));
}

// Standard output and error (the descriptors) sent to files while it lives;
// no assertion may run meanwhile.
class QuietCheck {
public:
    // Standard I/O buffers are flushed before the swap, so earlier output reaches the real
    // descriptors and not the files. dup keeps the originals to restore; once dup2 has installed
    // the new files, their own descriptors are closed.
    explicit QuietCheck(const TempDir& dir) : out_(dir.file("fd1")), err_(dir.file("fd2")) {
        fflush(stdout);
        fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
    // Puts both back; gives what was written to them.
    std::string end() {
        // A second flush makes anything buffered during the capture land in the files before the
        // descriptors go back. The files are removed, so they do not show up in later listings of
        // the test directory.
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        std::string written = readFile(out_) + readFile(err_);
        unlink(out_.c_str());
        unlink(err_.c_str());
        return written;
    }

private:
    std::string out_, err_;
    int savedOut_ = -1, savedErr_ = -1;
};

// A failure is the same code returned and stored in exit_code, with the given report and a
// non-empty message.
void expectFailure(int code, const cphr_error& error, int expectedCode, const std::string& report) {
    EXPECT_EQ(code, expectedCode);
    EXPECT_EQ(error.exit_code, expectedCode);
    EXPECT_EQ(std::string(error.report), report);
    EXPECT_NE(std::string(error.message), "");
}

// Success leaves exit_code 0 and both texts empty, so no state from an earlier failure survives
// into the cphr_error.
void expectSuccess(int code, const cphr_error& error) {
    EXPECT_EQ(code, 0) << error.report << ": " << error.message;
    EXPECT_EQ(error.exit_code, 0);
    EXPECT_EQ(std::string(error.report), "");
    EXPECT_EQ(std::string(error.message), "");
}

class LibraryTest : public ::testing::Test {
protected:
    std::string name(const std::string& file) const { return dir.file(file); }
    TempDir dir;
};

// Each key mode runs with the empty file, one byte, the 240 bytes padding grows to at least, and
// more than two reverse-CBC chunks.
TEST_F(LibraryTest, FilesRoundTripAndTheProgramAgreesBothWays) {
    for (const KeyMode& mode : keyModes()) {
        for (size_t length : {size_t{0}, size_t{1}, size_t{240}, LARGE}) {
            SCOPED_TRACE(std::string(mode.name) + ", length " + std::to_string(length));
            const std::string plain = patternBytes(length, static_cast<uint32_t>(length) + 5);
            writeFile(name("p.txt"), plain);
            cphr_error error;
            // Default names both ways: p.txt.cphr, then back to p.txt.
            expectSuccess(cphr_encrypt_file(name("p.txt").c_str(), nullptr, &mode.secret, 0, &error), error);
            const std::string container = readFile(name("p.txt.cphr"));
            // Without the /PE trailer, the container is whole 16-byte blocks.
            EXPECT_EQ((container.size() - mode.trailer) % 16, 0u);
            EXPECT_EQ(cphr_verify_file(name("p.txt.cphr").c_str(), &mode.secret, &error), 0) << error.message;
            // p.txt is moved away so that decrypting to the default name can create it again. The
            // plain bytes stay in "original" for the program to encrypt.
            ASSERT_EQ(rename(name("p.txt").c_str(), name("original").c_str()), 0);
            expectSuccess(cphr_decrypt_file(name("p.txt.cphr").c_str(), nullptr, &mode.secret, 0, &error), error);
            EXPECT_TRUE(readFile(name("p.txt")) == plain);
            // Decrypting to a separate output leaves the container byte for byte as it was.
            EXPECT_TRUE(readFile(name("p.txt.cphr")) == container);

            // The program opens the library's container...
            RunResult dec = runCipher(concat(concat({"/B"}, mode.args), {name("p.txt.cphr"), name("by-cipher")}));
            EXPECT_EQ(dec.exitCode, 0) << dec.out << dec.err;
            EXPECT_TRUE(readFile(name("by-cipher")) == plain);
            // ... and the library the program's.
            RunResult enc = runCipher(concat(concat({"/B"}, mode.args), {name("original"), name("c.cphr")}));
            ASSERT_EQ(enc.exitCode, 0) << enc.out << enc.err;
            EXPECT_EQ(cphr_verify_file(name("c.cphr").c_str(), &mode.secret, &error), 0) << error.message;
            expectSuccess(cphr_decrypt_file(name("c.cphr").c_str(), name("by-library").c_str(), &mode.secret, 0,
                                            &error),
                          error);
            EXPECT_TRUE(readFile(name("by-library")) == plain);
            // Exactly these six names: neither the library nor the program leaves a temporary or
            // journal file behind.
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"by-cipher", "by-library", "c.cphr", "original",
                                                                   "p.txt", "p.txt.cphr"}));
            // Cleared each round, so the default names are free again for the next length.
            for (const std::string& file : listDir(dir.path)) unlink(name(file).c_str());
        }
    }
}

TEST_F(LibraryTest, BuffersAndStreamsRoundTripAndTheProgramAgreesBothWays) {
    for (const KeyMode& mode : keyModes()) {
        // Lengths 15 and 16 sit just under and exactly at one block.
        for (size_t length : {size_t{0}, size_t{15}, size_t{16}, size_t{100000}, LARGE}) {
            SCOPED_TRACE(std::string(mode.name) + ", length " + std::to_string(length));
            const std::string plain = patternBytes(length, static_cast<uint32_t>(length) + 9);
            writeFile(name("p"), plain);
            for (int stream = 0; stream < 2; ++stream) {
                SCOPED_TRACE(stream ? "stream" : "buffer");
                // streamCall and bufferCall share one signature, so one pointer serves both
                // passes.
                auto call = stream ? streamCall : bufferCall;
                cphr_error error;
                std::string container, back;
                expectSuccess(call(true, plain, &container, mode.secret, &error), error);
                EXPECT_EQ((container.size() - mode.trailer) % 16, 0u);
                expectSuccess(call(false, container, &back, mode.secret, &error), error);
                EXPECT_TRUE(back == plain);

                writeFile(name("lib.cphr"), container);
                RunResult dec = runCipher(concat(concat({"/B"}, mode.args), {name("lib.cphr"), name("by-cipher")}));
                EXPECT_EQ(dec.exitCode, 0) << dec.out << dec.err;
                EXPECT_TRUE(readFile(name("by-cipher")) == plain);

                RunResult enc = runCipher(concat(concat({"/B"}, mode.args), {name("p"), name("cipher.cphr")}));
                ASSERT_EQ(enc.exitCode, 0) << enc.out << enc.err;
                std::string fromProgram;
                // A container the program wrote to disk opens through the buffer or the stream
                // call alike.
                expectSuccess(call(false, readFile(name("cipher.cphr")), &fromProgram, mode.secret, &error), error);
                EXPECT_TRUE(fromProgram == plain);
                unlink(name("lib.cphr").c_str());
                unlink(name("by-cipher").c_str());
                unlink(name("cipher.cphr").c_str());
            }
        }
    }
}

TEST_F(LibraryTest, ContainersDecryptWithOpenSslIntoTheDocumentedLayout) {
    for (const KeyMode& mode : keyModes()) {
        const std::string plain = patternBytes(LARGE, 77);
        writeFile(name("p"), plain);
        Told told;
        const cphr_callbacks callbacks = callbacksOf(&told);
        cphr_error error;
        expectSuccess(cphr_encrypt_file_ex(name("p").c_str(), name("c").c_str(), &mode.secret, 0, &callbacks, &error),
                      error);
        // The key from outside the library where it is known; a stretched
        // one is taken from the trace.
        std::string key = mode.secret.raw_key != nullptr ? rawKey() : sha512(PASSPHRASE);
        if (mode.secret.stretch) {
            const std::vector<uint8_t> traced = fromHex(traceValue(told.lines, "CIPHER-KEY"));
            key.assign(traced.begin(), traced.end());
        }
        {
            SCOPED_TRACE(std::string(mode.name) + ", file");
            expectOpensslLayout(readFile(name("c")), key, mode.trailer, plain);
        }
        unlink(name("c").c_str());
        if (mode.secret.stretch) continue;  // a buffer draws another salt, so another key
        SCOPED_TRACE(std::string(mode.name) + ", buffer");
        std::string container;
        // Only a 1000-byte piece goes through the buffer. The key is the same one, because
        // unstretched keys depend only on the secret.
        expectSuccess(bufferCall(true, plain.substr(0, 1000), &container, mode.secret, &error), error);
        expectOpensslLayout(container, key, 0, plain.substr(0, 1000));
    }
}

// A refused container: exit code 3 with the trace's report, nothing written
// anywhere, the container as it was, and the next call in the process works.
TEST_F(LibraryTest, WrongKeyOrDamagedContainerGivesExitCode3AndTheCallerGoesOn) {
    const std::string plain = patternBytes(LARGE, 3);
    const KeyMode mode = keyModes()[2];  // with /PE: the trailer is read too
    std::string good;
    cphr_error error;
    ASSERT_EQ(bufferCall(true, plain, &good, mode.secret, &error), 0);
    const cphr_secret wrongKey = [&] {
        cphr_secret secret = mode.secret;
        // One character shorter makes a different passphrase, so a different key.
        secret.passphrase_len -= 1;
        return secret;
    }();
    const cphr_secret otherStretch = [&] {
        cphr_secret secret = mode.secret;
        // The same passphrase with another /PE cost must be refused too.
        secret.stretch_ext = 11;
        return secret;
    }();
    std::string flipped = good, cutShort = good, badTrailer = good;
    flipped[good.size() / 2] ^= 0x20;
    // Dropping the final 16 bytes removes part of the 64-byte trailer this mode ends with.
    cutShort.resize(good.size() - 16);
    // One bit of the trailer's last byte.
    badTrailer[good.size() - 1] ^= 1;
    struct Case {
        const char* name;
        const std::string* container;
        const cphr_secret* secret;
    } cases[] = {
        {"wrong passphrase", &good, &wrongKey},
        {"other /PE cost", &good, &otherStretch},
        {"a byte changed", &flipped, &mode.secret},
        {"cut short by a block", &cutShort, &mode.secret},
        {"trailer changed", &badTrailer, &mode.secret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(name("a.cphr"), *c.container);
        // Copy and in-place decryption both fail with code 3, and the directory, the container
        // included, must be exactly as before.
        for (unsigned flags : {0u, CPHR_IN_PLACE}) {
            SCOPED_TRACE(flags ? "in place" : "copy");
            const auto before = snapshot(dir.path);
            expectFailure(cphr_decrypt_file(name("a.cphr").c_str(), nullptr, c.secret, flags, &error), error, 3,
                          "_Main 139 main");
            EXPECT_UNCHANGED(before, dir.path);
        }
        expectFailure(cphr_verify_file(name("a.cphr").c_str(), c.secret, &error), error, 3, "_Main 139 main");
        std::string none;
        expectFailure(bufferCall(false, *c.container, &none, *c.secret, &error), error, 3, "_Main 139 main");
        // A stream decryption writes nothing before the container has verified.
        std::string streamed;
        expectFailure(streamCall(false, *c.container, &streamed, *c.secret, &error), error, 3, "_Main 139 main");
        EXPECT_EQ(streamed.size(), 0u);

        // The process goes on: the right key opens the good container now.
        std::string back;
        // A good container opened right after the failures shows that no state from a refused call
        // spoils the next one.
        expectSuccess(bufferCall(false, good, &back, mode.secret, &error), error);
        EXPECT_TRUE(back == plain);
        writeFile(name("g.cphr"), good);
        expectSuccess(cphr_decrypt_file(name("g.cphr").c_str(), name("g").c_str(), &mode.secret, 0, &error), error);
        EXPECT_TRUE(readFile(name("g")) == plain);
        for (const std::string& file : listDir(dir.path)) unlink(name(file).c_str());
    }
}

// Each name the call must refuse: its exit code and report, a message, the
// replace callback asked or not, and the directory as it was.
TEST_F(LibraryTest, RefusedNamesChangeNothing) {
    const cphr_secret secret = passphraseSecret(PASSPHRASE);
    // answer -1 passes no callbacks at all; -2 passes callbacks whose replace is null; 0 and 1 are
    // what the replace callback returns. An existing output with no way to say yes gives code 2
    // with an empty report. CPHR_NEVER_OVERWRITE gives 2 without asking, even together with
    // CPHR_REPLACE.
    struct Case {
        const char* name;
        void (*setUp)(const TempDir& d);
        const char* input;
        const char* output;  // null: the default name
        unsigned flags;
        int answer;  // the replace callback's; -1 no callbacks at all
        int code;
        const char* report;
        size_t asked;
    } cases[] = {
        {"missing input", [](const TempDir&) {}, "none.txt", nullptr, 0, -1, 1, "_Main 85 main", 0},
        {"input is a directory", [](const TempDir& d) { mkdir(d.file("dir").c_str(), 0700); }, "dir", "out", 0, -1,
         1, "_Main 85 main", 0},
        {"input is a FIFO", [](const TempDir& d) { mkfifo(d.file("fifo").c_str(), 0600); }, "fifo", "out", 0, -1, 1,
         "_Main 85 main", 0},
        {"existing output, no flag and no callback", [](const TempDir&) {}, "a.txt", nullptr, 0, -1, 2, "", 0},
        {"existing output, callbacks without replace", [](const TempDir&) {}, "a.txt", nullptr, 0, -2, 2, "", 0},
        {"existing output, the callback says no", [](const TempDir&) {}, "a.txt", nullptr, 0, 0, 2, "", 1},
        {"existing output under never overwrite", [](const TempDir&) {}, "a.txt", nullptr,
         CPHR_NEVER_OVERWRITE, 1, 2, "", 0},
        {"never overwrite wins over replace", [](const TempDir&) {}, "a.txt", nullptr,
         CPHR_NEVER_OVERWRITE | CPHR_REPLACE, 1, 2, "", 0},
        {"output is a FIFO", [](const TempDir& d) { mkfifo(d.file("f.cphr").c_str(), 0600); }, "a.txt", "f.cphr",
         CPHR_REPLACE, 1, 1, "_Main 117 main", 0},
        {"output is a directory", [](const TempDir& d) { mkdir(d.file("d.cphr").c_str(), 0700); }, "a.txt",
         "d.cphr", CPHR_REPLACE, 1, 1, "_Main 117 main", 0},
        {"output is the input", [](const TempDir&) {}, "a.txt", "a.txt", CPHR_REPLACE, 1, 1, "_Main 116 main", 0},
        {"in place on a link", [](const TempDir& d) { EXPECT_EQ(symlink("a.txt", d.file("link.txt").c_str()), 0); }, "link.txt",
         nullptr, CPHR_IN_PLACE, -1, 1, "_Main 86 main", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so the directory, FIFO or link one case makes cannot affect
        // the next.
        TempDir d;
        writeFile(d.file("a.txt"), "the plain text");
        // The default output for a.txt exists from the start, which makes every existing-output
        // case meet it.
        writeFile(d.file("a.txt.cphr"), "a file that is there already");
        c.setUp(d);
        const auto before = snapshot(d.path);
        Told told;
        told.answer = c.answer;
        cphr_callbacks callbacks = callbacksOf(&told);
        // Only the replace callback is removed; trace, progress and cancel stay set.
        if (c.answer == -2) callbacks.replace = nullptr;
        cphr_error error;
        // The output string is kept in a variable so that its c_str() stays valid through the
        // call.
        const std::string output = c.output != nullptr ? d.file(c.output) : "";
        const int code = cphr_encrypt_file_ex(d.file(c.input).c_str(), c.output != nullptr ? output.c_str() : nullptr,
                                              &secret, c.flags, c.answer == -1 ? nullptr : &callbacks, &error);
        expectFailure(code, error, c.code, c.report);
        EXPECT_EQ(told.asked.size(), c.asked);
        if (c.asked != 0) {
            // The callback is given the full path of the default output.
            EXPECT_EQ(told.asked[0], d.file("a.txt.cphr"));
        }
        EXPECT_UNCHANGED(before, d.path);
    }
}

// With CPHR_REPLACE the callback, though set to answer yes, is not asked at all; without the flag,
// it is asked once and its yes replaces the file.
TEST_F(LibraryTest, AnExistingOutputIsReplacedWhenTheFlagOrTheCallbackSaysSo) {
    const cphr_secret secret = passphraseSecret(PASSPHRASE);
    const std::string plain = patternBytes(5000, 4);
    for (int byCallback = 0; byCallback < 2; ++byCallback) {
        SCOPED_TRACE(byCallback ? "the callback says yes" : "CPHR_REPLACE");
        TempDir d;
        writeFile(d.file("a.txt"), plain);
        writeFile(d.file("a.txt.cphr"), "old");
        Told told;
        told.answer = 1;
        const cphr_callbacks callbacks = callbacksOf(&told);
        cphr_error error;
        expectSuccess(cphr_encrypt_file_ex(d.file("a.txt").c_str(), nullptr, &secret, byCallback ? 0 : CPHR_REPLACE,
                                           &callbacks, &error),
                      error);
        EXPECT_EQ(told.asked, byCallback ? std::vector<std::string>{d.file("a.txt.cphr")} : std::vector<std::string>{});
        std::string back;
        // Decrypting the new container shows that "old" was replaced, not appended to.
        expectSuccess(bufferCall(false, readFile(d.file("a.txt.cphr")), &back, secret, &error), error);
        EXPECT_TRUE(back == plain);
        EXPECT_EQ(listDir(d.path), (std::vector<std::string>{"a.txt", "a.txt.cphr"}));
    }
}

// Runs the library call in a child process that has become the user nobody;
// gives its exit code and what it put in its cphr_error, or false when the
// child could not give up root.
bool callAsNobody(int (*call)(const std::string& dir, cphr_error* error), const std::string& dir, int* code,
                  cphr_error* error) {
    // The pipe carries the child's cphr_error back as raw bytes; fork lets the child drop root
    // without affecting the test process.
    int channel[2];
    if (pipe(channel) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Supplementary groups and the group go before the user, since after setuid the child no
        // longer has the right to change them. Exit code 99 marks a child that could not switch.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        cphr_error told = {};
        told.exit_code = call(dir, &told);
        // A short write exits 98, so the parent never reads half a struct as a result.
        ssize_t n = write(channel[1], &told, sizeof told);
        _exit(n == static_cast<ssize_t>(sizeof told) ? 0 : 98);
    }
    close(channel[1]);
    ssize_t n = read(channel[0], error, sizeof *error);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Any child that did not exit 0, including 98 and 99, or a short read gives false, and the
    // caller skips the case.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n != static_cast<ssize_t>(sizeof *error)) return false;
    *code = error->exit_code;
    return true;
}

TEST_F(LibraryTest, AnUnwritableFolderIsRefusedAndChangesNothing) {
    // Root passes every permission: the calls run as nobody then, on files
    // it may read in folders it may not write.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(name("locked").c_str(), 0755), 0);
    writeFile(name("locked/a.txt"), "the plain text");
    ASSERT_EQ(chmod(name("locked/a.txt").c_str(), 0666), 0);
    // Run as root, the calls go through nobody: locked is root's and 0755, so nobody may read
    // a.txt but not write the folder. Run as another user, the folder itself is made 0555.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(name("locked").c_str(), 0555), 0);
    }
    // Writing a separate output fails when the file is created; in place fails earlier, with a
    // report from the main flow. Both give code 1.
    struct Case {
        const char* name;
        int (*call)(const std::string& dir, cphr_error* error);
        const char* report;
    } cases[] = {
        {"output in a folder that cannot be written",
         [](const std::string& d, cphr_error* e) {
             const cphr_secret secret = passphraseSecret(PASSPHRASE);
             return cphr_encrypt_file((d + "/locked/a.txt").c_str(), (d + "/locked/b.cphr").c_str(), &secret, 0, e);
         },
         "FileStream 32 fileCreate"},
        {"in place in a folder that cannot be written",
         [](const std::string& d, cphr_error* e) {
             const cphr_secret secret = passphraseSecret(PASSPHRASE);
             return cphr_encrypt_file((d + "/locked/a.txt").c_str(), nullptr, &secret, CPHR_IN_PLACE, e);
         },
         "_Main 87 main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(dir.path);
        cphr_error error = {};
        int code = 0;
        if (geteuid() == 0) {
            // Without a way to switch to nobody, a root run would pass every permission check, so
            // the test skips.
            if (!callAsNobody(c.call, dir.path, &code, &error)) GTEST_SKIP() << "could not run as nobody";
        } else {
            code = c.call(dir.path, &error);
        }
        expectFailure(code, error, 1, c.report);
        EXPECT_UNCHANGED(before, dir.path);
    }
    // Write permission is given back to locked, which a non-root run took away.
    chmod(name("locked").c_str(), 0755);
}

// In place, the input's name goes and the container's appears. Decrypting in place with an
// explicit name leaves only that name, b.txt.
TEST_F(LibraryTest, InPlaceTheInputBecomesTheOutput) {
    const KeyMode mode = keyModes()[2];
    const std::string plain = patternBytes(LARGE, 6);
    writeFile(name("a.txt"), plain);
    cphr_error error;
    expectSuccess(cphr_encrypt_file(name("a.txt").c_str(), nullptr, &mode.secret, CPHR_IN_PLACE, &error), error);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt.cphr"});
    // The call holds nothing once it has returned: the program's /R run may
    // lock the file.
    RunResult program = runCipher(concat(concat({"/B", "/R"}, mode.args), {name("a.txt.cphr")}));
    EXPECT_EQ(program.exitCode, 0) << program.out << program.err;
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(readFile(name("a.txt")) == plain);
    expectSuccess(cphr_encrypt_file(name("a.txt").c_str(), nullptr, &mode.secret, CPHR_IN_PLACE, &error), error);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt.cphr"});
    std::string back;
    expectSuccess(bufferCall(false, readFile(name("a.txt.cphr")), &back, mode.secret, &error), error);
    EXPECT_TRUE(back == plain);
    expectSuccess(cphr_decrypt_file(name("a.txt.cphr").c_str(), name("b.txt").c_str(), &mode.secret, CPHR_IN_PLACE,
                                    &error),
                  error);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(readFile(name("b.txt")) == plain);
}

// Four threads on files and two on buffers at once, each with a key of its
// own, round after round: a state shared between calls would mix keys or
// data, and a wrong key must still be refused meanwhile.
TEST_F(LibraryTest, CallsOnSeveralThreadsAtOnceEachGetTheirOwnResult) {
    // Threads 0 to 3 work on files, 0 and 1 to a separate output and 2 and 3 in place; threads 4
    // and 5 work on buffers.
    const int ROUNDS = 20;
    std::vector<std::string> faults(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            const std::string phrase = "passphrase of thread " + std::to_string(t);
            const std::string key = patternBytes(64, 1000 + t);
            cphr_secret secret = passphraseSecret(phrase);
            // Odd threads use a raw key taken from their own key string, which lives as long as
            // the thread's loop; even threads use their passphrase.
            if (t % 2 == 1) {
                secret = {};
                secret.raw_key = reinterpret_cast<const unsigned char*>(key.data());
            }
            const std::string wrongPhrase = phrase + "!";
            const cphr_secret wrong = passphraseSecret(wrongPhrase);
            std::string& fault = faults[t];
            // A thread stops at its first fault, which is what the join at the end reports.
            for (int round = 0; round < ROUNDS && fault.empty(); ++round) {
                // The length differs by thread and by round, so a mixed-up result cannot match by
                // chance.
                const std::string plain = patternBytes(60000 + 4099 * t + 517 * round, 100 * t + round);
                const std::string at = " (round " + std::to_string(round) + ")";
                cphr_error error;
                std::string container, back;
                if (t < 4) {
                    // Two of them in place, each holding the lock of its file.
                    const unsigned flags = t < 2 ? CPHR_REPLACE : CPHR_REPLACE | CPHR_IN_PLACE;
                    const std::string in = dir.file("t" + std::to_string(t));
                    writeFile(in, plain);
                    // Per round: encrypt, a wrong key that must be refused with 3, then the right
                    // key, and the bytes compared.
                    if (cphr_encrypt_file(in.c_str(), (in + ".cphr").c_str(), &secret, flags, &error) != 0) {
                        fault = std::string("encrypt: ") + error.message + at;
                    } else if (cphr_decrypt_file((in + ".cphr").c_str(), (in + ".out").c_str(), &wrong, flags,
                                                 &error) != 3) {
                        fault = "a wrong key was not refused: " + std::string(error.report) + ": " + error.message + at;
                    } else if (cphr_decrypt_file((in + ".cphr").c_str(), (in + ".out").c_str(), &secret, flags,
                                                 &error) != 0) {
                        fault = std::string("decrypt: ") + error.message + at;
                    } else if (readFile(in + ".out") != plain) {
                        fault = "another file came back" + at;
                    }
                } else {
                    void* block = nullptr;
                    size_t length = 0;
                    if (cphr_encrypt_buffer(plain.data(), plain.size(), &secret, &block, &length, &error) != 0) {
                        fault = std::string("encrypt: ") + error.message + at;
                        // The fault just set ends the loop through its condition.
                        continue;
                    }
                    container.assign(static_cast<char*>(block), length);
                    cphr_free(block);
                    if (cphr_decrypt_buffer(container.data(), container.size(), &wrong, &block, &length, &error) !=
                        3) {
                        fault = "a wrong key was not refused: " + std::string(error.report) + ": " + error.message + at;
                    } else if (cphr_decrypt_buffer(container.data(), container.size(), &secret, &block, &length,
                                                   &error) != 0) {
                        fault = std::string("decrypt: ") + error.message + at;
                    } else {
                        if (std::string(static_cast<char*>(block), length) != plain) {
                            fault = "another buffer came back" + at;
                        }
                        cphr_free(block);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

// A call cancelled at each stage of its work: report "cancelled", exit code
// 1, and nothing left of it (in place: the input back byte for byte, no
// journal), not even a descriptor it had open when it stopped.
TEST_F(LibraryTest, ACancelledCallLeavesNothing) {
    const KeyMode mode = keyModes()[0];
    // Several megabytes, so a call polls often enough to be stopped at different stages.
    const std::string plain = patternBytes(6 * 1024 * 1024 + 123, 8);
    std::string container;
    cphr_error error;
    ASSERT_EQ(bufferCall(true, plain, &container, mode.secret, &error), 0);
    for (int decrypt = 0; decrypt < 2; ++decrypt) {
        for (unsigned flags : {0u, CPHR_IN_PLACE}) {
            SCOPED_TRACE(std::string(decrypt ? "decrypt" : "encrypt") + (flags ? ", in place" : ", copy"));
            const std::string input = name(decrypt ? "a.cphr" : "a");
            writeFile(input, decrypt ? container : plain);
            auto call = decrypt ? cphr_decrypt_file_ex : cphr_encrypt_file_ex;
            // How often a whole call polls.
            Told counted;
            const cphr_callbacks counting = callbacksOf(&counted);
            expectSuccess(call(input.c_str(), name("out").c_str(), &mode.secret, flags, &counting, &error), error);
            // With exactly 4 polls the cancel points are 1, 1, 2 and 3, all before the last poll.
            ASSERT_GE(counted.polls, 4) << "too few polls to stop it part-way";
            unlink(name("out").c_str());
            // The in-place run consumed its input, so the input is written again for the cancelled
            // runs.
            if (flags != 0) writeFile(input, decrypt ? container : plain);
            for (int at : {1, counted.polls / 3, counted.polls / 2, counted.polls - 1}) {
                SCOPED_TRACE("cancelled at poll " + std::to_string(at) + " of " + std::to_string(counted.polls));
                const auto before = snapshot(dir.path);
                const auto descriptorsBefore = openDescriptors();
                Told told;
                told.cancelAt = at;
                const cphr_callbacks callbacks = callbacksOf(&told);
                expectFailure(call(input.c_str(), name("out").c_str(), &mode.secret, flags, &callbacks, &error), error,
                              1, "cancelled");
                // Cancelling at poll at ends the polling there: the call returns without asking
                // again.
                EXPECT_EQ(told.polls, at);
                EXPECT_UNCHANGED(before, dir.path);
                EXPECT_EQ(openDescriptors(), descriptorsBefore);
            }
            unlink(input.c_str());
        }
    }
}

// No call prints, succeeding or failing, with or without a trace callback;
// the trace goes to the callback, its last line the exit code.
TEST_F(LibraryTest, CallsPrintNothingAndTraceToTheirCallback) {
    // Every call runs inside QuietCheck, so nothing may be asserted until quiet.end() has restored
    // the descriptors.
    const cphr_secret secret = passphraseSecret(PASSPHRASE);
    const std::string wrongPhrase = "wrong";
    const cphr_secret wrong = passphraseSecret(wrongPhrase);
    const std::string plain = patternBytes(2 * 1024 * 1024, 10);
    writeFile(name("a.txt"), plain);
    // A hard link gives a.txt a second name, the case the in-place call below meets.
    ASSERT_EQ(link(name("a.txt").c_str(), name("second-name").c_str()), 0);
    writeFile(name("empty.cphr"), "");
    Told traced, failed, cancelled;
    cancelled.cancelAt = 2;
    const cphr_callbacks tracing = callbacksOf(&traced), failing = callbacksOf(&failed),
                         cancelling = callbacksOf(&cancelled);
    std::vector<int> codes;
    std::string container, none, back;
    cphr_error error;
    QuietCheck quiet(dir);
    // This first call creates a.txt.cphr, so the later default-name encryption of a.txt finds its
    // output existing and gives 2.
    codes.push_back(cphr_encrypt_file_ex(name("a.txt").c_str(), nullptr, &secret, 0, &tracing, &error));
    codes.push_back(cphr_decrypt_file_ex(name("a.txt.cphr").c_str(), name("x").c_str(), &wrong, 0, &failing, &error));
    codes.push_back(cphr_decrypt_file(name("a.txt.cphr").c_str(), name("x").c_str(), &wrong, 0, &error));
    codes.push_back(cphr_encrypt_file(name("missing").c_str(), nullptr, &secret, 0, &error));
    codes.push_back(cphr_encrypt_file(name("a.txt").c_str(), nullptr, &secret, 0, &error));
    codes.push_back(cphr_encrypt_file(name("a.txt").c_str(), name("y").c_str(), nullptr, 0, &error));
    codes.push_back(cphr_decrypt_file(name("empty.cphr").c_str(), nullptr, &secret, 0, &error));
    codes.push_back(cphr_verify_file(name("a.txt.cphr").c_str(), &wrong, &error));
    codes.push_back(cphr_encrypt_file_ex(name("a.txt").c_str(), name("y").c_str(), &secret, 0, &cancelling, &error));
    // Two names of one file: the command warns on standard error here.
    codes.push_back(cphr_encrypt_file(name("a.txt").c_str(), name("z").c_str(), &secret, CPHR_IN_PLACE, &error));
    codes.push_back(bufferCall(true, plain, &container, secret, &error));
    codes.push_back(bufferCall(false, container, &none, wrong, &error));
    codes.push_back(streamCall(false, container, &back, secret, &error));
    codes.push_back(streamCall(false, "not a container", &none, secret, &error));
    const std::string printed = quiet.end();
    EXPECT_EQ(printed, "");
    // In order: the encryption 0; a wrong key 3 twice; a missing input 1; an existing output 2; a
    // null secret 1; an empty container 3; a wrong-key verify 3; cancelled 1; in place on two
    // names 0; buffer encryption 0; a wrong-key buffer 3; a stream 0; not a container 3.
    EXPECT_EQ(codes, (std::vector<int>{0, 3, 3, 1, 2, 1, 3, 3, 1, 0, 0, 3, 0, 3}));
    EXPECT_TRUE(back == plain);

    ASSERT_FALSE(traced.lines.empty());
    EXPECT_EQ(traced.lines.front(), "removeRFileFlag: 0\n");
    EXPECT_EQ(traced.lines.back(), "exitcode: 0\n");
    // Without /PE the traced key is the SHA-512 of the passphrase itself.
    EXPECT_EQ(traceValue(traced.lines, "CIPHER-KEY"), hexOf(sha512(PASSPHRASE)));
    for (const std::string& line : traced.lines) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line each: " << line;
    }
    ASSERT_FALSE(failed.lines.empty());
    EXPECT_EQ(failed.lines.back(), "exitcode: 3\n");
    // The trace writes the report in parentheses, unlike error.report.
    EXPECT_NE(std::find(failed.lines.begin(), failed.lines.end(), "_Main (139) main\n"), failed.lines.end());
    ASSERT_FALSE(cancelled.lines.empty());
    // A cancelled call's trace ends in this interruption line instead of an exit code line.
    EXPECT_EQ(cancelled.lines.back(), "interrupted by signal 2\n");
}

// Progress comes in at least four steps. The total never changes and is at least the file's size,
// while done never falls and ends equal to the total.
TEST_F(LibraryTest, ProgressRisesToTheTotal) {
    const cphr_secret secret = passphraseSecret(PASSPHRASE);
    writeFile(name("a"), patternBytes(8 * 1024 * 1024, 11));
    for (int decrypt = 0; decrypt < 2; ++decrypt) {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        Told told;
        const cphr_callbacks callbacks = callbacksOf(&told);
        cphr_error error;
        // The decrypt pass opens a.cphr, which the encrypt pass made under its default name, so
        // the order of the two passes matters.
        const int code = decrypt ? cphr_decrypt_file_ex(name("a.cphr").c_str(), name("b").c_str(), &secret, 0,
                                                        &callbacks, &error)
                                 : cphr_encrypt_file_ex(name("a").c_str(), nullptr, &secret, 0, &callbacks, &error);
        expectSuccess(code, error);
        ASSERT_GE(told.progress.size(), 4u);
        const long long total = told.progress.front().second;
        EXPECT_GE(total, 8 * 1024 * 1024);
        long long done = 0;
        for (const auto& step : told.progress) {
            EXPECT_EQ(step.second, total);
            EXPECT_GE(step.first, done);
            EXPECT_LE(step.first, total);
            done = step.first;
        }
        EXPECT_EQ(done, total);
    }
}

}  // namespace
