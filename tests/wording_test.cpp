// What the user reads, through the binary: /S that leaves only a failure's
// line, the question and the boxes that name their file, the English meaning
// beside every Japanese text on standard error for a reader of English
// (terminal or not), a second name that is another program's switch, and the
// licence and README that go with the program. Each case checks the words,
// the exit code and the files left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

std::string reason(const std::string& text) { return "cipher: " + text + "\n"; }

// The four settings lines that a checked run traces first.
std::string settings(int cphrMode, const std::string& input, const std::string& output) {
    return "removeRFileFlag: 0\ncphrMode: " + std::to_string(cphrMode) + "\n< " + input + "\n> " + output + "\n";
}

// Private locales made with localedef, so that the runs do not depend on the
// locales the machine has; LOCPATH leads the runs to them.
class Locales {
public:
    Locales() {
        if (access("/usr/bin/localedef", X_OK) != 0) {
            why_ = "no /usr/bin/localedef";
            return;
        }
        for (const char* locale : {"en_US", "ja_JP"}) {
            RunResult made = runProgram("/usr/bin/localedef", {"-c", "--no-warnings=ascii", "-f", "UTF-8", "-i", locale,
                                                               dir_.file(std::string(locale) + ".UTF-8")});
            if (made.exitCode != 0) {
                why_ = "localedef failed: " + made.err;
                return;
            }
        }
    }
    const std::string& why() const { return why_; }
    std::vector<std::string> env(const std::string& locale) const {
        return {"LOCPATH=" + dir_.path, "LC_ALL=" + locale};
    }

private:
    TempDir dir_;
    std::string why_;
};

const std::string kQuestion = "出力ファイルは既に存在します。\n上書きしますか?";
const std::string kRefused = "復号できませんでした。\n鍵またはパスフレーズが違うかファイルが壊れています。";
const std::string kNoInput = "入力ファイルにアクセスできません。";
const std::string kDashOutput = "出力ファイル名が - で始まっています。スイッチは / で始まり、ファイル名の前に指定します。";
const std::string kDashReason =
    "'-o' looks like another program's switch, not an output file: switches of cipher begin with / and come before "
    "the file names, and the output is simply the second name (cipher /P ... in out); write './-o' or put -- before "
    "the names for a file of that name; nothing was written";

struct Case {
    const char* name;
    const char* locale;  // en_US.UTF-8 or ja_JP.UTF-8, made privately
    Args args;
    std::string stdinText;
    int exitCode;
    std::string out;  // "*": not checked (a run that makes a container traces its keys)
    std::string err;
    Names after;  // the files in the directory afterwards
};

