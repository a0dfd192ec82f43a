// "-" as the input or the output, end to end through the real binary: the
// containers a stream gives, held byte for byte against OpenSSL's reference
// built from the run's own random bytes (the fault library gives the binary
// a fixed random stream), and decrypted by a run on files and back; refused
// and damaged containers through a pipe, which must write nothing at all to
// standard output; the spool, which no name may ever lead to and which
// nothing of may outlive the process; and what "-" refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run.h"

namespace {

// The fault library (the fixed random stream, a missing O_TMPFILE) cannot be
// preloaded before a sanitizer's runtime: the sanitized build runs the rest.
#ifdef CIPHER_SANITIZED
const bool PRELOAD = false;
#else
const bool PRELOAD = true;
#endif

// Crosses several chunks of the passes and of the reads of standard input.
const size_t LARGE = 3 * 1048576 + 5;

std::string rawKey() { return patternBytes(64, 0x5EED); }
std::string rawKeyHex() { return hexOf(rawKey()); }

std::vector<std::string> faultLibrary(std::vector<std::string> settings) {
#ifndef CIPHER_SANITIZED
    settings.insert(settings.begin(), std::string("LD_PRELOAD=") + FAULTINJECT_LIB);
#endif
    return settings;
}

std::vector<std::string> fixedRandom() {
    if (!PRELOAD) return {};
    return faultLibrary({"FAULT_RANDOM_STREAM=1"});
}

// The random pool of a run under fixedRandom: it is filled once, with the
// stream's first bytes.
std::string fixedPool() {
    std::string pool(65536, '\0');
    for (size_t k = 0; k < pool.size(); ++k) pool[k] = static_cast<char>(streamByte(k));
    return pool;
}

// The container of plain under the raw key, its random bytes taken from the
// pool in the order a run draws them. A run on files draws them in the order
// the layers write them (pad size, padding, first random part, last random
// part); a run on a stream draws the last random part first, since its inner
// pass chains to it from the first block on, before the input's length (and
// so the padding) is known.
struct Reference {
    std::string container;
    int padSize;
    std::string digest;
};
Reference referenceSeal(const std::string& plain, const std::string& pool, bool stream) {
    size_t at = 0;
    std::string last;
    if (stream) {
        last = pool.substr(0, 16);
        at = 16;
    }
    const int low = static_cast<int>((16 - plain.size() % 16) % 16);
    int pad;
    do {
        pad = (static_cast<uint8_t>(pool[at++]) & 0xF0) | low;
    } while (pad == 0 || plain.size() + static_cast<size_t>(pad) < 240);
    std::string x = plain + pool.substr(at, static_cast<size_t>(pad - 1)) + static_cast<char>(pad);
    at += static_cast<size_t>(pad - 1);
    x += pool.substr(at, 64);
    at += 64;
    const std::string digest = sha512(x);
    x += digest;
    if (!stream) last = pool.substr(at, 16);
    x += last;
    const std::string key = rawKey();
    return {referenceRCbc(key.substr(32), referenceRCbc(key.substr(0, 32), x)), pad, digest};
}

std::string referenceContainer(const std::string& plain, const std::string& pool, bool stream) {
    return referenceSeal(plain, pool, stream).container;
}

RunResult runFed(const std::vector<std::string>& args, const std::string& input,
                 std::vector<std::string> env = {}, const std::string& cwd = "") {
    RunOptions options;
    options.stdinText = input;
    options.env = env;
    options.cwd = cwd;
    return runCipher(args, options);
}

// ---- the containers ----

TEST(PipeTest, StreamsGiveTheReferenceContainerAndDecryptBothWays) {
    struct Size {
        const char* name;
        size_t length;
    };
    const Size sizes[] = {{"empty", 0}, {"one byte", 1}, {"one block", 16}, {"3 MiB", LARGE}};
    const std::string pool = fixedPool();
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        TempDir dir;
        const std::string plain = patternBytes(size.length, static_cast<uint32_t>(size.length) + 7);
        writeFile(dir.file("plain"), plain);

        // Encrypting: standard input to standard output, and to a file.
        const std::string fromStream = referenceContainer(plain, pool, true);
        RunResult piped = runFed({"/B", "/S", "/P", rawKeyHex(), "-", "-"}, plain, fixedRandom());
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        if (PRELOAD) {
            EXPECT_TRUE(piped.out == fromStream) << "the container on standard output is not the reference";
        }
        EXPECT_EQ(piped.err, "");
        RunResult toFile =
            runFed({"/B", "/S", "/E", "/P", rawKeyHex(), "-", dir.file("made.cphr")}, plain, fixedRandom());
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        EXPECT_EQ(toFile.out, "");
        if (PRELOAD) {
            EXPECT_TRUE(fileHolds(dir.file("made.cphr"), fromStream));
        }
        struct stat made;
        ASSERT_EQ(stat(dir.file("made.cphr").c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0600u) << "a file made from a stream is private";
        // A file to standard output draws as a stream does.
        RunResult fileToPipe = runCipher({"/B", "/S", "/P", rawKeyHex(), dir.file("plain"), "-"},
                                         RunOptions{"", "", fixedRandom()});
        ASSERT_EQ(fileToPipe.exitCode, 0) << fileToPipe.err;
        if (PRELOAD) {
            EXPECT_TRUE(fileToPipe.out == fromStream);
        }

        // A run on files: the same layers, its own draw order.
        RunResult onFiles = runCipher({"/B", "/S", "/P", rawKeyHex(), dir.file("plain"), dir.file("file.cphr")},
                                      RunOptions{"", "", fixedRandom()});
        ASSERT_EQ(onFiles.exitCode, 0) << onFiles.err;
        const std::string fileContainer = readFile(dir.file("file.cphr"));
        if (PRELOAD) {
            EXPECT_TRUE(fileContainer == referenceContainer(plain, pool, false));
        }

        // Decrypting: each container through a pipe, and the stream's by a run on files.
        const std::string streamContainer = piped.out;
        for (const std::string* container : {&streamContainer, &fileContainer}) {
            RunResult opened = runFed({"/B", "/S", "/D", "/P", rawKeyHex(), "-", "-"}, *container);
            ASSERT_EQ(opened.exitCode, 0) << opened.err;
            EXPECT_TRUE(opened.out == plain);
            EXPECT_EQ(opened.err, "");
        }
        writeFile(dir.file("stream.cphr"), piped.out);
        RunResult fileRun = runCipher({"/B", "/S", "/P", rawKeyHex(), dir.file("stream.cphr"), dir.file("back")});
        ASSERT_EQ(fileRun.exitCode, 0) << fileRun.err;
        EXPECT_TRUE(fileHolds(dir.file("back"), plain));
        RunResult pipeToFile =
            runFed({"/B", "/S", "/D", "/P", rawKeyHex(), "-", dir.file("opened")}, piped.out);
        ASSERT_EQ(pipeToFile.exitCode, 0) << pipeToFile.err;
        EXPECT_TRUE(fileHolds(dir.file("opened"), plain));
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"back", "file.cphr", "made.cphr", "opened", "plain",
                                                               "stream.cphr"}));
    }
}

