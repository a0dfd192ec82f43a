// Runs killed outright (SIGKILL: no cleanup at all) at chosen moments of a
// copy-mode encryption and decryption, through the real binary: the input is
// untouched, the output name holds nothing or what it held before, at most
// the hidden working file is left, and the same command run again removes
// that stale file and finishes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

#ifndef CIPHER_SANITIZED

typedef std::vector<std::string> Names;

const char* const PASSPHRASE = "crash passphrase";

struct KillPoint {
    const char* name;
    Names fault;  // the call the run is stopped (and killed) just before
};

// For an output file name: the moments at which the run is killed.
std::vector<KillPoint> killPoints(const std::string& output) {
    const std::string hidden = "FAULT_PATH=/.cipher-part." + output;
    return {
        {"first write of the working file", {"FAULT_OP=write", hidden, "FAULT_NTH=1"}},
        {"a write half way", {"FAULT_OP=write", hidden, "FAULT_NTH=5"}},
        {"the rename into place", {"FAULT_OP=rename", "FAULT_NTH=1"}},
    };
}

TEST(CrashTest, KilledCopyModeRunsLoseNothing) {
    const std::string plain = patternBytes(3000000, 21);
    for (bool stretch : {false, true}) {
        for (bool decrypt : {false, true}) {
            for (bool existing : {false, true}) {
                TempDir dir;
                Names key = {"/B", "/P", PASSPHRASE};
                if (stretch) key.insert(key.end(), {"/PE", "41", "10"});
                writeFile(dir.file("a.txt"), plain);
                chmod(dir.file("a.txt").c_str(), 0600);
                if (decrypt) {
                    Names seal = key;
                    seal.push_back(dir.file("a.txt"));
                    ASSERT_EQ(runCipher(seal).exitCode, 0);
                    unlink(dir.file("a.txt").c_str());
                }
                const std::string input = dir.file(decrypt ? "a.txt.cphr" : "a.txt");
                const std::string output = decrypt ? "a.txt" : "a.txt.cphr";
                const std::string before = readFile(input);
                if (existing) writeFile(dir.file(output), "an older version\n");
                Names args = key;
                args.push_back(input);
                for (const KillPoint& point : killPoints(output)) {
                    SCOPED_TRACE(std::string(decrypt ? "decrypt" : "encrypt") + (stretch ? " /PE" : "") +
                                 (existing ? " over an existing output" : "") + ", killed before " + point.name);
                    {
                        StoppedRun run(args, point.fault);
                        ASSERT_TRUE(run.stopped) << "the run never reached that call";
                        kill(run.pid, SIGKILL);
                        EXPECT_EQ(run.finish().exitCode, 128 + SIGKILL);
                    }
                    EXPECT_TRUE(readFile(input) == before) << "the input changed";
                    const std::string hiddenName = ".cipher-part." + output;
                    Names expected = {hiddenName, decrypt ? "a.txt.cphr" : "a.txt"};
                    if (existing) expected.push_back(output);
                    std::sort(expected.begin(), expected.end());
                    EXPECT_EQ(listDir(dir.path), expected);
                    if (existing) {
                        EXPECT_EQ(readFile(dir.file(output)), "an older version\n");
                    }
                    // The half-made file is no more open than the finished one.
                    struct stat info;
                    ASSERT_EQ(stat(dir.file(hiddenName).c_str(), &info), 0);
                    EXPECT_EQ(info.st_mode & 077, 0u);

                    // The same command again: the stale file goes, the run
                    // finishes.
                    RunResult again = runCipher(args);
                    EXPECT_EQ(again.exitCode, 0) << again.out;
                    Names finished = {"a.txt", "a.txt.cphr"};
                    EXPECT_EQ(listDir(dir.path), finished);
                    if (decrypt) {
                        EXPECT_TRUE(readFile(dir.file("a.txt")) == plain);
                    }
                    if (existing) {
                        writeFile(dir.file(output), "an older version\n");
                    } else {
                        unlink(dir.file(output).c_str());
                    }
                }
            }
        }
    }
}

#else

TEST(CrashTest, NeedsThePlainBuild) { GTEST_SKIP() << "the fault library runs in the plain build only"; }

#endif

}  // namespace
