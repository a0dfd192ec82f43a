// End-to-end runs of /M (every name an input, folders walked, the files run
// side by side) and of the warning when the second name of a two-name run
// looks like another input. The lines on standard error (one for each file),
// each run's trace under /V, the exit code and the files on disk are checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ManyNames.h"
#include "support/messages.h"
#include "support/run.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

const std::string kKey = std::string(64, '3') + std::string(64, 'c');

std::string reason(const std::string& text) { return "cipher: " + text + "\n"; }

// The line of a file that was done: what was made from what.
std::string made(const std::string& input, const std::string& output) { return reason(input + " -> " + output); }

// The trace of a /M run without /V: the parent's exit code line alone.
std::string exitLine(int code) { return "exitcode: " + std::to_string(code) + "\n"; }

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The trace of a /M run cut into the files' blocks: each ends with its own
// exit code line, and the parent's exit code line follows them all.
struct Blocks {
    std::vector<std::vector<std::string>> files;
    std::string last;  // the parent's line
};

Blocks splitBlocks(const std::string& out) {
    Blocks blocks;
    std::vector<std::string> block;
    for (const std::string& line : splitLines(out)) {
        block.push_back(line);
        if (line.rfind("exitcode: ", 0) != 0) continue;
        blocks.files.push_back(block);
        block.clear();
    }
    EXPECT_TRUE(block.empty()) << out;
    if (!blocks.files.empty() && blocks.files.back().size() == 1) {
        blocks.last = blocks.files.back()[0];
        blocks.files.pop_back();
    }
    return blocks;
}

class ManyTest : public testing::Test {
protected:
    ManyTest() { home = dir.realPath(); }
    RunResult run(const Args& args) const {
        RunOptions options;
        options.cwd = home;
        options.env = {"LC_ALL=C.UTF-8"};
        return runCipher(args, options);
    }
    std::string path(const std::string& name) const { return home + "/" + name; }
    void write(const std::string& name, const std::string& content) const { writeFile(path(name), content); }
    void makeFolder(const std::string& name) const { ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0); }
    // A container of the content made by a single run, and the content back
    // from a container by a single run.
    void encryptAlone(const std::string& name, const std::string& content) const {
        write(name + ".plain", content);
        RunResult made = run({"/B", "/P", kKey, name + ".plain", name});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_EQ(unlink(path(name + ".plain").c_str()), 0);
    }
    std::string decryptAlone(const std::string& container) const {
        RunResult back = run({"/B", "/P", kKey, container, "alone.out"});
        EXPECT_EQ(back.exitCode, 0) << container << ": " << back.err;
        std::string content = readFile(path("alone.out"));
        unlink(path("alone.out").c_str());
        return content;
    }

    TempDir dir;
    std::string home;
};

// Several names and a folder tree: the folder's plain files are taken, its
// containers, links and the program's own work files are not; under /V each
// file's trace stays whole and in the order of the set; each container
// decrypts, alone, to its file.
TEST_F(ManyTest, EncryptsEveryNameAndWalksFolders) {
    const struct {
        std::string name;
        std::string content;
    } files[] = {
        {"a.txt", ""},
        {"b.bin", patternBytes(1, 1)},
        {"tree/d.txt", patternBytes(4096, 4)},
        {"tree/e f.txt", patternBytes(17, 5)},
        {"tree/sub/c.txt", patternBytes(300000, 3)},
    };
    makeFolder("tree");
    makeFolder("tree/sub");
    for (const auto& file : files) write(file.name, file.content);
    write("tree/old.cphr", "not taken");
    // The program's own work files: a journal (without /R nothing takes it
    // up) and a part file left behind, which is no input.
    write("tree/.cipher-journal.x.cphr", "not taken");
    write("tree/.cipher-part.d.txt", "not taken");
    ASSERT_EQ(symlink("../a.txt", path("tree/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub", path("tree/sublink").c_str()), 0);

    // The tree named again through a link to it, and one of its files by a
    // path of its own: each file is still done once, and its other names
    // said after it.
    ASSERT_EQ(symlink("tree", path("treelink").c_str()), 0);
    RunResult result = run({"/M", "/V", "/B", "/P", kKey, "a.txt", "b.bin", "tree", "treelink", "./tree/d.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, made("a.txt", "a.txt.cphr") + made("b.bin", "b.bin.cphr") +
                              made("tree/d.txt", "tree/d.txt.cphr") +
                              reason("'treelink/d.txt' is another name of 'tree/d.txt': done under that name") +
                              reason("'./tree/d.txt' is another name of 'tree/d.txt': done under that name") +
                              made("tree/e f.txt", "tree/e f.txt.cphr") +
                              reason("'treelink/e f.txt' is another name of 'tree/e f.txt': done under that name") +
                              made("tree/sub/c.txt", "tree/sub/c.txt.cphr") +
                              reason("'treelink/sub/c.txt' is another name of 'tree/sub/c.txt': done under that name") +
                              reason("5 files done"));
    Blocks blocks = splitBlocks(result.out);
    ASSERT_EQ(blocks.files.size(), 5u) << result.out;
    EXPECT_EQ(blocks.last, "exitcode: 0");
    size_t index = 0;
    for (const auto& file : files) {
        const std::vector<std::string>& lines = blocks.files[index++];
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0], "removeRFileFlag: 0");
        EXPECT_EQ(lines[1], "cphrMode: 1");
        EXPECT_EQ(lines[2], "< " + path(file.name));
        EXPECT_EQ(lines[3], "> " + path(file.name) + ".cphr");
        // The key went to the run as a secret, never shown.
        EXPECT_EQ(lines[4], "pwd: (hidden)");
        EXPECT_EQ(lines[5], "CIPHER-KEY: (hidden)");
        EXPECT_EQ(lines[lines.size() - 2], "_Cipher (327) Cipher");
        EXPECT_EQ(lines.back(), "exitcode: 0");
        EXPECT_EQ(readFile(path(file.name)), file.content);
        EXPECT_EQ(decryptAlone(file.name + ".cphr"), file.content) << file.name;
    }
    EXPECT_EQ(listDir(path("tree")), (Names{".cipher-journal.x.cphr", ".cipher-part.d.txt", "d.txt", "d.txt.cphr",
                                             "e f.txt", "e f.txt.cphr", "link.txt", "old.cphr", "sub", "sublink"}));
    EXPECT_EQ(listDir(path("tree/sub")), (Names{"c.txt", "c.txt.cphr"}));
}

