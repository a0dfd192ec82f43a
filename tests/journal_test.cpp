// Runs killed outright (SIGKILL: no cleanup at all) at every step boundary
// and inside every pass, through the real binary: encryption, decryption and
// a decryption that the key does not open, in copy mode and in place (/R),
// with and without stretching. Whatever the moment, nothing is lost and no
// plain text that is not the whole verified file bears a visible name; the
// same command run again finishes the work (or refuses the container again,
// putting it back), byte for byte. Under /R the journal carries the work
// across the kill; a wrong key cannot take it up.
//
// The moments come from the calls of an undisturbed run of the same command
// (the fault library's trace), so they follow the program: a new step or
// another region brings its own kill points.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/calls.h"
#include "support/cutshort.h"
#include "support/run.h"

namespace {

#ifndef CIPHER_SANITIZED

typedef std::vector<std::string> Names;

const char* const PASSPHRASE = "journal passphrase";
const char* const WRONG = "not the journal passphrase";
const Names STRETCH = {"/PE", "41", "10"};
// Three regions of the journal (the last one short), 34 chunks of a pass.
// No count of chunks or reads changes with the padding's random length, so
// the calls of one run are the calls of the next.
const size_t PLAIN_LENGTH = 13100007;

std::string rawKeyHex() {
    const std::string key = patternBytes(64, 0x10C);
    return toHex(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// A raw key, or a passphrase with stretching (which a raw key drops).
Names keyArgs(bool stretch) {
    if (!stretch) return {"/P", rawKeyHex()};
    Names args = {"/P", PASSPHRASE};
    args.insert(args.end(), STRETCH.begin(), STRETCH.end());
    return args;
}

Names wrongKeyArgs(bool stretch) {
    Names args = {"/P", WRONG};
    if (stretch) args.insert(args.end(), STRETCH.begin(), STRETCH.end());
    return args;
}

// The plain text, and a container of it for each key.
struct Material {
    std::string plain;
    std::string sealed[2];  // [stretch]
};

const Material& material() {
    static Material made;
    if (made.plain.empty()) {
        made.plain = patternBytes(PLAIN_LENGTH, 0x10C);
        for (bool stretch : {false, true}) {
            TempDir dir;
            writeFile(dir.file("a.txt"), made.plain);
            Names args = {"/B", "/S"};
            Names key = keyArgs(stretch);
            args.insert(args.end(), key.begin(), key.end());
            args.push_back(dir.file("a.txt"));
            EXPECT_EQ(runCipher(args).exitCode, 0);
            made.sealed[stretch] = readFile(dir.file("a.txt.cphr"));
        }
    }
    return made;
}

struct Row {
    CutShortOutcome outcome;
    bool inPlace;
    bool stretch;
};

const Row ROWS[] = {
    {ENCRYPTS, true, false}, {ENCRYPTS, true, true},   {DECRYPTS, true, false},  {DECRYPTS, true, true},
    {REFUSES, true, false},  {REFUSES, true, true},    {ENCRYPTS, false, false}, {ENCRYPTS, false, true},
    {DECRYPTS, false, false}, {DECRYPTS, false, true}, {REFUSES, false, false},  {REFUSES, false, true},
};

CutShortCommand commandFor(const Row& row) {
    CutShortCommand command;
    command.outcome = row.outcome;
    command.inPlace = row.inPlace;
    command.keyArgs = row.outcome == REFUSES ? wrongKeyArgs(row.stretch) : keyArgs(row.stretch);
    command.openArgs = keyArgs(row.stretch);
    command.input = row.outcome == ENCRYPTS ? "a.txt" : "a.txt.cphr";
    command.output = row.outcome == ENCRYPTS ? "a.txt.cphr" : "a.txt";
    return command;
}

std::string describe(const Row& row) {
    static const char* const names[] = {"encrypt", "decrypt", "refused decrypt"};
    return std::string(names[row.outcome]) + (row.inPlace ? " /R" : "") + (row.stretch ? " /PE" : "");
}

const std::string& inputOf(const Row& row) {
    return row.outcome == ENCRYPTS ? material().plain : material().sealed[row.stretch];
}

// The directory holds the input alone, as at the start of every run.
void resetDir(const std::string& dir, const CutShortCommand& command, const std::string& input) {
    for (const std::string& name : listDir(dir)) unlink((dir + "/" + name).c_str());
    writeFile(dir + "/" + command.input, input);
}

bool inDir(const TracedCall& call, const std::string& dir) {
    return call.path == dir || call.path.compare(0, dir.size() + 1, dir + "/") == 0;
}

bool isJournal(const TracedCall& call) { return call.path.find("/.cipher-journal.") != std::string::npos; }

// Whether a kill just after the call leaves the files otherwise than a kill
// just before it. A sync changes nothing that a kill can see; neither does
// anything that only reads.
bool changesFiles(const TracedCall& call) {
    if (call.op == "rename" || call.op == "unlink" || call.op == "truncate" || call.op == "copy") return true;
    // Opening makes or empties a file only for writing ("wb"); an open for
    // reading, updating or appending leaves it as it is.
    if (call.op == "open") return call.mode[0] == 'w';
    const bool streamCall = call.op == "write" || call.op == "flush" || call.op == "close";
    return streamCall && call.mode != "rb";
}

// The calls of one stream: its index in calls, and what it did.
struct StreamCalls {
    std::string mode;
    std::vector<size_t> writes, reads;
    size_t first = 0, last = 0;
};

// The calls a run is killed just before. Between the steps: every sync,
// rename, unlink and cut, and the open of every stream that writes (the
// journal's, the copy's, each pass's writer, the first of the appending
// layers'). Inside the passes: the first, middle and last write of each
// stream that writes in place (r+b) and of the journal, and the middle read
// of each stream that reads a whole file while nothing writes (the check
// before a decryption in place). The appending layers write byte
// by byte, as many bytes as the padding draws: their opens stand for them.
// A step after which a kill would leave what it leaves before (nothing but
// syncs and reads since the point before) is left out.
std::vector<size_t> killPoints(const std::vector<TracedCall>& calls, const std::string& dir) {
    std::map<long, StreamCalls> streams;
    for (size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& call = calls[i];
        if (call.stream == 0 || !inDir(call, dir)) continue;
        StreamCalls& stream = streams[call.stream];
        if (stream.mode.empty()) {
            stream.mode = call.mode;
            stream.first = i;
        }
        stream.last = i;
        if (call.op == "write") stream.writes.push_back(i);
        if (call.op == "read") stream.reads.push_back(i);
    }
    // Whether a stream writes in place at the call: a pass is running.
    const auto inPass = [&](size_t i) {
        for (const auto& entry : streams) {
            const StreamCalls& stream = entry.second;
            if (stream.mode == "r+b" && !stream.writes.empty() && stream.first <= i && i <= stream.last) return true;
        }
        return false;
    };

    std::vector<bool> step(calls.size(), false), inside(calls.size(), false);
    bool appending = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& call = calls[i];
        if (!inDir(call, dir)) continue;
        step[i] = call.op == "sync" || call.op == "rename" || call.op == "unlink" || call.op == "truncate" ||
                  (call.op == "open" && call.mode != "rb" && !(call.mode == "ab" && appending));
        if (call.op == "open" && call.mode == "ab") {
            appending = true;
        } else if (changesFiles(call) && call.mode != "ab") {
            appending = false;
        }
    }
    for (const auto& entry : streams) {
        const StreamCalls& stream = entry.second;
        const std::vector<size_t>& writes = stream.writes;
        if (!writes.empty() && (stream.mode == "r+b" || isJournal(calls[writes.front()]))) {
            inside[writes.front()] = inside[writes[writes.size() / 2]] = inside[writes.back()] = true;
        }
        const std::vector<size_t>& reads = stream.reads;
        if (reads.size() >= 8 && !inPass(reads[reads.size() / 2])) inside[reads[reads.size() / 2]] = true;
    }
    std::vector<size_t> points;
    for (size_t i = 0; i < calls.size(); ++i) {
        bool chosen = inside[i];
        if (step[i] && !chosen) {
            chosen = points.empty();
            for (size_t j = points.empty() ? 0 : points.back(); j < i && !chosen; ++j) chosen = changesFiles(calls[j]);
        }
        if (chosen) points.push_back(i);
    }
    return points;
}

// Runs command in dir until just before calls[index] and kills it there.
// False (with a failure) when it never came to that call.
bool killBefore(const CutShortCommand& command, const std::string& dir, const std::vector<TracedCall>& calls,
                size_t index) {
    StoppedRun run(commandArgs(command, dir), faultAt(calls, index));
    if (!run.stopped) {
        RunResult ended = run.finish();
        ADD_FAILURE() << "the run never came to that call: exit code " << ended.exitCode << "\n" << ended.out;
        return false;
    }
    kill(run.pid, SIGKILL);
    EXPECT_EQ(run.finish().exitCode, 128 + SIGKILL);
    return true;
}

// The calls of an undisturbed run of the command in dir, which ends as it
// should; dir is reset afterwards.
std::vector<TracedCall> undisturbedCalls(const CutShortCommand& command, const std::string& dir,
                                         const std::string& input) {
    resetDir(dir, command, input);
    RunResult result;
    std::vector<TracedCall> calls = traceCalls(commandArgs(command, dir), RunOptions(), &result);
    EXPECT_EQ(result.exitCode, command.outcome == REFUSES ? 3 : 0) << result.out;
    resetDir(dir, command, input);
    return calls;
}

// Names and contents of everything in dir.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : listDir(dir)) files[name] = readFile(dir + "/" + name);
    return files;
}

// Writes back what snapshot took into the emptied dir, a journal private to
// its owner as the program made it.
void restoreSnapshot(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& file : files) {
        if (file.first.compare(0, 16, ".cipher-journal.") == 0) {
            writePrivateFile(dir + "/" + file.first, file.second);
        } else {
            writeFile(dir + "/" + file.first, file.second);
        }
    }
}

