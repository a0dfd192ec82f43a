/*
 * Runs the binary under the fault library with a trace file, parses each trace line into a
 * TracedCall, and turns one chosen call into fault entries or a readable name. faultAt and
 * describeCall both rely on nthCall, which counts the calls up to the chosen one that share its
 * op, end with its path and, when asked, its mode.
 */
#include "support/calls.h"

#include <sstream>

std::vector<TracedCall> traceCalls(const std::vector<std::string>& args, const RunOptions& options,
                                   RunResult* result) {
    TempDir traceDir;
    const std::string trace = traceDir.file("trace");
    RunOptions traced = options;
    // The preload and FAULT_TRACE go into a copy, so the caller's options keep their own
    // environment.
    traced.env.push_back(std::string("LD_PRELOAD=") + FAULTINJECT_LIB);
    traced.env.push_back("FAULT_TRACE=" + trace);
    *result = runCipher(args, traced);
    std::vector<TracedCall> calls;
    for (const std::string& line : splitLines(readFile(trace))) {
        // The path may hold spaces: the op is the first word, mode and
        // stream the last two.
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        // For "write /d/a b.txt r+b 3", first is 5, modeAt is the space before "r+b" and last the
        // one before "3", so the path is "/d/a b.txt".
        const size_t modeAt = line.rfind(' ', last - 1);
        // Lines that lack a separate op, path, mode and stream are skipped.
        if (first == std::string::npos || modeAt == std::string::npos || modeAt <= first) continue;
        TracedCall call;
        call.op = line.substr(0, first);
        call.path = line.substr(first + 1, modeAt - first - 1);
        call.mode = line.substr(modeAt + 1, last - modeAt - 1);
        call.stream = std::stol(line.substr(last + 1));
        calls.push_back(call);
    }
    return calls;
}

int nthCall(const std::vector<TracedCall>& calls, size_t index, bool mode) {
    const TracedCall& chosen = calls[index];
    int nth = 0;
    for (size_t i = 0; i <= index; ++i) {
        // The fault library matches the path by its end: a full path by
        // itself, and by any longer path that ends with it.
        const std::string& path = calls[i].path;
        const bool samePath = path.size() >= chosen.path.size() &&
                              path.compare(path.size() - chosen.path.size(), chosen.path.size(), chosen.path) == 0;
        if (calls[i].op == chosen.op && samePath && (!mode || calls[i].mode == chosen.mode)) ++nth;
    }
    return nth;
}

std::vector<std::string> faultAt(const std::vector<TracedCall>& calls, size_t index) {
    const TracedCall& call = calls[index];
    std::vector<std::string> fault = {"FAULT_OP=" + call.op};
    if (call.path != "-") fault.push_back("FAULT_PATH=" + call.path);
    const bool mode = call.mode != "-";
    if (mode) fault.push_back("FAULT_MODE=" + call.mode);
    // The mode is counted only when FAULT_MODE is set, so that the count agrees with the one the
    // library makes.
    fault.push_back("FAULT_NTH=" + std::to_string(nthCall(calls, index, mode)));
    return fault;
}

std::string describeCall(const std::vector<TracedCall>& calls, size_t index) {
    const TracedCall& call = calls[index];
    const bool mode = call.mode != "-";
    const size_t slash = call.path.rfind('/');
    std::ostringstream text;
    text << call.op << " " << nthCall(calls, index, mode) << " of "
         << (slash == std::string::npos ? call.path : call.path.substr(slash + 1));
    if (mode) text << " (" << call.mode << ")";
    return text.str();
}
