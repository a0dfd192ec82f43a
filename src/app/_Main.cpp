// The driver: reads the command line, checks it, chooses the mode and the
// output name, derives the key and runs the container pipeline.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/_Main.h"

#include "app/Many.h"
#include "app/Secret.h"
#include "app/Tools.h"
#include "app/Usage.h"
#include "crypto/_Tools.h"
#include "cipher/_Main.h"
#include "cipher/output.h"
#include "cipher/pipe.h"
#include "cipher/recover.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Messages.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/Secrets.h"
#include "system/System.h"
#include "system/Words.h"

// The run's absolute names (see _Main.h); set by cipherMain, never freed.
char* runInputName = nullptr;
char* runOutputName = nullptr;
// Whether every argument was kept exactly as typed; set by main.
static bool argumentsExact = true;

// Whether the argument is the switch, compared without regard to ASCII case.
static bool isSwitch(const char* argument, const char* name) {
    for (; *argument != '\0' && *name != '\0'; ++argument, ++name) {
        char a = *argument >= 'A' && *argument <= 'Z' ? static_cast<char>(*argument + 32) : *argument;
        char n = *name >= 'A' && *name <= 'Z' ? static_cast<char>(*name + 32) : *name;
        if (a != n) return false;
    }
    return *argument == '\0' && *name == '\0';
}

// The switches of the loop in cipherMain, for the check that a name after
// the input is not one of them.
static const char* const switchNames[] = {"/MP", "/MK", "/B", "/S", "/R", "/E", "/D",
                                          "/P", "/PF", "/PT", "/H", "/N", "/PE", "/M", "/V"};

// Whether the argument is exactly one of the switches (any case). Such a
// name after the input is a switch given too late, not a file wanted in the
// root folder: a file of that name is still reached as "./B" or a longer path.
static bool isAnySwitch(const char* argument) {
    for (const char* name : switchNames) {
        if (isSwitch(argument, name)) return true;
    }
    return false;
}

// Whether the switches were ended with "--", after which a name may begin
// with '-'; set by the switch loop in cipherMain.
static bool switchesEnded = false;

// Whether a second name is a switch as other programs write them (-o,
// --output): a name that begins with '-', other than "-" itself (standard
// output), unless "--" ended the switches. A file of that name is still
// reached as "./-o" or after "--".
static bool isOtherProgramsSwitch(const char* given) {
    return given != nullptr && !switchesEnded && given[0] == '-' && given[1] != '\0';
}

// Which switch an output name is, for its refusal (refuseOutputSwitch): 120
// one of this program's (given too late), 122 one as other programs write
// them; 0 none. Nothing at that name is ever looked at.
static int outputSwitchOf(const char* given) {
    if (given == nullptr) return 0;
    if (isAnySwitch(given)) return 120;
    if (isOtherProgramsSwitch(given)) return 122;
    return 0;
}

// The /P passphrase, copied into the call's arena of secrets, and the
// argument overwritten where it stood: from here on other processes no longer
// read it in the command line (/proc/<pid>/cmdline, ps). They could between
// the start and this point, and Windows keeps its own copy of the command
// line, which the program cannot change.
static const char* takeArgumentSecret(char* argument) {
    const size_t length = strlen(argument);
    char* copy = static_cast<char*>(secretAlloc(length + 1));
    memcpy(copy, argument, length + 1);
    // Stars, not zeros: an empty argument would shift how ps shows the rest.
    memset(argument, '*', length);
    return copy;
}

// The warning that secrets may reach swap, said once per process by
// whichever call's arena met a refused lock first, as soon as the switches
// are read (so that /S keeps it off standard error).
// The first refused lock's error; set by noteUnlocked on any run's thread.
static std::atomic<int> unlockedError{0};
// Whether the warning is out; set by sayUnlocked.
static std::atomic<bool> unlockedSaid{false};
// Set by cipherMain's switch loop, before any run's thread starts.
static bool switchesRead = false;
static bool quietRun = false;