// The middle write of a pass in place: of the first pass (or the sweep), or
// of the last.
size_t middleOfAPass(const std::vector<TracedCall>& calls, bool last) {
    std::vector<long> passes;
    std::map<long, std::vector<size_t>> writes;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op != "write" || calls[i].mode != "r+b") continue;
        if (writes[calls[i].stream].empty()) passes.push_back(calls[i].stream);
        writes[calls[i].stream].push_back(i);
    }
    if (passes.empty()) return calls.size();
    const std::vector<size_t>& pass = writes[last ? passes.back() : passes.front()];
    return pass[pass.size() / 2];
}

TEST(JournalTest, KilledAtEveryStepAndInsideEveryPass) {
    const Material& m = material();
    int killed = 0;
    for (const Row& row : ROWS) {
        const CutShortCommand command = commandFor(row);
        const std::string& input = inputOf(row);
        TempDir dir;
        const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
        const std::vector<size_t> points = killPoints(calls, dir.path);
        // A refused decryption under /R checks the container where it lies
        // and changes nothing: it has only a few calls to be killed at.
        EXPECT_GE(points.size(), row.outcome == REFUSES && row.inPlace ? 1u : 5u)
            << describe(row) << ": too few calls traced";
        for (size_t index : points) {
            SCOPED_TRACE(describe(row) + ", killed before " + describeCall(calls, index));
            resetDir(dir.path, command, input);
            if (!killBefore(command, dir.path, calls, index)) continue;
            ++killed;
            const LeftState left = checkLeft(command, dir.path, input, m.plain);
            if (!row.inPlace) {
                EXPECT_FALSE(left.journal) << "a journal in copy mode";
            }
            checkRerun(command, dir.path, input, m.plain, left);
        }
    }
    printf("runs killed: %d\n", killed);
}

