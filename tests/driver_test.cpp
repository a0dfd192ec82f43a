// End-to-end runs of the cipher binary: command-line checks and reports,
// switch rules, output names, the trace of the settings, the overwrite
// question and silent operation. The files on disk are checked after
// every run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/messages.h"
#include "system/Messages.h"
#include "support/run.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

// The overwrite question on standard error (no terminal) for a reader of
// English, naming the output.
std::string questionBox(const std::string& output) {
    return "[上書きの確認 / Overwrite?] 出力ファイルは既に存在します。\n上書きしますか?\n" + output +
           "\n(The output file exists already. Overwrite it?)\n";
}
const std::string kCancelled = "キャンセルしました。\nexitcode: 2\n";
const std::string kOverwriting = "上書きします。\n";

// The report of a fatal error with a message, and its box on standard error
// (there is no terminal).
std::string reportOut(const std::string& place, const std::string& message) {
    return "ERROR " + place + "\nmessage: " + message + "\nexitcode: 1\n";
}
// A reader of English (the runs' language is pinned so) sees the message's
// meaning below it, and the name of the file it is about.
std::string reportErr(const std::string& message, const std::string& name = "") {
    const char* meaning = messageMeaning(message.c_str());
    return "[Cipher Error] " + message + "\n" + (name.empty() ? "" : name + "\n") +
           (meaning != nullptr ? "(" + std::string(meaning) + ")\n" : "");
}
// The plain-English line that comes before the box on standard error.
std::string reason(const std::string& text) { return "cipher: " + text + "\n"; }

// The four lines of the settings that every checked run prints first.
std::string settings(int removeRFileFlag, int cphrMode, const std::string& input, const std::string& output) {
    return "removeRFileFlag: " + std::to_string(removeRFileFlag) + "\ncphrMode: " + std::to_string(cphrMode) +
           "\n< " + input + "\n> " + output + "\n";
}

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// Each test works in a fresh directory that is the binary's current one.
class DriverTest : public testing::Test {
protected:
    DriverTest() {
        home = dir.realPath();
    }
    RunResult run(const Args& args) const {
        RunOptions options;
        options.cwd = home;
        options.env = {"LC_ALL=C.UTF-8"};
        return runCipher(args, options);
    }
    std::string path(const std::string& name) const { return home + "/" + name; }
    // Every file's content, to prove a run left the directory as it was.
    std::vector<std::pair<std::string, std::string>> snapshot() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : listDir(home)) files.emplace_back(name, readFile(path(name)));
        return files;
    }

    TempDir dir;
    std::string home;  // dir.path as the binary's getcwd sees it
};