static void sayUnlocked() {
    const int error = unlockedError.load();
    if (error == 0 || quietRun || unlockedSaid.exchange(true)) return;
    char line[512] = "cipher: ";
    wordsInto(line + 8, sizeof line - 8, W_SECRETS_UNLOCKED, {{"because", systemText(platformErrorText(error))}});
    progressClear();
    platformWriteError(line);
}

static void noteUnlocked(int error) {
    int none = 0;
    unlockedError.compare_exchange_strong(none, error);
    if (switchesRead) sayUnlocked();
}

// The secret of the command line (/P, /PF, /PT) for the run on files, whose
// input standard input must not be when it carries the secret.
static char* takeCommandSecret(void* passphrase, int cphrMode, const char* inputName, PassphraseForms* others) {
    secretInputName = inputName;
    return takeSecret(static_cast<const char*>(passphrase), cphrMode, others);
}

// The question before an existing output is replaced: a box, or yes under /B.
static int askBeforeReplacing(void*, const char* output) {
    if (sys().batchMode) return IDOK;
    return messageBox("出力ファイルは既に存在します。\n上書きしますか?", "上書きの確認",
                      MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL, output);
}

// What a run of the command line asks of a run on files.
static FileRun commandRun(const char* inputName, const char* outputName, const char* givenInput,
                          const char* givenOutput, int cphrMode, int removeRFileFlag, int neverOverwrite,
                          const char* passphrase) {
    FileRun request = {};
    request.inputName = inputName;
    request.outputName = outputName;
    request.givenInput = givenInput;
    request.givenOutput = givenOutput;
    request.cphrMode = cphrMode;
    request.inPlace = removeRFileFlag;
    request.neverOverwrite = neverOverwrite;
    request.outputSwitch = outputSwitchOf(givenOutput);
    request.takeSecret = takeCommandSecret;
    request.askReplace = askBeforeReplacing;
    request.user = const_cast<char*>(passphrase);
    return request;
}


// The usage text or the version: on standard output, with no trace around it.
[[noreturn]] static void printTextAndExit(const char* text) {
    xcout("%s", text);
    sys().trace = xcoutNull;
    exitWithCode(0);
}

// The secret goes out uncopied (the trace's plain form, no stdio buffer on
// the way) and is wiped at once.
[[noreturn]] static void printSecretAndExit(char* text) {
    try {
        xcout("%s\n", text);
    } catch (...) {
        secretFree(text);
        throw;
    }
    secretFree(text);
    // Nothing may follow the secret on standard output.
    sys().trace = xcoutNull;
    exitWithCode(0);
}


// ---- wildcards ----

// The names from first on with each name that holds wildcards replaced by
// the files it matches, as Windows programs do (a Linux shell has done it
// already). A name that matches none stays, and is refused as no file's.
// Under /M each match is an input; in a single run two matches are an input
// and its output, as after a Linux shell.
static void expandWildcards(int first) {
    std::vector<char*> names;
    bool expanded = false;
    for (int i = 0; i < argCount; ++i) {
        char** matches = nullptr;
        const int found = i >= first ? platformExpandWildcards(argValues[i], &matches) : -1;
        if (found <= 0) {
            names.push_back(argValues[i]);
            continue;
        }
        expanded = true;
        names.insert(names.end(), matches, matches + found);
        free(matches);
    }
    if (!expanded) return;
    // Kept until the process ends, as main's own argv.
    char** kept = static_cast<char**>(memAlloc(static_cast<int32_t>((names.size() + 1) * sizeof(char*))));
    std::copy(names.begin(), names.end(), kept);
    kept[names.size()] = nullptr;
    argValues = kept;
    argCount = static_cast<int>(names.size());
}

// ---- "-": standard input or output ----