// A run killed inside a pass leaves its journal, which only its own key can
// take up: the wrong one is refused before anything changes, and the right
// one then finishes the work.
TEST(JournalTest, AWrongKeyCannotTakeUpAJournal) {
    const Material& m = material();
    const Row rows[] = {{ENCRYPTS, true, false}, {ENCRYPTS, true, true}, {DECRYPTS, true, false},
                        {DECRYPTS, true, true}};
    for (const Row& row : rows) {
        const CutShortCommand command = commandFor(row);
        const std::string& input = inputOf(row);
        TempDir dir;
        const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
        // Inside the first pass (or the sweep), or with stretching the second.
        const size_t index = middleOfAPass(calls, row.stretch);
        ASSERT_LT(index, calls.size()) << describe(row);
        SCOPED_TRACE(describe(row) + ", killed before " + describeCall(calls, index));
        ASSERT_TRUE(killBefore(command, dir.path, calls, index));
        const LeftState left = checkLeft(command, dir.path, input, m.plain);
        ASSERT_TRUE(left.journal);
        const std::map<std::string, std::string> before = snapshot(dir.path);

        CutShortCommand wrong = command;
        wrong.keyArgs = wrongKeyArgs(row.stretch);
        RunResult refused = runCipher(commandArgs(wrong, dir.path));
        EXPECT_EQ(refused.exitCode, 1) << refused.out;
        const std::vector<std::string> lines = splitLines(refused.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR _Main 119 main"), lines.end()) << refused.out;
        EXPECT_TRUE(snapshot(dir.path) == before) << "the wrong key changed the files";

        checkRerun(command, dir.path, input, m.plain, left);
    }
}

// A decryption in place keeps only checksums of the region it works on: a
// rerun checks that each part of the region holds its cipher bytes or what
// the run made of them before it puts back any; one that is neither (a byte
// changed by another hand) stops it before anything is written, leaving the
// file and its journal as they were for someone to look at, the same
// however often it is run.
TEST(JournalTest, ARegionChangedSinceTheKillIsNotTakenUp) {
    const Material& m = material();
    const Row row = {DECRYPTS, true, false};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    // The first chunk of the second region is decrypted, the rest not yet.
    const size_t index = middleOfAPass(calls, false);
    ASSERT_LT(index, calls.size());
    ASSERT_TRUE(killBefore(command, dir.path, calls, index));
    ASSERT_TRUE(checkLeft(command, dir.path, input, m.plain).journal);
    const std::string moved = dir.file(command.output);
    std::string bytes = readFile(moved);
    const size_t secondRegion = 16 * 393216;
    ASSERT_NE(bytes.compare(secondRegion, 512, input, secondRegion, 512), 0) << "that part is not decrypted";
    bytes[secondRegion + 700] ^= 0x40;
    writeFile(moved, bytes);

    const std::map<std::string, std::string> left = snapshot(dir.path);
    EXPECT_EQ(left.size(), 2u) << "the file and its journal";
    for (int again = 0; again < 2; ++again) {
        RunResult rerun = runCipher(commandArgs(command, dir.path));
        EXPECT_EQ(rerun.exitCode, 1) << rerun.out;
        const std::vector<std::string> lines = splitLines(rerun.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR journal 302 RecoverRun"), lines.end()) << rerun.out;
        // Not even the unit before the changed one is written.
        EXPECT_TRUE(snapshot(dir.path) == left) << "the rerun changed the files";
    }
}

// An encryption taken up works over the container's length, and the file
// ends there: bytes that were written after its end since the kill (by
// another program appending to the name, say) do not stay behind the
// container, which would then not open.
TEST(JournalTest, ATakenUpEncryptionEndsAtTheContainer) {
    const Material& m = material();
    const Row row = {ENCRYPTS, true, false};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    for (bool last : {false, true}) {
        const size_t index = middleOfAPass(calls, last);
        ASSERT_LT(index, calls.size());
        SCOPED_TRACE("killed before " + describeCall(calls, index));
        resetDir(dir.path, command, input);
        ASSERT_TRUE(killBefore(command, dir.path, calls, index));
        ASSERT_TRUE(checkLeft(command, dir.path, input, m.plain).journal);
        const std::string moved = dir.file(command.output);
        writeFile(moved, readFile(moved) + "tail!");
        LeftState left;
        left.journal = true;
        checkRerun(command, dir.path, input, m.plain, left);
        EXPECT_EQ(readFile(moved).size() % 16, 0u) << "the bytes after the container stayed";
    }
}

// After a kill, another file put at the name the journal works on (another
// container written there, of the same length or not) is not the journaled
// file in any state its journal explains: the rerun refuses it and changes
// nothing, however often it is run. A file no larger than one region (whose
// region is all of it) is told apart by the region's blocks, a larger one by
// the bytes beside the region too, and both by their length.
TEST(JournalTest, AFileReplacedSinceTheKillIsNotFinished) {
    const Material& m = material();
    const std::string smallPlain = patternBytes(300007, 0x51);
    enum Moment { FIRST_PASS, LAST_PASS, APPENDING };  // the sweep is a decryption's first pass
    struct Case {
        CutShortOutcome outcome;
        bool small;  // a plain file of one region
        Moment moment;
    };
    const Case cases[] = {
        {ENCRYPTS, false, FIRST_PASS}, {ENCRYPTS, false, LAST_PASS}, {ENCRYPTS, true, FIRST_PASS},
        {ENCRYPTS, true, LAST_PASS},   {ENCRYPTS, false, APPENDING}, {DECRYPTS, false, FIRST_PASS},
    };
    for (const Case& c : cases) {
        const Row row = {c.outcome, true, false};
        const CutShortCommand command = commandFor(row);
        std::string input = inputOf(row);
        if (c.small) input = smallPlain;
        TempDir dir;
        const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
        // Another container beside it: of other bytes under the same key.
        TempDir other;
        writeFile(other.file("b.txt"), patternBytes(c.small ? smallPlain.size() : PLAIN_LENGTH, 0x77));
        Names args = {"/B", "/S"};
        const Names key = keyArgs(false);
        args.insert(args.end(), key.begin(), key.end());
        args.push_back(other.file("b.txt"));
        ASSERT_EQ(runCipher(args).exitCode, 0);
        const std::string another = readFile(other.file("b.txt.cphr"));
        for (bool sameLength : {true, false}) {
            static const char* const moments[] = {" first pass", " last pass", " appending"};
            SCOPED_TRACE(std::string(c.outcome == ENCRYPTS ? "encrypt" : "decrypt") + (c.small ? " small" : "") +
                         moments[c.moment] + (sameLength ? ", same length" : ", other length"));
            size_t index = calls.size();
            if (c.moment == APPENDING) {
                // As the layers are appended: the record names no region, and
                // the file has the plain length.
                for (size_t i = 0; i < calls.size() && index == calls.size(); ++i) {
                    if (calls[i].op == "open" && calls[i].mode == "ab" && inDir(calls[i], dir.path)) index = i;
                }
            } else {
                index = middleOfAPass(calls, c.moment == LAST_PASS);
            }
            ASSERT_LT(index, calls.size());
            resetDir(dir.path, command, input);
            ASSERT_TRUE(killBefore(command, dir.path, calls, index));
            ASSERT_TRUE(checkLeft(command, dir.path, input, c.small ? smallPlain : m.plain).journal);
            const std::string moved = dir.file(command.output);
            const size_t length = readFile(moved).size();
            std::string replacement = another;
            if (sameLength) {
                replacement.resize(length, '\x5a');
            } else if (replacement.size() == length) {
                replacement += std::string(16, '\x5a');
            }
            writeFile(moved, replacement);
            const std::map<std::string, std::string> before = snapshot(dir.path);
            ASSERT_EQ(before.size(), 2u) << "the replaced file and the journal";
            for (int again = 0; again < 2; ++again) {
                const RunResult rerun = runCipher(commandArgs(command, dir.path));
                EXPECT_EQ(rerun.exitCode, 1) << rerun.out;
                const std::vector<std::string> lines = splitLines(rerun.out);
                const bool refused = std::find(lines.begin(), lines.end(), "ERROR journal 304 RecoverRun") != lines.end() ||
                                     std::find(lines.begin(), lines.end(), "ERROR journal 302 RecoverRun") != lines.end();
                EXPECT_TRUE(refused) << rerun.out;
                EXPECT_TRUE(snapshot(dir.path) == before) << "the rerun changed the files";
            }
        }
    }
}

// A decryption taken up after a kill finishes the sweep and then checks the
// digest over the whole result, which the check before the move saw only as
// it was then: a bit flipped since in the part not yet decrypted is refused
// (exit code 3), no plain output is left, and the container is back under
// its name. Back as it stood when the rerun found it, the bit flipped: the
// decryption and its undo give back every cipher block they read, and the
// bit as it was before the flip is known to no one.
TEST(JournalTest, AFinishedDecryptionIsCheckedWhole) {
    const Material& m = material();
    const Row row = {DECRYPTS, true, false};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    const size_t index = middleOfAPass(calls, false);
    ASSERT_LT(index, calls.size());
    ASSERT_TRUE(killBefore(command, dir.path, calls, index));
    ASSERT_TRUE(checkLeft(command, dir.path, input, m.plain).journal);
    const std::string moved = dir.file(command.output);
    std::string bytes = readFile(moved);
    // In the third region, not yet decrypted, and away from the bytes beside
    // the region the record names (a change there is refused as another
    // file, with exit code 1, before anything is touched).
    const size_t flipAt = 2 * 16 * 393216 + 100000;
    ASSERT_EQ(bytes.compare(flipAt, 512, input, flipAt, 512), 0) << "that part is decrypted already";
    bytes[flipAt] ^= 0x08;
    writeFile(moved, bytes);
    std::string flipped = input;
    flipped[flipAt] ^= 0x08;

    const RunResult rerun = runCipher(commandArgs(command, dir.path));
    EXPECT_EQ(rerun.exitCode, 3) << rerun.out;
    const std::vector<std::string> lines = splitLines(rerun.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "journal: put back: " + dir.file(command.input)), lines.end())
        << rerun.out;
    EXPECT_EQ(listDir(dir.path), Names{command.input}) << "no plain output and no journal are left";
    EXPECT_TRUE(readFile(dir.file(command.input)) == flipped) << "the container is not back as it was found";
}

// A run that starts again after its journal put the input back draws a
// fresh /PE trailer: the one the journal kept belongs to the run that was
// cut short, and only a run that goes on with that run's work may use it.
TEST(JournalTest, ARunStartedAgainDrawsAFreshTrailer) {
    const Material& m = material();
    const Row row = {ENCRYPTS, true, true};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    // Killed as the layers are appended: the rerun puts the plain file back
    // and encrypts it again.
    size_t index = calls.size();
    for (size_t i = 0; i < calls.size() && index == calls.size(); ++i) {
        if (calls[i].op == "open" && calls[i].mode == "ab" && inDir(calls[i], dir.path)) index = i;
    }
    ASSERT_LT(index, calls.size());
    ASSERT_TRUE(killBefore(command, dir.path, calls, index));
    ASSERT_TRUE(checkLeft(command, dir.path, input, m.plain).journal);
    const std::string journal = readFile(dir.file(".cipher-journal." + command.output));
    ASSERT_GE(journal.size(), 192u);
    const std::string kept = journal.substr(128, 64);  // the header's trailer
    ASSERT_NE(kept, std::string(64, '\0'));

    const RunResult rerun = runCipher(commandArgs(command, dir.path));
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out;
    const std::vector<std::string> lines = splitLines(rerun.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "journal: put back: " + dir.file(command.input)), lines.end())
        << rerun.out;
    const std::string container = readFile(dir.file(command.output));
    ASSERT_GE(container.size(), 64u);
    EXPECT_NE(container.substr(container.size() - 64), kept) << "the kept trailer was used again";
    EXPECT_TRUE(opensTo(dir.file(command.output), command.openArgs, m.plain));
}

