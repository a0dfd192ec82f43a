// Secrets off the command line, through the binary: /PF from a file or
// standard input and /PT on a pseudo-terminal give exactly the key of /P for
// the same text (a container made one way opens the other way), the secret
// never shows in the trace or the process's command line, and /H hides the
// secret lines of /P.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

using Args = std::vector<std::string>;

const std::string kPassphrase = "tr0ub4dor & 3";
const std::string kRawKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
    "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
// The trace lines of the secret when it is hidden.
const std::string kHiddenLines[] = {"pwd: (hidden)", "CIPHER-KEY: (hidden)", "rawKey: (hidden)"};

// How many lines of the trace begin with the text.
size_t countLines(const std::string& trace, const std::string& start) {
    size_t count = 0;
    for (const std::string& line : splitLines(trace)) count += line.compare(0, start.size(), start) == 0;
    return count;
}

// The trace after the line of the digest's refusal (the whole trace when
// there is none).
std::string traceAfterRefusal(const std::string& trace) {
    const std::string refused = "_Cipher (313) Cipher\n";
    const size_t at = trace.find(refused);
    return at == std::string::npos ? trace : trace.substr(at + refused.size());
}

class SecretTest : public testing::Test {
protected:
    SecretTest() {
        home = dir.realPath();
        plain = patternBytes(5000, 12);
        writeFile(path("a.txt"), plain);
    }
    std::string path(const std::string& name) const { return home + "/" + name; }
    RunResult run(const Args& args, const std::string& stdinText = "") const {
        RunOptions options;
        options.cwd = home;
        options.stdinText = stdinText;
        return runCipher(args, options);
    }
    // The container opens with /P and the text, into the original bytes.
    void expectOpensWithP(const std::string& container, const std::string& text) const {
        unlink(path("back").c_str());
        RunResult opened = run({"/B", "/S", "/P", text, container, "back"});
        EXPECT_EQ(opened.exitCode, 0);
        EXPECT_TRUE(readFile(path("back")) == plain);
    }
    static void expectHidden(const std::string& trace, const std::string& secret) {
        for (const std::string& line : kHiddenLines) EXPECT_NE(trace.find(line + "\n"), std::string::npos) << trace;
        EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    }

    TempDir dir;
    std::string home;
    std::string plain;
};

TEST_F(SecretTest, PassphraseFileGivesTheKeyOfP) {
    const struct {
        const char* name;
        std::string fileContent;  // null-like empty name: read from standard input
        bool fromStdin;
        std::string text;  // what /P must be given for the same key
    } cases[] = {
        {"line end", kPassphrase + "\n", false, kPassphrase},
        {"CRLF line end", kPassphrase + "\r\n", false, kPassphrase},
        {"no line end", kPassphrase, false, kPassphrase},
        {"only the first line", kPassphrase + "\nsecond line\n", false, kPassphrase},
        {"blanks kept", "  " + kPassphrase + " \n", false, "  " + kPassphrase + " "},
        {"raw key", kRawKey + "\n", false, kRawKey},
        {"standard input", kPassphrase + "\nrest\n", true, kPassphrase},
        {"raw key from standard input", kRawKey, true, kRawKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path("a.txt.cphr").c_str());
        RunResult made;
        if (c.fromStdin) {
            made = run({"/PF", "-", "a.txt"}, c.fileContent);
        } else {
            writeFile(path("pw.txt"), c.fileContent);
            made = run({"/PF", "pw.txt", "a.txt"});
        }
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        EXPECT_EQ(made.err, "");
        expectHidden(made.out, c.text);
        expectOpensWithP("a.txt.cphr", c.text);
    }
    // And the other way: a container of /P opens with /PF.
    unlink(path("a.txt.cphr").c_str());
    ASSERT_EQ(run({"/S", "/P", kPassphrase, "a.txt"}).exitCode, 0);
    writeFile(path("pw.txt"), kPassphrase + "\n");
    RunResult opened = run({"/PF", "pw.txt", "a.txt.cphr", "back2"});
    EXPECT_EQ(opened.exitCode, 0);
    EXPECT_TRUE(readFile(path("back2")) == plain);
}

