// What the install puts on a machine: cmake --install into a DESTDIR gives
// the binary, the manual pages (English and Japanese) and the bash completion
// under the prefix, the installed binary runs and man finds each page by its
// language; each page renders without a warning (the English one in a UTF-8
// locale and in plain ASCII, the Japanese one in UTF-8, also under a Japanese
// locale); the completion is valid bash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string kManPage = std::string(CIPHER_SOURCE_DIR) + "/man/cipher.1";
const std::string kJapaneseManPage = std::string(CIPHER_SOURCE_DIR) + "/man/ja/cipher.1";

TEST(InstallTest, IntoADestDir) {
    TempDir dest;
    RunOptions options;
    options.env = {"DESTDIR=" + dest.path};
    RunResult installed =
        runProgram(CMAKE_PROGRAM, {"--install", CIPHER_BUILD_DIR, "--prefix", "/usr/local"}, options);
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::string prefix = dest.path + "/usr/local";
    for (const char* file : {"/bin/cipher", "/share/man/man1/cipher.1.gz", "/share/man/ja/man1/cipher.1.gz",
                             "/share/bash-completion/completions/cipher"}) {
        EXPECT_TRUE(pathExists(prefix + file)) << file;
    }
    RunResult version = runProgram(prefix + "/bin/cipher", {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "cipher 1.0.0\n");
    // Each page installed is the one in the tree, and man finds it by its
    // language in the installed tree alone.
    const struct {
        const char* installed;
        const std::string& source;
        const char* language;
        const char* heading;  // the first section's, as man shows it
    } pages[] = {
        {"/share/man/man1/cipher.1.gz", kManPage, "en", "NAME"},
        {"/share/man/ja/man1/cipher.1.gz", kJapaneseManPage, "ja", "名前"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.installed);
        RunResult unpacked = runProgram("/bin/gzip", {"-dc", prefix + page.installed});
        EXPECT_TRUE(unpacked.out == readFile(page.source));
        RunOptions manOptions;
        manOptions.env = {"MANPATH=" + prefix + "/share/man", "LC_ALL=C.UTF-8", "MANPAGER=cat", "MANWIDTH=80"};
        RunResult shown = runProgram("/usr/bin/man", {"-L", page.language, "cipher"}, manOptions);
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find(std::string("\n") + page.heading + "\n"), std::string::npos) << shown.out;
    }
}

// A private ja_JP.UTF-8 locale made with localedef, so that the Japanese page
// is also read as a Japanese reader's man reads it, whatever locales the
// machine has; empty when it cannot be made.
std::vector<std::string> japaneseLocale(const TempDir& dir) {
    if (access("/usr/bin/localedef", X_OK) != 0) return {};
    RunResult made = runProgram("/usr/bin/localedef",
                                {"-c", "--no-warnings=ascii", "-f", "UTF-8", "-i", "ja_JP", dir.file("ja_JP.UTF-8")});
    if (made.exitCode != 0) return {};
    return {"LOCPATH=" + dir.path, "LC_ALL=ja_JP.UTF-8"};
}

TEST(InstallTest, ManualPagesRenderWithoutWarnings) {
    TempDir locales;
    const std::vector<std::string> japanese = japaneseLocale(locales);
    // The Japanese page is UTF-8 only: no ASCII rendering of it.
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* locale;  // man's LC_ALL; nullptr for groff
    } renderings[] = {
        {"/usr/bin/groff", {"-ww", "-k", "-man", "-Tutf8", "-z", kManPage}, nullptr},
        {"/usr/bin/groff", {"-ww", "-k", "-man", "-Tascii", "-z", kManPage}, nullptr},
        {"/usr/bin/man", {"--warnings", "-l", kManPage}, "C.UTF-8"},
        {"/usr/bin/man", {"--warnings", "-l", kManPage}, "C"},
        {"/usr/bin/groff", {"-ww", "-k", "-man", "-Tutf8", "-z", kJapaneseManPage}, nullptr},
        {"/usr/bin/man", {"--warnings=w", "-l", kJapaneseManPage}, "C.UTF-8"},
        {"/usr/bin/man", {"--warnings=w", "-l", kJapaneseManPage}, "ja_JP.UTF-8"},
    };
    for (const auto& r : renderings) {
        SCOPED_TRACE(std::string(r.program) + " " + r.args[0] + " " + r.args.back() + " " + (r.locale ? r.locale : ""));
        RunOptions options;
        if (r.locale) {
            if (std::string(r.locale) == "ja_JP.UTF-8") {
                if (japanese.empty()) {
                    ADD_FAILURE() << "no ja_JP.UTF-8 locale could be made with localedef";
                    continue;
                }
                options.env = japanese;
            } else {
                options.env = {std::string("LC_ALL=") + r.locale};
            }
            options.env.insert(options.env.end(), {"MANPAGER=cat", "MANWIDTH=80"});
        }
        RunResult result = runProgram(r.program, r.args, options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
    }
    // Every switch and section has its entry, in both languages.
    const struct {
        const std::string& page;
        std::vector<const char*> entries;
    } pages[] = {
        {kManPage,
         {"/P text", "/PF file", "/PT", "/PE chr ext", "/E", "/D", "/R", "/B", "/N", "/S", "/H", "/MP [length]", "/MK",
          "EXIT STATUS", "DIAGNOSTICS", "STRETCHING COST", "SAFETY", "ENVIRONMENT", "CIPHER_LANG", "FILES",
          "EXAMPLES"}},
        {kJapaneseManPage,
         {"/P text", "/PF file", "/PT", "/PE chr ext", "/E", "/D", "/R", "/B", "/N", "/S", "/H", "/MP [length]", "/MK",
          "終了ステータス", "診断", "拡張のコスト", "安全性", "環境変数", "CIPHER_LANG", "ファイル", "例",
          "パスフレーズ", "暗号化", "復号", "上書き"}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        RunResult text = runProgram("/usr/bin/man", {"-l", p.page}, RunOptions{"", "", {"LC_ALL=C.UTF-8", "MANPAGER=cat"}});
        for (const char* entry : p.entries) {
            EXPECT_NE(text.out.find(entry), std::string::npos) << entry;
        }
    }
}

TEST(InstallTest, CompletionIsValidBash) {
    const std::string script = std::string(CIPHER_SOURCE_DIR) + "/completion/cipher.bash";
    RunResult checked = runProgram("/bin/bash", {"-n", script});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    // Completing "/p" offers the switches that start with it.
    RunResult completed = runProgram(
        "/bin/bash", {"-c", "source \"$0\"; COMP_WORDS=(cipher /p); COMP_CWORD=1; _cipher; printf '%s\\n' \"${COMPREPLY[@]}\"",
                      script});
    EXPECT_EQ(completed.exitCode, 0) << completed.err;
    for (const char* offered : {"/P\n", "/PF\n", "/PT\n", "/PE\n"}) {
        EXPECT_NE(completed.out.find(offered), std::string::npos) << completed.out;
    }
    // Only the switches: not the folders of / that begin so (/proc).
    EXPECT_EQ(completed.out, "/P\n/PF\n/PT\n/PE\n");
    // A word that is no switch's beginning is a path.
    TempDir dir;
    writeFile(dir.file("plain.txt"), "x");
    RunOptions here;
    here.cwd = dir.path;
    RunResult file = runProgram(
        "/bin/bash", {"-c", "source \"$0\"; COMP_WORDS=(cipher /B pl); COMP_CWORD=2; _cipher; printf '%s\\n' \"${COMPREPLY[@]}\"",
                      script}, here);
    EXPECT_EQ(file.out, "plain.txt\n") << file.err;
}

}  // namespace
