// End-to-end runs of cipher.exe under wine, driven from Linux: round trips,
// refusals, the driver's checks with their exact trace (code page 932, CRLF
// line ends), standard error in UTF-8, names that differ only in case (and
// a folder that tells them apart under /M), '\' paths and Japanese names,
// containers that cross between this Linux build and the Windows build in
// both directions, and the three message boxes, read and answered by
// boxanswer.exe. Every run is bounded by scripts/wine-run.sh's time limit.
// The Windows build's tests start this with CIPHER_EXE, CIPHER_BOXANSWER,
// CIPHER_WINE_RUN and CIPHER_WINE_PREFIX set.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/messages.h"
#include "support/run.h"

namespace {

using Args = std::vector<std::string>;

std::string environment(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') {
        fprintf(stderr, "%s is not set: run this through the Windows build's tests\n", name);
        abort();
    }
    return value;
}

// UTF-8 text in a code page, every character of which it must hold.
std::string inCodePage(const char* codePage, const std::string& utf8) {
    iconv_t convert = iconv_open(codePage, "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) abort();
    std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t left = in.size(), room = out.size();
    if (iconv(convert, &from, &left, &to, &room) == static_cast<size_t>(-1)) abort();
    iconv_close(convert);
    out.resize(out.size() - room);
    return out;
}

// UTF-8 text as the Windows build writes it: Shift-JIS (code page 932).
std::string sjis(const std::string& utf8) { return inCodePage("CP932", utf8); }

// A name as the redirected trace shows it: code page 932, '?' for each
// character it has no form for.
std::string traceName(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        std::string one = utf8.substr(i, length);
        iconv_t convert = iconv_open("CP932", "UTF-8");
        std::string converted(8, '\0');
        char* from = &one[0];
        char* to = &converted[0];
        size_t left = one.size(), room = converted.size();
        bool done = iconv(convert, &from, &left, &to, &room) != static_cast<size_t>(-1);
        iconv_close(convert);
        out += done ? converted.substr(0, converted.size() - room) : "?";
        i += length;
    }
    return out;
}

// The Windows name of a Linux path: wine's drive Z: is the root.
std::string winPath(const std::string& path) {
    std::string name = "Z:" + path;
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

const std::string kNotPlainOutput = "出力ファイル名に通常のファイルではないものがあります。";
const std::string kCannotWrite = "入力ファイルまたはそのフォルダに書き込めません。";
const std::string kBadExtent = "パスフレーズの拡張に問題があります。(X-EXT=10～40)";
const std::string kQuestion = "出力ファイルは既に存在します。\n上書きしますか?";
const std::string kRefused = "復号できませんでした。\n鍵またはパスフレーズが違うかファイルが壊れています。";
const std::string kRawKey =
    "00112233445566778899aabbccddeeff0123456789abcdef0123456789ABCDEF"
    "fedcba9876543210ffeeddccbbaa99887766554433221100f0e1d2c3b4a59687";

class WineTest : public testing::Test {
protected:
    WineTest()
        : wineRun(environment("CIPHER_WINE_RUN")),
          prefix(environment("CIPHER_WINE_PREFIX")),
          exe(environment("CIPHER_EXE")),
          boxAnswer(environment("CIPHER_BOXANSWER")) {
        home = dir.realPath();
    }

    // cipher.exe in the test's directory; the arguments are UTF-8, which
    // wine hands to the program in its code page.
    RunResult runExe(const Args& args, const std::string& cwd = "") const {
        Args all = {prefix, exe};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = cwd.empty() ? home : cwd;
        // A run that waits for a box nobody answers ends within a minute.
        options.env = runEnvironment();
        return runUnderWine(all, options);
    }
    RunResult runExeWithInput(const Args& args, const std::string& input) const {
        Args all = {prefix, exe};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = home;
        options.stdinText = input;
        options.env = runEnvironment();
        return runUnderWine(all, options);
    }
    // The time limit, the locale and the language of every run.
    std::vector<std::string> runEnvironment() const {
        std::vector<std::string> env = {"CIPHER_WINE_TIMEOUT=60", "CIPHER_WINE_LOCALE=" + locale};
        if (!language.empty()) env.push_back("CIPHER_LANG=" + language);
        return env;
    }
    // Every run of cipher.exe writes a trace or a reason, so one that failed
    // with nothing on either stream never reached the program: wine could
    // not start it (seen now and then while the server is busy with another
    // test's program). Such a run is started once more.
    // program, when given, starts the run in place of scripts/wine-run.sh
    // (a shell that redirects a stream first).
    RunResult runUnderWine(const Args& all, const RunOptions& options, const std::string& program = "") const {
        const std::string& starter = program.empty() ? wineRun : program;
        RunResult run = runProgram(starter, all, options);
        if (run.exitCode != 0 && run.out.empty() && run.err.empty()) run = runProgram(starter, all, options);
        return run;
    }
    RunResult runLinux(const Args& args) const {
        RunOptions options;
        options.cwd = home;
        return runCipher(args, options);
    }
    // Runs cipher.exe without /B while boxanswer waits for the box with this
    // title and presses the button: the box's text, and the run.
    RunResult runWithBox(const Args& args, const std::string& title, const std::string& button,
                         std::string* boxText) const {
        RunResult run;
        std::thread program([&] { run = runExe(args); });
        RunOptions options;
        options.cwd = home;
        RunResult box = runProgram(wineRun, {prefix, boxAnswer, title, button}, options);
        program.join();
        EXPECT_EQ(box.exitCode, 0) << "no box titled " << title;
        *boxText = box.out;
        return run;
    }

    std::string path(const std::string& name) const { return home + "/" + name; }
    std::string win(const std::string& name) const { return winPath(path(name)); }
    // The four lines of settings every checked run prints first.
    std::string settings(int removeRFileFlag, int cphrMode, const std::string& input,
                         const std::string& output) const {
        return "removeRFileFlag: " + std::to_string(removeRFileFlag) + "\r\ncphrMode: " +
               std::to_string(cphrMode) + "\r\n< " + input + "\r\n> " + output + "\r\n";
    }
    // A Linux trace as cipher.exe prints it for the same run: Windows names,
    // CRLF, and the stretching time (which varies) left out.
    std::string asWindowsTrace(const std::string& trace) const {
        std::string out;
        for (const std::string& line : splitLines(trace)) {
            if (line.compare(0, 6, "time: ") == 0) continue;
            std::string mapped = line;
            size_t at = mapped.find(home + "/");
            if (at != std::string::npos) mapped = mapped.substr(0, at) + winPath(mapped.substr(at));
            out += mapped + "\r\n";
        }
        return out;
    }
    static std::string withoutTime(const std::string& trace) {
        std::string out;
        for (const std::string& line : splitLines(trace))
            if (line.compare(0, 6, "time: ") != 0) out += line + "\n";
        return out;
    }

    TempDir dir;
    std::string home;
    const std::string wineRun, prefix, exe, boxAnswer;
    // The Linux locale that wine's programs run in, which gives Windows its
    // ANSI code page and its display language: Japanese (932) unless a test
    // says otherwise.
    std::string locale = "ja_JP.UTF-8";
    // CIPHER_LANG of the runs ("" for none): the tests check the English
    // lines, whatever the system's language, but for the boxes' and the
    // language's own tests.
    std::string language = "en";
};

std::string tail(const std::string& text, size_t lines) {
    std::vector<std::string> all = splitLines(text);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

// ---- round trips ----

struct RoundTrip {
    size_t size;
    Args switches;
    bool move;
};
const RoundTrip ROUND_TRIPS[] = {
    {0, {"/P", "pw"}, false},
    {1, {"/P", "pw"}, false},
    {15, {"/P", "pw", "/PE", "41", "10"}, false},
    {240, {"/P", kRawKey}, false},
    {1000, {"/P", "pw"}, true},
    {1000, {"/P", "pw", "/PE", "7a", "12"}, true},
    // Beyond one chunk of the passes (1.6 MB) and of the copy.
    {3300017, {"/P", "long"}, false},
    {3300017, {"/P", kRawKey}, true},
};

TEST_F(WineTest, RoundTrips) {
    for (const RoundTrip& c : ROUND_TRIPS) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + c.switches[0] + " " + c.switches[1] +
                     (c.move ? " /R" : ""));
        const std::string plain = patternBytes(c.size, static_cast<uint32_t>(c.size));
        writeFile(path("a.txt"), plain);
        Args encrypt = {"/B"};
        if (c.move) encrypt.push_back("/R");
        encrypt.insert(encrypt.end(), c.switches.begin(), c.switches.end());
        Args decrypt = encrypt;
        encrypt.push_back("a.txt");
        decrypt.push_back("a.txt.cphr");

        RunResult sealed = runExe(encrypt);
        ASSERT_EQ(sealed.exitCode, 0) << sealed.out;
        EXPECT_EQ(sealed.out.substr(0, settings(c.move, 1, win("a.txt"), win("a.txt.cphr")).size()),
                  settings(c.move, 1, win("a.txt"), win("a.txt.cphr")));
        EXPECT_EQ(tail(sealed.out, 2), "_Cipher (327) Cipher\r\nexitcode: 0\r\n");
        EXPECT_EQ(pathExists(path("a.txt")), !c.move);
        std::string container = readFile(path("a.txt.cphr"));
        EXPECT_EQ(container.size() % 16, 0u);
        EXPECT_GE(container.size(), c.size + 64 + 64 + 16);
        if (!c.move) {
            EXPECT_EQ(readFile(path("a.txt")), plain);
        }

        if (!c.move) {
            ASSERT_EQ(unlink(path("a.txt").c_str()), 0);
        }
        RunResult opened = runExe(decrypt);
        ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
        EXPECT_EQ(readFile(path("a.txt")), plain);
        EXPECT_EQ(pathExists(path("a.txt.cphr")), !c.move);
        std::vector<std::string> left = {"a.txt"};
        if (!c.move) left.push_back("a.txt.cphr");
        EXPECT_EQ(listDir(home), left);
        for (const std::string& name : listDir(home)) unlink(path(name).c_str());
    }
}