// The journal is read once, through a stream that a run taking it up keeps
// for its records: its name is never opened again, and never through a link.
// A link planted at the name before the rerun is not trusted; a swap for a
// link after the journal was read (the rerun stopped at its last read of
// it) ends the rerun before anything changes. The file the link leads to
// never changes.
TEST(JournalTest, ALinkAtTheJournalsNameIsNeverWrittenThrough) {
    material();
    const Row row = {ENCRYPTS, true, true};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    const size_t first = middleOfAPass(calls, false);
    ASSERT_LT(first, calls.size());
    ASSERT_TRUE(killBefore(command, dir.path, calls, first));
    const std::map<std::string, std::string> left = snapshot(dir.path);
    const std::string journal = dir.file(".cipher-journal." + command.output);
    ASSERT_TRUE(left.count(".cipher-journal." + command.output));
    RunResult undisturbed;
    const std::vector<TracedCall> rerun = traceCalls(commandArgs(command, dir.path), RunOptions(), &undisturbed);
    ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.out;
    size_t lastRead = rerun.size();
    for (size_t i = 0; i < rerun.size() && !(rerun[i].path == journal && rerun[i].op == "write"); ++i) {
        if (rerun[i].path == journal && rerun[i].op == "read") lastRead = i;
    }
    ASSERT_LT(lastRead, rerun.size()) << "the rerun never read its journal";
    const std::string victim = dir.file("victim");
    const std::string saved = dir.file("saved journal");

    for (bool afterReading : {false, true}) {
        SCOPED_TRACE(afterReading ? "swapped after the rerun read the journal" : "a link planted before the rerun");
        for (const std::string& name : listDir(dir.path)) unlink(dir.file(name).c_str());
        restoreSnapshot(dir.path, left);
        writeFile(victim, "a file the journal's name is made to lead to");
        const auto swap = [&]() {
            ASSERT_EQ(rename(journal.c_str(), saved.c_str()), 0);
            ASSERT_EQ(symlink(victim.c_str(), journal.c_str()), 0);
        };
        RunResult result;
        if (afterReading) {
            StoppedRun run(commandArgs(command, dir.path), faultAt(rerun, lastRead));
            ASSERT_TRUE(run.stopped);
            swap();
            result = run.finish();
        } else {
            swap();
            result = runCipher(commandArgs(command, dir.path));
        }
        EXPECT_EQ(result.exitCode, 1) << result.out;
        const std::vector<std::string> lines = splitLines(result.out);
        const std::string report = afterReading ? "ERROR journal 131 journalResume" : "ERROR _Main 121 main";
        EXPECT_NE(std::find(lines.begin(), lines.end(), report), lines.end()) << result.out;
        EXPECT_TRUE(readFile(victim) == "a file the journal's name is made to lead to") << "the link was written through";
        EXPECT_TRUE(readFile(saved) == left.at(".cipher-journal." + command.output)) << "the journal changed";
        EXPECT_TRUE(readFile(dir.file(command.output)) == left.at(command.output)) << "the file changed";
    }
}

