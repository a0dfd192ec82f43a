// The progress line, through the binary: drawn on standard error when that is
// a terminal (a pseudo-terminal here), with the step, percent, rate and time
// left, and erased at the end; never on a pipe, never under /S.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

using Args = std::vector<std::string>;

TEST(ProgressTest, OnATerminalOnly) {
    TempDir dir;
    const std::string home = dir.realPath();
    // Long enough for every step to pass the quarter second before the
    // first draw: 2^29 bytes to stretch, 128 MiB to encrypt (8 MiB under the
    // sanitizers, which are that much slower). A pass runs at about 200 MB/s
    // on a fast machine, so 48 MiB was too close to the quarter second.
#ifdef CIPHER_SANITIZED
    const std::string plain = patternBytes(8 << 20, 9);
    const std::string size = " of 8.0 MiB ";
#else
    const std::string plain = patternBytes(128 << 20, 9);
    const std::string size = " of 128.0 MiB ";
#endif
    writeFile(home + "/big", plain);
    const Args args = {"/B", "/PE", "00", "29", "/P", "pw", "big"};

    RunResult shown = runCipherTyping(args, {}, home);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    for (const char* part : {"stretching ", "encrypting ", "% ", "MiB/s", " left"}) {
        EXPECT_NE(shown.err.find(part), std::string::npos) << part << "\n" << shown.err;
    }
    // Each draw erases the rest of its line and goes back to its start; the
    // last thing on the terminal erases the last line drawn.
    const size_t last = shown.err.rfind(" left");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(shown.err.find("\033[K\r", last), std::string::npos);
    EXPECT_EQ(shown.err.compare(shown.err.size() - 3, 3, "\033[K"), 0) << shown.err;
    // Both passes are one line: each shows its step, and the whole run's
    // percent never goes back from the first pass to the second.
    EXPECT_NE(shown.err.find("encrypting (pass 1 of 2) "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("encrypting (pass 2 of 2) "), std::string::npos) << shown.err;
    int highest = -1;
    for (size_t at = shown.err.find("encrypting (pass "); at != std::string::npos;
         at = shown.err.find("encrypting (pass ", at + 1)) {
        const size_t sign = shown.err.find('%', at);
        ASSERT_NE(sign, std::string::npos);
        const int percent = atoi(shown.err.substr(at + 24, sign - at - 24).c_str());
        EXPECT_GE(percent, highest) << shown.err.substr(at, sign - at + 1);
        highest = percent;
        // The bytes are the file's, counted once: both passes are "of" its size.
        const size_t end = shown.err.find(" left", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(shown.err.substr(at, end - at).find(size), std::string::npos) << shown.err.substr(at, end - at);
    }
    // The trace on standard output is the one of any run: no line of it.
    EXPECT_EQ(shown.out.find(" left"), std::string::npos);

    RunResult silent = runCipherTyping({"/S", "/B", "/PE", "00", "29", "/P", "pw", "big"}, {}, home);
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.err, "");

    RunResult piped = runCipher(args, RunOptions{home, "", {}});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(readFile(home + "/big") == plain);
}

}  // namespace