// ---- containers between the builds ----

struct Crossing {
    Args switches;
};
const Crossing CROSSINGS[] = {
    {{"/P", "shared secret"}},
    {{"/P", "shared secret", "/PE", "2e", "11"}},
    {{"/P", kRawKey}},
};

TEST_F(WineTest, ContainersCrossBetweenTheBuildsBothWays) {
    const std::string plain = patternBytes(1700000, 77);
    for (const Crossing& c : CROSSINGS) {
        SCOPED_TRACE(c.switches.size() > 2 ? "/PE" : c.switches[1]);
        Args base = {"/B"};
        base.insert(base.end(), c.switches.begin(), c.switches.end());

        // Linux seals, Windows opens; and the Windows trace of the opening is
        // the Linux trace of the same opening, line for line.
        writeFile(path("l.bin"), plain);
        Args seal = base, open = base, openTo = base;
        seal.push_back("l.bin");
        ASSERT_EQ(runLinux(seal).exitCode, 0);
        open.insert(open.end(), {"l.bin.cphr", "from-linux"});
        RunResult windows = runExe(open);
        ASSERT_EQ(windows.exitCode, 0) << windows.out;
        EXPECT_EQ(readFile(path("from-linux")), plain);
        openTo.insert(openTo.end(), {"l.bin.cphr", "again"});
        RunResult linux = runLinux(openTo);
        ASSERT_EQ(linux.exitCode, 0);
        std::string expected = asWindowsTrace(linux.out);
        size_t name = expected.find(winPath(path("again")));
        ASSERT_NE(name, std::string::npos);
        expected.replace(name, winPath(path("again")).size(), win("from-linux"));
        EXPECT_EQ(withoutTime(windows.out), withoutTime(expected));

        // Windows seals, Linux opens.
        writeFile(path("w.bin"), plain);
        seal = base;
        seal.push_back("w.bin");
        ASSERT_EQ(runExe(seal).exitCode, 0);
        open = base;
        open.insert(open.end(), {"w.bin.cphr", "from-windows"});
        ASSERT_EQ(runLinux(open).exitCode, 0);
        EXPECT_EQ(readFile(path("from-windows")), plain);
        for (const std::string& n : listDir(home)) unlink(path(n).c_str());
    }
}

// ---- refusals ----