// A run killed before anything in the file changed (the move, the appended
// layers, the check before a decryption) leaves a journal that its key
// alone takes up, as every journal: another key is refused before anything
// changes, and the same command with the run's key puts the file back and
// does the work again.
TEST(JournalTest, AJournalBeforeTheFileChangesNeedsItsKeyToo) {
    const Material& m = material();
    struct Case {
        CutShortOutcome outcome;
        const char* op;  // the first such call on the output, in the step
        const char* mode;
    };
    const Case cases[] = {{ENCRYPTS, "open", "ab"}, {DECRYPTS, "read", "rb"}};
    for (const Case& c : cases) {
        const Row row = {c.outcome, true, false};
        const CutShortCommand command = commandFor(row);
        const std::string& input = inputOf(row);
        TempDir dir;
        const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
        size_t index = 0;
        while (index < calls.size() && !(calls[index].op == c.op && calls[index].mode == c.mode &&
                                         calls[index].path == dir.file(command.output))) {
            ++index;
        }
        ASSERT_LT(index, calls.size()) << describe(row);
        SCOPED_TRACE(describe(row) + ", killed before " + describeCall(calls, index));
        ASSERT_TRUE(killBefore(command, dir.path, calls, index));
        ASSERT_TRUE(checkLeft(command, dir.path, input, m.plain).journal);

        const std::map<std::string, std::string> before = snapshot(dir.path);
        CutShortCommand other = command;
        other.keyArgs = other.openArgs = wrongKeyArgs(false);
        const RunResult refused = runCipher(commandArgs(other, dir.path));
        EXPECT_EQ(refused.exitCode, 1) << refused.out;
        const std::vector<std::string> lines = splitLines(refused.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR _Main 119 main"), lines.end()) << refused.out;
        EXPECT_TRUE(snapshot(dir.path) == before) << "another key changed the files";

        LeftState left;
        left.journal = true;
        const RunResult again = checkRerun(command, dir.path, input, m.plain, left);
        EXPECT_NE(again.out.find("journal: put back: " + dir.file(command.input) + "\n"), std::string::npos)
            << again.out;
    }
}

// Runs command in dir until just before calls[index] and sends it the
// signal there. SIGKILL ends it at once; SIGTERM and SIGINT are acted on as
// the run allows (at once between steps, after the running step inside one),
// or not at all when the run ends first. False (with a failure) when it
// never came to that call.
bool signalBefore(const CutShortCommand& command, const std::string& dir, const std::vector<TracedCall>& calls,
                  size_t index, int signal) {
    if (signal == SIGKILL) return killBefore(command, dir, calls, index);
    StoppedRun run(commandArgs(command, dir), faultAt(calls, index));
    if (!run.stopped) {
        RunResult ended = run.finish();
        ADD_FAILURE() << "the run never came to that call: exit code " << ended.exitCode << "\n" << ended.out;
        return false;
    }
    kill(run.pid, signal);
    const RunResult ended = run.finish();
    const int undisturbed = command.outcome == REFUSES ? 3 : 0;
    EXPECT_TRUE(ended.exitCode == 128 + signal || ended.exitCode == undisturbed) << ended.exitCode << "\n" << ended.out;
    // Said once at most: a signal before the run catches any (while it reads
    // the journal) ends it at once, before anything is touched.
    const std::string line = "interrupted by signal " + std::to_string(signal);
    const std::vector<std::string> lines = splitLines(ended.out);
    EXPECT_LE(std::count(lines.begin(), lines.end(), line), 1) << ended.out;
    return true;
}

// A run that takes up a journal keeps it as the first run did, and its undo
// has all it needs: after the first run was killed inside a pass (or the
// sweep), the run that takes it up is killed in its turn (at every other
// point of its own), or sent SIGTERM or SIGINT (at every point); whatever it
// leaves is finished, put back byte for byte, or taken up again.
void stopRerunsInTheirTurn(CutShortOutcome outcome) {
    const Material& m = material();
    const Row row = {outcome, true, false};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    std::vector<size_t> firsts = {middleOfAPass(calls, false)};
    if (middleOfAPass(calls, true) != firsts[0]) firsts.push_back(middleOfAPass(calls, true));
    int stopped = 0;
    for (size_t first : firsts) {
        ASSERT_LT(first, calls.size()) << describe(row);
        resetDir(dir.path, command, input);
        ASSERT_TRUE(killBefore(command, dir.path, calls, first));
        const std::map<std::string, std::string> left = snapshot(dir.path);
        RunResult undisturbed;
        const std::vector<TracedCall> rerun = traceCalls(commandArgs(command, dir.path), RunOptions(), &undisturbed);
        EXPECT_EQ(undisturbed.exitCode, 0) << undisturbed.out;
        const std::vector<size_t> points = killPoints(rerun, dir.path);
        for (size_t k = 0; k < points.size(); ++k) {
            for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
                if (signal == SIGKILL && k % 2 != 0) continue;
                SCOPED_TRACE(describe(row) + ", killed before " + describeCall(calls, first) + ", then signal " +
                             std::to_string(signal) + " before " + describeCall(rerun, points[k]));
                for (const std::string& name : listDir(dir.path)) unlink(dir.file(name).c_str());
                restoreSnapshot(dir.path, left);
                if (!signalBefore(command, dir.path, rerun, points[k], signal)) continue;
                ++stopped;
                checkRerun(command, dir.path, input, m.plain, checkLeft(command, dir.path, input, m.plain));
            }
        }
    }
    printf("reruns stopped: %d\n", stopped);
}

