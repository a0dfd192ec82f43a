// Where the key and the passphrase are left: nowhere in the process's
// writable memory once library calls have returned (whether they succeeded
// or failed), and not on the command line that other processes read while a
// /P run works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cphr.h"
#include "support/run.h"

namespace {

// ---- the memory scan ----

// The test's key, never whole in memory: kept as key xor mask, unmasked only
// into the block handed to a call and wiped right after. The scan compares
// byte by byte through the mask, so it never builds what it looks for.
struct MaskedKey {
    uint8_t masked[64];
    uint8_t mask[64];
    uint8_t at(int i) const { return static_cast<uint8_t>(masked[i] ^ mask[i]); }
};

MaskedKey makeKey(uint32_t seed) {
    MaskedKey key;
    const std::string mask = patternBytes(64, 0x5EC2E7);
    for (int i = 0; i < 64; ++i) {
        key.mask[i] = static_cast<uint8_t>(mask[i]);
        // Each key byte made and masked at once, never stored as it is.
        const uint32_t mixed = (static_cast<uint32_t>(i) + seed) * 0x9E3779B1u;
        key.masked[i] = static_cast<uint8_t>((mixed >> 13) ^ key.mask[i]);
    }
    return key;
}

const char HEX[] = "0123456789abcdef";

// Whether the bytes at p are half (0 or 1) of the key, as bytes or as
// lowercase hexadecimal digits (the form the trace and a raw key's text take).
bool holdsHalf(const uint8_t* p, const uint8_t* end, const MaskedKey& key, int half, bool hex) {
    const int length = hex ? 64 : 32;
    if (end - p < length) return false;
    for (int i = 0; i < length; ++i) {
        uint8_t want;
        if (hex) {
            uint8_t byte = key.at(32 * half + i / 2);
            want = static_cast<uint8_t>(HEX[i % 2 == 0 ? byte >> 4 : byte & 15]);
        } else {
            want = key.at(32 * half + i);
        }
        if (p[i] != want) return false;
    }
    return true;
}

// Every readable, writable mapping of the process (heap, stacks, data and
// bss, anonymous maps) searched for either half of the key; the places found,
// as text.
std::vector<std::string> scanForKey(const MaskedKey& key) {
    std::vector<std::string> found;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) return {"cannot read /proc/self/maps"};
    char line[4096];
    while (fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int name = 0;
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &name) < 3) continue;
        std::string what = line + name;
        while (!what.empty() && what.back() == '\n') what.pop_back();
        // Readable and writable only; the kernel's own pages are not ours.
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (what == "[vvar]" || what == "[vsyscall]" || what == "[vvar_vclock]") continue;
        const uint8_t* first = reinterpret_cast<const uint8_t*>(start);
        const uint8_t* last = reinterpret_cast<const uint8_t*>(end);
        for (const uint8_t* p = first; p < last; ++p) {
            for (int half = 0; half < 2; ++half) {
                for (bool hex : {false, true}) {
                    if (holdsHalf(p, last, key, half, hex)) {
                        char place[256];
                        snprintf(place, sizeof place, "half %d as %s at +0x%lx in %lx-%lx %s", half,
                                 hex ? "hex" : "bytes", static_cast<unsigned long>(p - first), start, end,
                                 what.c_str());
                        found.push_back(place);
                    }
                }
            }
        }
    }
    fclose(maps);
    return found;
}

void ignoreLine(void*, const char*) {}

// One library call given the key: unmasked into raw for the call only.
int withKey(const MaskedKey& key, int (*call)(const cphr_secret*, void*), void* context) {
    volatile uint8_t raw[64];
    for (int i = 0; i < 64; ++i) raw[i] = key.at(i);
    cphr_secret secret = {};
    secret.raw_key = const_cast<const uint8_t*>(raw);
    int result = call(&secret, context);
    for (int i = 0; i < 64; ++i) raw[i] = 0;
    return result;
}

struct Files {
    std::string plain, container, back;
};

// A caller that wants the trace: lines go to its callback, which keeps none.
const cphr_callbacks* tracing() {
    static cphr_callbacks callbacks = {};
    callbacks.trace = ignoreLine;
    return &callbacks;
}

int encryptFile(const cphr_secret* secret, void* context) {
    const Files* files = static_cast<const Files*>(context);
    cphr_error error;
    return cphr_encrypt_file_ex(files->plain.c_str(), files->container.c_str(), secret, CPHR_REPLACE, tracing(),
                                &error);
}

int decryptFile(const cphr_secret* secret, void* context) {
    const Files* files = static_cast<const Files*>(context);
    cphr_error error;
    return cphr_decrypt_file_ex(files->container.c_str(), files->back.c_str(), secret, CPHR_REPLACE, tracing(),
                                &error);
}

int decryptMissing(const cphr_secret* secret, void* context) {
    const Files* files = static_cast<const Files*>(context);
    cphr_error error;
    const std::string missing = files->container + ".missing";
    return cphr_decrypt_file_ex(missing.c_str(), files->back.c_str(), secret, CPHR_REPLACE, tracing(), &error);
}

int roundTripBuffer(const cphr_secret* secret, void*) {
    const std::string plain = patternBytes(100000, 7);
    void* container = nullptr;
    size_t length = 0;
    cphr_error error;
    int result = cphr_encrypt_buffer(plain.data(), plain.size(), secret, &container, &length, &error);
    if (result != 0) return 100 + result;
    void* back = nullptr;
    size_t backLength = 0;
    result = cphr_decrypt_buffer(container, length, secret, &back, &backLength, &error);
    cphr_free(container);
    cphr_free(back);
    return result;
}