TEST_F(WineTest, RefusalsLeaveNothingAndRestoreTheContainer) {
    const std::string plain = patternBytes(5000, 3);
    writeFile(path("a.txt"), plain);
    ASSERT_EQ(runExe({"/B", "/P", "right", "/PE", "41", "10", "a.txt"}).exitCode, 0);
    ASSERT_EQ(unlink(path("a.txt").c_str()), 0);
    const std::string container = readFile(path("a.txt.cphr"));
    std::string damaged = container;
    damaged[100] ^= 1;
    writeFile(path("damaged.cphr"), damaged);

    struct Case {
        Args args;
        std::string input;
    };
    const Case cases[] = {
        {{"/B", "/P", "wrong", "/PE", "41", "10", "a.txt.cphr"}, "a.txt.cphr"},
        {{"/B", "/P", "right", "/PE", "42", "10", "a.txt.cphr"}, "a.txt.cphr"},
        {{"/B", "/R", "/P", "wrong", "/PE", "41", "10", "a.txt.cphr"}, "a.txt.cphr"},
        {{"/B", "/R", "/P", "right", "/PE", "41", "10", "damaged.cphr"}, "damaged.cphr"},
        {{"/B", "/P", "right", "/PE", "41", "10", "damaged.cphr"}, "damaged.cphr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3] + " " + c.input);
        const std::string before = readFile(path(c.input));
        RunResult windows = runExe(c.args);
        EXPECT_EQ(windows.exitCode, 3) << windows.out;
        EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt.cphr", "damaged.cphr"}));
        EXPECT_EQ(readFile(path(c.input)), before);
        // The same trace as the Linux build's for the same refusal.
        RunResult linux = runLinux(c.args);
        EXPECT_EQ(linux.exitCode, 3);
        EXPECT_EQ(withoutTime(windows.out), withoutTime(asWindowsTrace(linux.out)));
        EXPECT_EQ(tail(windows.out, 2), "_Main (139) main\r\nexitcode: 3\r\n");
    }
    EXPECT_EQ(readFile(path("a.txt.cphr")), container);
}

// ---- the driver's checks ----

TEST_F(WineTest, DriverChecksAndTheirExactTrace) {
    writeFile(path("a.txt"), "some text");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    writeFile(path("ro.txt"), "read only");
    ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);
    const std::string report117 = "ERROR _Main 117 main\r\nmessage: " + sjis(kNotPlainOutput) + "\r\nexitcode: 1\r\n";
    const std::string report84 = "ERROR _Main 84 main\r\nmessage: " + sjis(kNoPassphrase) + "\r\nexitcode: 1\r\n";
    const std::string report85 = "ERROR _Main 85 main\r\nmessage: " + sjis(kNoInput) + "\r\nexitcode: 1\r\n";
    struct Case {
        Args args;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {{"/B"}, 1, report84},
        {{"/B", "/P", "pw"}, 1, report85},
        {{"/B", "/P", "pw", "missing.txt"}, 1, report85},
        {{"/B", "/P", "pw", "sub"}, 1, report85},
        {{"/B", "/P", "pw", "NUL"}, 1, report85},
        {{"/B", "/P", "pw", "CON"}, 1, report85},
        {{"/B", "/P"}, 1, "ERROR System 158 getArg\r\nexitcode: 1\r\n"},
        {{"/B", "/P", "pw", "a.txt", "b", "c"}, 1,
         "ERROR _Main 81 main\r\nmessage: " + sjis(kUnknownArgument) + "\r\nexitcode: 1\r\n"},
        // One name by the file system's reading: the case of ASCII letters
        // does not count, nor '/' against '\'.
        {{"/B", "/P", "pw", "a.txt", "A.TXT"}, 1,
         settings(0, 1, win("a.txt"), win("A.TXT")) + "ERROR _Main 116 main\r\nmessage: " + sjis(kSameFile) +
             "\r\nexitcode: 1\r\n"},
        {{"/B", "/P", "pw", "sub/../a.txt", "SUB\\..\\a.TXT"}, 1,
         settings(0, 1, win("a.txt"), win("a.TXT")) + "ERROR _Main 116 main\r\nmessage: " + sjis(kSameFile) +
             "\r\nexitcode: 1\r\n"},
        // Devices and directories are no output; the system gives the
        // reserved names their device form.
        {{"/B", "/P", "pw", "a.txt", "NUL"}, 1, settings(0, 1, win("a.txt"), "\\\\.\\NUL") + report117},
        {{"/B", "/P", "pw", "a.txt", "sub\\con"}, 1, settings(0, 1, win("a.txt"), "\\\\.\\con") + report117},
        {{"/B", "/P", "pw", "a.txt", "sub"}, 1, settings(0, 1, win("a.txt"), win("sub")) + report117},
        // /R works on the file in place: a file that cannot be written is refused.
        {{"/B", "/R", "/P", "pw", "ro.txt"}, 1,
         settings(1, 1, win("ro.txt"), win("ro.txt.cphr")) + "ERROR _Main 87 main\r\nmessage: " +
             sjis(kCannotWrite) + "\r\nexitcode: 1\r\n"},
        {{"/B", "/P", "pw", "/PE", "41", "9", "a.txt"}, 1,
         settings(0, 1, win("a.txt"), win("a.txt.cphr")) + "pwd: pw\r\nXExInfo: " + std::string(128, '0') +
             "\r\nERROR _Tools 123 GetRawKey\r\nmessage: " + sjis(kBadExtent) + "\r\nexitcode: 1\r\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult run = runExe(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.out.find("XExInfo: ") != std::string::npos) {
            // The stretching block is random: compare around it.
            size_t at = run.out.find("XExInfo: ");
            ASSERT_NE(at, std::string::npos) << run.out;
            std::string masked = run.out;
            masked.replace(at + 9, 128, std::string(128, '0'));
            EXPECT_EQ(masked, c.out);
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt", "ro.txt", "sub"}));
    }

    // An existing output under /B: overwritten without a question.
    writeFile(path("a.txt.cphr"), "old");
    RunResult over = runExe({"/B", "/P", "pw", "a.txt"});
    EXPECT_EQ(over.exitCode, 0);
    const std::string overwriting = settings(0, 1, win("a.txt"), win("a.txt.cphr")) + sjis("上書きします。") +
                                    "\r\npwd: pw\r\n";
    EXPECT_EQ(over.out.substr(0, overwriting.size()), overwriting);
    EXPECT_NE(readFile(path("a.txt.cphr")), "old");

    // The key and password makers print their text and a line end only.
    RunResult key = runExe({"/MK"});
    EXPECT_EQ(key.exitCode, 0);
    ASSERT_EQ(key.out.size(), 130u);
    EXPECT_EQ(key.out.find_first_not_of("0123456789abcdef"), 128u);
    EXPECT_EQ(key.out.substr(128), "\r\n");
    RunResult password = runExe({"/mp", "9"});
    EXPECT_EQ(password.exitCode, 0);
    EXPECT_EQ(password.out.size(), 11u);
}

// ---- passphrase sources, hidden secrets, never overwriting ----

TEST_F(WineTest, PassphraseFromAFileOrStandardInputAndNeverOverwrite) {
    const std::string plain = patternBytes(4000, 21);
    writeFile(path("a.txt"), plain);
    // A file written on Windows ends its line with "\r\n": the same key as
    // /P with the line, on either build.
    writeFile(path("pw.txt"), "file secret\r\nnot this\r\n");
    RunResult sealed = runExe({"/B", "/PF", "pw.txt", "a.txt"});
    ASSERT_EQ(sealed.exitCode, 0) << sealed.out << sealed.err;
    EXPECT_NE(sealed.out.find("pwd: (hidden)\r\nCIPHER-KEY: (hidden)\r\n"), std::string::npos) << sealed.out;
    EXPECT_EQ(sealed.out.find("file secret"), std::string::npos);
    ASSERT_EQ(runLinux({"/B", "/P", "file secret", "a.txt.cphr", "linux.txt"}).exitCode, 0);
    EXPECT_EQ(readFile(path("linux.txt")), plain);
    RunResult piped = runExeWithInput({"/B", "/PF", "-", "a.txt.cphr", "piped.txt"}, "file secret\n");
    ASSERT_EQ(piped.exitCode, 0) << piped.out << piped.err;
    EXPECT_EQ(readFile(path("piped.txt")), plain);

    // /N: an existing output ends the run as a cancelled question does.
    const std::string container = readFile(path("a.txt.cphr"));
    RunResult never = runExe({"/B", "/N", "/PF", "pw.txt", "a.txt"});
    EXPECT_EQ(never.exitCode, 2);
    EXPECT_EQ(tail(never.out, 2), sjis("キャンセルしました。") + "\r\nexitcode: 2\r\n");
    EXPECT_NE(never.err.find("/N never overwrites"), std::string::npos) << never.err;
    EXPECT_EQ(readFile(path("a.txt.cphr")), container);

    // No console to type a passphrase on under a test: an error, nothing touched.
    RunResult typed = runExe({"/B", "/PT", "a.txt"});
    EXPECT_EQ(typed.exitCode, 1);
    EXPECT_NE(typed.out.find("ERROR Secret 52 readSecret\r\n"), std::string::npos) << typed.out;
    EXPECT_EQ(readFile(path("a.txt.cphr")), container);

    RunResult help = runExe({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.compare(0, 41, "Usage: cipher [switches] input [output]\r\n"), 0) << help.out;
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt", "a.txt.cphr", "linux.txt", "piped.txt", "pw.txt"}));
}

// ---- standard input and output ----

// "-" on Windows: the bytes pass unchanged (binary streams: no "\r\n" made of
// "\n", no end at ^Z), each build decrypts what the other's pipe made, and a
// damaged container writes nothing to standard output.
TEST_F(WineTest, PipesCarryBytesUnchangedAndRefuseWithNothingOut) {
    const std::string plain = patternBytes(200000, 31) + "\n\r\n\x1a\n";
    RunResult sealed = runExeWithInput({"/B", "/S", "/P", kRawKey, "-", "-"}, plain);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    writeFile(path("w.cphr"), sealed.out);
    RunResult onLinux = runLinux({"/B", "/S", "/P", kRawKey, "w.cphr", "w.out"});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err;
    EXPECT_TRUE(fileHolds(path("w.out"), plain));
    RunResult opened = runExeWithInput({"/B", "/S", "/D", "/P", kRawKey, "-", "-"}, sealed.out);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(opened.out == plain);
    std::string damaged = sealed.out;
    damaged[100] ^= 1;
    RunResult refused = runExeWithInput({"/B", "/D", "/P", kRawKey, "-", "-"}, damaged);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.out, "") << "unverified plain text reached standard output";
    EXPECT_NE(refused.err.find("_Cipher (313) Cipher\r\n"), std::string::npos) << refused.err;
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"w.cphr", "w.out"}));
}

