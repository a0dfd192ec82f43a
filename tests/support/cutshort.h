// What a run of the binary that was cut short (killed outright, or by a
// power cut) may leave in its directory, and what the same command run
// again must make of it. Shared by the kill tests and the power-cut tests.
//
// Left behind: the input byte for byte, or under /R the file under one of
// its two names with the journal beside it (the output name may then hold
// the work in progress); without a journal, never a part under a visible
// name: the output is absent or finished. A refused decryption never
// changes the container. The same command again finishes the work (or
// refuses the container again, putting it back), and leaves the output
// alone (and, without /R, the input).
#pragma once
#include <string>
#include <vector>

#include "support/run.h"

// What the command does when it runs to its end undisturbed.
enum CutShortOutcome { ENCRYPTS, DECRYPTS, REFUSES };

struct CutShortCommand {
    CutShortOutcome outcome;
    bool inPlace;                       // /R
    std::vector<std::string> keyArgs;   // the key switches: "/P" and the key, then "/PE" ...
    std::vector<std::string> openArgs;  // the switches that open what encryption makes
    std::string input;                  // names in the directory
    std::string output;
};

// The command line, "/B" first, the input by its absolute name in dir.
std::vector<std::string> commandArgs(const CutShortCommand& command, const std::string& dir);

// Whether the container at path opens, through the binary in copy mode
// with openArgs (into a directory of its own), to plain.
bool opensTo(const std::string& path, const std::vector<std::string>& openArgs, const std::string& plain);

// What the cut left in dir, before anything else runs there.
struct LeftState {
    bool journal = false;   // a journal is there
    bool complete = false;  // the work was done: only the finished output is left
};

// Checks what a run of command cut short left in dir, where input (the
// input's bytes) was given and plain is the plain text.
LeftState checkLeft(const CutShortCommand& command, const std::string& dir, const std::string& input,
                    const std::string& plain);

// Runs the command again in dir and checks its exit code, its journal lines
// and what it leaves: the finished output, or the container refused again.
// Gives the run's result.
RunResult checkRerun(const CutShortCommand& command, const std::string& dir, const std::string& input,
                const std::string& plain, const LeftState& left);
