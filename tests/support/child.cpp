/*
 * Gives death-test children their own output files and batch settings, swaps the test's standard
 * output for a descriptor and back, and switches the process into a Shift-JIS locale built
 * locally. ShiftJisLocale builds the locale in its own temporary directory, points LOCPATH and
 * LC_ALL there and reruns platformInit, and its destructor undoes this only after a switch.
 */
#include "support/child.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "system/System.h"

void ChildOutput::redirect() const {
    setsid();
    // Text buffered before the switch is written out to the old streams instead of into the files.
    fflush(stdout);
    fflush(stderr);
    int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
}

void ChildOutput::redirectBatch() const {
    redirect();
    sys().batchMode = 1;
    sys().trace = xcoutConsole;
}

void StdoutRedirect::start(int fd) {
    fflush(stdout);
    // A saved_ of -1 means there is nothing to restore, so the destructor's restore() after an
    // explicit one does nothing.
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

void StdoutRedirect::restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
}

void xcoutToStderr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

ShiftJisLocale::ShiftJisLocale() {
    if (access("/usr/bin/localedef", X_OK) != 0) {
        why_ = "no /usr/bin/localedef";
        return;
    }
    RunResult made = runProgram("/usr/bin/localedef", {"-c", "--no-warnings=ascii", "-f", "SHIFT_JIS", "-i",
                                                       "ja_JP", dir_.file("ja_JP.SJIS")});
    if (made.exitCode != 0) {
        why_ = "localedef failed: " + made.err;
        return;
    }
    const char* old = getenv("LC_ALL");
    hadLcAll_ = old != nullptr;
    if (hadLcAll_) oldLcAll_ = old;
    setenv("LOCPATH", dir_.path.c_str(), 1);
    setenv("LC_ALL", "ja_JP.SJIS", 1);
    switched_ = true;
    platformInit();
    // 0x81 is a Shift-JIS lead byte, so this holds only once the new locale has taken effect.
    active_ = platformIsLeadByte(0x81);
    if (!active_) why_ = "the Shift-JIS locale did not load";
}

ShiftJisLocale::~ShiftJisLocale() {
    if (!switched_) return;
    // platformInit reruns under "C", and then only the environment's LC_ALL goes back to its old
    // value.
    setenv("LC_ALL", "C", 1);
    unsetenv("LOCPATH");
    platformInit();
    if (hadLcAll_) setenv("LC_ALL", oldLcAll_.c_str(), 1);
    else unsetenv("LC_ALL");
}