// ---- '\' paths and Japanese names ----

TEST_F(WineTest, BackslashPathsAndJapaneseNames) {
    // ソ and 表 end in the byte 0x5C, the code of '\', in code page 932.
    ASSERT_EQ(mkdir(path("ソ").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("表.d").c_str(), 0755), 0);
    const std::string plain = patternBytes(3000, 9);
    writeFile(path("ソ/表.txt"), plain);

    RunResult sealed = runExe({"/B", "/P", "pw", "ソ\\表.txt"});
    ASSERT_EQ(sealed.exitCode, 0) << sealed.out;
    EXPECT_EQ(sealed.out.substr(0, settings(0, 1, sjis(win("ソ/表.txt")), sjis(win("ソ/表.txt.cphr"))).size()),
              settings(0, 1, sjis(win("ソ/表.txt")), sjis(win("ソ/表.txt.cphr"))));
    EXPECT_EQ(listDir(path("ソ")), (std::vector<std::string>{"表.txt", "表.txt.cphr"}));

    // The extension is dropped: the 0x5C of 表 is no separator.
    ASSERT_EQ(rename(path("ソ/表.txt.cphr").c_str(), path("ソ/x.表").c_str()), 0);
    RunResult opened = runExe({"/B", "/D", "/P", "pw", "x.表"}, path("ソ"));
    ASSERT_EQ(opened.exitCode, 0) << opened.out;
    EXPECT_EQ(opened.out.substr(0, settings(0, 2, sjis(win("ソ/x.表")), sjis(win("ソ/x"))).size()),
              settings(0, 2, sjis(win("ソ/x.表")), sjis(win("ソ/x"))));
    EXPECT_EQ(readFile(path("ソ/x")), plain);

    // A dot in a directory name ending in 表: the output gets ".dec".
    ASSERT_EQ(rename(path("ソ/x.表").c_str(), path("表.d/a").c_str()), 0);
    RunResult dec = runExe({"/B", "/D", "/P", "pw", "表.d\\a"});
    ASSERT_EQ(dec.exitCode, 0) << dec.out;
    EXPECT_EQ(dec.out.substr(0, settings(0, 2, sjis(win("表.d/a")), sjis(win("表.d/a.dec"))).size()),
              settings(0, 2, sjis(win("表.d/a")), sjis(win("表.d/a.dec"))));
    EXPECT_EQ(readFile(path("表.d/a.dec")), plain);

    // A container whose name only the case tells from its output's.
    writeFile(path("表.d/B.CPHR"), readFile(path("表.d/a")));
    RunResult caseOnly = runExe({"/B", "/P", "pw", "表.d/B.CPHR", "表.d\\b.cphr"});
    EXPECT_EQ(caseOnly.exitCode, 1);
    EXPECT_NE(caseOnly.out.find("ERROR _Main 116 main\r\n"), std::string::npos) << caseOnly.out;
}

// ---- names in every script, exactly as typed ----

struct ScriptName {
    const char* name;
    const char* output;  // given as the output, or null for the default
    bool move;
};
const ScriptName SCRIPT_NAMES[] = {
    {"café.txt", nullptr, false},
    {"한국어.txt", nullptr, false},
    {"简体中文.txt", "résumé.cphr", false},
    {"\xf0\x9f\x94\x91 key.txt", nullptr, false},
    {"café.txt", nullptr, true},
    {"简体中文.txt", nullptr, true},
    {"\xf0\x9f\x94\x91 key.txt", "résumé.cphr", true},
};

// Every name is the very file typed, never a look-alike: cafe.txt beside
// café.txt is never touched. The redirected trace shows each name in code
// page 932, '?' where it has no form.
TEST_F(WineTest, NamesInEveryScriptRoundTripExactly) {
    writeFile(path("cafe.txt"), "the look-alike");
    writeFile(path("resume.cphr"), "another look-alike");
    for (const ScriptName& c : SCRIPT_NAMES) {
        SCOPED_TRACE(std::string(c.name) + (c.move ? " /R" : ""));
        const std::string plain = patternBytes(2000, 5);
        writeFile(path(c.name), plain);
        const std::string output = c.output != nullptr ? c.output : std::string(c.name) + ".cphr";
        Args seal = {"/B", "/P", "pw"};
        if (c.move) seal.insert(seal.begin() + 1, "/R");
        Args open = seal;
        seal.push_back(c.name);
        if (c.output != nullptr) seal.push_back(c.output);
        RunResult sealed = runExe(seal);
        ASSERT_EQ(sealed.exitCode, 0) << sealed.out << sealed.err;
        const std::string expected = settings(c.move, 1, traceName(win(c.name)), traceName(win(output)));
        EXPECT_EQ(sealed.out.substr(0, expected.size()), expected);
        EXPECT_EQ(pathExists(path(c.name)), !c.move);
        EXPECT_TRUE(pathExists(path(output)));

        if (!c.move) {
            ASSERT_EQ(unlink(path(c.name).c_str()), 0);
        }
        open.insert(open.end(), {output, c.name});
        RunResult opened = runExe(open);
        ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
        EXPECT_EQ(readFile(path(c.name)), plain);
        EXPECT_EQ(pathExists(path(output)), !c.move);
        EXPECT_EQ(readFile(path("cafe.txt")), "the look-alike");
        EXPECT_EQ(readFile(path("resume.cphr")), "another look-alike");
        unlink(path(c.name).c_str());
        unlink(path(output).c_str());
        EXPECT_EQ(listDir(home), (std::vector<std::string>{"cafe.txt", "resume.cphr"}));
    }
}

