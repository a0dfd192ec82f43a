// What the install puts on a machine: cmake --install into a DESTDIR gives
// the binary, the manual page and the bash completion under the prefix, and
// the installed binary runs; the manual page renders without a warning, in a
// UTF-8 locale and in plain ASCII; the completion is valid bash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string kManPage = std::string(CIPHER_SOURCE_DIR) + "/man/cipher.1";

TEST(InstallTest, IntoADestDir) {
    TempDir dest;
    RunOptions options;
    options.env = {"DESTDIR=" + dest.path};
    RunResult installed =
        runProgram(CMAKE_PROGRAM, {"--install", CIPHER_BUILD_DIR, "--prefix", "/usr/local"}, options);
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::string prefix = dest.path + "/usr/local";
    for (const char* file : {"/bin/cipher", "/share/man/man1/cipher.1.gz",
                             "/share/bash-completion/completions/cipher"}) {
        EXPECT_TRUE(pathExists(prefix + file)) << file;
    }
    RunResult version = runProgram(prefix + "/bin/cipher", {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "cipher 1.0.0\n");
    // The page installed is the one in the tree.
    RunResult unpacked = runProgram("/bin/gzip", {"-dc", prefix + "/share/man/man1/cipher.1.gz"});
    EXPECT_TRUE(unpacked.out == readFile(kManPage));
}

TEST(InstallTest, ManualPageRendersWithoutWarnings) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } renderings[] = {
        {"/usr/bin/groff", {"-ww", "-k", "-man", "-Tutf8", "-z", kManPage}, {}},
        {"/usr/bin/groff", {"-ww", "-k", "-man", "-Tascii", "-z", kManPage}, {}},
        {"/usr/bin/man", {"--warnings", "-l", kManPage}, {"LC_ALL=C.UTF-8", "MANPAGER=cat", "MANWIDTH=80"}},
        {"/usr/bin/man", {"--warnings", "-l", kManPage}, {"LC_ALL=C", "MANPAGER=cat", "MANWIDTH=80"}},
    };
    for (const auto& r : renderings) {
        SCOPED_TRACE(std::string(r.program) + " " + r.args[0] + " " + (r.env.empty() ? "" : r.env[0]));
        RunOptions options;
        options.env = r.env;
        RunResult result = runProgram(r.program, r.args, options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
    }
    // Every switch has its entry.
    RunResult text = runProgram("/usr/bin/man", {"-l", kManPage}, RunOptions{"", "", {"LC_ALL=C.UTF-8", "MANPAGER=cat"}});
    for (const char* entry : {"/P text", "/PF file", "/PT", "/PE chr ext", "/E", "/D", "/R", "/B", "/N", "/S",
                              "/H", "/MP [length]", "/MK", "EXIT STATUS", "DIAGNOSTICS", "STRETCHING COST",
                              "SAFETY", "FILES", "EXAMPLES"}) {
        EXPECT_NE(text.out.find(entry), std::string::npos) << entry;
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
