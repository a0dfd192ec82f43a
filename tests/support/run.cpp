#include "support/run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

extern char** environ;

static std::vector<char*> argvFor(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

static int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for the process, through interruptions; gives its exit code, or 128
// + signal.
static int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return decodeStatus(status);
}

// Where the standard streams of a started run come from and go: the
// descriptors that become its standard input, output and error (one may
// serve twice), and the test's own descriptors that it must not keep.
namespace {
struct Streams {
    int in, out, err;
    std::vector<int> closed;
    std::vector<int> closedStandard;  // standard descriptors the run starts without
};
}  // namespace

// Starts program with args in a new session (no controlling terminal), its
// standard streams set up as streams says, then the entries of env set in
// their order (a later one has the last word on its name), then cwd, when
// given, made its working directory. Gives its process id.
static pid_t startInSession(const std::string& program, const std::vector<std::string>& args,
                            const Streams& streams, const std::vector<std::string>& env, const std::string& cwd) {
    std::vector<char*> argv = argvFor(program, args);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(streams.in, 0);
        dup2(streams.out, 1);
        dup2(streams.err, 2);
        for (int fd : streams.closed) close(fd);
        for (int fd : streams.closedStandard) close(fd);
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
    const int inFile = options.stdinFile.empty() ? -1 : open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (!options.stdinFile.empty() && inFile < 0) abort();
    const Streams pipes{inFile >= 0 ? inFile : in[0], out[1], err[1],
                        {in[0], in[1], out[0], out[1], err[0], err[1]}, options.closedStandard};
    pid_t pid = startInSession(program, args, pipes, options.env, options.cwd);
    if (inFile >= 0) close(inFile);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    if (options.stdinText.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    RunResult result{-1, "", ""};
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        struct pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in[1]) {
                ssize_t put = write(in[1], options.stdinText.data() + fed, options.stdinText.size() - fed);
                if (put > 0) fed += static_cast<size_t>(put);
                if (put <= 0 || fed == options.stdinText.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (fds[i].fd == out[0]) outOpen = false;
                else errOpen = false;
            } else if (fds[i].fd == out[0]) {
                result.out.append(buffer, static_cast<size_t>(got));
            } else {
                result.err.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    result.exitCode = waitFor(pid);
    return result;
}

RunResult runCipher(const std::vector<std::string>& args, const RunOptions& options) {
    return runProgram(CIPHER_BIN, args, options);
}

// Starts the binary on a pseudo-terminal that becomes its controlling
// terminal, cwd, when given, as its working directory. Gives its process id,
// the terminal's master side in master, and in out the read end of the pipe
// that its standard output goes to.
static pid_t startOnTerminal(const std::vector<std::string>& args, const std::string& cwd, int* master,
                             int* out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) abort();
    std::string program = CIPHER_BIN;
    std::vector<char*> argv = argvFor(program, args);
    pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // forkpty made the terminal our controlling one; standard output goes
        // to a pipe so the trace stays apart from the dialog.
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

// Reads a run started by startOnTerminal until its standard output and its
// terminal have both ended, or nothing has come for timeoutMs: standard
// output into out, the terminal transcript into err, heard called with the
// transcript so far after each piece of it. Then waits for the run.
static RunResult collectFromTerminal(pid_t pid, int master, int out, int timeoutMs,
                                     const std::function<void(const std::string& transcript)>& heard) {
    RunResult result{-1, "", ""};
    bool outOpen = true, ttyOpen = true;
    while (outOpen || ttyOpen) {
        struct pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {out, POLLIN, 0};
        if (ttyOpen) fds[n++] = {master, POLLIN, 0};
        if (poll(fds, n, timeoutMs) <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (fds[i].fd == out) outOpen = false;
                else ttyOpen = false;
                continue;
            }
            if (fds[i].fd == out) {
                result.out.append(buffer, static_cast<size_t>(got));
                continue;
            }
            result.err.append(buffer, static_cast<size_t>(got));
            heard(result.err);
        }
    }
    close(out);
    close(master);
    result.exitCode = waitFor(pid);
    return result;
}

RunResult runCipherOnTerminal(const std::vector<std::string>& args, const std::string& answer,
                              const std::string& cwd) {
    int master = -1, out = -1;
    pid_t pid = startOnTerminal(args, cwd, &master, &out);
    bool answered = false;
    return collectFromTerminal(pid, master, out, 20000, [&](const std::string& transcript) {
        if (!answered && transcript.find("): ") != std::string::npos) {
            std::string line = answer + "\n";
            if (write(master, line.data(), line.size()) < 0) abort();
            answered = true;
        }
    });
}

RunResult runCipherTyping(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                          const std::string& cwd, void (*atPrompt)(int pid, void* context), void* context) {
    int master = -1, out = -1;
    pid_t pid = startOnTerminal(args, cwd, &master, &out);
    size_t typed = 0;
    size_t seen = 0;  // transcript length when the last answer was typed
    // A silent run may print nothing for long (under the sanitizers): only a
    // run quiet for minutes counts as hung.
    return collectFromTerminal(pid, master, out, 300000, [&](const std::string& t) {
        if (typed < answers.size() && t.size() > seen && t.size() >= 2 && t.compare(t.size() - 2, 2, ": ") == 0) {
            if (typed == 0 && atPrompt != nullptr) atPrompt(pid, context);
            // A single control character (Ctrl-D, Ctrl-C) goes as it is.
            const std::string& answer = answers[typed];
            bool control = answer.size() == 1 && static_cast<unsigned char>(answer[0]) < 0x20;
            std::string line = control ? answer : answer + "\n";
            if (write(master, line.data(), line.size()) < 0) abort();
            ++typed;
            seen = t.size();
        }
    });
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cipher-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) abort();
    path = buffer.data();
}