// ---- one passphrase, one key, on both builds ----

// Each build hashes the bytes it always has (code page 932 on Windows, UTF-8
// on Linux) and tries the other build's bytes once when the digest refuses,
// saying so; a /PF file with a byte-order mark is UTF-8 text.
TEST_F(WineTest, OnePassphraseOpensWhatEitherBuildMade) {
    const std::string plain = patternBytes(3000, 8);
    const std::string japanese = "パスワード";
    writeFile(path("l.txt"), plain);
    writeFile(path("w.txt"), plain);
    ASSERT_EQ(runLinux({"/B", "/P", japanese, "l.txt"}).exitCode, 0);
    ASSERT_EQ(runExe({"/B", "/P", japanese, "w.txt"}).exitCode, 0);

    RunResult onWindows = runExe({"/B", "/P", japanese, "l.txt.cphr", "l.out"});
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.out << onWindows.err;
    EXPECT_EQ(readFile(path("l.out")), plain);
    EXPECT_NE(onWindows.err.find("cipher: the passphrase opened 'l.txt.cphr' as its UTF-8 bytes, as the Linux "
                                 "build takes it"),
              std::string::npos)
        << onWindows.err;
    // The try is one line of the trace, after the first key's refusal.
    EXPECT_NE(onWindows.out.find("_Cipher (313) Cipher\r\nretry: passphrase as UTF-8 bytes\r\nexitcode: 0\r\n"),
              std::string::npos)
        << onWindows.out;
    RunResult onLinux = runLinux({"/B", "/P", japanese, "w.txt.cphr", "w.out"});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.out << onLinux.err;
    EXPECT_EQ(readFile(path("w.out")), plain);
    EXPECT_NE(onLinux.err.find("as its code page 932 bytes, as the Windows build takes it"), std::string::npos)
        << onLinux.err;

    // Notepad's UTF-8 with a byte-order mark: the key of the text typed.
    writeFile(path("bom.txt"), "\xEF\xBB\xBF" + japanese + "\r\n");
    RunResult fromFile = runExe({"/B", "/PF", "bom.txt", "w.txt.cphr", "w.bom"});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.out << fromFile.err;
    EXPECT_EQ(fromFile.err.find("opened"), std::string::npos) << fromFile.err;
    EXPECT_EQ(readFile(path("w.bom")), plain);
    writeFile(path("ascii.txt"), "\xEF\xBB\xBFpw\n");
    writeFile(path("plain.txt"), plain);
    ASSERT_EQ(runExe({"/B", "/P", "pw", "plain.txt"}).exitCode, 0);
    RunResult bomLinux = runLinux({"/B", "/PF", "ascii.txt", "plain.txt.cphr", "p.out"});
    ASSERT_EQ(bomLinux.exitCode, 0) << bomLinux.out << bomLinux.err;
    EXPECT_EQ(readFile(path("p.out")), plain);

    // A wrong passphrase is still refused, after the one other try.
    RunResult wrong = runExe({"/B", "/P", "違う", "w.txt.cphr", "never"});
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_FALSE(pathExists(path("never")));
}

// ---- a Western system: code page 1252 ----

class WineWesternTest : public WineTest {
protected:
    WineWesternTest() { locale = "en_US.UTF-8"; }
};

struct WesternPassphrase {
    const char* text;
    bool inCodePage;  // code page 1252 holds every character
};
const WesternPassphrase WESTERN_PASSPHRASES[] = {
    {"パスワード", false},
    {"한국어비번", false},
    {"Crème brûlée", true},
};

// Code page 1252 has no Japanese or Korean: such a passphrase is hashed as
// its UTF-8 bytes, as the Linux build hashes it, never as '?'s; one that it
// holds as its code page bytes, as ever. Each container, made by /P, by /PF
// with and without a byte-order mark, opens on the Linux build with the same
// text and the other way round; where the bytes differ, after a refusal,
// with the form named.
TEST_F(WineWesternTest, PassphrasesInEveryScriptCrossTheBuilds) {
    const std::string plain = patternBytes(3000, 21);
    for (const WesternPassphrase& c : WESTERN_PASSPHRASES) {
        const std::string text = c.text;
        writeFile(path("bom.txt"), "\xEF\xBB\xBF" + text + "\r\n");
        writeFile(path("nobom.txt"), text + "\n");
        const Args secrets[] = {{"/P", text}, {"/PF", "bom.txt"}, {"/PF", "nobom.txt"}};
        for (const Args& secret : secrets) {
            SCOPED_TRACE(text + " " + secret[0] + " " + secret[1]);
            // A file without a mark is hashed as its bytes: UTF-8 here.
            const bool codePageKey = c.inCodePage && secret[1] != "nobom.txt";
            writeFile(path("w.txt"), plain);
            Args seal = {"/B"};
            seal.insert(seal.end(), secret.begin(), secret.end());
            Args open = seal;
            seal.push_back("w.txt");
            RunResult sealed = runExe(seal);
            ASSERT_EQ(sealed.exitCode, 0) << sealed.out << sealed.err;
            if (secret[0] == "/P") {
                // The bytes hashed, in the trace: code page bytes as they
                // are, UTF-8 in code page 932 as every text of the trace.
                const std::string hashed = codePageKey ? inCodePage("CP1252", text) : traceName(text);
                EXPECT_NE(sealed.out.find("\r\npwd: " + hashed + "\r\n"), std::string::npos) << sealed.out;
            }
            RunResult onLinux = runLinux({"/B", "/P", text, "w.txt.cphr", "w.out"});
            ASSERT_EQ(onLinux.exitCode, 0) << onLinux.out << onLinux.err;
            EXPECT_EQ(readFile(path("w.out")), plain);
            EXPECT_EQ(onLinux.err.find("as its code page 1252 bytes, as the Windows build takes it") !=
                          std::string::npos,
                      codePageKey)
                << onLinux.err;

            writeFile(path("l.txt"), plain);
            ASSERT_EQ(runLinux({"/B", "/P", text, "l.txt"}).exitCode, 0);
            open.insert(open.end(), {"l.txt.cphr", "l.out"});
            RunResult onWindows = runExe(open);
            ASSERT_EQ(onWindows.exitCode, 0) << onWindows.out << onWindows.err;
            EXPECT_EQ(readFile(path("l.out")), plain);
            EXPECT_EQ(onWindows.err.find("as its UTF-8 bytes, as the Linux build takes it") != std::string::npos,
                      codePageKey)
                << onWindows.err;
            for (const char* name : {"w.txt", "w.txt.cphr", "w.out", "l.txt", "l.txt.cphr", "l.out"}) {
                unlink(path(name).c_str());
            }
        }
    }
    // Two passphrases the code page lacks are two keys, and "?????" neither.
    writeFile(path("j.txt"), plain);
    ASSERT_EQ(runExe({"/B", "/P", "パスワード", "j.txt"}).exitCode, 0);
    for (const char* other : {"한국어비번", "?????"}) {
        SCOPED_TRACE(other);
        RunResult refused = runExe({"/B", "/P", other, "j.txt.cphr", "j.out"});
        EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
        EXPECT_FALSE(pathExists(path("j.out")));
    }
}