// Without /V a /M run says one line for each file, in the order of the
// set: what was made from what, or why it failed, and then sums up; the
// runs' traces, with their passphrase and key lines, are not shown. /V adds
// each run's whole trace on standard output; /S leaves only the failures.
// A single run shows its trace with or without /V.
TEST_F(ManyTest, OneLinePerFileAndTracesOnlyUnderV) {
    makeFolder("box");
    write("a.txt", "alpha");
    write("box/b.txt", "beta");
    const std::string lines = made("a.txt", "a.txt.cphr") +
                              reason("cannot read 'gone.txt': No such file or directory") +
                              reason("'gone.txt' failed (exit code 1)") + made("box/b.txt", "box/b.txt.cphr") +
                              reason("2 of 3 files done, 1 failed");
    const std::string failures = reason("cannot read 'gone.txt': No such file or directory") +
                                 reason("'gone.txt' failed (exit code 1)") + reason("2 of 3 files done, 1 failed");
    const struct {
        Args switches;
        size_t traces;  // the runs' trace blocks on standard output
        std::string err;
    } cases[] = {
        {{}, 0, lines},
        {{"/V"}, 3, lines},
        {{"/v", "/H"}, 3, lines},
        {{"/S"}, 0, failures},
        {{"/S", "/V"}, 0, failures},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.switches) shown += argument + " ";
        SCOPED_TRACE(shown);
        for (const std::string name : {"a.txt.cphr", "box/b.txt.cphr"}) unlink(path(name).c_str());
        Args args = {"/M", "/B"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        // A passphrase, not a raw key: the parent derives the key for all.
        for (const std::string argument : {"/P", "a passphrase", "a.txt", "gone.txt", "box"}) args.push_back(argument);
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.err);
        const bool silent = std::find(c.switches.begin(), c.switches.end(), "/S") != c.switches.end();
        if (c.traces == 0) {
            EXPECT_EQ(result.out, silent ? "" : exitLine(1));
        } else {
            Blocks blocks = splitBlocks(result.out);
            ASSERT_EQ(blocks.files.size(), c.traces) << result.out;
            EXPECT_EQ(blocks.last, "exitcode: 1");
            EXPECT_EQ(blocks.files[0][2], "< " + path("a.txt"));
            EXPECT_EQ(blocks.files[1][0], "ERROR _Main 85 main");
            EXPECT_EQ(blocks.files[2][2], "< " + path("box/b.txt"));
        }
        // No passphrase, key or hash line where no trace was asked for.
        if (c.traces == 0) {
            for (const std::string part : {"pwd:", "KEY", "rawKey", "hash:", "a passphrase"}) {
                EXPECT_EQ(result.out.find(part), std::string::npos) << part;
                EXPECT_EQ(result.err.find(part), std::string::npos) << part;
            }
        }
        for (const std::string name : {"a.txt", "box/b.txt"}) {
            RunResult back = run({"/B", "/P", "a passphrase", name + ".cphr", "alone.out"});
            EXPECT_EQ(back.exitCode, 0) << back.err;
            EXPECT_EQ(readFile(path("alone.out")), readFile(path(name)));
        }
    }
    // A single run's trace is the same with /V as without.
    RunResult plain = run({"/B", "/P", kKey, "a.txt", "one.cphr"});
    RunResult verbose = run({"/V", "/B", "/P", kKey, "a.txt", "two.cphr"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_EQ(verbose.err, plain.err);
    std::vector<std::string> plainLines = splitLines(plain.out);
    std::vector<std::string> verboseLines = splitLines(verbose.out);
    ASSERT_EQ(verboseLines.size(), plainLines.size()) << verbose.out;
    EXPECT_EQ(verboseLines[3], "> " + path("two.cphr"));
    for (const size_t i : {0, 1, 2, 4, 5}) EXPECT_EQ(verboseLines[i], plainLines[i]);
    EXPECT_EQ(verboseLines.back(), "exitcode: 0");
    EXPECT_EQ(decryptAlone("two.cphr"), "alpha");
}

// Decrypting takes only the containers of a folder; good and bad files
// mixed: each failure is named, the rest are done, and the worst exit code
// wins (3 over 2 over 1 over 0).
TEST_F(ManyTest, DecryptsEachAndGathersTheWorstExitCode) {
    makeFolder("box");
    encryptAlone("box/one.txt.cphr", patternBytes(70000, 1));
    encryptAlone("two.cphr", patternBytes(3, 2));
    write("box/notes.txt", "not a container, not taken");
    write("box/.cipher-part.one.txt.cphr", "a work file, not taken");
    encryptAlone("bad.cphr", patternBytes(1000, 3));
    std::string damaged = readFile(path("bad.cphr"));
    damaged[damaged.size() / 2] ^= 1;
    write("bad.cphr", damaged);
    encryptAlone("kept.cphr", "new");
    write("kept", "older");

    const std::string badLine =
        reason("cannot decrypt 'bad.cphr': wrong passphrase or key, different /PE values, or a damaged or truncated "
               "file; nothing was written and 'bad.cphr' is unchanged") +
        reason("'bad.cphr' was not decrypted: wrong passphrase or key, or a damaged container");
    const std::string missingLine =
        reason("cannot read 'gone.cphr': No such file or directory") + reason("'gone.cphr' failed (exit code 1)");
    const std::string keptLine = reason("'kept' exists and /N never overwrites: nothing was written") +
                                 reason("'kept.cphr' was not done: its output exists and was not replaced");
    const struct {
        Names names;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"box", "two.cphr"}, 0,
         made("box/one.txt.cphr", "box/one.txt") + made("two.cphr", "two") + reason("2 files done")},
        {{"two.cphr", "gone.cphr"}, 1, made("two.cphr", "two") + missingLine + reason("1 of 2 files done, 1 failed")},
        {{"gone.cphr", "kept.cphr", "box"}, 2,
         missingLine + keptLine + made("box/one.txt.cphr", "box/one.txt") + reason("1 of 3 files done, 2 failed")},
        {{"kept.cphr", "bad.cphr", "gone.cphr", "two.cphr"}, 3,
         keptLine + badLine + missingLine + made("two.cphr", "two") + reason("1 of 4 files done, 3 failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0] + "...");
        unlink(path("box/one.txt").c_str());
        unlink(path("two").c_str());
        Args args = {"/M", "/N", "/P", kKey};
        args.insert(args.end(), c.names.begin(), c.names.end());
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, exitLine(c.exitCode));
        for (const std::string& name : c.names) {
            if (name == "two.cphr") {
                EXPECT_EQ(readFile(path("two")), patternBytes(3, 2));
            }
            if (name == "box") {
                EXPECT_EQ(readFile(path("box/one.txt")), patternBytes(70000, 1));
            }
        }
        EXPECT_EQ(readFile(path("kept")), "older");
        EXPECT_FALSE(pathExists(path("bad")));
        EXPECT_EQ(readFile(path("bad.cphr")), damaged);
        EXPECT_EQ(listDir(path("box")).size(), pathExists(path("box/one.txt")) ? 4u : 3u);
    }
}