TEST(JournalTest, ARerunKilledOrInterruptedInItsTurnIsTakenUpAgain) {
    // Encrypting, the run taken up in its first pass must keep the last
    // random part in its own records: the digest is rebuilt from it.
    stopRerunsInTheirTurn(ENCRYPTS);
    // Decrypting, its undo encrypts again from values only the check found.
    stopRerunsInTheirTurn(DECRYPTS);
}

// Large runs in place killed at random moments: 64 MiB, so that a moment
// falls anywhere among many regions. The seed is printed; JOURNAL_KILL_SEED
// gives it back.
TEST(JournalTest, LargeRunsKilledAtRandomMoments) {
    const char* given = getenv("JOURNAL_KILL_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(strtoul(given, nullptr, 10))
                                           : static_cast<unsigned>(time(nullptr));
    printf("JOURNAL_KILL_SEED=%u\n", seed);
    std::mt19937 random(seed);
    const std::string plain = patternBytes(64 << 20, seed);
    std::string container;
    for (CutShortOutcome outcome : {ENCRYPTS, DECRYPTS}) {
        Row row = {outcome, true, false};
        const CutShortCommand command = commandFor(row);
        TempDir dir;
        // An undisturbed run gives the duration the kills fall within (and,
        // encrypting, the container to decrypt).
        resetDir(dir.path, command, outcome == ENCRYPTS ? plain : container);
        const auto started = std::chrono::steady_clock::now();
        RunResult whole = runCipher(commandArgs(command, dir.path));
        const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(whole.exitCode, 0) << whole.out;
        if (outcome == ENCRYPTS) container = readFile(dir.file(command.output));
        const std::string& input = outcome == ENCRYPTS ? plain : container;
        for (int k = 0; k < 4; ++k) {
            const int delay = std::uniform_int_distribution<int>(0, static_cast<int>(duration * 1e6))(random);
            SCOPED_TRACE(describe(row) + ", killed after " + std::to_string(delay) + " us of " +
                         std::to_string(static_cast<int>(duration * 1e6)));
            resetDir(dir.path, command, input);
            {
                BackgroundRun run(commandArgs(command, dir.path));
                usleep(static_cast<useconds_t>(delay));
                kill(run.pid, SIGKILL);
                const int code = run.finish().exitCode;
                EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << code;
            }
            const LeftState left = checkLeft(command, dir.path, input, plain);
            printf("%s killed after %d us: %s\n", describe(row).c_str(), delay,
                   left.journal ? "the journal was left" : left.complete ? "it had finished" : "nothing had changed");
            checkRerun(command, dir.path, input, plain, left);
        }
    }
}

// The journal's header and where the records start, as the journal lays
// them out (cipher/journal.cpp).
const size_t JOURNAL_HEADER = 16384;
const std::string RECORD_MAGIC = "CJsealed";

// The offsets of the records in a journal's bytes, newest first.
std::vector<size_t> recordsOf(const std::string& journal) {
    std::vector<std::pair<uint64_t, size_t>> found;
    for (size_t at = journal.find(RECORD_MAGIC, JOURNAL_HEADER); at != std::string::npos;
         at = journal.find(RECORD_MAGIC, at + 1)) {
        uint64_t sequence = 0;
        if (at + 16 <= journal.size()) memcpy(&sequence, journal.data() + at + 8, 8);
        found.push_back({sequence, at});
    }
    std::sort(found.rbegin(), found.rend());
    std::vector<size_t> offsets;
    for (const auto& record : found) offsets.push_back(record.second);
    return offsets;
}

// A journal that cannot be read any more (a bit flipped in its header or in
// its only record, or cut short) after a run was killed inside /R: the file
// under the output name may be half done, and only the journal could finish
// it or put it back. Nothing is removed or written, whether or not a new file
// bears the input name, however often the command runs; it says what
// happened and what to keep. The journal put back as it was takes the run up
// and finishes it: nothing was lost.
TEST(JournalTest, AJournalThatCannotBeReadKeepsTheFileItWorkedOn) {
    const Material& m = material();
    const Row row = {ENCRYPTS, true, false};
    const CutShortCommand command = commandFor(row);
    const std::string& input = inputOf(row);
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, input);
    const size_t insidePass = middleOfAPass(calls, false);
    // Just after the move the journal holds the record of the move alone:
    // the next write to it is the second record.
    size_t moved = 0;
    while (moved < calls.size() && !(calls[moved].op == "rename" && calls[moved].path == dir.file(command.output))) {
        ++moved;
    }
    size_t afterMove = moved;
    while (afterMove < calls.size() && !(isJournal(calls[afterMove]) && calls[afterMove].op == "write")) ++afterMove;
    ASSERT_LT(insidePass, calls.size());
    ASSERT_LT(afterMove, calls.size());
    enum Damage { HEADER_BIT, RECORD_BIT, CUT };
    struct Case {
        const char* what;
        size_t killAt;
        Damage damage;
        size_t offset;  // of the flipped bit in the header, or the length cut to
        bool newInput;  // a new file written at the input name since
    };
    const Case cases[] = {
        {"a bit flipped in the header", insidePass, HEADER_BIT, 100, false},
        {"a bit flipped in the header, a new file at the input name", insidePass, HEADER_BIT, 8192, true},
        {"a bit flipped in the only record", afterMove, RECORD_BIT, 0, false},
        {"a bit flipped in the only record, a new file at the input name", afterMove, RECORD_BIT, 0, true},
        {"cut inside its first slot", insidePass, CUT, JOURNAL_HEADER + 256, false},
        {"cut inside its header, a new file at the input name", insidePass, CUT, 4000, true},
    };
    const std::string journalName = dir.file(".cipher-journal." + command.output);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", killed before " + describeCall(calls, c.killAt));
        resetDir(dir.path, command, input);
        ASSERT_TRUE(killBefore(command, dir.path, calls, c.killAt));
        ASSERT_TRUE(checkLeft(command, dir.path, input, m.plain).journal);
        const std::string intact = readFile(journalName);
        std::string damaged = intact;
        if (c.damage == HEADER_BIT) damaged[c.offset] ^= 0x10;
        if (c.damage == CUT) damaged.resize(c.offset);
        if (c.damage == RECORD_BIT) {
            const std::vector<size_t> records = recordsOf(intact);
            ASSERT_EQ(records.size(), 1u) << "the journal holds more than the record of the move";
            damaged[records[0] + 20] ^= 0x01;
        }
        writeFile(journalName, damaged);
        if (c.newInput) writeFile(dir.file(command.input), "a new file written since\n");

        const std::map<std::string, std::string> left = snapshot(dir.path);
        for (int again = 0; again < 2; ++again) {
            const RunResult rerun = runCipher(commandArgs(command, dir.path));
            EXPECT_EQ(rerun.exitCode, 1) << rerun.out << rerun.err;
            const std::vector<std::string> lines = splitLines(rerun.out);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR _Main 121 main"), lines.end()) << rerun.out;
            EXPECT_NE(rerun.err.find("cipher: '" + journalName +
                                     "' is the journal of an /R run that was cut short, and it cannot be read "
                                     "(damaged or truncated)"),
                      std::string::npos)
                << rerun.err;
            EXPECT_NE(rerun.err.find("may be half done under '" + dir.file(command.output) + "'"), std::string::npos)
                << rerun.err;
            EXPECT_TRUE(snapshot(dir.path) == left) << "the rerun changed the files";
        }

        // What the journal held is still all there.
        if (c.newInput) unlink(dir.file(command.input).c_str());
        writeFile(journalName, intact);
        LeftState whole;
        whole.journal = true;
        checkRerun(command, dir.path, input, m.plain, whole);
    }
}