TEST_F(DriverTest, CommandLineReports) {
    writeFile(path("a.txt"), "plain");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    // Inside sub: the snapshot reads every file at the top, and a FIFO would block it.
    ASSERT_EQ(mkfifo(path("sub/fifo").c_str(), 0600), 0);
    const std::string generic158 = "ERROR System 158 getArg\nexitcode: 1\n";
    const std::string generic79 = "ERROR File 79 getFullPath\nexitcode: 1\n";
    const std::string box158 = "[Cipher Error] An error occurred @ System 158 getArg\n";
    const std::string box79 = "[Cipher Error] An error occurred @ File 79 getFullPath\n";
    const struct {
        Args args;
        std::string out;
        std::string err;
    } cases[] = {
        // The passphrase is checked before the input.
        {{}, reportOut("_Main 84 main", kNoPassphrase),
         reason("nothing to do: give a passphrase and a file (see cipher --help)") + reportErr(kNoPassphrase)},
        {{"a.txt"}, reportOut("_Main 84 main", kNoPassphrase),
         reason("no passphrase or key: give one with /P, /PF or /PT (see cipher --help)") + reportErr(kNoPassphrase)},
        {{"/P", "pw"}, reportOut("_Main 85 main", kNoInput),
         reason("no input file given (see cipher --help)") + reportErr(kNoInput)},
        {{"/P"}, generic158, reason("/P needs a value") + box158},
        {{"/P", "pw", "/PE", "41"}, generic158, reason("/PE needs a value") + box158},
        {{"/P", "pw", "a.txt", "b", "c"}, reportOut("_Main 81 main", kUnknownArgument),
         reason("too many arguments: 'c' is left over (the switches come first, then the input file and at most "
                "one output file)") +
             reportErr(kUnknownArgument)},
        // Three names are reported before the missing passphrase.
        {{"x", "y", "z"}, reportOut("_Main 81 main", kUnknownArgument),
         reason("too many arguments: 'z' is left over (the switches come first, then the input file and at most "
                "one output file)") +
             reportErr(kUnknownArgument)},
        // An argument that merely starts like a switch is the first file name.
        {{"/Ex", "/P", "pw"}, reportOut("_Main 81 main", kUnknownArgument),
         reason("too many arguments: 'pw' is left over (the switches come first, then the input file and at most "
                "one output file)") +
             reportErr(kUnknownArgument)},
        {{"/P", "pw", "missing.txt"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read 'missing.txt': No such file or directory") + reportErr(kNoInput, "missing.txt")},
        {{"/P", "pw", "sub"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read 'sub': it is a directory, not a file") + reportErr(kNoInput, "sub")},
        // Names that look like switches: what switches are, and --help.
        {{"/P", "pw", "/X"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read '/X': No such file or directory; it is no switch of cipher: switches begin with / and "
                "come before the file names (see cipher --help; -- ends the switches)") +
             reportErr(kNoInput, "/X")},
        {{"/P", "pw", "-d"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read '-d': No such file or directory; it is no switch of cipher: switches begin with / and "
                "come before the file names (see cipher --help; -- ends the switches)") +
             reportErr(kNoInput, "-d")},
        {{"/P", "pw", "--decrypt"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read '--decrypt': No such file or directory; it is no switch of cipher: switches begin with "
                "/ and come before the file names (see cipher --help; -- ends the switches)") +
             reportErr(kNoInput, "--decrypt")},
        // "-" alone is standard input; a file of that name is "./-".
        {{"/P", "pw", "./-"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read './-': No such file or directory") + reportErr(kNoInput, "./-")},
        {{"/P", "pw", "sub/fifo"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read 'sub/fifo': it is a pipe, not a file") + reportErr(kNoInput, "sub/fifo")},
        {{"/P", "pw", "a.txt/x"}, reportOut("_Main 85 main", kNoInput),
         reason("cannot read 'a.txt/x': Not a directory") + reportErr(kNoInput, "a.txt/x")},
        // The name of the input taken as the passphrase: a hint first.
        {{"/P", "a.txt"}, reportOut("_Main 85 main", kNoInput),
         reason("warning: the passphrase is also the name of an existing file; if that was meant as a file, the "
                "file name was taken as the passphrase (/P takes the next argument)") +
             reason("no input file given (see cipher --help)") + reportErr(kNoInput)},
        {{"/P", "pw", ""}, generic79, reason("an empty file name was given") + box79},
        {{"/P", "pw", "a.txt", ""}, generic79, reason("an empty file name was given") + box79},
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(DriverTest, SameFileIsRefused) {
    writeFile(path("a.txt"), "plain");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(link(path("a.txt").c_str(), path("hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", path("soft.txt").c_str()), 0);
    const struct {
        Args args;
        std::string output;
    } cases[] = {
        {{"/P", "pw", "a.txt", "a.txt"}, "a.txt"},
        {{"/P", "pw", "a.txt", "./sub/..//a.txt"}, "a.txt"},
        {{"/P", "pw", "a.txt", "hard.txt"}, "hard.txt"},
        {{"/P", "pw", "a.txt", "soft.txt"}, "soft.txt"},
        {{"/B", "/P", "pw", "soft.txt", "a.txt"}, "a.txt"},
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 1);
        const std::string input = c.args[c.args.size() - 2];
        EXPECT_EQ(result.out, settings(0, 1, path(input), path(c.output)) + reportOut("_Main 116 main", kSameFile));
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(DriverTest, NamesDifferingInCaseAreDifferentFiles) {
    writeFile(path("a.txt"), "plain");
    RunResult result = run({"/P", "pw", "a.txt", "A.TXT"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_TRUE(startsWith(result.out, settings(0, 1, path("a.txt"), path("A.TXT")))) << result.out;
    EXPECT_EQ(listDir(home), (Names{"A.TXT", "a.txt"}));
    EXPECT_EQ(readFile(path("a.txt")), "plain");
}

TEST_F(DriverTest, SwitchRules) {
    const std::string plain = patternBytes(1000, 1);
    const struct {
        Args args;
        int removeRFileFlag;
        int cphrMode;
        std::string output;
        int exitCode;
        Names after;
    } cases[] = {
        // The last /E or /D wins; a decryption of a plain file is refused
        // and its output removed.
        {{"/E", "/D", "/P", "pw", "a.txt"}, 0, 2, "a", 3, {"a.txt"}},
        {{"/D", "/E", "/P", "pw", "a.txt"}, 0, 1, "a.txt.cphr", 0, {"a.txt", "a.txt.cphr"}},
        // Switches are matched without regard to case.
        {{"/d", "/P", "pw", "a.txt"}, 0, 2, "a", 3, {"a.txt"}},
        {{"/p", "pw", "/b", "/r", "a.txt"}, 1, 1, "a.txt.cphr", 0, {"a.txt.cphr"}},
        {{"/P", "pw", "/R", "/R", "/E", "a.txt", "out.bin"}, 1, 1, "out.bin", 0, {"out.bin"}},
        // A passphrase may be empty, or look like a switch.
        {{"/P", "", "a.txt"}, 0, 1, "a.txt.cphr", 0, {"a.txt", "a.txt.cphr"}},
        {{"/P", "/E", "a.txt"}, 0, 1, "a.txt.cphr", 0, {"a.txt", "a.txt.cphr"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        for (const std::string& name : listDir(home)) unlink(path(name).c_str());
        writeFile(path("a.txt"), plain);
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(startsWith(result.out, settings(c.removeRFileFlag, c.cphrMode, path("a.txt"), path(c.output))))
            << result.out;
        EXPECT_EQ(listDir(home), c.after);
        if (pathExists(path("a.txt"))) {
            EXPECT_TRUE(readFile(path("a.txt")) == plain);
        }
    }
}

TEST_F(DriverTest, LastPassphraseWins) {
    const std::string plain = patternBytes(300, 2);
    writeFile(path("a.txt"), plain);
    ASSERT_EQ(run({"/P", "first", "/P", "second", "a.txt"}).exitCode, 0);
    unlink(path("a.txt").c_str());
    RunResult refused = run({"/P", "first", "a.txt.cphr"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(listDir(home), Names{"a.txt.cphr"});
    RunResult accepted = run({"/P", "second", "/P", "x", "/P", "second", "a.txt.cphr"});
    EXPECT_EQ(accepted.exitCode, 0);
    EXPECT_TRUE(readFile(path("a.txt")) == plain);
}

TEST_F(DriverTest, OutputNames) {
    const std::string plain = patternBytes(500, 3);
    ASSERT_EQ(mkdir(path("dir.d").c_str(), 0700), 0);
    // Plain files as the names need them; a container under "x.cphr".
    writeFile(path("x"), plain);
    ASSERT_EQ(run({"/P", "pw", "x", "x.cphr"}).exitCode, 0);
    unlink(path("x").c_str());
    const std::string container = readFile(path("x.cphr"));

    enum Content { PLAIN, CONTAINER };
    const struct {
        std::string input;
        Content content;
        Args switches;
        int cphrMode;
        std::string output;
        int exitCode;  // 3: a plain file refused as a container
    } cases[] = {
        {"a.txt", PLAIN, {}, 1, "a.txt.cphr", 0},
        {"a.txt.cphr", CONTAINER, {}, 2, "a.txt", 0},
        {"a.CPHR", CONTAINER, {}, 2, "a", 0},
        {"a.cphr", CONTAINER, {"/E"}, 1, "a.cphr.cphr", 0},
        {"a.txt", PLAIN, {"/D"}, 2, "a", 3},
        {"a", PLAIN, {"/D"}, 2, "a.dec", 3},
        {"a.", PLAIN, {"/D"}, 2, "a", 3},
        {"dir.d/a", PLAIN, {"/D"}, 2, "dir.d/a.dec", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string& content = c.content == PLAIN ? plain : container;
        writeFile(path(c.input), content);
        Args args = c.switches;
        args.insert(args.end(), {"/P", "pw", c.input});
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(startsWith(result.out, settings(0, c.cphrMode, path(c.input), path(c.output)))) << result.out;
        EXPECT_EQ(pathExists(path(c.output)), c.exitCode == 0);  // a refused output is removed
        if (c.cphrMode == 2 && c.exitCode == 0) {
            EXPECT_TRUE(readFile(path(c.output)) == plain);
        }
        EXPECT_TRUE(readFile(path(c.input)) == content);
        unlink(path(c.input).c_str());
        unlink(path(c.output).c_str());
    }
    EXPECT_EQ(listDir(home), (Names{"dir.d", "x.cphr"}));
}

TEST_F(DriverTest, NameAfterTheInputIsTheOutputEvenWhenItLooksLikeASwitch) {
    if (pathExists("/E")) GTEST_SKIP() << "/E exists on this machine";
    writeFile(path("a.txt"), "plain");
    // The run stops after the settings (a switch as the output name is
    // refused) and before anything is written.
    RunResult result = run({"/PE", "41", "5", "/P", "pw", "a.txt", "/E"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(startsWith(result.out, settings(0, 1, path("a.txt"), "/E"))) << result.out;
    EXPECT_FALSE(pathExists("/E"));
    EXPECT_EQ(listDir(home), Names{"a.txt"});
}

// A switch after the input (a habit from other tools) is no output name: it
// would be a file in the root folder. Refused after the settings and before
// anything is looked at or written, for every switch in any case, with or
// without /R; the same name as a path ("./B", or absolute) is a file.
TEST_F(DriverTest, SwitchAsTheOutputNameIsRefused) {
    const std::string message = "出力ファイル名がスイッチと同じです。スイッチはファイル名の前に指定してください。";
    writeFile(path("a.txt"), "plain");
    for (const char* name : {"/B", "/R", "/E", "/D", "/S", "/N", "/H", "/P", "/PE", "/PF", "/PT", "/MP", "/MK",
                             "/V", "/b", "/pe", "/Mk", "/v"}) {
        for (int move : {0, 1}) {
            SCOPED_TRACE(std::string(name) + (move ? " /R" : ""));
            const bool existed = pathExists(name);
            // Under /B: no box on standard error after the line. X-EXT 5
            // would end the run in key derivation, before any file is made,
            // were the name taken as an output.
            Args args = {"/B", "/PE", "41", "5", "/P", "pw", "a.txt", name};
            if (move) args.insert(args.begin(), "/R");
            RunResult refused = run(args);
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_EQ(refused.out, settings(move, 1, path("a.txt"), name) + "ERROR _Main 120 main\nmessage: " +
                                       message + "\nexitcode: 1\n");
            const std::string shown = name;
            EXPECT_EQ(refused.err, reason("'" + shown + "' looks like a switch, not an output file; switches come "
                                          "first: cipher " + shown + " /P ... file (write './" + shown.substr(1) +
                                          "' for a file of that name here); nothing was written"));
            EXPECT_EQ(pathExists(name), existed);
            EXPECT_EQ(listDir(home), Names{"a.txt"});
            EXPECT_EQ(readFile(path("a.txt")), "plain");
        }
    }
    // As a path it names a file.
    ASSERT_EQ(run({"/B", "/S", "/P", "pw", "a.txt", "./B"}).exitCode, 0);
    ASSERT_EQ(run({"/B", "/S", "/P", "pw", "a.txt", path("E")}).exitCode, 0);
    ASSERT_EQ(run({"/B", "/S", "/D", "/P", "pw", "B", "b.txt"}).exitCode, 0);
    EXPECT_EQ(readFile(path("b.txt")), "plain");
    EXPECT_EQ(listDir(home), (Names{"B", "E", "a.txt", "b.txt"}));
}

// A directory under the output name is no file to replace: refused, in
// both modes, before the question and before anything is touched.
TEST_F(DriverTest, DirectoryAsOutputIsRefusedBeforeAnything) {
    writeFile(path("a.txt"), "plain");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    for (int move : {0, 1}) {
        SCOPED_TRACE(move);
        const std::string head = settings(move, 1, path("a.txt"), path("sub"));
        Args args = {"/P", "pw", "a.txt", "sub"};
        if (move) args.insert(args.begin(), "/R");
        RunResult refused = run(args);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.out, head + "ERROR _Main 117 main\nmessage: 出力ファイル名に通常のファイルではないものがあります。\n"
                               "exitcode: 1\n");
        EXPECT_EQ(refused.err, reason("cannot write 'sub': it is a directory, not a file") +
                                   reportErr("出力ファイル名に通常のファイルではないものがあります。", "sub"));
        EXPECT_EQ(readFile(path("a.txt")), "plain");
        EXPECT_EQ(listDir(path("sub")), Names{});
        EXPECT_EQ(listDir(home), (Names{"a.txt", "sub"}));
    }
}

TEST_F(DriverTest, OverwriteQuestionWithoutTerminalCancels) {
    writeFile(path("a.txt"), "plain");
    writeFile(path("a.txt.cphr"), "old");
    const auto before = snapshot();
    const std::string head = settings(0, 1, path("a.txt"), path("a.txt.cphr"));
    RunResult asked = run({"/P", "pw", "a.txt"});
    EXPECT_EQ(asked.exitCode, 2);
    EXPECT_EQ(asked.out, head + kCancelled);
    EXPECT_EQ(asked.err, questionBox("a.txt.cphr") + reason("'a.txt.cphr' exists and there is no terminal to ask whether to "
                                               "overwrite it: nothing was written (/B overwrites, /N never does)"));
    EXPECT_EQ(snapshot(), before);

    // Silent: the question is still shown, and why nothing was written;
    // nothing is traced.
    RunResult silent = run({"/S", "/P", "pw", "a.txt"});
    EXPECT_EQ(silent.exitCode, 2);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, questionBox("a.txt.cphr") + reason("'a.txt.cphr' exists and there is no terminal to ask whether to "
                                                "overwrite it: nothing was written (/B overwrites, /N never does)"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DriverTest, BatchOverwritesWithoutAsking) {
    writeFile(path("a.txt"), "plain");
    writeFile(path("a.txt.cphr"), "old");
    RunResult result = run({"/B", "/P", "pw", "a.txt"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(startsWith(result.out, settings(0, 1, path("a.txt"), path("a.txt.cphr")) + kOverwriting))
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(readFile(path("a.txt.cphr")), "old");
    EXPECT_EQ(readFile(path("a.txt")), "plain");
}

TEST_F(DriverTest, NeverOverwriteCancelsWithoutAsking) {
    const std::string head = settings(0, 1, path("a.txt"), path("a.txt.cphr"));
    const std::string refused = reason("'a.txt.cphr' exists and /N never overwrites: nothing was written");
    const struct {
        Args args;
        bool outputExists;
        int exitCode;
    } cases[] = {
        {{"/N", "/P", "pw", "a.txt"}, true, 2},
        {{"/N", "/B", "/P", "pw", "a.txt"}, true, 2},
        {{"/B", "/n", "/P", "pw", "a.txt"}, true, 2},
        {{"/N", "/B", "/P", "pw", "a.txt"}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.args.size()) + (c.outputExists ? " exists" : " new"));
        for (const std::string& name : listDir(home)) unlink(path(name).c_str());
        writeFile(path("a.txt"), "plain");
        if (c.outputExists) writeFile(path("a.txt.cphr"), "old");
        const auto before = snapshot();
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.exitCode == 2) {
            EXPECT_EQ(result.out, head + kCancelled);
            EXPECT_EQ(result.err, refused);  // no question
            EXPECT_EQ(snapshot(), before);
        } else {
            EXPECT_TRUE(startsWith(result.out, head + "pwd: pw\n")) << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    // On a terminal too, nothing is asked.
    writeFile(path("a.txt.cphr"), "old");
    RunResult onTerminal = runCipherOnTerminal({"/N", "/P", "pw", "a.txt"}, "yes", home);
    EXPECT_EQ(onTerminal.exitCode, 2);
    EXPECT_EQ(onTerminal.err.find("上書きの確認"), std::string::npos) << onTerminal.err;
    EXPECT_EQ(readFile(path("a.txt.cphr")), "old");
}

TEST_F(DriverTest, HelpAndVersion) {
    writeFile(path("a.txt"), "plain");
    const struct {
        Args args;
        int exitCode;
        const char* outHead;  // standard output starts with it
    } cases[] = {
        {{"--help"}, 0, "Usage: cipher [switches] input [output]\n"},
        {{"-h"}, 0, "Usage: cipher [switches] input [output]\n"},
        {{"/?"}, 0, "Usage: cipher [switches] input [output]\n"},
        {{"--version"}, 0, "cipher 1.0.0\n"},
        // Only as the only argument: otherwise a help word is a file name.
        {{"--help", "/P"}, 1, "ERROR _Main 84 main\n"},
        {{"/P", "pw", "--help"}, 1, "ERROR _Main 85 main\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(startsWith(result.out, c.outHead)) << result.out;
        if (c.exitCode == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out.find("exitcode"), std::string::npos);
        }
        EXPECT_EQ(listDir(home), Names{"a.txt"});
    }
    // The usage names every switch, the exit codes and the manual page.
    const std::string usage = run({"--help"}).out;
    for (const char* word : {"/P ", "/PF ", "/PT ", "/PE ", "/E", "/D", "/R ", "/B ", "/N ", "/S ", "/H ", "/MP ",
                             "/MK ", "Exit codes", "Example", "man cipher"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

TEST_F(DriverTest, OverwriteQuestionOnTerminal) {
    const std::string head = settings(0, 1, path("a.txt"), path("a.txt.cphr"));
    for (const std::string answer : {"yes", "Y", "ok"}) {
        SCOPED_TRACE(answer);
        writeFile(path("a.txt"), "plain");
        writeFile(path("a.txt.cphr"), "old");
        RunResult result = runCipherOnTerminal({"/P", "pw", "a.txt"}, answer, home);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(startsWith(result.out, head + kOverwriting)) << result.out;
        EXPECT_NE(result.err.find("上書きの確認"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("出力ファイルは既に存在します。"), std::string::npos) << result.err;
        EXPECT_NE(readFile(path("a.txt.cphr")), "old");
    }
    // "\x03" is Ctrl-C typed at the question: an interrupt cancels too.
    for (const std::string answer : {"no", "", "yess", "\x03"}) {
        SCOPED_TRACE("[" + answer + "]");
        writeFile(path("a.txt"), "plain");
        writeFile(path("a.txt.cphr"), "old");
        const auto before = snapshot();
        RunResult result = runCipherOnTerminal({"/P", "pw", "a.txt"}, answer, home);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, head + kCancelled);
        EXPECT_NE(result.err.find("上書きの確認"), std::string::npos) << result.err;
        EXPECT_EQ(snapshot(), before);
    }
}

// The boxes on a terminal: in Japanese alone for a Japanese reader, with the
// English meaning beside for any other; an error box is printed and the run
// ends without waiting for Enter.
TEST_F(DriverTest, BoxesOnTerminalInTheReadersLanguage) {
    const char* saved = getenv("LC_ALL");
    const std::string before = saved != nullptr ? saved : "";
    // The terminal ends its lines with CR LF.
    // The question and the box name their file on a line of their own.
    const std::string question = "出力ファイルは既に存在します。\r\n上書きしますか?\r\na.txt.cphr\r\n";
    const struct {
        const char* locale;
        std::string box;       // the question as the terminal shows it
        std::string errorBox;  // the error box of a missing input
    } cases[] = {
        {"ja_JP.UTF-8", "[上書きの確認]\r\n" + question + "[OK / キャンセル] (はい = OK): ",
         "[Cipher Error]\r\n入力ファイルにアクセスできません。\r\nmissing.txt\r\n"},
        {"C", "[上書きの確認 / Overwrite?]\r\n" + question +
                  "(The output file exists already. Overwrite it?)\r\n[OK / Cancel] (yes = OK): ",
         "[Cipher Error]\r\n入力ファイルにアクセスできません。\r\nmissing.txt\r\n(The input file cannot be read.)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        setenv("LC_ALL", c.locale, 1);
        writeFile(path("a.txt"), "plain");
        writeFile(path("a.txt.cphr"), "old");
        RunResult asked = runCipherOnTerminal({"/P", "pw", "a.txt"}, "no", home);
        EXPECT_EQ(asked.exitCode, 2);
        EXPECT_NE(asked.err.find(c.box), std::string::npos) << asked.err;
        RunResult failed = runCipherOnTerminal({"/P", "pw", "missing.txt"}, "", home);
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_NE(failed.err.find(c.errorBox), std::string::npos) << failed.err;
        EXPECT_EQ(failed.err.find("(Enter)"), std::string::npos) << failed.err;
    }
    if (saved != nullptr) {
        setenv("LC_ALL", before.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

// "--" ends the switches: a file whose name starts with - or / follows it.
TEST_F(DriverTest, DoubleDashEndsTheSwitches) {
    writeFile(path("-d"), "plain");
    RunResult made = run({"/S", "/P", "pw", "--", "-d"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(listDir(home), (Names{"-d", "-d.cphr"}));
    RunResult opened = run({"/S", "/P", "pw", "--", "-d.cphr", "-back"});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(readFile(path("-back")), "plain");
}

TEST_F(DriverTest, SilentRunsKeepTheirExitCodes) {
    writeFile(path("a.txt"), "plain");
    const struct {
        Args args;
        int exitCode;
        std::string err;
        Names after;
    } cases[] = {
        // The trace is silenced; the reasons on standard error are not.
        {{"/S"}, 1, reason("no passphrase or key: give one with /P, /PF or /PT (see cipher --help)") +
                        reportErr(kNoPassphrase), {"a.txt"}},
        {{"/S", "/B"}, 1, reason("no passphrase or key: give one with /P, /PF or /PT (see cipher --help)"),
         {"a.txt"}},
        {{"/B", "/S", "/P", "pw", "missing"}, 1, reason("cannot read 'missing': No such file or directory"),
         {"a.txt"}},
        {{"/S", "/P", "pw", "a.txt"}, 0, "", {"a.txt", "a.txt.cphr"}},
        {{"/S", "/B", "/D", "/P", "pw", "a.txt"}, 3,
         reason("cannot decrypt 'a.txt': wrong passphrase or key, different /PE values, or a damaged or truncated "
                "file; nothing was written and 'a.txt' is unchanged"),
         {"a.txt", "a.txt.cphr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(listDir(home), c.after);
    }
}

TEST_F(DriverTest, StretchingArgumentsAsTheDriverReadsThem) {
    writeFile(path("a.txt"), "plain");
    const struct {
        std::string chr;
        std::string ext;
        std::string traced;  // the values key derivation reports
    } accepted[] = {
        {"41", "10", "XChr: 0x41\nXExp: 10\n"},
        {"A", "10", "XChr: 0x41\nXExp: 10\n"},     // one character: its code
        {"0x41", "10", "XChr: 0x30\nXExp: 10\n"},  // not two digits: the code of '0'
        {"fF", " +11x", "XChr: 0xff\nXExp: 11\n"},
        {"", "010", "XChr: 0x00\nXExp: 10\n"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.chr + " " + c.ext);
        RunResult result = run({"/B", "/pe", "99", "99", "/PE", c.chr, c.ext, "/P", "pw", "a.txt"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.out.find(c.traced), std::string::npos) << result.out;
    }
    // 2^32 + 10 is clamped, not wrapped to an accepted 10.
    RunResult clamped = run({"/B", "/PE", "41", "4294967306", "/P", "pw", "a.txt"});
    EXPECT_EQ(clamped.exitCode, 1);
    EXPECT_NE(clamped.out.find("ERROR _Tools 123 GetRawKey\n"), std::string::npos) << clamped.out;
    RunResult lengthClamped = run({"/MP", "4294967304"});  // 2^32 + 8
    EXPECT_EQ(lengthClamped.exitCode, 1);
    EXPECT_TRUE(startsWith(lengthClamped.out, "ERROR Tools 5 MkPassword\n")) << lengthClamped.out;
    RunResult noDigits = run({"/MP", "abc"});  // length 0
    EXPECT_EQ(noDigits.exitCode, 1);
    EXPECT_TRUE(startsWith(noDigits.out, "ERROR Tools 5 MkPassword\n")) << noDigits.out;
}

TEST_F(DriverTest, UnwritableTraceEndsWithTwoBeforeAnything) {
    writeFile(path("a.txt"), "plain");
    // The first trace line fails, and so does the report of that failure:
    // exit code 2, no box, nothing written; only the reason, which goes out
    // before the report. Standard output is a file that may not grow (a
    // file-size limit of 0: every write fails).
    TempDir elsewhere;
    RunOptions options;
    options.cwd = home;
    RunResult result = runProgram(
        "/bin/sh", {"-c", "ulimit -f 0 && exec \"$0\" /P pw a.txt >\"$1\"", CIPHER_BIN, elsewhere.file("out")},
        options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, reason("cannot write the trace to standard output: File too large"));
    EXPECT_EQ(listDir(home), Names{"a.txt"});
}

TEST_F(DriverTest, MakePasswordAndKeyEndTheRun) {
    writeFile(path("a.txt"), "plain");
    const struct {
        Args args;
        size_t length;  // of the printed line, 0 for no output at all
    } cases[] = {
        {{"/MP"}, 22},
        {{"/mp", "8", "x", "y"}, 8},
        {{"/B", "/MP", "30"}, 30},
        {{"/MK"}, 128},
        {{"/MK", "/S"}, 128},
        {{"/S", "/MK"}, 0},
        {{"/P", "pw", "/mk", "a.txt"}, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.length));
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0);
        if (c.length == 0) {
            EXPECT_EQ(result.out, "");
        } else {
            ASSERT_EQ(result.out.size(), c.length + 1) << result.out;
            EXPECT_EQ(result.out.find('\n'), c.length);
        }
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(listDir(home), Names{"a.txt"});
    }
}

}  // namespace