// A passphrase with /PE: the trailer follows the container on standard output,
// and a decryption reads it back from the spooled container's end.
TEST(PipeTest, StretchedPassphraseTrailerGoesThroughThePipe) {
    TempDir dir;
    const std::string plain = patternBytes(100000, 3);
    const std::vector<std::string> key = {"/B", "/S", "/P", "pipe passphrase", "/PE", "41", "10"};
    std::vector<std::string> encrypt = key;
    encrypt.insert(encrypt.end(), {"-", "-"});
    RunResult sealed = runFed(encrypt, plain);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    // The container, then its 64-byte trailer.
    EXPECT_EQ(sealed.out.size() % 16, 0u);
    EXPECT_GE(sealed.out.size(), plain.size() + 144 + 64);
    writeFile(dir.file("s.cphr"), sealed.out);
    std::vector<std::string> onFile = key;
    onFile.insert(onFile.end(), {dir.file("s.cphr"), dir.file("s.out")});
    RunResult fileRun = runCipher(onFile);
    ASSERT_EQ(fileRun.exitCode, 0) << fileRun.err;
    EXPECT_TRUE(fileHolds(dir.file("s.out"), plain));
    std::vector<std::string> decrypt = key;
    decrypt.insert(decrypt.end(), {"/D", "-"});
    RunResult opened = runFed(decrypt, sealed.out);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(opened.out == plain);
}

