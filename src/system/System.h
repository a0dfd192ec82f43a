// Diagnostic trace, fatal errors, process exit and the argument cursor.
#pragma once
#include <cstdarg>
#include <atomic>
#include <cstdint>

#define CIPHER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// A writer of the diagnostic trace. The running call's is xcoutConsole by
// default; /S (and the /MP and /MK paths just before they exit) switch it to
// xcoutNull, a library call to xcoutCallback.
typedef void (*XcoutFunc)(const char* format, ...);

// A line of the trace, through the running call's writer.
void xcout(const char* format, ...) CIPHER_PRINTF(1, 2);

void xcoutConsole(const char* format, ...) CIPHER_PRINTF(1, 2);
void xcoutNull(const char* format, ...) CIPHER_PRINTF(1, 2);
// The trace on standard error, for a run whose standard output carries data.
void xcoutError(const char* format, ...) CIPHER_PRINTF(1, 2);

// The trace to the running call's trace callback (or nowhere without one).
void xcoutCallback(const char* format, ...) CIPHER_PRINTF(1, 2);

// Formats into a new block of exactly the text's length plus one. The caller
// frees it. Ends the process when the text outgrows 128 MiB.
char* vxcout(const char* format, va_list args);
char* strFormat(const char* format, ...) CIPHER_PRINTF(1, 2);

// A line for the user on standard error (a warning), formatted; nothing
// under /S.
void xcerr(const char* format, ...) CIPHER_PRINTF(1, 2);

// Writes the text to standard output byte for byte, in chunks that never
// split a double-byte character.
void coutLongText(const char* text);

// How a call ends early: thrown once its end has been reported and what it
// changed on disk repaired, and caught where the call began (the program's
// main, a library call). code is the exit code, or signal is the interrupt
// that ended it.
struct CallEnd {
    int code;
    int signal;
};

// Traces "exitcode: %d" and ends the call with the code.
[[noreturn]] void exitWithCode(int code);

// The one road of every unrecoverable failure: the report line, the message
// line when there is a message, an error box unless batchMode, exit code 1.
// A failure while a report is being made ends the call with code 2.
[[noreturn]] void fatalError(const char* source, int line, const char* function);
[[noreturn]] void fatalErrorMsg(const char* source, int line, const char* function,
                                const char* message);

// The plain-English line that comes before the trace's own: of a fatal
// report (error is errno as the report began) and of an interrupt that ends
// the run. Filled by the reasons (system/Reasons) when they are linked in;
// null, and nothing said, otherwise. The fatal one gives the name of the file
// the report is about, for its box, or null.
typedef const char* (*FatalReasonFunc)(const char* source, int line, const char* function, int error);
typedef void (*InterruptReasonFunc)(int signal);
extern FatalReasonFunc fatalReason;
extern InterruptReasonFunc interruptReason;

// What the running container pipeline must repair or remove on disk if the
// run ends early; set by the pipeline while it works on files, null
// otherwise. Run once, by the fatal-error report or by an interrupt.
typedef void (*CleanupFunc)();

// What the running call says and how it may be stopped: its trace, its
// settings, its cleanup, and what its caller handed it.
struct SystemState {
    // The trace's writer.
    XcoutFunc trace = xcoutConsole;
    // Set by the driver (/H, or a secret that came from /PF or /PT): the
    // trace shows hiddenSecret in place of the passphrase and the keys.
    int hideSecrets = 0;
    // Set to 1 by /B, and for every library call: no message box is shown.
    int batchMode = 0;
    // Camellia through its tables (fast, not constant-time) instead of a
    // constant-time path: set by the program from CIPHER_FAST_TABLES=1 and by
    // a library call's CPHR_FAST_TABLES flag; read when a key's context is made.
    bool camelliaTables = false;
    // The language of the words said to a person (system/Words.h: 0
    // English, 1 Japanese). The program sets it once from the reader's
    // locale; a library call keeps English, whatever the locale.
    int language = 0;
    // Set to 1 by the first fatal-error report; never cleared.
    int errorExiting = 0;
    // What the running pipeline must repair or remove on disk if the call
    // ends early; see above.
    CleanupFunc cleanupHook = nullptr;
    // Nonzero while the pipeline runs a step that must finish before an
    // interrupt is acted on; set and cleared by the pipeline.
    int interruptDeferred = 0;
    // The program's run: interrupts are the process's signals, caught while
    // the pipeline works on files. A library call leaves signals alone and
    // is stopped by its cancel callback only.
    bool ownsSignals = false;
    // A library call's callbacks, with the pointer handed to each.
    void* user = nullptr;
    void (*traceLine)(void* user, const char* line) = nullptr;
    int (*cancel)(void* user) = nullptr;
    // Set by whoever runs the call on a thread of its own (/M): nonzero, the
    // signal that stops it.
    const std::atomic<int>* stopSignal = nullptr;
    // The lines said to the user (warnings, notes, reasons) go to standard
    // error, unless sayLine takes each (with user), or a library call keeps
    // the last one here instead.
    void (*sayLine)(void* user, const char* line) = nullptr;
    bool keepSaid = false;
    char said[512] = {};
    // The report of the failure that ended the call ("_Main 85 main").
    char report[128] = {};
    // The files the call held open (its lock, its pins) are let go with it.
    ~SystemState();
};
SystemState& sys();

// At a safe point: when an interrupt has arrived (a signal of the program's
// run, or a library call's cancel) and is not deferred, traces it, runs the
// cleanup and ends the call by that signal (0 for a cancel).
void checkInterrupt();
// The interrupts of the program's run, caught or let to end the process; a
// library call's are its cancel callback's alone.
void interruptsCatch();
void interruptsDefault();

constexpr const char hiddenSecret[] = "(hidden)";

// The argument cursor. argCount and argValues are main's argc and argv,
// stored once at start; argIndex is the next argument to take.
extern int argCount;
extern char** argValues;
extern int argIndex;

char* getArg();
void setArgIndex(int index);
