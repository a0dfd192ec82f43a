// Simulated power cuts: what a run of the binary leaves on disk when the
// power goes at a chosen moment. The LD_PRELOAD library in tests/powercut
// records what the run made durable (its comment says what counts); the
// image built from that record is what a test then looks at and runs the
// same command on again.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/run.h"

// Builds in target (an empty directory) what a power cut leaves of the
// watched directory whose durable state the library kept in shadow: the
// durable names, each with its file's durable content, or empty when that
// file's data never was synced. Says so as a test failure when the library
// recorded nothing.
void powerCutImage(const std::string& shadow, const std::string& target);

// When the power goes: just before the nth call of op, as the fault library
// counts them ("write", "sync", "rename"...; only calls on names ending in
// path when it is given), or, with no op, right after the run has ended.
struct CutPoint {
    std::string op;
    int nth = 1;
    std::string path;
};

struct PowerCut {
    bool reached = false;  // the run came to the chosen call (a cut after the end always does)
    RunResult run;         // the run's own result: 128 + SIGKILL when cut before a call
    TempDir image;         // what the disk holds of the watched directory after the cut
};

// Runs the binary with args in dir (absolute: its working directory, and the
// directory watched), cuts the power at point and builds the image. Name the
// files in args relative to dir, so that the same command can run again in
// the image.
std::unique_ptr<PowerCut> cutPower(const std::vector<std::string>& args, const std::string& dir,
                                   const CutPoint& point);

// Puts what the cut left in place of everything in dir (the image's files
// are moved there), so that a command that names its files by their
// absolute names in dir (as a journal keeps them) runs on what was left.
void placeImage(PowerCut& cut, const std::string& dir);