// A file written from standard input appears whole or not at all, as a run
// on files makes it: under a hidden name (a stale one from a killed run is
// replaced) renamed at the end; a refused decryption leaves an older file
// as it was; /N never overwrites.
TEST(PipeTest, FileFromStandardInputAppearsWholeOrNotAtAll) {
    TempDir dir;
    const std::string plain = patternBytes(500000, 4);
    writeFile(dir.file(".cipher-part.out.cphr"), "left by a killed run");
    RunResult sealed = runFed({"/B", "/S", "/P", rawKeyHex(), "-", dir.file("out.cphr")}, plain);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"out.cphr"});
    const std::string container = readFile(dir.file("out.cphr"));
    std::string damaged = container;
    damaged[container.size() / 2] ^= 4;
    writeFile(dir.file("old"), "older file");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
    } cases[] = {
        {"damaged", {"/B", "/S", "/D", "/P", rawKeyHex(), "-", dir.file("old")}, damaged, 3},
        {"/N", {"/B", "/S", "/N", "/D", "/P", rawKeyHex(), "-", dir.file("old")}, container, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run = runFed(c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(dir.file("old")), "older file");
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"old", "out.cphr"}));
    }
    RunResult opened = runFed({"/B", "/S", "/D", "/P", rawKeyHex(), "-", dir.file("old")}, container);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(fileHolds(dir.file("old"), plain));
}

// ---- refusals: nothing on standard output ----

TEST(PipeTest, RefusedOrDamagedContainerWritesNothingToStandardOutput) {
    const std::string plain = patternBytes(LARGE, 11);
    RunResult sealed = runFed({"/B", "/S", "/P", rawKeyHex(), "-"}, plain);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    const std::string container = sealed.out;
    std::string early = container;
    early[1000] ^= 1;
    std::string late = container;
    late[late.size() - 100] ^= 0x80;
    struct Case {
        const char* name;
        std::string key;
        std::string input;
        const char* line;  // the refusing line of the trace
    } cases[] = {
        {"wrong key", hexOf(patternBytes(64, 99)), container, "_Cipher (313) Cipher"},
        {"damaged in the first chunk", rawKeyHex(), early, "_Cipher (313) Cipher"},
        {"damaged in the digest", rawKeyHex(), late, "_Cipher (313) Cipher"},
        {"cut by a block", rawKeyHex(), container.substr(0, container.size() - 16), "_Cipher (313) Cipher"},
        {"cut by a byte", rawKeyHex(), container.substr(0, container.size() - 1), "_Cipher (298) Cipher"},
        {"empty", rawKeyHex(), "", "_Cipher (298) Cipher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run = runFed({"/B", "/P", c.key, "/D", "-", "-"}, c.input);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, "") << "unverified plain text reached standard output";
        // The trace goes to standard error when standard output carries data.
        EXPECT_NE(run.err.find(std::string(c.line) + "\n_Main (139) main\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("cipher: cannot decrypt standard input:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("exitcode: 3\n"), std::string::npos);
    }
}

TEST(PipeTest, WhatAStreamCannotDoIsRefusedBeforeAnythingIsRead) {
    TempDir dir;
    writeFile(dir.file("pw"), "pass\n");
    writeFile(dir.file("a"), "abc");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* report;
        const char* reason;
        bool dataOut;  // standard output would carry data: the trace is on standard error
    } cases[] = {
        {"/PF - with - as input", {"/B", "/PF", "-", "-", "-"}, "ERROR _Main 151 main\n",
         "cipher: /PF - and '-' as the input would both read standard input", true},
        {"/PF - with - as input and a file out", {"/B", "/PF", "-", "-", dir.file("out")}, "ERROR _Main 151 main\n",
         "cipher: /PF - and '-' as the input would both read standard input", false},
        {"/R with - as input", {"/B", "/R", "/P", "k", "-", dir.file("out")}, "ERROR _Main 150 main\n",
         "cipher: /R works on a file in place and cannot be used with '-'", false},
        {"/R with - as output", {"/B", "/R", "/P", "k", dir.file("a"), "-"}, "ERROR _Main 150 main\n",
         "cipher: /R works on a file in place and cannot be used with '-'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run = runFed(c.args, "pass\nsome data");
        EXPECT_EQ(run.exitCode, 1);
        const std::string& trace = c.dataOut ? run.err : run.out;
        EXPECT_NE(trace.find(c.report), std::string::npos) << trace;
        EXPECT_NE(trace.find("exitcode: 1\n"), std::string::npos) << trace;
        if (c.dataOut) {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"a", "pw"}));
    }
    // /PF - still gives the passphrase when the data comes from a file.
    RunResult fromFile = runFed({"/B", "/S", "/PF", "-", dir.file("a"), "-"}, "pass\n");
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    writeFile(dir.file("c.cphr"), fromFile.out);
    RunResult back = runFed({"/B", "/S", "/PF", "-", dir.file("c.cphr"), "-"}, "pass\n");
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, "abc");
    // A file named "-" is "./-".
    writeFile(dir.file("-"), "dash");
    RunResult dash = runCipher({"/B", "/S", "/P", "k", "./-"}, RunOptions{dir.path, "", {}});
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_TRUE(pathExists(dir.file("-.cphr")));
}