// /R, /N, /B and the overwrite question apply to every file: without /B
// and without a terminal to ask on, an existing output is kept and its file
// is not done; /B replaces it; /R moves each file.
TEST_F(ManyTest, SwitchesApplyToEveryFile) {
    write("a.txt", "alpha");
    write("b.txt", "beta");
    write("b.txt.cphr", "older");
    RunResult asked = run({"/M", "/P", kKey, "a.txt", "b.txt"});
    EXPECT_EQ(asked.exitCode, 2);
    EXPECT_EQ(asked.err, reason("'b.txt.cphr' exists already (the output of 'b.txt')") +
                             "[上書きの確認 / Overwrite?] 出力ファイルは既に存在します。\n上書きしますか?\n"
                             "b.txt.cphr\n(The output file exists already. Overwrite it?)\n" + made("a.txt", "a.txt.cphr") +
                             reason("'b.txt.cphr' exists and there is no terminal to ask whether to overwrite it: 'b.txt' was "
                                    "not done (/B overwrites, /N never does)") +
                             reason("'b.txt' was not done: its output exists and was not replaced") +
                             reason("1 of 2 files done, 1 failed"));
    EXPECT_EQ(asked.out, exitLine(2));
    EXPECT_EQ(readFile(path("b.txt.cphr")), "older");
    EXPECT_EQ(decryptAlone("a.txt.cphr"), "alpha");

    // On a terminal each question names its output on a line of its own;
    // the answers decide file by file.
    makeFolder("sub");
    write("sub/c.txt", "gamma");
    write("sub/c.txt.cphr", "older");
    RunResult typed = runCipherTyping({"/M", "/P", kKey, "b.txt", "sub/c.txt"}, {"no", "yes"}, home);
    EXPECT_EQ(typed.exitCode, 2) << typed.err;
    for (const std::string output : {"b.txt.cphr", "sub/c.txt.cphr"}) {
        EXPECT_NE(typed.err.find("出力ファイルは既に存在します。\r\n上書きしますか?\r\n" + output + "\r\n"),
                  std::string::npos)
            << typed.err;
    }
    EXPECT_EQ(readFile(path("b.txt.cphr")), "older");
    EXPECT_EQ(decryptAlone("sub/c.txt.cphr"), "gamma");
    ASSERT_EQ(unlink(path("sub/c.txt").c_str()), 0);
    ASSERT_EQ(unlink(path("sub/c.txt.cphr").c_str()), 0);
    ASSERT_EQ(rmdir(path("sub").c_str()), 0);

    RunResult moved = run({"/M", "/V", "/R", "/B", "/P", kKey, "a.txt", "b.txt"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(listDir(home), (Names{"a.txt.cphr", "b.txt.cphr"}));
    EXPECT_EQ(splitBlocks(moved.out).files.size(), 2u) << moved.out;
    for (const auto& lines : splitBlocks(moved.out).files) EXPECT_EQ(lines[0], "removeRFileFlag: 1");

    RunResult back = run({"/M", "/R", "/P", kKey, "a.txt.cphr", "b.txt.cphr"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(listDir(home), (Names{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile(path("a.txt")), "alpha");
    EXPECT_EQ(readFile(path("b.txt")), "beta");
}

// The passphrase is read once and handed to each run; under /PE each new
// container gets a trailer of its own, and each decrypts alone.
TEST_F(ManyTest, PassphraseOnceStretchedPerContainer) {
    write("a.txt", "alpha");
    write("b.txt", "beta");
    write("secret", "correct horse\n");
    RunResult made = run({"/M", "/B", "/PE", "41", "10", "/PF", "secret", "a.txt", "b.txt"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string first = readFile(path("a.txt.cphr"));
    std::string second = readFile(path("b.txt.cphr"));
    ASSERT_GT(first.size(), 64u);
    ASSERT_GT(second.size(), 64u);
    EXPECT_NE(first.substr(first.size() - 64), second.substr(second.size() - 64));
    for (const std::string name : {"a.txt", "b.txt"}) {
        RunResult back = run({"/B", "/PE", "41", "10", "/P", "correct horse", name + ".cphr", name + ".back"});
        EXPECT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(readFile(path(name + ".back")), readFile(path(name)));
    }
    // Typed once on the terminal for all the files.
    RunResult typed = runCipherTyping({"/M", "/B", "/PT", "a.txt", "b.txt"}, {"typed pass", "typed pass"}, home);
    EXPECT_EQ(typed.exitCode, 0) << typed.err;
    EXPECT_EQ(countOf(typed.err, "Passphrase: "), 1) << typed.err;
    EXPECT_EQ(countOf(typed.err, "Repeat the passphrase: "), 1) << typed.err;
    for (const std::string name : {"a.txt", "b.txt"}) {
        RunResult back = run({"/B", "/P", "typed pass", name + ".cphr", name + ".back"});
        EXPECT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(readFile(path(name + ".back")), readFile(path(name)));
    }
    // A passphrase that a line cannot carry is refused before anything is touched.
    RunResult refused = run({"/M", "/B", "/PE", "41", "10", "/P", "two\nlines", "a.txt"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("ERROR Many 40 runMany\n"), std::string::npos) << refused.out;
}

// The threads of a process.
int threadsOf(pid_t pid) { return static_cast<int>(listDir("/proc/" + std::to_string(pid) + "/task").size()); }

// An interrupt reaches every run under way: each ends with its work undone,
// no new run starts, and the program ends by the signal once they have all
// ended, with nothing left behind. The runs are caught while their keys are
// being stretched, which takes far longer than the test waits.
TEST_F(ManyTest, InterruptEndsEveryRun) {
    Names names;
    Args args = {"/M", "/B", "/R", "/PE", "41", "40", "/P", "pw"};
    for (int i = 10; i < 22; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        write(names.back(), "text " + names.back());
        args.push_back(path(names.back()));
    }
    BackgroundRun parent(args);
    // The runs are threads of the process.
    for (int i = 0; i < 1000 && threadsOf(parent.pid) < 2; ++i) usleep(10000);
    ASSERT_GE(threadsOf(parent.pid), 2) << "no run started";
    usleep(300000);
    kill(parent.pid, SIGTERM);
    RunResult result = parent.finish();
    EXPECT_EQ(result.exitCode, 128 + SIGTERM);
    EXPECT_NE(result.err.find(reason("interrupted by signal 15: 0 of 12 files done; the runs under way were undone, "
                                     "the rest not started")),
              std::string::npos)
        << result.err;
    EXPECT_EQ(listDir(home), names);
    for (const std::string& name : names) EXPECT_EQ(readFile(path(name)), "text " + name);
}

// What /M refuses before anything is touched.
TEST_F(ManyTest, Refusals) {
    write("a.txt", "alpha");
    write("b.cphr", "beta");
    const struct {
        Args args;
        std::string place;
    } cases[] = {
        {{"/M", "/B", "/P", "pw"}, "Many 10 runMany"},
        {{"/M", "/B", "/P", "pw", "a.txt", "b.cphr"}, "Many 20 runMany"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out.rfind("ERROR " + c.place + "\n", 0), 0u) << result.out;
        EXPECT_EQ(listDir(home), (Names{"a.txt", "b.cphr"}));
    }
    // /E settles it: both are encrypted.
    RunResult both = run({"/M", "/E", "/B", "/P", "pw", "a.txt", "b.cphr"});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(listDir(home), (Names{"a.txt", "a.txt.cphr", "b.cphr", "b.cphr.cphr"}));
}

// Names that hold only files of the other kind (a folder of containers
// while encrypting, of other files under /D) are a mistake of mode, not
// nothing to do: the run says what it found and which switch asks for it,
// and ends with exit code 1 before the passphrase is read or anything is
// touched. The program's own work files are not counted; an empty folder is
// still nothing to do.
TEST_F(ManyTest, OnlyFilesOfTheOtherKindAreSaid) {
    makeFolder("box");
    makeFolder("plain");
    makeFolder("empty");
    write("box/a.cphr", "not opened");
    write("box/b.txt.CPHR", "not opened");
    write("box/.cipher-part.c.txt", "a work file");
    write("plain/x.txt", "x");
    write("plain/y", "y");
    const std::string message = "処理するファイルがありません。暗号化は /E、復号は /D を指定してください。";
    const std::string refusal = "ERROR Many 30 runMany\nmessage: " + message + "\n" + exitLine(1);
    const std::string box =
        "[Cipher Error] " + message + "\n(There is no file to work on. Give /E to encrypt, /D to decrypt.)\n";
    const std::string containers =
        reason("/M: nothing to encrypt: the names hold only containers (.cphr), 2 found, and the containers in a "
               "folder are not encrypted again; give /D to decrypt them; nothing was touched");
    const std::string others = reason("/M /D: nothing to decrypt: the names hold no container (.cphr), only 2 other "
                                      "files; give /E to encrypt them; nothing was touched");
    const struct {
        Args args;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"/B", "box"}, 1, refusal, containers},
        {{"/B", "/E", "box", "empty"}, 1, refusal, containers},
        {{"box"}, 1, refusal, containers + box},
        {{"/B", "/S", "box"}, 1, "", containers},
        {{"/B", "/D", "plain"}, 1, refusal, others},
        {{"/B", "/D", "empty", "plain/"}, 1, refusal, others},
        {{"/B", "empty"}, 0, exitLine(0), reason("no files to encrypt in the names given")},
        {{"/B", "/D", "empty"}, 0, exitLine(0), reason("no files to decrypt in the names given")},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.args) shown += argument + " ";
        SCOPED_TRACE(shown);
        Args args = {"/M", "/P", "pw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(listDir(path("box")), (Names{".cipher-part.c.txt", "a.cphr", "b.txt.CPHR"}));
        EXPECT_EQ(listDir(path("plain")), (Names{"x.txt", "y"}));
        EXPECT_TRUE(listDir(path("empty")).empty());
    }
}

// A second name of a file in the set (a hard link) is done with the file
// once and said by name, after the file: done under the first name, or not
// done with it.
TEST_F(ManyTest, SecondNamesOfAFileAreSaid) {
    const struct {
        Names names;
        Names older;  // outputs there before the run
        int exitCode;
        std::string err;
    } cases[] = {
        {{"a.txt", "b", "b_hl"}, {}, 0,
         made("a.txt", "a.txt.cphr") + made("b", "b.cphr") +
             reason("'b_hl' is another name of 'b': done under that name") + reason("2 files done")},
        {{"b_hl", "a.txt", "b"}, {"b_hl.cphr"}, 2,
         reason("'b_hl.cphr' exists and /N never overwrites: nothing was written") +
             reason("'b_hl' was not done: its output exists and was not replaced") +
             reason("'b' is another name of 'b_hl', which was not done") + made("a.txt", "a.txt.cphr") +
             reason("1 of 2 files done, 1 failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0]);
        for (const std::string& name : listDir(home)) unlink(path(name).c_str());
        write("a.txt", "alpha");
        write("b", "beta");
        ASSERT_EQ(link(path("b").c_str(), path("b_hl").c_str()), 0);
        for (const std::string& name : c.older) write(name, "older");
        Args args = {"/M", "/N", "/P", kKey};
        args.insert(args.end(), c.names.begin(), c.names.end());
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, exitLine(c.exitCode));
        EXPECT_EQ(decryptAlone("a.txt.cphr"), "alpha");
        // The file is done once, under its first name alone.
        if (c.exitCode == 0) {
            EXPECT_EQ(decryptAlone("b.cphr"), "beta");
        }
        EXPECT_FALSE(pathExists(path(c.exitCode == 0 ? "b_hl.cphr" : "b.cphr")));
        for (const std::string& name : c.older) EXPECT_EQ(readFile(path(name)), "older");
    }
}

// Whether two names of the set are one file, done once, or two files whose
// names differ only in case, the later passed over as a failure. Only
// Windows reads names without regard to case, and only there can a folder
// that tells case apart hold both b.txt and B.TXT; the decision is checked
// here with a table, as that folder cannot be made on this system.
TEST(ManyNames, NamesAlikeButForCaseAreOneFileOrPassedOver) {
    const struct {
        const char *first, *second;
        bool ignoreCase, identified, oneFile;
        int meet;
    } cases[] = {
        {"C:\\d\\b.txt", "C:\\d\\b.txt", true, true, true, NAMES_ONE_FILE},
        // A folder that tells case apart: two files the checks would take for one.
        {"C:\\d\\b.txt", "C:\\d\\B.TXT", true, true, false, NAMES_ONLY_CASE_APART},
        {"b.txt", "B.txt", true, true, false, NAMES_ONLY_CASE_APART},
        // An ordinary folder: one entry by either name.
        {"C:\\d\\b.txt", "C:\\D\\B.TXT", true, true, true, NAMES_ONE_FILE},
        // Not looked at: taken for one, the safe way.
        {"C:\\d\\b.txt", "C:\\d\\B.TXT", true, false, false, NAMES_ONE_FILE},
        // Names read byte for byte (Linux): two names.
        {"/d/b.txt", "/d/B.TXT", false, true, false, NAMES_APART},
        {"/d/b.txt", "/d/B.TXT", false, false, false, NAMES_APART},
        // A second hard link, or a folder reached through a link.
        {"/d/b", "/d/b_hl", false, true, true, NAMES_ONE_FILE},
        {"/d/b.txt", "/d/b.txt", false, true, true, NAMES_ONE_FILE},
        {"C:\\d\\a.txt", "C:\\d\\b.txt", true, true, false, NAMES_APART},
        {"日本.txt", "日本.TXT", true, true, false, NAMES_ONLY_CASE_APART},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manyNamesMeet(c.first, c.second, c.ignoreCase, c.identified, c.oneFile), c.meet)
            << c.first << " " << c.second << " ignoreCase " << c.ignoreCase << " identified " << c.identified
            << " oneFile " << c.oneFile;
    }
}

// Two runs that would meet on one name through a link to a folder are
// found by the folder's identity before any run starts: the second is not
// started, and what the first made is whole.
TEST_F(ManyTest, NamesMeetingThroughALinkedFolderAreFoundFirst) {
    const struct {
        Args args;
        std::string first;    // what the first run makes
        std::string content;  // its content once decrypted
        std::string err;
    } cases[] = {
        // Both decrypt to x/f.
        {{"/D", "x/f.cphr", "xl/f.CPHR"}, "x/f", "first",
         reason("'xl/f.CPHR' was not started: its output or input is also a name of 'x/f.cphr' in this run")},
        // The output of the first is the input of the second.
        {{"/E", "x/f", "xl/f.cphr"}, "x/f.cphr", "plain",
         reason("'xl/f.cphr' was not started: its output or input is also a name of 'x/f' in this run")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TempDir place;
        home = place.realPath();
        makeFolder("x");
        ASSERT_EQ(symlink("x", path("xl").c_str()), 0);
        if (c.args[0] == "/D") {
            encryptAlone("x/f.cphr", "first");
            encryptAlone("x/f.CPHR", "second");
        } else {
            write("x/f", "plain");
            encryptAlone("x/f.cphr", "older");
        }
        Args args = {"/M", "/B", "/P", kKey};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, made(c.args[1], c.first) + c.err + reason("'" + c.args[2] + "' failed (exit code 1)") +
                                  reason("1 of 2 files done, 1 failed"));
        EXPECT_EQ(result.out, exitLine(1));
        if (c.args[0] == "/D") {
            EXPECT_EQ(readFile(path(c.first)), c.content);
        } else {
            EXPECT_EQ(decryptAlone(c.first), c.content);
            EXPECT_FALSE(pathExists(path("x/f.cphr.cphr")));
        }
    }
    home = dir.realPath();
}

// Without /M a second name is the output: when it exists and is of the
// input's own kind, a warning says so and names /M; /N still refuses.
TEST_F(ManyTest, TwoNameWarning) {
    const std::string warnPlain =
        reason("warning: the second name 'b.txt' is the output, not another input: the run writes the container of "
               "'a.txt' there (with /M every name is an input; /N never replaces a file)");
    const std::string warnContainer =
        reason("warning: the second name 'd.cphr' is the output, not another input: the run writes the plain text "
               "of 'c.cphr' there (with /M every name is an input; /N never replaces a file)");
    const struct {
        Args args;
        Names present;  // besides the input
        int exitCode;
        std::string err;
    } cases[] = {
        {{"/B", "/P", kKey, "a.txt", "b.txt"}, {"b.txt"}, 0, warnPlain},
        {{"/N", "/P", kKey, "a.txt", "b.txt"}, {"b.txt"}, 2,
         warnPlain + reason("'b.txt' exists and /N never overwrites: nothing was written")},
        {{"/B", "/P", kKey, "a.txt", "b.txt"}, {}, 0, ""},
        {{"/B", "/P", kKey, "a.txt", "b.cphr"}, {"b.cphr"}, 0, ""},
        {{"/B", "/P", kKey, "c.cphr", "d.cphr"}, {"d.cphr"}, 0, warnContainer},
        {{"/B", "/P", kKey, "c.cphr", "d.txt"}, {"d.txt"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[3] + " " + c.args[4]);
        for (const std::string& name : listDir(home)) unlink(path(name).c_str());
        write("a.txt", "alpha");
        encryptAlone("c.cphr", "gamma");
        for (const std::string& name : c.present) write(name, "older");
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        if (c.exitCode == 2) {
            EXPECT_EQ(readFile(path(c.args[4])), "older");
        } else {
            EXPECT_NE(readFile(path(c.args[4])), "older");
        }
    }
}

#ifndef CIPHER_SANITIZED

// The processes a /M run has started and not yet reaped.
std::vector<pid_t> runsOf(pid_t parent) {
    std::vector<pid_t> runs;
    std::string list = readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) runs.push_back(static_cast<pid_t>(std::stol(list.substr(at, end - at))));
        at = end + 1;
    }
    return runs;
}

// The state letter of a process ('T' stopped, 'Z' ended), or 0 when gone.
char stateOf(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Whether a /M run has stopped itself (the fault library stops the process
// before a chosen call of one of its runs) within some thirty seconds.
bool stoppedInTime(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        if (stateOf(pid) == 'T') return true;
        usleep(10000);
    }
    return false;
}

std::string faultLibrary() { return std::string("LD_PRELOAD=") + FAULTINJECT_LIB; }

// A /M /R run on a folder killed outright (SIGKILL to its whole group)
// while its runs stand stopped in the middle of their work, each with its
// journal: the same command again takes up every journal it finds before
// anything else (finishing the work, or putting the file back and doing it
// again), says so for each, and then does the rest; every file then
// decrypts to its own bytes. Stopped at the first sync of a run (its
// journal just made, the input not yet moved) and amid the passes.
TEST_F(ManyTest, KilledRunInPlaceIsTakenUpByTheSameCommand) {
    const std::string cutEncrypting = "cut.txt.cphr";  // the data files' and journals' names end so
    const std::string cutDecrypting = "cut.txt";
    const struct {
        int mode;  // 1 encrypting, 2 decrypting
        int stopAt;  // the sync of each run to stop at
    } cases[] = {{1, 1}, {1, 5}, {2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", sync " + std::to_string(c.stopAt));
        TempDir place;
        home = place.realPath();
        makeFolder("run");
        const Names plain = {"a-cut.txt", "b-cut.txt", "c.txt"};
        const std::string contents[] = {patternBytes(9000000, 1), patternBytes(8000000, 2), "small"};
        for (size_t i = 0; i < plain.size(); ++i) {
            if (c.mode == 1) {
                write("run/" + plain[i], contents[i]);
            } else {
                encryptAlone("run/" + plain[i] + ".cphr", contents[i]);
            }
        }
        const Args command = {"/M", "/V", "/B", "/R", c.mode == 1 ? "/E" : "/D", "/P", kKey, path("run")};
        {
            BackgroundRun cut(command, {faultLibrary(), "FAULT_STOP=1", "FAULT_OP=sync",
                                        "FAULT_PATH=" + (c.mode == 1 ? cutEncrypting : cutDecrypting),
                                        "FAULT_NTH=" + std::to_string(c.stopAt)});
            ASSERT_TRUE(stoppedInTime(cut.pid)) << "no run stopped";
            kill(-cut.pid, SIGKILL);
            EXPECT_EQ(cut.finish().exitCode, 128 + SIGKILL);
        }
        Names left;
        for (const std::string& name : listDir(path("run"))) {
            if (name.rfind(".cipher-journal.", 0) == 0) left.push_back(name);
        }
        const int journals = static_cast<int>(left.size());
        ASSERT_GT(journals, 0);

        RunResult again = run(command);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        // The runs are threads of one process, which stopped as one of them
        // came to the chosen call: another may have been cut short while it
        // made its journal, before it changed anything, and that journal is
        // removed.
        const int removed = countOf(again.err, "the unfinished journal of a run that was cut short before it changed");
        EXPECT_EQ(countOf(again.err, "was finished from the journal of a run that was cut short") +
                      countOf(again.err, "was put back as it was before a run that was cut short") + removed,
                  journals)
            << again.err;
        EXPECT_EQ(splitLines(again.err).back(), "cipher: 3 files done") << again.err;
        // The journals' runs come first, each taking up one of them.
        Blocks blocks = splitBlocks(again.out);
        ASSERT_EQ(blocks.files.size(), 3u) << again.out;
        Names taken;
        for (int i = 0; i < journals; ++i) {
            for (const std::string& name : left) {
                if (std::find(blocks.files[i].begin(), blocks.files[i].end(), "journal: " + path("run/" + name)) !=
                    blocks.files[i].end()) {
                    taken.push_back(name);
                }
            }
        }
        EXPECT_EQ(static_cast<int>(taken.size()) + removed, journals) << again.out;
        Names made;
        for (const std::string& name : plain) made.push_back(c.mode == 1 ? name + ".cphr" : name);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(listDir(path("run")), made);
        for (size_t i = 0; i < plain.size(); ++i) {
            if (c.mode == 1) {
                EXPECT_EQ(decryptAlone("run/" + plain[i] + ".cphr"), contents[i]) << plain[i];
            } else {
                EXPECT_TRUE(fileHolds(path("run/" + plain[i]), contents[i])) << plain[i];
            }
        }
    }
    home = dir.realPath();
}

// Journals that a /M /R run does not take up: one of the other mode (its
// output name, which holds the work cut short, is kept from new work), and
// one that is no journal at all. Each is a failure of its own, named, and
// changes nothing; the rest is done. The same walk in the journal's own mode
// then takes it up.
TEST_F(ManyTest, JournalsNotTakenUpAreFailuresOfTheirOwn) {
    makeFolder("box");
    const std::string big = patternBytes(9000000, 7);
    write("box/x.txt", big);
    {
        StoppedRun cut({"/B", "/R", "/P", kKey, path("box/x.txt")},
                       {"FAULT_OP=sync", "FAULT_PATH=x.txt.cphr", "FAULT_NTH=5"});
        ASSERT_TRUE(cut.stopped);
        kill(cut.pid, SIGKILL);
        EXPECT_EQ(cut.finish().exitCode, 128 + SIGKILL);
    }
    ASSERT_TRUE(pathExists(path("box/.cipher-journal.x.txt.cphr")));
    const std::string halfDone = readFile(path("box/x.txt.cphr"));
    const std::string journal = readFile(path("box/.cipher-journal.x.txt.cphr"));
    write("box/.cipher-journal.junk.cphr", std::string(5000, 'j'));
    chmod(path("box/.cipher-journal.junk.cphr").c_str(), 0600);
    encryptAlone("box/good.cphr", "good");

    const std::string junkLine =
        reason("'box/.cipher-journal.junk.cphr' was not taken up: it is no journal that this run can read and trust; "
               "nothing was changed (check it, and remove it if no run of yours was cut short)") +
        reason("'box/.cipher-journal.junk.cphr' failed (exit code 1)");
    RunResult other = run({"/M", "/B", "/R", "/D", "/P", kKey, "box"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.err,
              junkLine +
                  reason("'box/.cipher-journal.x.txt.cphr' was not taken up: it is the journal of an encryption that "
                         "was cut short (/M /R /E takes it up)") +
                  reason("'box/.cipher-journal.x.txt.cphr' failed (exit code 1)") + made("box/good.cphr", "box/good") +
                  reason("'box/x.txt.cphr' was not started: its output or input is also a name of "
                         "'box/.cipher-journal.x.txt.cphr' in this run") +
                  reason("'box/x.txt.cphr' failed (exit code 1)") + reason("1 of 4 files done, 3 failed"));
    EXPECT_EQ(readFile(path("box/good")), "good");
    EXPECT_TRUE(readFile(path("box/x.txt.cphr")) == halfDone);
    EXPECT_TRUE(readFile(path("box/.cipher-journal.x.txt.cphr")) == journal);

    RunResult own = run({"/M", "/B", "/R", "/E", "/P", kKey, "box"});
    EXPECT_EQ(own.exitCode, 1);
    EXPECT_EQ(own.err, junkLine +
                           reason("'" + path("box/x.txt.cphr") +
                                  "' was finished from the journal of a run that was cut short") +
                           made(path("box/x.txt"), path("box/x.txt.cphr")) + made("box/good", "box/good.cphr") +
                           reason("2 of 3 files done, 1 failed"));
    EXPECT_EQ(listDir(path("box")), (Names{".cipher-journal.junk.cphr", "good.cphr", "x.txt.cphr"}));
    EXPECT_EQ(decryptAlone("box/x.txt.cphr"), big);
    EXPECT_EQ(decryptAlone("box/good.cphr"), "good");
}

// A file that cannot be opened fails alone: the progress line sizes the
// files without opening them, and the others are done. Its open fails
// through the fault library, and, where the tests run as root, the file is
// root's alone and the run is nobody's.
TEST_F(ManyTest, UnreadableFileFailsAlone) {
    const std::string failed = reason("cannot open 'b.txt': Permission denied");
    const struct {
        bool asNobody;
    } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asNobody ? "as nobody" : "open fails");
        if (c.asNobody && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)) continue;
        TempDir place;
        home = place.realPath();
        write("a.txt", "alpha");
        write("b.txt", "beta");
        write("c.txt", "gamma");
        Args args = {"/M", "/B", "/P", kKey, "a.txt", "b.txt", "c.txt"};
        RunResult result;
        if (c.asNobody) {
            ASSERT_EQ(chmod(home.c_str(), 0777), 0);
            for (const std::string name : {"a.txt", "c.txt"}) ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(path("b.txt").c_str(), 0600), 0);
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", CIPHER_BIN});
            RunOptions options;
            options.cwd = home;
            result = runProgram("/usr/bin/setpriv", args, options);
        } else {
            RunOptions options;
            options.cwd = home;
            options.env = {faultLibrary(), "FAULT_OP=open", "FAULT_PATH=/b.txt", "FAULT_NTH=0", "FAULT_ERRNO=13"};
            result = runCipher(args, options);
        }
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, made("a.txt", "a.txt.cphr") + failed + reason("'b.txt' failed (exit code 1)") +
                                  made("c.txt", "c.txt.cphr") + reason("2 of 3 files done, 1 failed"));
        EXPECT_EQ(result.out, exitLine(1));
        EXPECT_EQ(decryptAlone("a.txt.cphr"), "alpha");
        EXPECT_EQ(decryptAlone("c.txt.cphr"), "gamma");
        EXPECT_FALSE(pathExists(path("b.txt.cphr")));
        EXPECT_EQ(readFile(path("b.txt")), "beta");
    }
    home = dir.realPath();
}

// The key never leaves the process: the runs are threads of the /M run,
// which starts no other process, and its own command line and environment
// do not hold the secret when it came from a file (read from /proc while
// the run stands stopped after its runs took the key).
TEST_F(ManyTest, SecretIsOnNoCommandLineAndInNoEnvironment) {
    const std::string passphrase = "a passphrase to look for";
    write("secret", passphrase + "\n");
    write("key", kKey + "\n");
    const struct {
        Args keyArgs;
        std::string secret;
        bool parentToo;  // the run's own command line does not hold it
    } cases[] = {
        {{"/P", kKey}, kKey, false},
        {{"/PF", "key"}, kKey, true},
        {{"/PE", "41", "10", "/PF", "secret"}, passphrase, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyArgs[0]);
        for (const std::string name : {"a.txt", "b.txt", "a.txt.cphr", "b.txt.cphr"}) unlink(path(name).c_str());
        write("a.txt", "alpha");
        write("b.txt", "beta");
        Args args = {"/M", "/B"};
        args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
        for (const std::string name : {"a.txt", "b.txt"}) args.push_back(path(name));
        // BackgroundRun has no working directory of its own: the secret's file by its full name.
        for (std::string& argument : args) {
            if (argument == "key" || argument == "secret") argument = path(argument);
        }
        BackgroundRun parent(args, {faultLibrary(), "FAULT_STOP=1", "FAULT_OP=sync", "FAULT_PATH=.cphr",
                                    "FAULT_NTH=1"});
        ASSERT_TRUE(stoppedInTime(parent.pid)) << "no run stopped";
        EXPECT_EQ(runsOf(parent.pid), std::vector<pid_t>{});
        if (c.parentToo) {
            for (const std::string part : {"cmdline", "environ"}) {
                std::string text = readFile("/proc/" + std::to_string(parent.pid) + "/" + part);
                ASSERT_FALSE(text.empty()) << part;
                EXPECT_EQ(text.find(c.secret), std::string::npos) << part;
                // The key's digits, in whatever case.
                std::string lower = text;
                for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                EXPECT_EQ(lower.find(kKey), std::string::npos) << part;
            }
        }
        // The run goes on, and stops no more (the fault stops at one call).
        kill(parent.pid, SIGCONT);
        RunResult result = parent.finish();
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

#endif

}  // namespace