// One passphrase, one key on both builds: the Windows build hashes a
// Japanese passphrase as its code page 932 bytes on a Japanese system, an
// accented one as its code page 1252 bytes on a Western one, and this build
// as UTF-8. A container that the first key does not open is tried with each
// other form that differs: each try is one line of the trace (no second key
// block, none of the other form's bytes), and the one that opens it is said
// on standard error with the name as given; a /PF file's UTF-8 byte-order
// mark is no part of the passphrase. Encryption always uses the bytes given.
// (A file without a mark stands for the Windows build's bytes.)
TEST_F(SecretTest, OtherBuildsBytesOpenAfterARefusal) {
    const std::string utf8 = "パスワード";
    const std::string cp932 = "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68";
    writeFile(path("cp932.txt"), cp932 + "\r\n");
    writeFile(path("bom.txt"), "\xEF\xBB\xBF" + utf8 + "\n");
    struct Case {
        Args seal, open;
        const char* said;  // on standard error, or null for the first key
        const char* tried;  // the trace after the first key's refusal
    };
    const Case cases[] = {
        {{"/P", utf8}, {"/PF", "cp932.txt"}, "as its UTF-8 bytes, as the Linux build takes it",
         "retry: passphrase as UTF-8 bytes\n"},
        {{"/PF", "cp932.txt"}, {"/P", utf8}, "as its code page 932 bytes, as the Windows build takes it",
         "retry: passphrase as code page 932 bytes\n"},
        {{"/PF", "cp932.txt"}, {"/PF", "bom.txt"}, "as its code page 932 bytes, as the Windows build takes it",
         "retry: passphrase as code page 932 bytes\n"},
        {{"/P", utf8}, {"/PF", "bom.txt"}, nullptr, nullptr},
        {{"/P", "pw"}, {"/PF", "ascii-bom.txt"}, nullptr, nullptr},
        {{"/PF", "cafe1252.txt"}, {"/P", "café"}, "as its code page 1252 bytes, as the Windows build takes it",
         "retry: passphrase as code page 1252 bytes\n"},
        // Three forms: UTF-8, then code page 932, then code page 1252.
        {{"/PF", "signs932.txt"}, {"/P", "±×÷"}, "as its code page 932 bytes, as the Windows build takes it",
         "retry: passphrase as code page 932 bytes\n"},
        {{"/PF", "signs1252.txt"}, {"/P", "±×÷"}, "as its code page 1252 bytes, as the Windows build takes it",
         "retry: passphrase as code page 932 bytes\nretry: passphrase as code page 1252 bytes\n"},
    };
    writeFile(path("ascii-bom.txt"), "\xEF\xBB\xBFpw");
    writeFile(path("cafe1252.txt"), "caf\xE9\n");
    writeFile(path("signs932.txt"), "\x81\x7D\x81\x7E\x81\x80\n");
    writeFile(path("signs1252.txt"), "\xB1\xD7\xF7\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seal[1] + " then " + c.open[1]);
        Args seal = {"/B"};
        seal.insert(seal.end(), c.seal.begin(), c.seal.end());
        seal.insert(seal.end(), {"a.txt", "a.cphr"});
        ASSERT_EQ(run(seal).exitCode, 0);
        Args open = {"/B"};
        open.insert(open.end(), c.open.begin(), c.open.end());
        open.insert(open.end(), {"a.cphr", "a.out"});
        RunResult opened = run(open);
        ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
        EXPECT_EQ(readFile(path("a.out")), plain);
        // One key block: the first key's.
        EXPECT_EQ(countLines(opened.out, "pwd: "), 1u) << opened.out;
        EXPECT_EQ(countLines(opened.out, "CIPHER-KEY: "), 1u) << opened.out;
        if (c.said != nullptr) {
            EXPECT_EQ(opened.err, std::string("cipher: the passphrase opened 'a.cphr' ") + c.said + "\n");
            EXPECT_EQ(traceAfterRefusal(opened.out), std::string(c.tried) + "exitcode: 0\n") << opened.out;
        } else {
            EXPECT_EQ(opened.err.find("opened"), std::string::npos) << opened.err;
            EXPECT_EQ(opened.out.find("retry:"), std::string::npos) << opened.out;
        }
        unlink(path("a.cphr").c_str());
        unlink(path("a.out").c_str());
    }
    // A wrong passphrase is refused after its other tries, nothing left.
    ASSERT_EQ(run({"/B", "/P", utf8, "a.txt", "a.cphr"}).exitCode, 0);
    RunResult wrong = run({"/B", "/P", "違う", "a.cphr", "a.out"});
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_FALSE(pathExists(path("a.out")));
    EXPECT_EQ(wrong.err.find("opened"), std::string::npos);
    EXPECT_EQ(countLines(wrong.out, "pwd: "), 1u) << wrong.out;
    EXPECT_EQ(traceAfterRefusal(wrong.out).compare(0, 41, "retry: passphrase as code page 932 bytes\n"), 0)
        << wrong.out;
}