// Every case starts from a.txt, b.txt, a.txt.cphr (made from a.txt with "pw")
// and sub/o.cphr (not a container).
TEST(WordingTest, WhatTheUserReads) {
    Locales locales;
    if (!locales.why().empty()) GTEST_SKIP() << locales.why();
    TempDir dir;
    const std::string home = dir.realPath();
    const std::string a = home + "/a.txt", b = home + "/b.txt", cphr = home + "/a.txt.cphr";
    const Names start = {"a.txt", "a.txt.cphr", "b.txt", "sub"};
    const std::string question =
        "[上書きの確認 / Overwrite?] " + kQuestion + "\na.txt.cphr\n(The output file exists already. Overwrite it?)\n";
    const Case cases[] = {
        // /S: none of the three warnings (the passphrase names a file, the
        // second name is an existing file of the input's kind; the empty
        // passphrase), and nothing else but the line of a failure.
        {"/S, passphrase names a file and second name exists", "en_US.UTF-8", {"/S", "/B", "/P", "a.txt", "a.txt", "b.txt"},
         "", 0, "", "", start},
        {"/S, empty passphrase", "en_US.UTF-8", {"/S", "/B", "/P", "", "b.txt", "c.cphr"}, "", 0, "", "",
         {"a.txt", "a.txt.cphr", "b.txt", "c.cphr", "sub"}},
        {"/S, a failure keeps its one line", "en_US.UTF-8", {"/S", "/B", "/P", "pw", "missing.txt"}, "", 1, "",
         reason("cannot read 'missing.txt': No such file or directory"), start},
        // The question names the output; the English meaning stands beside
        // the Japanese on standard error without a terminal, below the name.
        // The trace is the one of any run.
        {"the question names the output", "en_US.UTF-8", {"/P", "pw", "a.txt"}, "", 2,
         settings(1, a, cphr) + "キャンセルしました。\nexitcode: 2\n",
         question + reason("'a.txt.cphr' exists and there is no terminal to ask whether to overwrite it: nothing was "
                           "written (/B overwrites, /N never does)"),
         start},
        {"the question names an output in another folder as written", "en_US.UTF-8", {"/P", "pw", "a.txt", "sub/o.cphr"},
         "", 2, settings(1, a, home + "/sub/o.cphr") + "キャンセルしました。\nexitcode: 2\n",
         "[上書きの確認 / Overwrite?] " + kQuestion +
             "\nsub/o.cphr\n(The output file exists already. Overwrite it?)\n" +
             reason("'sub/o.cphr' exists and there is no terminal to ask whether to overwrite it: nothing was "
                    "written (/B overwrites, /N never does)"),
         start},
        {"the refusal box names the container", "en_US.UTF-8", {"/P", "wrong", "a.txt.cphr", "c.txt"}, "", 3, "*",
         reason("cannot decrypt 'a.txt.cphr': wrong passphrase or key, different /PE values, or a damaged or "
                "truncated file; nothing was written and 'a.txt.cphr' is unchanged") +
             "[復号失敗 / Decryption failed] " + kRefused +
             "\na.txt.cphr\n(Could not decrypt: the key or passphrase is wrong, or the file is damaged.)\n",
         start},
        {"an error box names the input", "en_US.UTF-8", {"/P", "pw", "missing.txt"}, "", 1,
         "ERROR _Main 85 main\nmessage: " + kNoInput + "\nexitcode: 1\n",
         reason("cannot read 'missing.txt': No such file or directory") + "[Cipher Error] " + kNoInput +
             "\nmissing.txt\n(The input file cannot be read.)\n",
         start},
        // A reader of Japanese gets the Japanese alone, with the name.
        {"Japanese reader", "ja_JP.UTF-8", {"/P", "pw", "a.txt"}, "", 2,
         settings(1, a, cphr) + "キャンセルしました。\nexitcode: 2\n",
         "[上書きの確認] " + kQuestion + "\na.txt.cphr\n" +
             reason("'a.txt.cphr' exists and there is no terminal to ask whether to overwrite it: nothing was "
                    "written (/B overwrites, /N never does)"),
         start},
        // A second name that begins with '-' is another program's switch:
        // refused before anything is written; after "--" it is a name.
        {"-o after the input", "en_US.UTF-8", {"/B", "/P", "pw", "a.txt", "-o"}, "", 1,
         settings(1, a, home + "/-o") + "ERROR _Main 122 main\nmessage: " + kDashOutput + "\nexitcode: 1\n",
         reason(kDashReason), start},
        {"--output after the input, with its box", "en_US.UTF-8", {"/P", "pw", "b.txt", "--output"}, "", 1,
         settings(1, b, home + "/--output") + "ERROR _Main 122 main\nmessage: " + kDashOutput + "\nexitcode: 1\n",
         reason("'--output' looks like another program's switch, not an output file: switches of cipher begin with / "
                "and come before the file names, and the output is simply the second name (cipher /P ... in out); "
                "write './--output' or put -- before the names for a file of that name; nothing was written") +
             "[Cipher Error] " + kDashOutput +
             "\n--output\n(The output name begins with -. Switches begin with / and come before the file names.)\n",
         start},
        {"-o after standard input", "en_US.UTF-8", {"/B", "/E", "/P", "pw", "-", "-o"}, "data", 1,
         settings(1, "-", home + "/-o") + "ERROR _Main 122 main\nmessage: " + kDashOutput + "\nexitcode: 1\n",
         reason(kDashReason), start},
        {"-o after --", "en_US.UTF-8", {"/B", "/S", "/P", "pw", "--", "a.txt", "-o"}, "", 0, "", "",
         {"-o", "a.txt", "a.txt.cphr", "b.txt", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start for every case.
        for (const std::string& name : listDir(home)) {
            if (name != "sub") unlink((home + "/" + name).c_str());
        }
        mkdir((home + "/sub").c_str(), 0700);
        writeFile(a, "alpha");
        writeFile(b, "beta");
        writeFile(home + "/sub/o.cphr", "older");
        ASSERT_EQ(runCipher({"/B", "/S", "/P", "pw", "a.txt"}, RunOptions{home, "", {}}).exitCode, 0);
        const std::string container = readFile(cphr);

        RunResult result = runCipher(c.args, RunOptions{home, c.stdinText, locales.env(c.locale)});
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.out != "*") {
            EXPECT_EQ(result.out, c.out);
        }
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(listDir(home), c.after);
        // What was there is as it was, unless the run was told to replace it.
        EXPECT_EQ(readFile(a), "alpha");
        EXPECT_TRUE(readFile(cphr) == container);
        EXPECT_EQ(readFile(home + "/sub/o.cphr"), "older");
        if (c.exitCode != 0) {
            EXPECT_EQ(readFile(b), "beta");
        }
    }
}

// The help says what /S does.
TEST(WordingTest, HelpSaysWhatSilentLeaves) {
    for (const char* ask : {"--help", "/?"}) {
        RunResult help = runCipher({ask});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("  /S           silent: no trace, progress or warnings; a failure's one reason\n"
                                "               line stays on standard error (and the dialogs without /B)\n"),
                  std::string::npos)
            << help.out;
        EXPECT_EQ(help.out.find("no messages on standard error"), std::string::npos);
    }
}

// The licence: the MIT terms at the root, in the Debian copyright file, and
// in the Windows version resource; the README read in a few minutes, starting
// with its two commands.
TEST(WordingTest, LicenceAndReadme) {
    const std::string root = CIPHER_SOURCE_DIR;
    const std::string licence = readFile(root + "/LICENSE");
    EXPECT_EQ(licence.compare(0, 12, "MIT License\n"), 0);
    EXPECT_NE(licence.find("Copyright (c) 2026 the cipher developers\n"), std::string::npos);
    EXPECT_NE(licence.find("Permission is hereby granted, free of charge"), std::string::npos);
    const std::string debian = readFile(root + "/packaging/copyright");
    EXPECT_NE(debian.find("Copyright: 2026 the cipher developers\nLicense: Expat\n"), std::string::npos);
    EXPECT_NE(debian.find("\nLicense: Expat\n Permission is hereby granted, free of charge"), std::string::npos);
    EXPECT_NE(readFile(root + "/packaging/windows/cipher.rc.in")
                  .find("VALUE \"LegalCopyright\", \"Copyright (c) 2026 the cipher developers; MIT License\""),
              std::string::npos);

    const std::string readme = readFile(root + "/README.md");
    EXPECT_LT(splitLines(readme).size(), 300u);
    const std::string head = "# cipher\n\n```sh\n./cipher /P ";
    EXPECT_EQ(readme.compare(0, head.size(), head), 0) << readme.substr(0, 200);
    EXPECT_NE(readme.find("\n./test.sh "), std::string::npos);
}

}  // namespace
