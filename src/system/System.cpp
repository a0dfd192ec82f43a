// The trace, the fatal report, the process exit and the argument cursor.
#include "system/System.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/MemAlloc.h"
#include "system/Messages.h"
#include "system/Progress.h"

int argCount = 0;
char** argValues = nullptr;
int argIndex = 1;
FatalReasonFunc fatalReason = nullptr;
InterruptReasonFunc interruptReason = nullptr;

SystemState& sys() { return callState<SystemState>(SLOT_SYSTEM); }

SystemState::~SystemState() { platformReleaseHeldFiles(); }

// A formatted line may hold a secret (the key's hex in a trace that shows
// it, the passphrase of /P): every one is wiped before its block goes back.
static void freeText(char* text) {
    platformWipe(text, strlen(text));
    free(text);
}

// Runs the cleanup at most once: a failure inside it must not run it again.
static void runCleanup() {
    CleanupFunc cleanup = sys().cleanupHook;
    sys().cleanupHook = nullptr;
    if (cleanup != nullptr) cleanup();
}

void interruptsCatch() {
    if (sys().ownsSignals) platformCatchInterrupts();
}

void interruptsDefault() {
    if (sys().ownsSignals) platformDefaultInterrupts();
}

void checkInterrupt() {
    SystemState& state = sys();
    if (state.interruptDeferred) return;
    int signal = 0;
    if (state.ownsSignals) {
        signal = platformPendingInterrupt();
    } else if (state.stopSignal != nullptr) {
        signal = state.stopSignal->load();
    } else if (state.cancel != nullptr && state.cancel(state.user) != 0) {
        // A cancel traces as the interrupt by Ctrl-C would.
        signal = 2;
    }
    if (signal == 0) return;
    // From here on the call is ending: a failure while cleaning up ends it
    // at once with code 2.
    state.errorExiting = 1;
    xcout("interrupted by signal %d\n", signal);
    if (interruptReason != nullptr) interruptReason(signal);
    runCleanup();
    snprintf(state.report, sizeof state.report, "%s", "cancelled");
    throw CallEnd{1, signal};
}

void xcout(const char* format, ...) {
    XcoutFunc trace = sys().trace;
    if (trace == xcoutNull) return;
    va_list args;
    va_start(args, format);
    // The plain forms go on as they are (the writers print them without
    // formatting, however long the text).
    if (strcmp(format, "%s") == 0 || strcmp(format, "%s\n") == 0) {
        const char* text = va_arg(args, const char*);
        va_end(args);
        trace(format, text);
        return;
    }
    char* text = vxcout(format, args);
    va_end(args);
    // A writer that fails ends the call (a report, then a CallEnd): the
    // text goes first.
    try {
        trace("%s", text);
    } catch (...) {
        freeText(text);
        throw;
    }
    freeText(text);
}

void xcoutCallback(const char* format, ...) {
    SystemState& state = sys();
    if (state.traceLine == nullptr) return;
    va_list args;
    va_start(args, format);
    // xcout has formatted the line already: it goes on as it is, uncopied.
    if (strcmp(format, "%s") == 0) {
        const char* line = va_arg(args, const char*);
        va_end(args);
        state.traceLine(state.user, line);
        return;
    }
    char* text = vxcout(format, args);
    va_end(args);
    state.traceLine(state.user, text);
    freeText(text);
}

void xcoutConsole(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The two plain forms go out without formatting or allocation, however
    // long the text (the password and key outputs use "%s\n").
    if (strcmp(format, "%s") == 0) {
        coutLongText(va_arg(args, const char*));
    } else if (strcmp(format, "%s\n") == 0) {
        coutLongText(va_arg(args, const char*));
        coutLongText("\n");
    } else {
        char* text = vxcout(format, args);
        coutLongText(text);
        freeText(text);
    }
    va_end(args);
}

void xcoutNull(const char*, ...) {}

void xcoutError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = vxcout(format, args);
    va_end(args);
    progressClear();
    // A trace line that cannot be written is lost, not fatal: the data on
    // standard output is what counts. Standard error has no stdio buffer.
    fputs(text, stderr);
    fflush(stderr);
    freeText(text);
}

