// The file operations of a run of the binary as the fault library traces
// them (FAULT_TRACE), and the fault entries that stop another run of the
// same command just before one of them. The run that is stopped must do the
// same calls up to there: same names (the same directory), same lengths.
#pragma once
#include <string>
#include <vector>

#include "support/run.h"

struct TracedCall {
    std::string op;    // as FAULT_OP names it: "write", "sync", "rename"...
    std::string path;  // the file's (or directory's) absolute name, or "-"
    std::string mode;  // the stream's fopen mode, or "-"
    long stream;       // which open made the stream (1 = the first), 0 for none
};

// Runs the binary with args under the fault library, failing nothing, and
// gives its calls in order; its own result goes to result.
std::vector<TracedCall> traceCalls(const std::vector<std::string>& args, const RunOptions& options,
                                   RunResult* result);

// The count that FAULT_NTH takes to reach calls[index] when FAULT_OP is its
// op, FAULT_PATH its path and, with mode, FAULT_MODE its mode.
int nthCall(const std::vector<TracedCall>& calls, size_t index, bool mode);

// The fault entries (FAULT_OP, FAULT_PATH, FAULT_MODE when the call has one,
// FAULT_NTH) that pick calls[index].
std::vector<std::string> faultAt(const std::vector<TracedCall>& calls, size_t index);

// calls[index] as a reader would name it: "write 3 of a.txt (r+b)", the
// path by its last part (a directory too).
std::string describeCall(const std::vector<TracedCall>& calls, size_t index);