TEST(SecretsInMemory, NoHalfOfTheKeyIsLeftAfterCallsReturn) {
#ifdef CIPHER_SANITIZED
    // The sanitizer keeps freed blocks in quarantine and reserves terabytes
    // of shadow that a scan would have to touch; the plain build scans.
    GTEST_SKIP() << "the memory scan runs in the plain build";
#endif
    TempDir dir;
    Files files = {dir.file("plain.txt"), dir.file("plain.txt.cphr"), dir.file("back.txt")};
    writeFile(files.plain, patternBytes(300000, 11));
    const MaskedKey key = makeKey(0xA11CE);
    const MaskedKey wrong = makeKey(0xB0B);

    // Calls that succeed, then calls that fail: a wrong key, a missing input.
    EXPECT_EQ(withKey(key, encryptFile, &files), 0);
    EXPECT_EQ(withKey(key, decryptFile, &files), 0);
    EXPECT_EQ(withKey(key, roundTripBuffer, nullptr), 0);
    EXPECT_EQ(withKey(wrong, decryptFile, &files), 3);
    EXPECT_EQ(withKey(key, decryptMissing, &files), 1);
    EXPECT_TRUE(fileHolds(files.back, readFile(files.plain)));

    // The wrong key is a key too: nothing of it either.
    for (const MaskedKey* scanned : {&key, &wrong}) {
        const std::vector<std::string> found = scanForKey(*scanned);
        std::string places;
        for (const std::string& place : found) places += place + "\n";
        EXPECT_TRUE(found.empty()) << (scanned == &key ? "the key" : "the wrong key") << "\n" << places;
    }
}

// ---- the command line ----

// /proc/<pid>/cmdline while a /P run of the binary waits for its input (a
// FIFO that the test holds open): the passphrase is not there.
TEST(SecretsOnTheCommandLine, PassphraseIsGoneFromTheArgumentsDuringTheRun) {
    TempDir dir;
    const std::string fifo = dir.file("input");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string passphrase = "a passphrase seen by no one 4711";
    const std::string output = dir.file("out.cphr");
    int traceOut[2];
    ASSERT_EQ(pipe(traceOut), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No controlling terminal; the FIFO as standard input, the trace to
        // the test.
        setsid();
        int in = open(fifo.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(traceOut[1], 1);
        dup2(traceOut[1], 2);
        close(traceOut[0]);
        execl(CIPHER_BIN, CIPHER_BIN, "/B", "/P", passphrase.c_str(), "-", output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(traceOut[1]);
    // The writer's end: the run waits on its input until it closes.
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The switches are read once the trace names the output.
    std::string trace;
    const std::string named = "> " + output + "\n";
    char chunk[512];
    while (trace.find(named) == std::string::npos) {
        ssize_t got = read(traceOut[0], chunk, sizeof chunk);
        if (got <= 0) break;
        trace.append(chunk, static_cast<size_t>(got));
    }
    const std::string arguments = readFile("/proc/" + std::to_string(child) + "/cmdline");
    ASSERT_EQ(write(writer, "plain", 5), 5);
    close(writer);
    while (read(traceOut[0], chunk, sizeof chunk) > 0) {
    }
    close(traceOut[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_NE(trace.find(named), std::string::npos) << trace;
    EXPECT_EQ(arguments.find(passphrase), std::string::npos);
    // The switches themselves are still there for ps to show.
    EXPECT_NE(arguments.find(std::string("/P") + '\0'), std::string::npos);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- a lock refused ----

#ifndef CIPHER_SANITIZED
// Where the limit on locked memory refuses every lock (mlock fails in the
// preloaded library), the run goes on and says so once on standard error,
// however many runs meet the limit (/M); /S keeps it quiet. The trace is the
// one the same run gives with its memory locked.
TEST(SecretsUnlocked, WarnedOnceOnStandardErrorAndTheTraceUnchanged) {
    const std::string warning =
        "cipher: warning: could not lock memory for secrets (Cannot allocate memory): the key and passphrase "
        "may reach swap\n";
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        bool warned;
    };
    const Case cases[] = {
        {"one file", {"/B"}, true},
        {"many files at once", {"/B", "/M"}, true},
        {"quiet", {"/B", "/S"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What each run wrote, its folder's name taken out: locked, refused.
        std::string outs[2], errs[2];
        for (bool refused : {false, true}) {
            TempDir dir;
            writeFile(dir.file("a.txt"), patternBytes(5000, 1));
            writeFile(dir.file("b.txt"), patternBytes(7000, 2));
            std::vector<std::string> args = c.switches;
            args.insert(args.end(), {"/P", "pw", dir.file("a.txt")});
            if (c.switches.size() > 1 && c.switches[1] == "/M") args.push_back(dir.file("b.txt"));
            RunOptions options;
            options.env = {std::string("LD_PRELOAD=") + FAULTINJECT_LIB, "FAULT_RANDOM_STREAM=1"};
            if (refused) options.env.insert(options.env.end(), {"FAULT_OP=mlock", "FAULT_NTH=0", "FAULT_ERRNO=12"});
            RunResult run = runCipher(args, options);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(pathExists(dir.file("a.txt.cphr")));
            for (std::string* text : {&run.out, &run.err}) {
                for (size_t at; (at = text->find(dir.path)) != std::string::npos;) {
                    text->replace(at, dir.path.size(), "<dir>");
                }
            }
            outs[refused ? 1 : 0] = run.out;
            errs[refused ? 1 : 0] = run.err;
        }
        // The warning comes first, before any line of a file's.
        const std::string said = c.warned ? warning : "";
        EXPECT_EQ(errs[1], said + errs[0]);
        EXPECT_EQ(outs[1], outs[0]);
    }
}
#endif

}  // namespace