// A journal that cannot be read is removed only when it was cut short while
// it was made: nothing past its header (no record, whole or torn), no file
// at the output name, the input in place. Anything else is left with the
// files, and the run refused.
TEST(JournalTest, AnUnreadableJournalIsRemovedOnlyWhenItHoldsNothing) {
    struct Case {
        const char* what;
        std::string journal;
        bool output;  // a file at the output name
        int exitCode;
    };
    const std::string header(4000, 'h');
    const std::string reserved = std::string(JOURNAL_HEADER, 'h') + std::string(2 * (512 + 16), '\0');
    std::string torn = reserved;
    torn[JOURNAL_HEADER + 600] = 'r';
    const Case cases[] = {
        {"a header cut short", header, false, 0},
        {"a header and its room, nothing written into it", reserved, false, 0},
        {"a header cut short, a file at the output name", header, true, 1},
        {"something written past the header", torn, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string journalName = dir.file(".cipher-journal.a.txt.cphr");
        writeFile(dir.file("a.txt"), "plain text\n");
        writePrivateFile(journalName, c.journal);
        if (c.output) writeFile(dir.file("a.txt.cphr"), "an older container\n");
        const std::map<std::string, std::string> before = snapshot(dir.path);
        const RunResult result = runCipher({"/B", "/R", "/P", PASSPHRASE, dir.file("a.txt")});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        if (c.exitCode == 0) {
            EXPECT_NE(result.err.find("removed '" + journalName + "'"), std::string::npos) << result.err;
            EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt.cphr"});
            EXPECT_TRUE(opensTo(dir.file("a.txt.cphr"), {"/P", PASSPHRASE}, "plain text\n"));
        } else {
            const std::vector<std::string> lines = splitLines(result.out);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR _Main 121 main"), lines.end()) << result.out;
            EXPECT_TRUE(snapshot(dir.path) == before) << "the run changed the files";
        }
    }
}

// The removal of a journal that cannot be read looks at its name once more
// just before: a link put there meanwhile (here while the run is stopped at
// that look) is not the file that was read, and neither the link nor what it
// leads to is removed.
TEST(JournalTest, ALinkSwappedInBeforeAnUnreadableJournalIsRemovedIsLeft) {
    TempDir dir;
    const std::string journalName = dir.file(".cipher-journal.a.txt.cphr");
    const std::string precious = dir.file("precious");
    const Names args = {"/B", "/R", "/P", PASSPHRASE, dir.file("a.txt")};
    const auto reset = [&]() {
        for (const std::string& name : listDir(dir.path)) unlink(dir.file(name).c_str());
        writeFile(dir.file("a.txt"), "plain text\n");
        writePrivateFile(journalName, std::string(4000, 'h'));
        writeFile(precious, "something else that matters\n");
    };
    reset();
    RunOptions looks;
    looks.env = {"FAULT_OP=lstat", "FAULT_PATH=" + journalName};
    RunResult undisturbed;
    const std::vector<TracedCall> calls = traceCalls(args, looks, &undisturbed);
    ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.out << undisturbed.err;
    size_t removal = 0;
    while (removal < calls.size() && !(calls[removal].op == "unlink" && calls[removal].path == journalName)) ++removal;
    ASSERT_LT(removal, calls.size()) << "the journal was not removed";
    // Once the journal is read, the run looks at its name to see a plain
    // file there, then (with the input locked) once more just before the
    // removal: that second look is where the name is swapped. A removal
    // without that look meets the link at the removal's own look instead.
    size_t look = removal;
    while (look > 0 && !(calls[look].op == "read" && calls[look].path == journalName)) --look;
    ASSERT_GT(look, 0u) << "the journal was not read";
    for (int looks = 0; looks < 2; ++looks) {
        do {
            ++look;
            ASSERT_LT(look, removal);
        } while (!(calls[look].op == "lstat" && calls[look].path == journalName));
    }

    reset();
    StoppedRun run(args, faultAt(calls, look));
    ASSERT_TRUE(run.stopped);
    ASSERT_EQ(unlink(journalName.c_str()), 0);
    ASSERT_EQ(symlink(precious.c_str(), journalName.c_str()), 0);
    const RunResult ended = run.finish();
    EXPECT_EQ(ended.exitCode, 1) << ended.out << ended.err;
    const std::vector<std::string> lines = splitLines(ended.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR _Main 121 main"), lines.end()) << ended.out;
    char target[4096];
    const ssize_t length = readlink(journalName.c_str(), target, sizeof target);
    EXPECT_EQ(std::string(target, length > 0 ? static_cast<size_t>(length) : 0), precious) << "the link is gone";
    EXPECT_TRUE(fileHolds(precious, "something else that matters\n"));
    EXPECT_TRUE(fileHolds(dir.file("a.txt"), "plain text\n"));
}

// A journal holds none of the plain text: an /R encryption of a file of
// 2,000 distinctive lines (one region), killed inside its first pass (the
// region's plain bytes just recorded) and just before its journal goes (the
// run done, the first pass's record superseded since), leaves a journal in
// which no line is found; the same command again finishes from it, and the
// container opens to the file byte for byte.
TEST(JournalTest, AKilledRunsJournalHoldsNoPlainText) {
    std::string plain;
    for (int line = 0; line < 2000; ++line) {
        char text[64];
        snprintf(text, sizeof text, "secret line %07d, which no journal may show\n", line);
        plain += text;
    }
    const CutShortCommand command = commandFor({ENCRYPTS, true, false});
    TempDir dir;
    const std::vector<TracedCall> calls = undisturbedCalls(command, dir.path, plain);
    size_t removal = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == "unlink" && isJournal(calls[i])) removal = i;
    }
    for (size_t index : {middleOfAPass(calls, false), removal}) {
        ASSERT_LT(index, calls.size());
        SCOPED_TRACE("killed before " + describeCall(calls, index));
        resetDir(dir.path, command, plain);
        ASSERT_TRUE(killBefore(command, dir.path, calls, index));
        const std::string journal = readFile(dir.file(".cipher-journal." + command.output));
        ASSERT_GT(journal.size(), 16384u);
        EXPECT_EQ(journal.find("secret line"), std::string::npos) << "plain text in the journal";
        EXPECT_EQ(journal.find("no journal may show"), std::string::npos) << "plain text in the journal";
        const LeftState left = checkLeft(command, dir.path, plain, plain);
        ASSERT_TRUE(left.journal);
        checkRerun(command, dir.path, plain, plain, left);
        EXPECT_TRUE(opensTo(dir.file(command.output), command.openArgs, plain));
    }
}

#else

TEST(JournalTest, NeedsThePlainBuild) { GTEST_SKIP() << "the fault library runs in the plain build only"; }

#endif

}  // namespace

