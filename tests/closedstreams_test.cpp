// Runs of the real binary started with standard input, output or error
// closed (a shell's "<&-", ">&-", "2>&-"): the file, spool or journal that
// the run opens never takes the place of the closed stream. A closed input
// reads as an empty one, a closed output or error takes what is written
// there and drops it, and every file left is checked byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cutshort.h"
#include "support/run.h"

namespace {

typedef std::vector<std::string> Names;

const std::string PLAIN = "%PDF-1.7\nthe first line of this file is no passphrase\n" + patternBytes(70000, 0x5D);
const char* const PASSPHRASE = "closed streams";

// What a row runs: each reads from and writes to the standard streams in its
// own way.
enum Command {
    PASSPHRASE_IN,   // /PF -: the passphrase on standard input, a file encrypted
    IN_PLACE,        // /R /PF -: the same in place, the input locked first
    STREAM_IN,       // "- out.cphr": the data on standard input
    STREAMS_ENCRYPT, // "- -": standard input to standard output
    STREAMS_DECRYPT, // /D "- -"
};

// A file the row leaves: its bytes exactly, or a container that opens to them.
struct Left {
    std::string name;
    std::string bytes;
    bool container;
};

struct Row {
    Command command;
    std::vector<int> closed;
    int exitCode;
    std::string report;  // a line on standard output (the trace), when it is open
    std::string reason;  // part of a line on standard error, when it is open
    std::vector<Left> files;
    // Standard output (when open): these bytes, or a container of them.
    std::string out;
    bool outContainer;
};

const std::string EMPTY;

const Row ROWS[] = {
    // Closed standard input: an empty passphrase (refused), an empty input.
    {PASSPHRASE_IN, {0}, 1, "ERROR Secret 37 readSecret", "an empty passphrase is refused", {{"a.txt", PLAIN, false}}, "", false},
    {IN_PLACE, {0}, 1, "ERROR Secret 37 readSecret", "an empty passphrase is refused", {{"a.txt", PLAIN, false}}, "", false},
    {STREAM_IN, {0}, 0, "", "", {{"a.txt", PLAIN, false}, {"out.cphr", EMPTY, true}}, "", false},
    {STREAMS_ENCRYPT, {0}, 0, "", "", {{"a.txt", PLAIN, false}}, EMPTY, true},
    {STREAMS_DECRYPT, {0}, 3, "", "cannot decrypt standard input: it is empty, and an empty input is no container",
     {{"a.txt", PLAIN, false}}, EMPTY, false},
    // Closed standard output: the trace is dropped, the run does its work.
    {PASSPHRASE_IN, {1}, 0, "", "", {{"a.txt", PLAIN, false}, {"a.txt.cphr", PLAIN, true}}, "", false},
    {IN_PLACE, {1}, 0, "", "", {{"a.txt.cphr", PLAIN, true}}, "", false},
    {STREAM_IN, {1}, 0, "", "", {{"a.txt", PLAIN, false}, {"out.cphr", PLAIN, true}}, "", false},
    {STREAMS_ENCRYPT, {1}, 0, "", "", {{"a.txt", PLAIN, false}}, "", false},
    {STREAMS_DECRYPT, {1}, 0, "", "", {{"a.txt", PLAIN, false}}, "", false},
    // Closed standard error: the reasons are dropped, nothing else lands there.
    {PASSPHRASE_IN, {2}, 0, "", "", {{"a.txt", PLAIN, false}, {"a.txt.cphr", PLAIN, true}}, "", false},
    {IN_PLACE, {2}, 0, "", "", {{"a.txt.cphr", PLAIN, true}}, "", false},
    {STREAM_IN, {2}, 0, "", "", {{"a.txt", PLAIN, false}, {"out.cphr", PLAIN, true}}, "", false},
    {STREAMS_ENCRYPT, {2}, 0, "", "", {{"a.txt", PLAIN, false}}, PLAIN, true},
    {STREAMS_DECRYPT, {2}, 0, "", "", {{"a.txt", PLAIN, false}}, PLAIN, false},
    // All three closed.
    {PASSPHRASE_IN, {0, 1, 2}, 1, "", "", {{"a.txt", PLAIN, false}}, "", false},
    {IN_PLACE, {0, 1, 2}, 1, "", "", {{"a.txt", PLAIN, false}}, "", false},
    {STREAM_IN, {0, 1, 2}, 0, "", "", {{"a.txt", PLAIN, false}, {"out.cphr", EMPTY, true}}, "", false},
    {STREAMS_ENCRYPT, {0, 1, 2}, 0, "", "", {{"a.txt", PLAIN, false}}, "", false},
    {STREAMS_DECRYPT, {0, 1, 2}, 3, "", "", {{"a.txt", PLAIN, false}}, "", false},
};

std::string describe(const Row& row) {
    static const char* const names[] = {"/PF - a.txt", "/R /PF - a.txt", "- out.cphr", "- -", "/D - -"};
    std::string text = std::string(names[row.command]) + " with";
    for (int fd : row.closed) text += " " + std::to_string(fd);
    return text + " closed";
}

bool closes(const Row& row, int fd) {
    for (int closed : row.closed) {
        if (closed == fd) return true;
    }
    return false;
}

// A container of PLAIN, made once, for the decryption rows to read.
const std::string& sealed() {
    static std::string made;
    if (made.empty()) {
        TempDir dir;
        writeFile(dir.file("a.txt"), PLAIN);
        EXPECT_EQ(runCipher({"/B", "/S", "/P", PASSPHRASE, dir.file("a.txt")}).exitCode, 0);
        made = readFile(dir.file("a.txt.cphr"));
    }
    return made;
}

TEST(ClosedStreamsTest, AClosedStandardStreamIsNeverAFileOfTheRun) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(describe(row));
        TempDir dir;
        writeFile(dir.file("a.txt"), PLAIN);
        RunOptions options;
        options.closedStandard = row.closed;
        // The spool is made here, so that whatever is left of it shows.
        options.env = {"TMPDIR=" + dir.path};
        Names args;
        switch (row.command) {
        case PASSPHRASE_IN:
            args = {"/B", "/PF", "-", dir.file("a.txt")};
            options.stdinText = std::string(PASSPHRASE) + "\n";
            break;
        case IN_PLACE:
            args = {"/B", "/R", "/PF", "-", dir.file("a.txt")};
            options.stdinText = std::string(PASSPHRASE) + "\n";
            break;
        case STREAM_IN:
            args = {"/B", "/P", PASSPHRASE, "-", dir.file("out.cphr")};
            options.stdinText = PLAIN;
            break;
        case STREAMS_ENCRYPT:
            args = {"/B", "/E", "/P", PASSPHRASE, "-", "-"};
            options.stdinText = PLAIN;
            break;
        case STREAMS_DECRYPT:
            args = {"/B", "/D", "/P", PASSPHRASE, "-", "-"};
            options.stdinText = sealed();
            break;
        }
        const RunResult result = runCipher(args, options);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
        if (closes(row, 1)) {
            EXPECT_EQ(result.out, "");
        } else if (!row.report.empty()) {
            const std::vector<std::string> lines = splitLines(result.out);
            EXPECT_NE(std::find(lines.begin(), lines.end(), row.report), lines.end()) << result.out;
        }
        if (closes(row, 2)) {
            EXPECT_EQ(result.err, "");
        } else if (!row.reason.empty()) {
            EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
        }
        if (!closes(row, 1) && (row.command == STREAMS_ENCRYPT || row.command == STREAMS_DECRYPT) &&
            row.exitCode == 0) {
            if (row.outContainer) {
                writeFile(dir.file("stdout.cphr"), result.out);
                EXPECT_TRUE(opensTo(dir.file("stdout.cphr"), {"/P", PASSPHRASE}, row.out));
                unlink(dir.file("stdout.cphr").c_str());
            } else {
                EXPECT_TRUE(result.out == row.out) << "standard output is not the plain text";
            }
        }
        std::vector<std::string> names;
        for (const Left& left : row.files) {
            names.push_back(left.name);
            if (left.container) {
                EXPECT_TRUE(opensTo(dir.file(left.name), {"/P", PASSPHRASE}, left.bytes)) << left.name;
            } else {
                EXPECT_TRUE(fileHolds(dir.file(left.name), left.bytes)) << left.name;
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listDir(dir.path), names);
    }
}

