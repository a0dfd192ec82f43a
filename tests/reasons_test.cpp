// The plain-English line on standard error, through the binary: for each
// failure its exact line, with the file's name as the user wrote it and the
// system's reason; the exit code and the trace stay as they were, and /S
// (which silences the trace) keeps the line. The command-line checks of the
// driver have their lines in driver_test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

using Args = std::vector<std::string>;

class ReasonsTest : public testing::Test {
protected:
    ReasonsTest() {
        home = dir.realPath();
    }
    std::string path(const std::string& name) const { return home + "/" + name; }
    TempDir dir;
    std::string home;
};

TEST_F(ReasonsTest, EachFailureSaysWhyInPlainEnglish) {
    const std::string refused =
        "cannot decrypt 'other.cphr': wrong passphrase or key, different /PE values, or a damaged or truncated "
        "file; nothing was written and 'other.cphr' is unchanged";
    const std::string fault = std::string("LD_PRELOAD=") + FAULTINJECT_LIB;
    const struct {
        const char* name;
        Args args;
        std::vector<std::string> env;
        int exitCode;
        std::string report;  // the trace line of the report, or empty
        std::vector<std::string> lines;  // standard error, without "cipher: "
    } cases[] = {
        {"bad exponent", {"/PE", "41", "5", "/P", "pw", "a.txt"}, {}, 1, "ERROR _Tools 123 GetRawKey",
         {"/PE: the exponent must be 10 to 40"}},
        {"passphrase file missing", {"/PF", "missing.txt", "a.txt"}, {}, 1, "ERROR Secret 31 readSecret",
         {"cannot read the passphrase file 'missing.txt': No such file or directory"}},
        {"passphrase file a directory", {"/PF", "sub", "a.txt"}, {}, 1, "ERROR Secret 31 readSecret",
         {"cannot read the passphrase file 'sub': Is a directory"}},
        {"passphrase file empty", {"/PF", "empty.txt", "a.txt"}, {}, 1, "ERROR Secret 37 readSecret",
         {"the first line of 'empty.txt' is empty: an empty passphrase is refused; nothing was written"}},
        {"passphrase file not text", {"/PF", "binary.key", "a.txt"}, {}, 1, "ERROR Secret 35 readSecret",
         {"the first line of 'binary.key' holds a NUL byte: it is no text passphrase"}},
        {"disk full", {"/P", "pw", "a.txt"},
         // The output is made under a hidden name first, and named as the output.
         {fault, "FAULT_OP=write", "FAULT_NTH=1", "FAULT_ERRNO=28", "FAULT_PATH=part.a.txt.cphr"}, 1,
         "ERROR FileStream 92 fileWrite", {"cannot write 'a.txt.cphr': No space left on device"}},
        {"read error", {"/P", "pw", "a.txt", "out.bin"},
         {fault, "FAULT_OP=read", "FAULT_NTH=1", "FAULT_ERRNO=5", "FAULT_PATH=/a.txt"}, 1,
         "ERROR FileStream 84 fileRead", {"cannot read 'a.txt': Input/output error"}},
        {"output under a file", {"/P", "pw", "a.txt", "a.txt/x.cphr"}, {}, 1, "ERROR FileStream 32 fileCreate",
         {"cannot create 'a.txt/x.cphr': Not a directory"}},
        {"same file by another name", {"/P", "pw", "a.txt", "./sub/../a.txt"}, {}, 1, "ERROR _Main 116 main",
         {"'a.txt' and './sub/../a.txt' are the same file"}},
        {"container shorter than its trailer", {"/PE", "41", "10", "/P", "pw", "tiny.cphr"}, {}, 1,
         "ERROR FileStream 54 setFileSize",
         {"cannot decrypt 'tiny.cphr': it is shorter than its /PE trailer (a damaged or truncated file); nothing "
          "was written"}},
        {"/R on a link", {"/R", "/P", "pw", "link.txt"}, {}, 1, "ERROR _Main 86 main",
         {"/R: 'link.txt' is a symbolic link; name the file it leads to"}},
        {"/R on a file in use", {"/R", "/P", "pw", "locked.txt"}, {}, 1, "ERROR _Main 88 main",
         {"/R: 'locked.txt' is in use by another run of cipher"}},
        // A journal at the output's journal name that cannot be read (it
        // may have held the only way back to the file) is refused.
        {"a journal that cannot be read", {"/R", "/P", "pw", "gone.txt"}, {}, 1, "ERROR _Main 121 main",
         {"'" + home + "/.cipher-journal.gone.txt.cphr' is the journal of an /R run that was cut short, and it "
          "cannot be read (damaged or truncated): the run can be neither finished nor undone from it, and the file "
          "it worked on may be half done under '" + home + "/gone.txt.cphr' (or '" + home + "/gone.txt'); nothing was changed: "
          "keep that file and the journal, and remove the journal only once you have the file back whole (from a "
          "backup, or if it decrypts without /R)"}},
        {"wrong passphrase", {"/P", "not it", "other.cphr"}, {}, 3, "", {refused}},
        // The passphrase is a file's name: a hint, then the refusal.
        {"file name as passphrase", {"/P", "a.txt", "other.cphr"}, {}, 3, "",
         {"warning: the passphrase is also the name of an existing file; if that was meant as a file, the file "
          "name was taken as the passphrase (/P takes the next argument)",
          refused}},
        {"empty passphrase", {"/P", "", "a.txt"}, {}, 0, "", {"warning: the passphrase is empty"}},
        {"silent", {"/S", "/PF", "missing.txt", "a.txt"}, {}, 1, "",
         {"cannot read the passphrase file 'missing.txt': No such file or directory"}},
    };
    // Another run holds this file (the lock /R takes).
    writeFile(path("locked.txt"), "in use");
    const int held = open(path("locked.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef CIPHER_SANITIZED
        // The fault library cannot come before the sanitizer runtimes.
        if (!c.env.empty()) continue;
#endif
        for (const std::string& name : listDir(home)) {
            if (name != "sub" && name != "locked.txt") unlink(path(name).c_str());
        }
        mkdir(path("sub").c_str(), 0700);
        writeFile(path("a.txt"), patternBytes(3000, 4));
        writeFile(path("binary.key"), std::string("ab\0cd\n", 6));
        writeFile(path("empty.txt"), "\n");
        writeFile(path("tiny.cphr"), "short");
        writePrivateFile(path(".cipher-journal.gone.txt.cphr"), "no journal at all");
        ASSERT_EQ(symlink("a.txt", path("link.txt").c_str()), 0);
        ASSERT_EQ(runCipher({"/S", "/B", "/P", "the real one", path("a.txt"), path("other.cphr")}).exitCode, 0);
        const std::vector<std::string> before = listDir(home);
        const std::string other = readFile(path("other.cphr"));

        RunOptions options;
        options.cwd = home;
        options.env = c.env;
        Args args = {"/B"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult result = runCipher(args, options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
        std::string expected;
        for (const std::string& line : c.lines) expected += "cipher: " + line + "\n";
        EXPECT_EQ(result.err, expected);
        if (!c.report.empty()) {
            // A report before the settings is the trace's first line.
            EXPECT_NE(("\n" + result.out).find("\n" + c.report + "\n"), std::string::npos) << result.out;
        }
        // A failure leaves nothing behind; the container is untouched.
        if (c.exitCode != 0) {
            EXPECT_EQ(listDir(home), before);
        }
        EXPECT_TRUE(readFile(path("other.cphr")) == other);
    }
    close(held);
}

}  // namespace