// ---- names that are no file's: streams and devices ----

// A ':' but in a drive's "C:" names a stream of a file on NTFS (x.txt:s, a
// hidden part of x.txt), and COM¹ is a device as COM1 is: refused as output
// (_Main 117) and as input (_Main 85) before a key is made, with or
// without /R, nothing written.
TEST_F(WineTest, StreamNamesAndSuperscriptDevicesAreRefused) {
    const std::string plain = patternBytes(2000, 6);
    writeFile(path("x.txt"), plain);
    writeFile(path("COM³.txt"), plain);
    struct Case {
        Args args;
        std::string report;
        std::string said;  // on standard error
    };
    const Case cases[] = {
        {{"/B", "/P", "pw", "x.txt", "x.txt:s"}, "ERROR _Main 117 main", "not one Windows allows"},
        {{"/B", "/R", "/P", "pw", "x.txt", "x.txt:s"}, "ERROR _Main 117 main", "not one Windows allows"},
        {{"/B", "/P", "pw", "x.txt", win("x.txt") + ":s:$DATA"}, "ERROR _Main 117 main", "not one Windows allows"},
        {{"/B", "/P", "pw", "x.txt:s", "y.cphr"}, "ERROR _Main 85 main", "not one Windows allows"},
        {{"/B", "/P", "pw", "x.txt", "COM¹"}, "ERROR _Main 117 main", "device"},
        {{"/B", "/R", "/P", "pw", "x.txt", "lpt².cphr"}, "ERROR _Main 117 main", "device"},
        {{"/B", "/P", "pw", "COM³.txt"}, "ERROR _Main 85 main", "device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        RunResult refused = runExe(c.args);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find(c.report + "\r\n"), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("CIPHER-KEY"), std::string::npos) << refused.out;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_EQ(listDir(home), (std::vector<std::string>{"COM³.txt", "x.txt"}));
        EXPECT_EQ(readFile(path("x.txt")), plain);
    }
}

// ---- wildcards ----

// Neither cmd nor PowerShell expands * and ?: the program does, in a name's
// last part. One match is the input; two are an input and its output, with
// the warning that a Linux shell's expansion gets; under /M each match is an
// input; a name that matches nothing is said to be that.
TEST_F(WineTest, WildcardsStandForTheFilesTheyMatch) {
    const std::string plain = patternBytes(1500, 3);
    writeFile(path("a.txt"), plain);
    RunResult one = runExe({"/B", "/P", "pw", "*.txt"});
    ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt", "a.txt.cphr"}));

    writeFile(path("b.txt"), plain);
    RunResult two = runExe({"/B", "/N", "/P", "pw", "?.txt"});
    EXPECT_EQ(two.exitCode, 2) << two.out << two.err;
    EXPECT_NE(two.err.find("cipher: warning: the second name 'b.txt' is the output, not another input"),
              std::string::npos)
        << two.err;
    EXPECT_EQ(readFile(path("b.txt")), plain);

    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    writeFile(path("sub/c.txt"), plain);
    writeFile(path("sub/d.txt"), plain);
    RunResult many = runExe({"/B", "/M", "/P", "pw", "sub\\*.txt"});
    EXPECT_EQ(many.exitCode, 0) << many.out << many.err;
    EXPECT_EQ(listDir(path("sub")), (std::vector<std::string>{"c.txt", "c.txt.cphr", "d.txt", "d.txt.cphr"}));

    RunResult none = runExe({"/B", "/P", "pw", "*.doc"});
    EXPECT_EQ(none.exitCode, 1) << none.out << none.err;
    EXPECT_NE(none.err.find("cipher: no file matches '*.doc'"), std::string::npos) << none.err;
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt", "a.txt.cphr", "b.txt", "sub"}));
}

// ---- standard error: UTF-8 to a file or pipe ----

// Standard error keeps every name, in UTF-8, whatever the code page: a
// Korean name on a Japanese system, a Japanese one on a Western system. The
// trace on standard output keeps code page 932, '?' where it has no form.
// Standard error goes to a pipe, then to a file (through the shell, as
// "2> log" makes it).
TEST_F(WineTest, StandardErrorToAFileOrPipeIsUtf8) {
    const struct {
        const char* locale;
        std::string name;
    } cases[] = {
        {"ja_JP.UTF-8", "한국어.txt"},
        {"en_US.UTF-8", "日本語.txt"},
        {"en_US.UTF-8", "한국어.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.name);
        locale = c.locale;
        writeFile(path(c.name), "text");
        const Args args = {"/B", "/P", "pw", c.name, c.name};
        const std::string said = "cipher: '" + c.name + "' and '" + c.name + "' are the same file\r\n";
        const std::string trace = settings(0, 1, traceName(win(c.name)), traceName(win(c.name))) +
                                  "ERROR _Main 116 main\r\nmessage: " + sjis(kSameFile) + "\r\nexitcode: 1\r\n";
        RunResult piped = runExe(args);
        EXPECT_EQ(piped.exitCode, 1);
        EXPECT_EQ(piped.err, said);
        EXPECT_EQ(piped.out, trace);

        Args all = {"-c", "exec \"$@\" 2>\"$0\"", path("err.log"), wineRun, prefix, exe};
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = home;
        options.env = runEnvironment();
        RunResult logged = runUnderWine(all, options, "/bin/sh");
        EXPECT_EQ(logged.exitCode, 1);
        EXPECT_EQ(readFile(path("err.log")), said);
        EXPECT_EQ(logged.out, trace);
        ASSERT_EQ(unlink(path("err.log").c_str()), 0);
        ASSERT_EQ(unlink(path(c.name).c_str()), 0);
        EXPECT_TRUE(listDir(home).empty());
    }
}

// ---- a folder that tells case apart ----

// A folder where b.txt and B.TXT are two files (Windows' per-folder case
// sensitivity; wine reads a Linux folder so): /M does the first of the two,
// names the other as passed over and counts it as a failure, and does every
// other file.
TEST_F(WineTest, ManyPassesOverANameThatDiffersOnlyInCase) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    writeFile(path("sub/a.txt"), "alpha");
    writeFile(path("sub/B.TXT"), "upper");
    writeFile(path("sub/b.txt"), "lower");
    writeFile(path("sub/c.txt"), "gamma");
    RunResult many = runExe({"/B", "/M", "/P", "pw", "sub"});
    EXPECT_EQ(many.exitCode, 1) << many.out << many.err;
    EXPECT_NE(many.err.find("cipher: 'sub\\b.txt' was not started: it is another file than 'sub\\B.TXT', whose name "
                            "differs only in case"),
              std::string::npos)
        << many.err;
    EXPECT_NE(many.err.find("cipher: 3 of 4 files done, 1 failed"), std::string::npos) << many.err;
    EXPECT_EQ(listDir(path("sub")),
              (std::vector<std::string>{"B.TXT", "B.TXT.cphr", "a.txt", "a.txt.cphr", "b.txt", "c.txt", "c.txt.cphr"}));
    EXPECT_EQ(readFile(path("sub/b.txt")), "lower");
    RunResult back = runLinux({"/B", "/P", "pw", "sub/B.TXT.cphr", "back"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(readFile(path("back")), "upper");
}

// ---- devices, reasons, a second drive ----

TEST_F(WineTest, DevicesInvalidNamesAndASecondDrive) {
    const std::string plain = patternBytes(5000, 4);
    writeFile(path("a.txt"), plain);
    // Refused as a device, without a warning before it that takes the
    // device for a second input.
    for (const char* device : {"NUL", "aux", "CON"}) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(device) + (inPlace ? " /R" : ""));
            Args args = {"/B", "/P", "pw", "a.txt", device};
            if (inPlace) args.insert(args.begin() + 1, "/R");
            RunResult refused = runExe(args);
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_NE(refused.out.find("ERROR _Main 117 main\r\n"), std::string::npos) << refused.out;
            EXPECT_EQ(refused.err.find("second name"), std::string::npos) << refused.err;
            EXPECT_EQ(readFile(path("a.txt")), plain);
        }
    }
    RunResult invalid = runExe({"/B", "/P", "pw", "a.txt", "o<e>.txt"});
    EXPECT_EQ(invalid.exitCode, 1);
    EXPECT_NE(invalid.err.find("not one Windows allows"), std::string::npos) << invalid.err;
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt"}));

    // A container's name longer than a file system takes (the input's 251
    // characters and ".cphr"): the failure says so, and nothing is left.
    const std::string longName(251, 'n');
    writeFile(path(longName), plain);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "/R" : "copy");
        Args args = {"/B", "/P", "pw", longName};
        if (inPlace) args.insert(args.begin() + 1, "/R");
        RunResult tooLong = runExe(args);
        EXPECT_EQ(tooLong.exitCode, 1) << tooLong.out << tooLong.err;
        EXPECT_NE(tooLong.err.find("': the name is too long"), std::string::npos) << tooLong.err;
        EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt", longName}));
        EXPECT_EQ(readFile(path(longName)), plain);
    }
    unlink(path(longName).c_str());

    // Drive Q: of the test's own: a second folder, moved to and back.
    TempDir other;
    const std::string drive = prefix + "/dosdevices/q:";
    unlink(drive.c_str());
    ASSERT_EQ(symlink(other.realPath().c_str(), drive.c_str()), 0);
    RunResult away = runExe({"/B", "/R", "/P", "pw", "a.txt", "Q:\\a.txt.cphr"});
    RunResult back = runExe({"/B", "/R", "/P", "pw", "Q:\\a.txt.cphr", win("a.txt")});
    unlink(drive.c_str());
    ASSERT_EQ(away.exitCode, 0) << away.out << away.err;
    ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
    EXPECT_EQ(readFile(path("a.txt")), plain);
    EXPECT_TRUE(listDir(other.realPath()).empty());
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt"}));
}

