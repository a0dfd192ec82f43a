// Power cuts at chosen moments of a run of the real binary: what the disk
// holds afterwards is what the run had made durable (fsync of a file, fsync
// of the directory for its names), nothing more. Whatever the moment, the
// input is intact, the output name holds nothing, the older output or the
// whole correct output (never part of one), and the same command run again
// on what is left finishes correctly. After the run has reported success
// the finished output must be there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/calls.h"
#include "support/cutshort.h"
#include "support/powercut.h"
#include "support/run.h"

namespace {

#ifndef CIPHER_SANITIZED

typedef std::vector<std::string> Names;

const char* const PASSPHRASE = "power passphrase";
const char* const OLDER = "an older version\n";

Names command(const std::string& input) { return {"/B", "/P", PASSPHRASE, input}; }

RunOptions in(const std::string& dir) {
    RunOptions options;
    options.cwd = dir;
    return options;
}

// Whether container decrypts, through the binary, to plain.
bool decryptsTo(const std::string& container, const std::string& plain) {
    TempDir scratch;
    writeFile(scratch.file("x.cphr"), container);
    RunResult result = runCipher(command("x.cphr"), in(scratch.path));
    return result.exitCode == 0 && readFile(scratch.file("x")) == plain;
}

struct Direction {
    bool decrypt;
    const char* input;
    const char* output;
};

// Whether bytes are the finished output of the run in that direction.
bool finished(const Direction& direction, const std::string& bytes, const std::string& plain) {
    if (direction.decrypt) return bytes == plain;
    return !bytes.empty() && bytes != OLDER && decryptsTo(bytes, plain);
}

// The moments of a copy-mode run: before its first writes of the hidden
// file, before the sync of that file, before its rename over the output,
// before the sync of the directory, and after the reported success.
std::vector<CutPoint> copyModeCuts(const Direction& direction) {
    const std::string hidden = std::string("/.cipher-part.") + direction.output;
    return {{"write", 1, hidden}, {"write", 2, hidden}, {"write", 3, hidden}, {"sync", 1, ""},
            {"rename", 1, ""},    {"sync", 2, ""},      {"", 0, ""}};
}

std::string describe(const CutPoint& point) {
    if (point.op.empty()) return "after the run ended";
    return "before " + point.op + " " + std::to_string(point.nth) + (point.path.empty() ? "" : " of " + point.path);
}

TEST(PowerCutTest, CopyModeRunsLeaveNothingPartial) {
    const std::string plain = patternBytes(1500000, 31);
    std::string container;
    {
        TempDir dir;
        writeFile(dir.file("a.txt"), plain);
        ASSERT_EQ(runCipher(command("a.txt"), in(dir.path)).exitCode, 0);
        container = readFile(dir.file("a.txt.cphr"));
    }
    static const Direction directions[] = {{false, "a.txt", "a.txt.cphr"}, {true, "a.txt.cphr", "a.txt"}};
    for (const Direction& direction : directions) {
        const std::string input = direction.decrypt ? container : plain;
        for (bool existing : {false, true}) {
            for (const CutPoint& point : copyModeCuts(direction)) {
                SCOPED_TRACE(std::string(direction.decrypt ? "decrypt" : "encrypt") +
                             (existing ? " over an older output" : "") + ", power cut " + describe(point));
                TempDir dir;
                writeFile(dir.file(direction.input), input);
                if (existing) writeFile(dir.file(direction.output), OLDER);
                std::unique_ptr<PowerCut> cut = cutPower(command(direction.input), dir.path, point);
                if (!cut->reached || (point.op.empty() && cut->run.exitCode != 0)) {
                    ADD_FAILURE() << "the run did not come to that point: exit code " << cut->run.exitCode << "\n"
                                  << cut->run.out;
                    continue;
                }
                const TempDir& image = cut->image;

                EXPECT_TRUE(readFile(image.file(direction.input)) == input) << "the input changed";
                for (const std::string& name : listDir(image.path)) {
                    EXPECT_TRUE(name == direction.input || name == direction.output ||
                                name == std::string(".cipher-part.") + direction.output)
                        << "a stray file " << name;
                }
                const bool present = pathExists(image.file(direction.output));
                if (existing) {
                    EXPECT_TRUE(present) << "the older output is lost";
                }
                if (present) {
                    const std::string output = readFile(image.file(direction.output));
                    bool older = existing && output == OLDER;
                    EXPECT_TRUE(older || finished(direction, output, plain))
                        << "a partial file under the output name: " << output.size() << " bytes";
                    if (point.op.empty()) {
                        EXPECT_FALSE(older) << "the reported success was not durable";
                    }
                } else {
                    EXPECT_FALSE(point.op.empty()) << "the reported success was not durable: no output";
                }

                // The same command again, on what the cut left.
                RunResult again = runCipher(command(direction.input), in(image.path));
                EXPECT_EQ(again.exitCode, 0) << again.out;
                Names expected = {"a.txt", "a.txt.cphr"};
                EXPECT_EQ(listDir(image.path), expected);
                EXPECT_TRUE(readFile(image.file(direction.input)) == input) << "the rerun changed the input";
                EXPECT_TRUE(finished(direction, readFile(image.file(direction.output)), plain))
                    << "the rerun did not finish the output";
            }
        }
    }
}

// In place (/R) the file is the user's only copy and its journal carries the
// work across the cut: at every sync of the file, of the journal and of the
// folder, the image holds the file under one of its names, whole or with a
// journal that finishes it (or puts it back), and the same command again on
// the image ends with the finished output alone. A success reported is
// durable: the finished output, no journal, no input. Three regions of the
// journal, so that a cut falls between two of them; the stretched row is
// cut at every other sync, its passes being the same.
struct InPlaceRow {
    CutShortOutcome outcome;
    bool stretch;
    int every;  // cut before every this many'th sync
};

const InPlaceRow IN_PLACE_ROWS[] = {{ENCRYPTS, false, 1}, {DECRYPTS, false, 1}, {ENCRYPTS, true, 2}};

Names keyFor(bool stretch) {
    if (stretch) return {"/P", PASSPHRASE, "/PE", "41", "10"};
    const std::string key = patternBytes(64, 0x9C);
    return {"/P", toHex(reinterpret_cast<const uint8_t*>(key.data()), key.size())};
}

TEST(PowerCutTest, InPlaceRunsAreTakenUpFromTheirJournal) {
    const std::string plain = patternBytes(13100007, 41);
    std::string sealed[2];
    for (bool stretch : {false, true}) {
        TempDir dir;
        writeFile(dir.file("a.txt"), plain);
        Names args = {"/B", "/S"};
        Names key = keyFor(stretch);
        args.insert(args.end(), key.begin(), key.end());
        args.push_back("a.txt");
        ASSERT_EQ(runCipher(args, in(dir.path)).exitCode, 0);
        sealed[stretch] = readFile(dir.file("a.txt.cphr"));
    }
    for (const InPlaceRow& row : IN_PLACE_ROWS) {
        CutShortCommand command;
        command.outcome = row.outcome;
        command.inPlace = true;
        command.keyArgs = command.openArgs = keyFor(row.stretch);
        command.input = row.outcome == ENCRYPTS ? "a.txt" : "a.txt.cphr";
        command.output = row.outcome == ENCRYPTS ? "a.txt.cphr" : "a.txt";
        const std::string& input = row.outcome == ENCRYPTS ? plain : sealed[row.stretch];
        const std::string name = std::string(row.outcome == ENCRYPTS ? "encrypt" : "decrypt") + " /R" +
                                 (row.stretch ? " /PE" : "");
        TempDir dir;
        writeFile(dir.file(command.input), input);
        RunResult undisturbed;
        const std::vector<TracedCall> calls = traceCalls(commandArgs(command, dir.path), in(dir.path), &undisturbed);
        ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.out;

        std::vector<CutPoint> points;
        std::vector<std::string> described;
        int syncs = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            const TracedCall& call = calls[i];
            if (call.op != "sync" || call.path.compare(0, dir.path.size(), dir.path) != 0) continue;
            if (syncs++ % row.every != 0) continue;
            points.push_back({"sync", nthCall(calls, i, false), call.path});
            described.push_back("before " + describeCall(calls, i));
        }
        points.push_back({"", 0, ""});
        described.push_back("after the run ended");

        for (size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE(name + ", power cut " + described[k]);
            for (const std::string& stale : listDir(dir.path)) unlink(dir.file(stale).c_str());
            writeFile(dir.file(command.input), input);
            std::unique_ptr<PowerCut> cut = cutPower(commandArgs(command, dir.path), dir.path, points[k]);
            const bool ended = points[k].op.empty();
            if (!cut->reached || (ended && cut->run.exitCode != 0)) {
                ADD_FAILURE() << "the run did not come to that point: exit code " << cut->run.exitCode << "\n"
                              << cut->run.out;
                continue;
            }
            placeImage(*cut, dir.path);
            const LeftState left = checkLeft(command, dir.path, input, plain);
            if (ended) {
                EXPECT_TRUE(left.complete) << "the reported success was not durable";
            }
            checkRerun(command, dir.path, input, plain, left);
        }
    }
}

#else

TEST(PowerCutTest, NeedsThePlainBuild) { GTEST_SKIP() << "the LD_PRELOAD libraries run in the plain build only"; }

#endif

}  // namespace