static void removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& name : listDir(path)) removeTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TempDir::~TempDir() { removeTree(path); }

std::string TempDir::realPath() const {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileHolds(const std::string& path, const std::string& bytes) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    std::vector<char> buffer(1 << 20);
    size_t at = 0;
    bool same = true;
    for (;;) {
        const size_t got = fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        if (got > bytes.size() - at || memcmp(buffer.data(), bytes.data() + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    const bool failed = ferror(in) != 0;
    fclose(in);
    return same && !failed && at == bytes.size();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) abort();
}

void writePrivateFile(const std::string& path, const std::string& content) {
    writeFile(path, content);
    if (chmod(path.c_str(), 0600) != 0) abort();
}

bool pathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

uint8_t streamByte(uint64_t k) {
    uint64_t z = k + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint8_t>(z ^ (z >> 31));
}

std::string patternBytes(size_t length, uint32_t seed) {
    std::string bytes(length, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A directory of its own for the two streams of a run in the background.
static std::string makeLogs() {
    char pattern[] = "/tmp/cipher-test-run-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

// Starts the binary with args in a new session, its standard output and
// error going to files in logs and standard input reading the error file;
// the entries of env are set in their order, cwd, when given, is its working
// directory. The run keeps the two files open beside its standard streams.
static pid_t startLogged(const std::vector<std::string>& args, const std::string& logs,
                         const std::vector<std::string>& env, const std::string& cwd) {
    int out = open((logs + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((logs + "/err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    pid_t pid = startInSession(CIPHER_BIN, args, {err, out, err, {}, {}}, env, cwd);
    close(out);
    close(err);
    return pid;
}

// The end of a run in the background: its exit code and its two streams.
static RunResult loggedResult(int exitCode, const std::string& logs) {
    return {exitCode, readFile(logs + "/out"), readFile(logs + "/err")};
}

static void removeLogs(const std::string& logs) {
    unlink((logs + "/out").c_str());
    unlink((logs + "/err").c_str());
    rmdir(logs.c_str());
}

StoppedRun::StoppedRun(const std::vector<std::string>& args, const std::vector<std::string>& fault,
                       const std::string& cwd) {
    logs = makeLogs();
    // The fault library first, its settings after it: an LD_PRELOAD among
    // them has the last word.
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAULTINJECT_LIB, "FAULT_STOP=1"};
    env.insert(env.end(), fault.begin(), fault.end());
    pid = startLogged(args, logs, env, cwd);
    int status = 0;
    stopped = waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    if (!stopped) pid = -1;
}

StoppedRun::~StoppedRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        kill(pid, SIGCONT);
        waitpid(pid, nullptr, 0);
    }
    removeLogs(logs);
}

RunResult StoppedRun::finish() {
    int status = 0;
    if (pid > 0) {
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    return loggedResult(decodeStatus(status), logs);
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    logs = makeLogs();
    pid = startLogged(args, logs, env, std::string());
}

BackgroundRun::~BackgroundRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    removeLogs(logs);
}

RunResult BackgroundRun::finish() {
    int exitCode = 0;
    if (pid > 0) {
        exitCode = waitFor(pid);
        pid = -1;
    }
    return loggedResult(exitCode, logs);
}