// Whether a name given on the command line stands for standard input or
// output. Exactly "-": a file of that name is "./-".
static bool isStandardStream(const char* given) { return given != nullptr && strcmp(given, "-") == 0; }

// A run with "-" for the input or the output (cipher/pipe.h): the input read
// as a stream, the output written as one. With "-" as the input the mode is
// /E or /D, encrypting when neither is given, and the output is standard
// output unless a file is named. Standard input cannot also carry the
// passphrase (/PF -), /R has no file to work on in place, and a container
// is not written to a terminal: all are refused before anything is read.
[[noreturn]] static void runOnStreams(const char* givenInput, const char* givenOutput, const char* inputName,
                                      const char* outputName, int cphrMode, int removeRFileFlag,
                                      int neverOverwrite, const char* passphrase) {
    const bool fromStdin = isStandardStream(givenInput);
    const bool toStdout = givenOutput == nullptr || isStandardStream(givenOutput);
    // Standard output carries the data: the trace goes to standard error.
    if (toStdout && sys().trace == xcoutConsole) sys().trace = xcoutError;
    if (removeRFileFlag) {
        fatalErrorMsg("_Main", 150, "main", "/R は標準入出力(-)と一緒に使えません。");
    }
    if (fromStdin && secretSource == SECRET_FILE && isStandardStream(secretFileName)) {
        fatalErrorMsg("_Main", 151, "main", "標準入力からパスフレーズとデータの両方を読むことはできません。");
    }
    if (!fromStdin && (!fileExists(inputName) || !platformIsRegularFile(inputName))) {
        reasonFile(givenInput, nullptr, 0);
        fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
    }
    if (cphrMode == 0) cphrMode = !fromStdin && mbs_stricmp(getExtension(inputName), "cphr") == 0 ? 2 : 1;
    // A container on the screen helps no one and can upset the terminal.
    if (toStdout && cphrMode == 1 && platformStreamIsTerminal(1)) {
        fatalErrorMsg("_Main", 152, "main", "暗号文を端末に出力することはできません。出力先を指定してください。");
    }
    reasonNames(fromStdin ? "-" : inputName, givenInput, toStdout ? nullptr : outputName, givenOutput);
    xcout("removeRFileFlag: %d\n", removeRFileFlag);
    xcout("cphrMode: %d\n", cphrMode);
    xcout("< %s\n", fromStdin ? "-" : inputName);
    xcout("> %s\n", toStdout ? "-" : outputName);
    const FileRun request = commandRun(inputName, outputName, givenInput, givenOutput, cphrMode, 0, neverOverwrite,
                                       passphrase);
    if (!toStdout && request.outputSwitch != 0) refuseOutputSwitch(request.outputSwitch);
    // /N and the question concern a file only.
    if (!toStdout) checkNames(request, fromStdin ? nullptr : inputName, outputName, 0, neverOverwrite);
    platformBinaryStdio();
    FILE* in = fromStdin ? stdin : fileOpen(inputName, "rb");
    // Decrypting, the container is spooled first: its /PE trailer is at its end.
    pipeBegin(in, cphrMode);
    const uint8_t* key = deriveKey(request, cphrMode, inputName);
    // A stream is decrypted with the key's form alone.
    dropOtherForms();
    if (pipeCipher(in, toStdout ? nullptr : outputName, cphrMode, key)) exitWithCode(0);
    // Nothing of an unverified container was written.
    refusedEnd(cphrMode, fromStdin && pipeSpooledNothing());
}

// The language of the words to the reader: CIPHER_LANG when it is set (ja
// for Japanese, anything else English), else the system's.
static int readerLanguage() {
    const char* chosen = getenv("CIPHER_LANG");
    if (chosen != nullptr && chosen[0] != '\0') return strncmp(chosen, "ja", 2) == 0 ? LANGUAGE_JAPANESE : LANGUAGE_ENGLISH;
    return platformJapaneseReader() ? LANGUAGE_JAPANESE : LANGUAGE_ENGLISH;
}

