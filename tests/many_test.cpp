// End-to-end runs of /M (every name an input, folders walked, the files run
// side by side) and of the warning when the second name of a two-name run
// looks like another input. Each run's trace, lines on standard error, exit
// code and the files on disk are checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/messages.h"
#include "support/run.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

const std::string kKey = std::string(64, '3') + std::string(64, 'c');

std::string reason(const std::string& text) { return "cipher: " + text + "\n"; }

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
// containers, links and the program's own work files are not; each file's
// trace stays whole and in the order of the set; each container decrypts,
// alone, to its file.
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
    write("tree/.cipher-journal.x.cphr", "not taken");
    ASSERT_EQ(symlink("../a.txt", path("tree/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub", path("tree/sublink").c_str()), 0);

    // The tree named again through a link to it, and one of its files by a
    // path of its own: each file is still done once.
    ASSERT_EQ(symlink("tree", path("treelink").c_str()), 0);
    RunResult result = run({"/M", "/B", "/P", kKey, "a.txt", "b.bin", "tree", "treelink", "./tree/d.txt"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, reason("5 files done"));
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
    EXPECT_EQ(listDir(path("tree")), (Names{".cipher-journal.x.cphr", "d.txt", "d.txt.cphr", "e f.txt",
                                             "e f.txt.cphr", "link.txt", "old.cphr", "sub", "sublink"}));
    EXPECT_EQ(listDir(path("tree/sub")), (Names{"c.txt", "c.txt.cphr"}));
}

// Decrypting takes only the containers of a folder; good and bad files
// mixed: each failure is named, the rest are done, and the worst exit code
// wins (3 over 2 over 1 over 0).
TEST_F(ManyTest, DecryptsEachAndGathersTheWorstExitCode) {
    makeFolder("box");
    encryptAlone("box/one.txt.cphr", patternBytes(70000, 1));
    encryptAlone("two.cphr", patternBytes(3, 2));
    write("box/notes.txt", "not a container, not taken");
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
        {{"box", "two.cphr"}, 0, reason("2 files done")},
        {{"two.cphr", "gone.cphr"}, 1, missingLine + reason("1 of 2 files done, 1 failed")},
        {{"gone.cphr", "kept.cphr", "box"}, 2, missingLine + keptLine + reason("1 of 3 files done, 2 failed")},
        {{"kept.cphr", "bad.cphr", "gone.cphr", "two.cphr"}, 3,
         keptLine + badLine + missingLine + reason("1 of 4 files done, 3 failed")},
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
        EXPECT_EQ(splitBlocks(result.out).last, "exitcode: " + std::to_string(c.exitCode));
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
        EXPECT_EQ(listDir(path("box")).size(), pathExists(path("box/one.txt")) ? 3u : 2u);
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
                             "(The output file exists already. Overwrite it?)\n" +
                             reason("'b.txt.cphr' exists and there is no terminal to ask whether to overwrite it: 'b.txt' was "
                                    "not done (/B overwrites, /N never does)") +
                             reason("'b.txt' was not done: its output exists and was not replaced") +
                             reason("1 of 2 files done, 1 failed"));
    EXPECT_EQ(splitBlocks(asked.out).files.size(), 1u);
    EXPECT_EQ(readFile(path("b.txt.cphr")), "older");
    EXPECT_EQ(decryptAlone("a.txt.cphr"), "alpha");

    RunResult moved = run({"/M", "/R", "/B", "/P", kKey, "a.txt", "b.txt"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(listDir(home), (Names{"a.txt.cphr", "b.txt.cphr"}));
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
    const std::string children = "/proc/" + std::to_string(parent.pid) + "/task/" + std::to_string(parent.pid) +
                                 "/children";
    for (int i = 0; i < 1000 && readFile(children).empty(); ++i) usleep(10000);
    ASSERT_FALSE(readFile(children).empty()) << "no run started";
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

}  // namespace