// ---- the release: version information and manifest ----

std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}

// Read back from the .exe's bytes: the fixed version (its signature
// 0xFEEF04BD, then the version as two words of 16-bit parts), the strings
// Explorer shows, and the manifest's settings.
TEST_F(WineTest, VersionInformationAndManifestInTheExecutable) {
    const std::string image = readFile(exe);
    const std::string version = CIPHER_VERSION_TEXT;
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
    const std::string signature("\xBD\x04\xEF\xFE", 4);
    size_t fixed = image.find(signature);
    ASSERT_NE(fixed, std::string::npos);
    auto word = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(image[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(image[at + 1])) << 8;
    };
    // dwFileVersionMS (minor, major), dwFileVersionLS (0, patch).
    EXPECT_EQ(word(fixed + 8 + 2), major);
    EXPECT_EQ(word(fixed + 8), minor);
    EXPECT_EQ(word(fixed + 12 + 2), patch);
    for (const std::string& text : {std::string("ProductName"), std::string("FileDescription"),
                                    std::string("ProductVersion"), version, std::string("cipher.exe"),
                                    std::string("LegalCopyright"),
                                    std::string("Copyright (c) 2026 the cipher developers; MIT License")}) {
        EXPECT_NE(image.find(utf16(text)), std::string::npos) << text;
    }
    for (const char* setting : {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true",
                                "PerMonitorV2", "level=\"asInvoker\""}) {
        EXPECT_NE(image.find(setting), std::string::npos) << setting;
    }
    EXPECT_EQ(image.find("<activeCodePage"), std::string::npos);
}

// ---- message boxes ----