void cipherMain(int argc, char** argv) {
    platformInit();
    secretsUnlocked = noteUnlocked;
    switchesRead = false;
    sys().language = readerLanguage();
    argCount = argc;
    argValues = argv;
    if (argc == 2 && isHelpArgument(argv[1])) {
        char* help = usageText();
        xcout("%s", help);
        free(help);
        printTextAndExit("");
    }
    if (argc == 2 && isVersionArgument(argv[1])) printTextAndExit(versionText());
    reasons().reasonsShown = 1;
    reasons().notesShown = 1;
    switchesEnded = false;
    if (!argumentsExact) fatalErrorMsg("_Main", 170, "main", "コマンド引数を正確に読み取れません。");
    int neverOverwrite = 0;
    int manyFiles = 0;
    int manyTraces = 0;

    int removeRFileFlag = 0;
    int cphrMode = 0;
    const char* passphrase = nullptr;

    while (argCount - argIndex > 0) {
        const char* argument = argValues[argIndex];
        reasons().reasonSwitch = argument;
        if (isSwitch(argument, "/MP")) {
            setArgIndex(argIndex + 1);
            int32_t length = argCount - argIndex >= 1 ? parseDecimal(getArg()) : 22;
            printSecretAndExit(MkPassword(length));
        } else if (isSwitch(argument, "/MK")) {
            setArgIndex(argIndex + 1);
            printSecretAndExit(MkKey());
        } else if (isSwitch(argument, "/B")) {
            setArgIndex(argIndex + 1);
            sys().batchMode = 1;
        } else if (isSwitch(argument, "/S")) {
            setArgIndex(argIndex + 1);
            // No trace, no warnings or notes: only the reason of a failure
            // stays on standard error, so that a quiet script still learns
            // why it failed (2>/dev/null drops it too).
            sys().trace = xcoutNull;
            reasons().notesShown = 0;
        } else if (isSwitch(argument, "/R")) {
            setArgIndex(argIndex + 1);
            removeRFileFlag = 1;
        } else if (isSwitch(argument, "/E")) {
            setArgIndex(argIndex + 1);
            cphrMode = 1;
        } else if (isSwitch(argument, "/D")) {
            setArgIndex(argIndex + 1);
            cphrMode = 2;
        } else if (isSwitch(argument, "/P")) {
            setArgIndex(argIndex + 1);
            passphrase = takeArgumentSecret(getArg());
            secretSource = SECRET_ARGUMENT;
        } else if (isSwitch(argument, "/PF")) {
            setArgIndex(argIndex + 1);
            secretFileName = getArg();
            secretSource = SECRET_FILE;
        } else if (isSwitch(argument, "/PT")) {
            setArgIndex(argIndex + 1);
            secretSource = SECRET_TERMINAL;
        } else if (isSwitch(argument, "/H")) {
            setArgIndex(argIndex + 1);
            sys().hideSecrets = 1;
        } else if (isSwitch(argument, "/N")) {
            setArgIndex(argIndex + 1);
            neverOverwrite = 1;
        } else if (isSwitch(argument, "/M")) {
            setArgIndex(argIndex + 1);
            manyFiles = 1;
        } else if (isSwitch(argument, "/V")) {
            // Each run's whole trace under /M; a single run shows its own
            // trace anyway.
            setArgIndex(argIndex + 1);
            manyTraces = 1;
        } else if (isSwitch(argument, "/PE")) {
            setArgIndex(argIndex + 1);
            keyState().xExFlag = 1;
            keyState().xChr = parseCharCode(getArg());
            keyState().xExp = parseDecimal(getArg());
        } else if (strcmp(argument, "--") == 0) {
            // The switches end here: what follows is a file name, whatever it
            // looks like.
            setArgIndex(argIndex + 1);
            switchesEnded = true;
            break;
        } else {
            break;
        }
    }

    switchesRead = true;
    quietRun = sys().trace == xcoutNull;
    sayUnlocked();
    expandWildcards(argIndex);

    // Kept in process-wide pointers: the names live until the process ends.
    char*& inputName = runInputName;
    char*& outputName = runOutputName;
    progressSetUp(sys().trace != xcoutNull);
    if (secretSource == SECRET_ARGUMENT && fileExists(passphrase)) reasonPassphraseNamesFile();
    const char* givenInput = argCount - argIndex > 0 ? argValues[argIndex] : nullptr;
    const char* givenOutput = argCount - argIndex > 1 ? argValues[argIndex + 1] : nullptr;
    // Under /M every name is an input, for runMany to take.
    if (!manyFiles && argCount - argIndex > 0) inputName = getFullPath(getArg(), ".");
    if (!manyFiles && argCount - argIndex > 0) outputName = getFullPath(getArg(), ".");
    if (!manyFiles && argCount - argIndex > 0) {
        fatalErrorMsg("_Main", 81, "main", "不明なコマンド引数が指定されました。");
    }
    // No key on a terminal: asked for there, as /PT does, after the checks.
    if (secretSource == SECRET_NONE && !sys().batchMode && (inputName != nullptr || manyFiles) && platformHasTerminal()) {
        secretSource = SECRET_TERMINAL;
    }
    if (secretSource == SECRET_NONE) {
        fatalErrorMsg("_Main", 84, "main", "パスフレーズ(または鍵)が指定されませんでした。");
    }
    if (manyFiles) runMany(argIndex, cphrMode, passphrase, neverOverwrite, manyTraces);
    if (inputName == nullptr) {
        reasonFile(givenInput, nullptr, 0);
        fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
    }
    if (isStandardStream(givenInput) || isStandardStream(givenOutput)) {
        runOnStreams(givenInput, givenOutput, inputName, outputName, cphrMode, removeRFileFlag, neverOverwrite,
                     passphrase);
    }
    if (cphrMode == 0) cphrMode = mbs_stricmp(getExtension(inputName), "cphr") == 0 ? 2 : 1;
    if (outputName == nullptr) outputName = defaultOutputName(inputName, cphrMode);
    runFile(commandRun(inputName, outputName, givenInput, givenOutput, cphrMode, removeRFileFlag, neverOverwrite,
                       passphrase));
}

