// Helpers for tests that run the real binary and look at files on disk.
#pragma once
#include <cstdint>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/hex.h"

struct RunResult {
    int exitCode;       // the process's exit code, or 128 + signal
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
};

struct RunOptions {
    std::string cwd;            // working directory; empty keeps the test's own
    std::string stdinText;      // fed to standard input
    std::vector<std::string> env;  // extra NAME=value entries
    // Standard descriptors (0, 1, 2) closed in the run before it starts, as
    // a shell's "<&-" leaves them; what it would have written there is lost,
    // and nothing is fed to a closed standard input.
    std::vector<int> closedStandard = {};
    // A file that is standard input instead of stdinText, as "< file" makes it.
    std::string stdinFile = {};
};

// Runs the cipher binary with the arguments in a new session (no controlling
// terminal), waits for it and collects its output.
RunResult runCipher(const std::vector<std::string>& args, const RunOptions& options = RunOptions());
// The same for any program.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = RunOptions());

// Runs the binary on a pseudo-terminal that becomes its controlling terminal;
// answer is typed when the program prompts. Gives the terminal transcript in
// err and standard output (kept apart from the terminal) in out.
RunResult runCipherOnTerminal(const std::vector<std::string>& args, const std::string& answer,
                              const std::string& cwd);

// Runs the binary on a pseudo-terminal that becomes its controlling terminal
// and types the answers one by one, each when the terminal's output ends in
// ": " (a prompt); atPrompt, when given, is called with the process id at
// the first prompt, before anything is typed. The transcript goes to err,
// standard output (a pipe) to out. An answer of one control character goes
// without a line end: "\x04" is end of input, "\x03" an interrupt.
RunResult runCipherTyping(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                          const std::string& cwd, void (*atPrompt)(int pid, void* context) = nullptr,
                          void* context = nullptr);

struct TempDir;

// A run of the binary stopped by the fault library just before a chosen call
// (the fault entries name it, FAULT_STOP is added), for a test to look at or
// change the files, or start another run, meanwhile. Standard output and
// error go to files. The entries are set last: an LD_PRELOAD among them
// replaces the fault library alone (and must still list it). cwd, when
// given, is the run's working directory.
struct StoppedRun {
    pid_t pid = -1;
    bool stopped = false;  // false when the run ended without reaching the call
    std::string logs;      // a directory of its own for the two streams
    StoppedRun(const std::vector<std::string>& args, const std::vector<std::string>& fault,
               const std::string& cwd = std::string());
    ~StoppedRun();
    // Lets it go on; gives its exit code (128 + signal when killed) and streams.
    RunResult finish();
};

// A run of the binary going on in the background, in a new session, its
// standard output and error going to files; killed (SIGKILL) if it has not
// been waited for when it goes away. The entries of env (NAME=value) are
// set for it.
struct BackgroundRun {
    pid_t pid = -1;
    std::string logs;  // a directory of its own for the two streams
    explicit BackgroundRun(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    ~BackgroundRun();
    // Waits for its end; gives its exit code (128 + signal when killed) and streams.
    RunResult finish();
};

// A fresh empty directory, removed with everything in it when it goes away.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    // The path with the links on the way resolved; the path as it is when
    // that fails.
    std::string realPath() const;
};

std::string readFile(const std::string& path);
// Whether the file holds exactly bytes; reads it piece by piece.
bool fileHolds(const std::string& path, const std::string& bytes);
void writeFile(const std::string& path, const std::string& content);
// Writes the file readable and writable by its owner alone (0600), as the
// program makes a journal: one that others may read is never believed.
void writePrivateFile(const std::string& path, const std::string& content);
bool pathExists(const std::string& path);
// Names in the directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);
// Byte k of an endless deterministic stream (splitmix64 of k): no period near
// any size a test uses, so a repeated or skipped stretch shows.
uint8_t streamByte(uint64_t k);
// Deterministic pseudo-random bytes for test files.
std::string patternBytes(size_t length, uint32_t seed);
// Splits text into lines without their "\n".
std::vector<std::string> splitLines(const std::string& text);