// In place and stretched, each try derives its key anew (the stretching
// again) and checks the container before anything moves: the third form
// opens it, and a passphrase none of whose forms opens it leaves the
// container as it was.
TEST_F(SecretTest, EveryFormIsTriedInPlaceAndStretched) {
    writeFile(path("signs1252.txt"), "\xB1\xD7\xF7\n");
    ASSERT_EQ(run({"/B", "/R", "/PF", "signs1252.txt", "/PE", "5a", "10", "a.txt"}).exitCode, 0);
    const std::string container = readFile(path("a.txt.cphr"));
    RunResult wrong = run({"/B", "/R", "/P", "±×ø", "/PE", "5a", "10", "a.txt.cphr"});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.out << wrong.err;
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt.cphr", "signs1252.txt"}));
    EXPECT_TRUE(readFile(path("a.txt.cphr")) == container);

    RunResult opened = run({"/B", "/R", "/P", "±×÷", "/PE", "5a", "10", "a.txt.cphr"});
    ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_TRUE(readFile(path("a.txt")) == plain);
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt", "signs1252.txt"}));
    EXPECT_NE(opened.err.find("as its code page 1252 bytes, as the Windows build takes it"), std::string::npos)
        << opened.err;
    // One key block, the first form's (UTF-8); then a line for each other
    // form tried: code page 932, code page 1252.
    EXPECT_EQ(countLines(opened.out, "CIPHER-KEY: "), 1u) << opened.out;
    EXPECT_EQ(traceAfterRefusal(opened.out),
              "retry: passphrase as code page 932 bytes\nretry: passphrase as code page 1252 bytes\nexitcode: 0\n")
        << opened.out;
}

TEST_F(SecretTest, LastSecretSwitchWinsAndHideMasksP) {
    writeFile(path("pw.txt"), "from the file\n");
    const struct {
        Args args;
        std::string key;   // the text the container opens with
        bool hidden;       // the trace hides the secret
    } cases[] = {
        {{"/PF", "pw.txt", "/P", "from the argument"}, "from the argument", false},
        {{"/P", "from the argument", "/PF", "pw.txt"}, "from the file", true},
        {{"/PT", "/PF", "pw.txt"}, "from the file", true},
        {{"/PF", "pw.txt", "/H", "/P", "from the argument"}, "from the argument", true},
        {{"/h", "/P", "from the argument"}, "from the argument", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + (c.hidden ? " hidden" : ""));
        unlink(path("a.txt.cphr").c_str());
        Args args = c.args;
        args.push_back("a.txt");
        RunResult made = run(args);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        if (c.hidden) {
            expectHidden(made.out, c.key);
        } else {
            EXPECT_NE(made.out.find("pwd: " + c.key + "\n"), std::string::npos) << made.out;
        }
        expectOpensWithP("a.txt.cphr", c.key);
    }
}

// Reads the running binary's command line at its first prompt.
void readCommandLine(int pid, void* context) {
    *static_cast<std::string*>(context) = readFile("/proc/" + std::to_string(pid) + "/cmdline");
}