// ---- the spool and the standard streams as the system sees them ----

// A run fed by the test through a pipe, its standard output and error going
// to files in logs; killed if still running when it goes away.
struct FedRun {
    pid_t pid = -1;
    int feed = -1;
    TempDir logs;
    FedRun(const std::vector<std::string>& args, const std::vector<std::string>& env, bool closedOutput = false) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) abort();
        pid = fork();
        if (pid == 0) {
            setsid();
            dup2(in[0], 0);
            int outFd = closedOutput ? out[1] : open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int errFd = open(logs.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(outFd, 1);
            dup2(errFd, 2);
            for (int fd : {in[0], in[1], out[0], out[1], outFd, errFd}) {
                if (fd > 2) close(fd);
            }
            for (const std::string& entry : env) putenv(strdup(entry.c_str()));
            std::vector<char*> argv = {strdup(CIPHER_BIN)};
            for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
            argv.push_back(nullptr);
            execv(CIPHER_BIN, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        // A reader that has gone before the first byte: writes to it fail.
        close(out[0]);
        feed = in[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~FedRun() {
        if (feed >= 0) close(feed);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(feed, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
    }
    // Ends the input; gives the exit code (128 + signal when killed).
    int finish() {
        close(feed);
        feed = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill9() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// The descriptor of the process that leads into folder, waited for (the run
// opens it once the key is derived): the link's text, or "" when none came.
std::string descriptorInto(pid_t pid, const std::string& folder, std::string* fdPath) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // A guard against a hang, not a measure of speed.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        for (const std::string& fd : listDir(fds)) {
            char target[4096];
            ssize_t length = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            target[length] = '\0';
            if (std::string(target).compare(0, folder.size() + 1, folder + "/") == 0) {
                *fdPath = fds + "/" + fd;
                return target;
            }
        }
        usleep(10000);
    }
    return "";
}

TEST(PipeTest, SpoolHasNoNameWhileUsedAndNothingOutlivesAKill) {
    struct Case {
        const char* name;
        bool decrypt;
        bool noTmpfile;  // the file system has no O_TMPFILE: a named file unlinked at once
    } cases[] = {
        {"encrypting", false, false},
        {"decrypting", true, false},
        {"encrypting without O_TMPFILE", false, true},
        {"decrypting without O_TMPFILE", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir spoolDir;
        const std::string folder = spoolDir.realPath();
        std::vector<std::string> env = {"TMPDIR=" + folder};
        if (c.noTmpfile) {
            if (!PRELOAD) continue;
            // EOPNOTSUPP
            const std::vector<std::string> fault = faultLibrary({"FAULT_OP=tmpfile", "FAULT_NTH=0", "FAULT_ERRNO=95"});
            env.insert(env.end(), fault.begin(), fault.end());
        }
        std::vector<std::string> args = {"/B", "/S", "/P", rawKeyHex(), c.decrypt ? "/D" : "/E", "-", "-"};
        {
            FedRun run(args, env);
            run.write(patternBytes(1048576, 5));
            std::string fdPath;
            const std::string target = descriptorInto(run.pid, folder, &fdPath);
            ASSERT_NE(target, "") << "no spool in $TMPDIR";
            EXPECT_NE(target.find(" (deleted)"), std::string::npos) << target;
            EXPECT_EQ(target.find(".cipher-spool.") != std::string::npos, c.noTmpfile) << target;
            struct stat spool;
            ASSERT_EQ(stat(fdPath.c_str(), &spool), 0);
            EXPECT_EQ(spool.st_mode & 07777, 0600u);
            EXPECT_EQ(spool.st_nlink, 0u);
            EXPECT_EQ(listDir(folder), std::vector<std::string>{}) << "the spool is visible";
            run.kill9();
        }
        EXPECT_EQ(listDir(folder), std::vector<std::string>{}) << "something outlived the kill";
    }
}

TEST(PipeTest, ClosedStandardOutputIsAFailureNeverSuccess) {
    for (const char* mode : {"/E", "/D"}) {
        SCOPED_TRACE(mode);
        std::string input = patternBytes(2000000, 8);
        if (std::string(mode) == "/D") {
            RunResult sealed = runFed({"/B", "/S", "/P", rawKeyHex(), "-"}, input);
            ASSERT_EQ(sealed.exitCode, 0);
            input = sealed.out;
        }
        FedRun run({"/B", "/P", rawKeyHex(), mode, "-", "-"}, {}, true);
        run.write(input);
        EXPECT_EQ(run.finish(), 1);
        const std::string err = readFile(run.logs.file("err"));
        EXPECT_NE(err.find("cipher: cannot write 'standard output': the program reading it closed it (a closed "
                           "pipe); the output is incomplete"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("exitcode: 0"), std::string::npos);
    }
}

// A container is not written to a terminal: refused before anything is read,
// with nothing on the screen. Decrypted text may go there.
TEST(PipeTest, ContainerIsNotWrittenToATerminal) {
    TempDir dir;
    writeFile(dir.file("plain"), "to the screen");
    RunResult sealed = runCipher({"/B", "/S", "/P", rawKeyHex(), dir.file("plain"), dir.file("c.cphr")});
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    struct Case {
        const char* mode;
        int exitCode;
        const char* screen;
    } cases[] = {{"/E", 1, ""}, {"/D", 0, "to the screen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        const std::string input = dir.file(std::string(c.mode) == "/E" ? "plain" : "c.cphr");
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int in = open(input.c_str(), O_RDONLY);
            int out = open(slave.c_str(), O_WRONLY | O_NOCTTY);
            int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            close(master);
            std::string key = rawKeyHex();
            execl(CIPHER_BIN, CIPHER_BIN, "/B", "/P", key.c_str(), c.mode, "-", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        // What reached the terminal (all of it is buffered there by now).
        fcntl(master, F_SETFL, O_NONBLOCK);
        std::string screen;
        char buffer[4096];
        for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, static_cast<size_t>(got));
        close(master);
        EXPECT_EQ(screen, c.screen);
        const std::string err = readFile(dir.file("err"));
        if (c.exitCode == 1) {
            EXPECT_NE(err.find("ERROR _Main 152 main\n"), std::string::npos) << err;
            EXPECT_NE(err.find("cipher: standard output is a terminal"), std::string::npos) << err;
        }
    }
}

// The trace of a run whose data goes to standard output, line for line on
// standard error; a run that writes a file keeps it on standard output.
TEST(PipeTest, TraceGoesToStandardErrorWhenStandardOutputCarriesData) {
    TempDir dir;
    RunResult toFile = runFed({"/B", "/P", rawKeyHex(), "-", dir.file("x.cphr")}, "x");
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_NE(toFile.out.find("< -\n> " + dir.file("x.cphr") + "\n"), std::string::npos) << toFile.out;
    EXPECT_NE(toFile.out.find("exitcode: 0\n"), std::string::npos) << toFile.out;
    EXPECT_EQ(toFile.err, "");
    if (!PRELOAD) GTEST_SKIP() << "the trace's values come from the fixed random stream";
    const Reference reference = referenceSeal("x", fixedPool(), true);
    RunResult piped = runFed({"/B", "/P", rawKeyHex(), "-"}, "x", fixedRandom());
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == reference.container);
    const std::string key = rawKeyHex();
    EXPECT_EQ(splitLines(piped.err),
              (std::vector<std::string>{"removeRFileFlag: 0", "cphrMode: 1", "< -", "> -", "pwd: " + key,
                                        "CIPHER-KEY: " + key, "_Cipher (261) Cipher", "_Cipher (271) Cipher",
                                        "padSize: " + std::to_string(reference.padSize),
                                        "hash: " + hexOf(reference.digest), "rawKey: " + key.substr(0, 64),
                                        "rawKey: " + key.substr(64), "_Cipher (327) Cipher", "exitcode: 0"}));
}

}  // namespace