// The fuzz harness builds this file without main and calls cipherMain itself.
#ifndef CIPHER_NO_MAIN
int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken
    // by the next file opened (the lock, the spool, the journal), which would
    // then get the trace or be read as the passphrase. Where one cannot be
    // opened, the spool and the journal refuse such a number themselves.
    platformOpenStandardStreams();
    // The command line as typed; checked by cipherMain once reports can be made.
    argumentsExact = platformArguments(&argc, &argv);
    // The run is one call, whose interrupts are the process's signals.
    CallContext run;
    callEnter(&run);
    sys().ownsSignals = true;
    // CIPHER_FAST_TABLES=1: Camellia through its tables, faster but not
    // constant-time (docs/safety.md), for a machine that nobody else uses.
    const char* fastTables = getenv("CIPHER_FAST_TABLES");
    sys().camelliaTables = fastTables != nullptr && strcmp(fastTables, "1") == 0;
    try {
        cipherMain(argc, argv);
    } catch (const CallEnd& end) {
        // What the run holds (its key among it) is wiped before the process
        // ends; a window that Explorer opened for it stays until Enter, unless
        // under /B (a scheduled task, a program that gave it a console of its
        // own): such a run never waits.
        const bool batch = sys().batchMode != 0;
        const char* pause = wordText(W_PAUSE_ENTER);
        callLeave(&run, nullptr);
        if (end.signal != 0) platformDieBySignal(end.signal);
        platformExitAfterPause(end.code, batch, pause);
    }
    // cipherMain always ends by a CallEnd.
    abort();
}
#endif
