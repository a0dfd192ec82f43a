// What the user reads, through the binary: /S that leaves only a failure's
// line, the question and the boxes that name their file, the English meaning
// beside every Japanese text on standard error for a reader of English
// (terminal or not), a second name that is another program's switch, and the
// licence and README that go with the program. Each case checks the words,
// the exit code and the files left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>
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
        // A reader of Japanese gets the Japanese alone, with the name, and the
        // reason in Japanese.
        {"Japanese reader", "ja_JP.UTF-8", {"/P", "pw", "a.txt"}, "", 2,
         settings(1, a, cphr) + "キャンセルしました。\nexitcode: 2\n",
         "[上書きの確認] " + kQuestion + "\na.txt.cphr\n" +
             reason("'a.txt.cphr' は既にあり、上書きするか確認する端末がありません: 何も書き込んでいません (/B "
                    "なら上書きし、/N なら上書きしません)"),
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

// Each kind of text in the reader's language. Every case runs four times:
// under an English and a Japanese locale, and under each with CIPHER_LANG
// choosing the other language by hand. What the runs of one language check
// is the same, and the trace on standard output is the same byte for byte
// in both languages (but for the help, which is no trace, and encryptions,
// whose trace shows random padding).
TEST(WordingTest, EachKindOfTextInTheReadersLanguage) {
    Locales locales;
    if (!locales.why().empty()) GTEST_SKIP() << locales.why();
    TempDir dir;
    const std::string home = dir.realPath();
    const std::string journal = home + "/.cipher-journal.x.txt.cphr";
    enum How { ERR_IS, OUT_BEGINS, TERMINAL_HAS, TYPED_HAS };
    struct Case {
        const char* name;
        How how;
        Args args;
        std::vector<std::string> typed;  // typed on the terminal, one answer per prompt
        int exitEnglish, exitJapanese;
        bool sameTrace;
        std::string english, japanese;
    };
    const std::string question = "出力ファイルは既に存在します。\n上書きしますか?\na.txt.cphr\n";
    const Case cases[] = {
        {"help", OUT_BEGINS, {"--help"}, {}, 0, 0, false,
         "Usage: cipher [switches] input [output]\n", "使い方: cipher [スイッチ] 入力 [出力]\n"},
        {"help /?", OUT_BEGINS, {"/?"}, {}, 0, 0, false,
         "Usage: cipher [switches] input [output]\n", "使い方: cipher [スイッチ] 入力 [出力]\n"},
        {"a reason, with the system's text", ERR_IS, {"/B", "/P", "pw", "missing.txt"}, {}, 1, 1, true,
         reason("cannot read 'missing.txt': No such file or directory"),
         reason("'missing.txt' を読み込めません: ファイルまたはディレクトリがありません")},
        {"a refusal", ERR_IS, {"/B", "/P", "wrong", "a.txt.cphr", "c.txt"}, {}, 3, 3, true,
         reason("cannot decrypt 'a.txt.cphr': wrong passphrase or key, different /PE values, or a damaged or "
                "truncated file; nothing was written and 'a.txt.cphr' is unchanged"),
         reason("'a.txt.cphr' を復号できません: パスフレーズか鍵が違うか、/PE の値が違うか、ファイルが壊れているか"
                "途中で切れています。何も書き込んでおらず、'a.txt.cphr' はそのままです")},
        {"a warning", ERR_IS, {"/B", "/P", "", "b.txt", "c.cphr"}, {}, 0, 0, false,
         reason("warning: the passphrase is empty"), reason("警告: パスフレーズが空です")},
        {"the question without a terminal: the box, meanings only in English", ERR_IS, {"/P", "pw", "a.txt"}, {}, 2,
         2, true,
         "[上書きの確認 / Overwrite?] " + question + "(The output file exists already. Overwrite it?)\n" +
             reason("'a.txt.cphr' exists and there is no terminal to ask whether to overwrite it: nothing was "
                    "written (/B overwrites, /N never does)"),
         "[上書きの確認] " + question +
             reason("'a.txt.cphr' は既にあり、上書きするか確認する端末がありません: 何も書き込んでいません (/B "
                    "なら上書きし、/N なら上書きしません)")},
        {"the question on a terminal, answered はい", TERMINAL_HAS, {"/P", "pw", "a.txt"}, {"はい"}, 2, 0, false,
         "\r\n(The output file exists already. Overwrite it?)\r\n[OK / Cancel] (yes = OK): ",
         "\r\na.txt.cphr\r\n[OK / キャンセル] (はい = OK): "},
        {"the prompt", TYPED_HAS, {"/PT", "a.txt.cphr", "c.txt"}, {"pw"}, 0, 0, true, "Passphrase: ",
         "パスフレーズ: "},
        {"the prompt again", TYPED_HAS, {"/PT", "b.txt", "c.cphr"}, {"one", "two", "pw", "pw"}, 0, 0, false,
         "Repeat the passphrase: \r\nThe two entries differ; try again.\r\nPassphrase: ",
         "パスフレーズ (確認): \r\n2 回の入力が一致しません。もう一度入力してください。\r\nパスフレーズ: "},
        {"/M lines and summary", ERR_IS, {"/M", "/B", "/P", "pw", "a.txt", "b.txt"}, {}, 0, 0, true,
         reason("a.txt -> a.txt.cphr") + reason("b.txt -> b.txt.cphr") + reason("2 files done"),
         reason("a.txt -> a.txt.cphr") + reason("b.txt -> b.txt.cphr") + reason("2 個のファイルを処理しました")},
        {"/M, a failure", ERR_IS, {"/M", "/B", "/D", "/P", "wrong", "a.txt.cphr"}, {}, 3, 3, true,
         reason("cannot decrypt 'a.txt.cphr': wrong passphrase or key, different /PE values, or a damaged or "
                "truncated file; nothing was written and 'a.txt.cphr' is unchanged") +
             reason("'a.txt.cphr' was not decrypted: wrong passphrase or key, or a damaged container") +
             reason("0 of 1 files done, 1 failed"),
         reason("'a.txt.cphr' を復号できません: パスフレーズか鍵が違うか、/PE の値が違うか、ファイルが壊れているか"
                "途中で切れています。何も書き込んでおらず、'a.txt.cphr' はそのままです") +
             reason("'a.txt.cphr' は復号していません: パスフレーズか鍵が違うか、コンテナーが壊れています") +
             reason("1 個中 0 個のファイルを処理し、1 個は失敗しました")},
        {"the journal's line", ERR_IS, {"/B", "/P", "pw", "x.txt"}, {}, 1, 1, true,
         reason("'" + journal + "' is the journal of an /R run on these names that was cut short: give /R to take it "
                "up") + reason("cannot read 'x.txt': No such file or directory"),
         reason("'" + journal + "' はこれらの名前で中断した /R の処理のジャーナルです: 再開するには /R を指定して"
                "ください") + reason("'x.txt' を読み込めません: ファイルまたはディレクトリがありません")},
    };
    // One container for every run, so that the decryptions trace the same.
    writeFile(home + "/a.txt", "alpha");
    ASSERT_EQ(runCipher({"/B", "/S", "/P", "pw", "a.txt"}, RunOptions{home, "", {}}).exitCode, 0);
    const std::string container = readFile(home + "/a.txt.cphr");
    const char* const saved[] = {"LOCPATH", "LC_ALL", "CIPHER_LANG"};
    std::vector<std::pair<bool, std::string>> before;
    for (const char* name : saved) {
        const char* value = getenv(name);
        before.emplace_back(value != nullptr, value != nullptr ? value : "");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string traces[2];
        int ran = 0;
        // The locale, and CIPHER_LANG ("" for none), and the language they give.
        const struct {
            const char* locale;
            const char* chosen;
            bool japanese;
        } readers[] = {{"en_US.UTF-8", "", false},
                       {"ja_JP.UTF-8", "", true},
                       {"ja_JP.UTF-8", "en", false},
                       {"en_US.UTF-8", "ja", true}};
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(reader.locale) + " CIPHER_LANG=" + reader.chosen);
            for (const std::string& name : listDir(home)) unlink((home + "/" + name).c_str());
            writeFile(home + "/a.txt", "alpha");
            writeFile(home + "/b.txt", "beta");
            writeFile(home + "/a.txt.cphr", container);
            writeFile(journal, "cut short");

            for (const std::string& entry : locales.env(reader.locale)) {
                const size_t equals = entry.find('=');
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
            if (reader.chosen[0] != '\0') {
                setenv("CIPHER_LANG", reader.chosen, 1);
            } else {
                unsetenv("CIPHER_LANG");
            }
            RunResult result;
            if (c.how == TERMINAL_HAS) {
                result = runCipherOnTerminal(c.args, c.typed[0], home);
            } else if (c.how == TYPED_HAS) {
                result = runCipherTyping(c.args, c.typed, home);
            } else {
                result = runCipher(c.args, RunOptions{home, "", {}});
            }
            for (size_t i = 0; i < before.size(); ++i) {
                if (before[i].first) {
                    setenv(saved[i], before[i].second.c_str(), 1);
                } else {
                    unsetenv(saved[i]);
                }
            }
            const std::string& wanted = reader.japanese ? c.japanese : c.english;
            EXPECT_EQ(result.exitCode, reader.japanese ? c.exitJapanese : c.exitEnglish) << result.err;
            if (c.how == ERR_IS) {
                EXPECT_EQ(result.err, wanted);
            } else if (c.how == OUT_BEGINS) {
                EXPECT_EQ(result.out.compare(0, wanted.size(), wanted), 0) << result.out;
            } else {
                EXPECT_NE(result.err.find(wanted), std::string::npos) << result.err;
            }
            traces[reader.japanese ? 1 : 0] = result.out;
            if (c.sameTrace && ++ran >= 2) {
                EXPECT_FALSE(traces[0].empty());
                EXPECT_EQ(traces[0], traces[1]);
            }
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