TEST_F(SecretTest, TypedOnTheTerminal) {
    const struct {
        const char* name;
        Args args;
        std::vector<std::string> typed;
        int exitCode;
        int prompts;            // how often "Passphrase: " was shown
        const char* transcript;  // a text the terminal must show, or null
    } cases[] = {
        {"typed twice alike", {"/PT", "a.txt"}, {kPassphrase, kPassphrase}, 0, 1, "Repeat the passphrase: "},
        {"a mismatch, then alike", {"/PT", "a.txt"}, {kPassphrase, "other", kPassphrase, kPassphrase}, 0, 2,
         "The two entries differ; try again.\r\n"},
        // /B: no error box waits for Enter.
        {"three mismatches", {"/B", "/PT", "a.txt"}, {"a", "b", "a", "b", "a", "b"}, 1, 3,
         "cipher: /PT: the passphrase was not typed the same twice, three times; nothing was written"},
        {"end of input", {"/PT", "a.txt"}, {"\x04"}, 2, 1, nullptr},
        // No key at all, on a terminal: asked for as with /PT.
        {"no key given", {"a.txt"}, {kPassphrase, kPassphrase}, 0, 1, "Repeat the passphrase: "},
        // Enter alone is no passphrase; refused before it is asked again.
        {"Enter alone", {"/B", "/PT", "a.txt"}, {""}, 1, 1,
         "cipher: /PT: an empty passphrase is refused; nothing was written"},
        {"Ctrl-C", {"/PT", "a.txt"}, {kPassphrase, "\x03"}, 2, 1, "Repeat the passphrase: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path("a.txt.cphr").c_str());
        std::string commandLine;
        RunResult result = runCipherTyping(c.args, c.typed, home, readCommandLine, &commandLine);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        // The echo is off: nothing typed shows on the terminal.
        EXPECT_EQ(result.err.find(kPassphrase), std::string::npos) << result.err;
        size_t prompts = 0;
        for (size_t at = result.err.find("Passphrase: "); at != std::string::npos;
             at = result.err.find("Passphrase: ", at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << result.err;
        if (c.transcript != nullptr) {
            EXPECT_NE(result.err.find(c.transcript), std::string::npos) << result.err;
        }
        EXPECT_EQ(commandLine.find(kPassphrase), std::string::npos);
        if (c.args[0] != "a.txt") {
            EXPECT_NE(commandLine.find("/PT"), std::string::npos);
        }
        EXPECT_EQ(pathExists(path("a.txt.cphr")), c.exitCode == 0);
        if (c.exitCode == 0) {
            expectHidden(result.out, kPassphrase);
            expectOpensWithP("a.txt.cphr", kPassphrase);
        }
    }
    EXPECT_NE(runCipherTyping({"/B", "/PT", "a.txt"}, {"a", "b", "a", "b", "a", "b"}, home)
                  .out.find("ERROR Secret 66 readSecret\n"),
              std::string::npos);
    RunResult cancelled = runCipherTyping({"/PT", "a.txt"}, {"\x04"}, home);
    EXPECT_NE(cancelled.out.find("キャンセルしました。\nexitcode: 2\n"), std::string::npos) << cancelled.out;

    // Decrypting asks once.
    ASSERT_EQ(run({"/S", "/P", kPassphrase, "a.txt", "b.cphr"}).exitCode, 0);
    RunResult opened = runCipherTyping({"/PT", "b.cphr", "b"}, {kPassphrase}, home);
    EXPECT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_EQ(opened.err.find("Repeat"), std::string::npos);
    EXPECT_TRUE(readFile(path("b")) == plain);
}

// At the prompt the run holds the secret's buffers: it reads its own core
// limit (it must be 0) and is ended by SIGQUIT, whose default is a core dump.
struct CoreCheck {
    std::string limits;
};
void quitAtPrompt(int pid, void* context) {
    static_cast<CoreCheck*>(context)->limits = readFile("/proc/" + std::to_string(pid) + "/limits");
    kill(pid, SIGQUIT);
}

TEST_F(SecretTest, NoCoreDumpHoldsTheSecret) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0) GTEST_SKIP() << "the core limit cannot be raised here";
    CoreCheck check;
    RunResult result = runCipherTyping({"/PT", "a.txt"}, {"\x04"}, home, quitAtPrompt, &check);
    setrlimit(RLIMIT_CORE, &saved);
    EXPECT_EQ(result.exitCode, 128 + SIGQUIT) << result.out << result.err;
    EXPECT_NE(check.limits.find("Max core file size        0                    0"), std::string::npos) << check.limits;
    for (const std::string& name : listDir(home)) EXPECT_NE(name.rfind("core", 0), 0u) << name;
}

// A terminal that keeps echoing what is typed (the fault library keeps the
// echo on): nothing is asked, nothing read.
TEST_F(SecretTest, EchoThatStaysOnIsRefused) {
#ifdef CIPHER_SANITIZED
    GTEST_SKIP() << "the fault library cannot come before the sanitizer runtimes";
#endif
    setenv("LD_PRELOAD", FAULTINJECT_LIB, 1);
    setenv("FAULT_OP", "echo", 1);
    setenv("FAULT_NTH", "0", 1);
    RunResult result = runCipherTyping({"/B", "/PT", "a.txt"}, {kPassphrase, kPassphrase}, home);
    for (const char* name : {"LD_PRELOAD", "FAULT_OP", "FAULT_NTH"}) unsetenv(name);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("ERROR Secret 54 readSecret\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Passphrase: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cipher: /PT: the terminal's echo cannot be turned off, so the passphrase would "
                              "show; nothing was read (use /PF)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(listDir(home), std::vector<std::string>{"a.txt"});
}

TEST_F(SecretTest, NoTerminalForPT) {
    RunResult result = run({"/B", "/PT", "a.txt"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("ERROR Secret 52 readSecret\nmessage: 端末がないため、パスフレーズを入力できません。\n"
                              "exitcode: 1\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "cipher: /PT: there is no terminal to type the passphrase on (use /PF in scripts)\n");
    EXPECT_EQ(listDir(home), std::vector<std::string>{"a.txt"});
}

}  // namespace