void xcerr(const char* format, ...) {
    // Nothing under /S, and nothing of a library call, which prints nothing.
    SystemState& state = sys();
    if (state.trace == xcoutNull || state.keepSaid) return;
    va_list args;
    va_start(args, format);
    char* text = vxcout(format, args);
    va_end(args);
    if (state.sayLine != nullptr) {
        char* line = strFormat("%s\n", text);
        state.sayLine(state.user, line);
        free(line);
        free(text);
        return;
    }
    platformWriteError(text);
    free(text);
}

char* vxcout(const char* format, va_list args) {
    int64_t capacity = static_cast<int64_t>(strlen(format)) + 100;
    for (;;) {
        char* buffer = static_cast<char*>(memAlloc(static_cast<int32_t>(capacity + 20)));
        va_list attempt;
        va_copy(attempt, args);
        int length = vsnprintf(buffer, static_cast<size_t>(capacity + 10), format, attempt);
        va_end(attempt);
        if (length >= 0 && length <= capacity) {
            // Copied, not moved by realloc: the block it leaves is wiped.
            char* text = static_cast<char*>(memAlloc(length + 1));
            memcpy(text, buffer, static_cast<size_t>(length) + 1);
            freeText(buffer);
            return text;
        }
        platformWipe(buffer, static_cast<size_t>(capacity + 20));
        free(buffer);
        if (capacity > 0x8000000) fatalError("System", 91, "vxcout");
        capacity *= 2;
    }
}

char* strFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = vxcout(format, args);
    va_end(args);
    return text;
}

void coutLongText(const char* text) {
    progressBeforeTrace(text);
    size_t position = 0;
    while (text[position] != '\0') {
        // A chunk is 98 bytes, one more when a double-byte character starts at
        // its last byte, so no character is ever split between two writes.
        size_t length = 0;
        while (length < 98 && text[position + length] != '\0') {
            if (platformIsLeadByte(static_cast<unsigned char>(text[position + length])) &&
                text[position + length + 1] != '\0') {
                length += 2;
            } else {
                length += 1;
            }
        }
        // The text is written as it stands, never read as a format, so '%'
        // passes unchanged. Flushing at once puts every line out before the
        // next step runs and makes a failed write show here rather than at
        // exit.
        if (platformWriteText(1, text + position, length) != 0) fatalError("System", 114, "coutLongText");
        position += length;
    }
}

void exitWithCode(int code) {
    xcout("exitcode: %d\n", code);
    throw CallEnd{code, 0};
}

void fatalError(const char* source, int line, const char* function) {
    fatalErrorMsg(source, line, function, nullptr);
}

void fatalErrorMsg(const char* source, int line, const char* function, const char* message) {
    SystemState& state = sys();
    if (state.errorExiting) {
        // A failure while reporting (the trace cannot be written, say) still
        // repairs what it can on disk before ending.
        runCleanup();
        throw CallEnd{2, 0};
    }
    // Set before any output: a failure while reporting ends in the branch above.
    state.errorExiting = 1;
    snprintf(state.report, sizeof state.report, "%s %d %s", source, line, function);
    state.said[0] = '\0';
    // The reason goes out first: a trace that cannot be written ends the
    // report before its end.
    const char* subject = fatalReason != nullptr ? fatalReason(source, line, function, errno) : nullptr;
    xcout("ERROR %s %d %s\n", source, line, function);
    if (message != nullptr) xcout("message: %s\n", message);
    runCleanup();
    if (!state.batchMode) {
        if (message != nullptr) {
            messageBox(message, "Cipher Error", MB_TOPMOST | MB_ICONERROR | MB_OK, subject);
        } else {
            char* text = strFormat("An error occurred @ %s %d %s", source, line, function);
            messageBox(text, "Cipher Error", MB_TOPMOST | MB_ICONERROR | MB_OK, subject);
            free(text);
        }
    }
    exitWithCode(1);
}

char* getArg() {
    if (argCount - argIndex >= 1) return argValues[argIndex++];
    fatalError("System", 158, "getArg");
}

void setArgIndex(int index) { argIndex = index; }