// Standard input that is the very file an /R run works on (a shell's
// "< file") is no passphrase: its first line would make the file its own
// key. Nothing is read, and the file is left as it was.
TEST(ClosedStreamsTest, TheInputFileIsNeverReadAsItsOwnPassphrase) {
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "/R" : "copy mode");
        TempDir dir;
        writeFile(dir.file("a.txt"), PLAIN);
        RunOptions options;
        options.stdinFile = dir.file("a.txt");
        Names args = {"/B", "/PF", "-", dir.file("a.txt")};
        if (inPlace) args.insert(args.begin() + 1, "/R");
        const RunResult result = runCipher(args, options);
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        const std::vector<std::string> lines = splitLines(result.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR Secret 39 readSecret"), lines.end()) << result.out;
        EXPECT_NE(result.err.find("/PF -: standard input is '" + dir.file("a.txt") + "', the file to work on"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(fileHolds(dir.file("a.txt"), PLAIN));
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt"});
    }
}

#ifndef CIPHER_SANITIZED

// Where a closed standard descriptor cannot be filled (here the fault
// library fails every open of the null device), the spool and the journal
// still never take its number: each refuses it where it is made, before
// anything is written, and no file of the run is left.
TEST(ClosedStreamsTest, WithoutTheNullDeviceTheSpoolAndTheJournalRefuseAStandardNumber) {
    const struct {
        const char* what;
        Names args;
        std::vector<int> closed;
        std::string report;
    } cases[] = {
        // Standard error closed: the spool would be descriptor 2.
        {"- out.cphr with 2 closed", {"/B", "/P", PASSPHRASE, "-", "out.cphr"}, {2}, "ERROR pipe 10 openSpool"},
        // Standard input and error closed: the lock takes 0, the journal
        // would be 2.
        {"/R with 0 and 2 closed", {"/B", "/R", "/P", PASSPHRASE, "a.txt"}, {0, 2}, "ERROR journal 120 journalCreate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("a.txt"), PLAIN);
        RunOptions options;
        options.cwd = dir.path;
        options.closedStandard = c.closed;
        options.stdinText = PLAIN;
        options.env = {"TMPDIR=" + dir.path, std::string("LD_PRELOAD=") + FAULTINJECT_LIB, "FAULT_OP=null",
                       "FAULT_NTH=0"};
        const RunResult result = runCipher(c.args, options);
        EXPECT_EQ(result.exitCode, 1) << result.out;
        const std::vector<std::string> lines = splitLines(result.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.report), lines.end()) << result.out;
        EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(fileHolds(dir.file("a.txt"), PLAIN));
    }
}

#endif

}  // namespace