// Runs a program under wine holding no pipe of this process: its standard
// streams are a log file beside the prefix (wine needs them open) and every
// other descriptor is closed, so that nothing it starts (wine's desktop
// process above all) can hold the pipe of a later run open. Gives the pid.
// (The streams must be open: wine would take those numbers for its own files.)
pid_t spawnDetached(const Args& args, const std::string& log) {
    std::vector<char*> argv;
    std::string wineRun = environment("CIPHER_WINE_RUN");
    argv.push_back(&wineRun[0]);
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = open(log.c_str(), O_RDONLY);
        if (out < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The dialog cases keep a window of their own open meanwhile. wine's desktop
// process starts with the first window and ends a while after the last one;
// started by a run whose output is a pipe, it would keep that pipe open (a
// reader would wait for its end for seconds), and started while the last one
// ends, a box waits for it. Started here, detached, it serves every box.
class WineBoxTest : public WineTest {
protected:
    static void SetUpTestSuite() {
        // The holder says when its window is there; boxes come only then (a
        // program that starts while the desktop process starts may end up
        // with a desktop of its own, where no other window is found).
        const std::string log = environment("CIPHER_WINE_PREFIX") + ".holder.log";
        writeFile(log, "");
        holder = spawnDetached({environment("CIPHER_WINE_PREFIX"), environment("CIPHER_BOXANSWER"), "--hold", kHolder},
                               log);
        for (int i = 0; i < 1200 && readFile(log).find("holding") == std::string::npos; ++i) usleep(50000);
        ASSERT_NE(readFile(log).find("holding"), std::string::npos) << "no desktop window within a minute";
    }
    static void TearDownTestSuite() {
        const std::string log = environment("CIPHER_WINE_PREFIX") + ".holder.log";
        waitExit(spawnDetached({environment("CIPHER_WINE_PREFIX"), environment("CIPHER_BOXANSWER"), "--close",
                                kHolder},
                               log));
        int ended = waitExit(holder);
        if (ended != 0) fprintf(stderr, "the window holder ended with %d: %s\n", ended, readFile(log).c_str());
    }
    static constexpr const char* kHolder = "cipher-tests-desktop";
    static pid_t holder;
    // The boxes in the system's language: their English meanings show only
    // to a reader of English.
    WineBoxTest() { language = ""; }
};
pid_t WineBoxTest::holder = -1;

TEST_F(WineBoxTest, OverwriteQuestionCancelledAndAnswered) {
    writeFile(path("a.txt"), "plain");
    writeFile(path("a.txt.cphr"), "old");
    std::string text;
    RunResult cancelled = runWithBox({"/P", "pw", "a.txt"}, "上書きの確認", "cancel", &text);
    EXPECT_EQ(text, sjis(kQuestion + "\na.txt.cphr"));
    EXPECT_EQ(cancelled.exitCode, 2);
    EXPECT_EQ(cancelled.out, settings(0, 1, win("a.txt"), win("a.txt.cphr")) + sjis("キャンセルしました。") +
                                 "\r\nexitcode: 2\r\n");
    EXPECT_EQ(readFile(path("a.txt.cphr")), "old");
    EXPECT_EQ(readFile(path("a.txt")), "plain");

    RunResult answered = runWithBox({"/P", "pw", "a.txt"}, "上書きの確認", "ok", &text);
    EXPECT_EQ(text, sjis(kQuestion + "\na.txt.cphr"));
    EXPECT_EQ(answered.exitCode, 0);
    EXPECT_NE(answered.out.find(sjis("上書きします。") + "\r\npwd: pw\r\n"), std::string::npos);
    EXPECT_NE(readFile(path("a.txt.cphr")), "old");
}

TEST_F(WineBoxTest, ErrorBoxesShowTheMessageOrThePlace) {
    std::string text;
    RunResult noPassphrase = runWithBox({}, "Cipher Error", "ok", &text);
    EXPECT_EQ(text, sjis(kNoPassphrase));
    EXPECT_EQ(noPassphrase.exitCode, 1);
    EXPECT_EQ(noPassphrase.out, "ERROR _Main 84 main\r\nmessage: " + sjis(kNoPassphrase) + "\r\nexitcode: 1\r\n");

    RunResult noArgument = runWithBox({"/P"}, "Cipher Error", "ok", &text);
    EXPECT_EQ(text, "An error occurred @ System 158 getArg");
    EXPECT_EQ(noArgument.exitCode, 1);
    EXPECT_TRUE(listDir(home).empty());
}

TEST_F(WineBoxTest, RefusalBoxThenNothingLeft) {
    writeFile(path("a.txt"), patternBytes(700, 1));
    ASSERT_EQ(runExe({"/B", "/P", "right", "a.txt"}).exitCode, 0);
    ASSERT_EQ(unlink(path("a.txt").c_str()), 0);
    std::string text;
    RunResult refused = runWithBox({"/P", "wrong", "a.txt.cphr"}, "復号失敗", "ok", &text);
    EXPECT_EQ(text, sjis(kRefused + "\na.txt.cphr"));
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(tail(refused.out, 2), "_Main (139) main\r\nexitcode: 3\r\n");
    EXPECT_EQ(listDir(home), (std::vector<std::string>{"a.txt.cphr"}));
}

// Each kind of text in the reader's language: a Japanese system (display
// language Japanese, code page 932) and a Western one, each also with
// CIPHER_LANG choosing the other language. Standard error goes to a pipe in
// UTF-8, the help with the trace in code page 932; the trace is the same
// byte for byte in both languages. The overwrite question is a box, with
// the English meaning beside its title for a reader of English alone.
TEST_F(WineBoxTest, EachKindOfTextInTheReadersLanguage) {
    auto said = [](const std::string& text) { return "cipher: " + text + "\r\n"; };
    const std::string journal = win(".cipher-journal.x.txt.cphr");
    enum How { ERR_IS, OUT_BEGINS, BOX };
    struct Case {
        const char* name;
        How how;
        Args args;
        int exitCode;
        bool sameTrace;
        std::string english, japanese;
    };
    const Case cases[] = {
        {"help", OUT_BEGINS, {"/?"}, 0, false, "Usage: cipher [switches] input [output]\r\n",
         sjis("使い方: cipher [スイッチ] 入力 [出力]") + "\r\n"},
        {"a reason", ERR_IS, {"/B", "/P", "pw", "missing.txt"}, 1, true,
         said("cannot read 'missing.txt': No such file or directory"),
         said("'missing.txt' を読み込めません: ファイルまたはディレクトリがありません")},
        {"a warning", ERR_IS, {"/B", "/P", "", "b.txt", "c.cphr"}, 0, false, said("warning: the passphrase is empty"),
         said("警告: パスフレーズが空です")},
        {"the question, cancelled", BOX, {"/P", "pw", "a.txt"}, 2, true,
         said("'a.txt.cphr' exists and was not overwritten: nothing was written"),
         said("'a.txt.cphr' は既にあり、上書きしませんでした: 何も書き込んでいません")},
        {"/M lines and summary", ERR_IS, {"/M", "/B", "/P", "pw", "a.txt", "b.txt"}, 0, true,
         said("a.txt -> a.txt.cphr") + said("b.txt -> b.txt.cphr") + said("2 files done"),
         said("a.txt -> a.txt.cphr") + said("b.txt -> b.txt.cphr") + said("2 個のファイルを処理しました")},
        {"the journal's line", ERR_IS, {"/B", "/P", "pw", "x.txt"}, 1, true,
         said("'" + journal + "' is the journal of an /R run on these names that was cut short: give /R to take it "
              "up") + said("cannot read 'x.txt': No such file or directory"),
         said("'" + journal + "' はこれらの名前で中断した /R の処理のジャーナルです: 再開するには /R を指定して"
              "ください") + said("'x.txt' を読み込めません: ファイルまたはディレクトリがありません")},
    };
    const struct {
        const char* locale;
        const char* chosen;
        bool japanese;
    } readers[] = {{"ja_JP.UTF-8", "", true},
                   {"en_US.UTF-8", "", false},
                   {"en_US.UTF-8", "ja", true},
                   {"ja_JP.UTF-8", "en", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string traces[2];
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(reader.locale) + " CIPHER_LANG=" + reader.chosen);
            for (const std::string& name : listDir(home)) unlink(path(name).c_str());
            writeFile(path("a.txt"), "alpha");
            writeFile(path("b.txt"), "beta");
            writeFile(path("a.txt.cphr"), "older");
            writeFile(path(".cipher-journal.x.txt.cphr"), "cut short");
            locale = reader.locale;
            language = reader.chosen;
            RunResult result;
            if (c.how == BOX) {
                std::string text;
                const std::string title = reader.japanese ? "上書きの確認" : "上書きの確認 / Overwrite?";
                result = runWithBox(c.args, title, "cancel", &text);
                EXPECT_EQ(text, sjis(kQuestion + "\na.txt.cphr") +
                                    (reader.japanese ? "" : "\n\nThe output file exists already. Overwrite it?"));
            } else {
                result = runExe(c.args);
            }
            const std::string& wanted = reader.japanese ? c.japanese : c.english;
            EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
            if (c.how == OUT_BEGINS) {
                EXPECT_EQ(result.out.compare(0, wanted.size(), wanted), 0) << result.out;
            } else {
                EXPECT_EQ(result.err, wanted);
            }
            std::string& trace = traces[reader.japanese ? 1 : 0];
            if (c.sameTrace && trace.empty()) trace = result.out;
            if (c.sameTrace && !traces[0].empty() && !traces[1].empty()) {
                EXPECT_EQ(traces[0], traces[1]);
            }
        }
    }
}

}  // namespace
