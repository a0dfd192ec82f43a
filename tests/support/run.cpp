#include "support/run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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

static void setupChildEnv(const RunOptions& options) {
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
    std::vector<char*> argv = argvFor(program, args);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
        setupChildEnv(options);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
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
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = decodeStatus(status);
    return result;
}

RunResult runCipher(const std::vector<std::string>& args, const RunOptions& options) {
    return runProgram(CIPHER_BIN, args, options);
}

RunResult runCipherOnTerminal(const std::vector<std::string>& args, const std::string& answer,
                              const std::string& cwd) {
    int master = -1;
    int out[2];
    if (pipe(out) != 0) abort();
    std::string program = CIPHER_BIN;
    std::vector<char*> argv = argvFor(program, args);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // forkpty made the terminal our controlling one; standard output goes
        // to a pipe so the trace stays apart from the dialog.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    RunResult result{-1, "", ""};
    bool answered = false;
    bool outOpen = true, ttyOpen = true;
    while (outOpen || ttyOpen) {
        struct pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (ttyOpen) fds[n++] = {master, POLLIN, 0};
        int ready = poll(fds, n, 20000);
        if (ready <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (fds[i].fd == out[0]) outOpen = false;
                else ttyOpen = false;
                continue;
            }
            if (fds[i].fd == out[0]) {
                result.out.append(buffer, static_cast<size_t>(got));
            } else {
                result.err.append(buffer, static_cast<size_t>(got));
                if (!answered && result.err.find("): ") != std::string::npos) {
                    std::string line = answer + "\n";
                    if (write(master, line.data(), line.size()) < 0) abort();
                    answered = true;
                }
            }
        }
    }
    close(out[0]);
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = decodeStatus(status);
    return result;
}

RunResult runCipherTyping(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                          const std::string& cwd, void (*atPrompt)(int pid, void* context), void* context) {
    int master = -1;
    int out[2];
    if (pipe(out) != 0) abort();
    std::string program = CIPHER_BIN;
    std::vector<char*> argv = argvFor(program, args);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    RunResult result{-1, "", ""};
    size_t typed = 0;
    size_t seen = 0;  // transcript length when the last answer was typed
    bool outOpen = true, ttyOpen = true;
    while (outOpen || ttyOpen) {
        struct pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (ttyOpen) fds[n++] = {master, POLLIN, 0};
        // A silent run may print nothing for long (under the sanitizers):
        // only a run quiet for minutes counts as hung.
        if (poll(fds, n, 300000) <= 0) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (fds[i].fd == out[0]) outOpen = false;
                else ttyOpen = false;
                continue;
            }
            if (fds[i].fd == out[0]) {
                result.out.append(buffer, static_cast<size_t>(got));
                continue;
            }
            result.err.append(buffer, static_cast<size_t>(got));
            const std::string& t = result.err;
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
        }
    }
    close(out[0]);
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = decodeStatus(status);
    return result;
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
// error going to files in logs; with preload, that library is loaded with
// the settings in env.
static pid_t startLogged(const std::vector<std::string>& args, const std::string& logs, const char* preload,
                         const std::vector<std::string>& env, const std::string& cwd) {
    std::vector<char*> argv = argvFor(CIPHER_BIN, args);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int out = open((logs + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((logs + "/err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(err, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (preload != nullptr) setenv("LD_PRELOAD", preload, 1);
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(CIPHER_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

static void removeLogs(const std::string& logs) {
    unlink((logs + "/out").c_str());
    unlink((logs + "/err").c_str());
    rmdir(logs.c_str());
}

StoppedRun::StoppedRun(const std::vector<std::string>& args, const std::vector<std::string>& fault,
                       const std::string& cwd) {
    logs = makeLogs();
    std::vector<std::string> env = {"FAULT_STOP=1"};
    env.insert(env.end(), fault.begin(), fault.end());
    pid = startLogged(args, logs, FAULTINJECT_LIB, env, cwd);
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
    return {decodeStatus(status), readFile(logs + "/out"), readFile(logs + "/err")};
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args) {
    logs = makeLogs();
    pid = startLogged(args, logs, nullptr, {}, std::string());
}

BackgroundRun::~BackgroundRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    removeLogs(logs);
}

RunResult BackgroundRun::finish() {
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
    return {decodeStatus(status), readFile(logs + "/out"), readFile(logs + "/err")};
}
