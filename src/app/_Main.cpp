// The driver: reads the command line, checks it, chooses the mode and the
// output name, derives the key and runs the container pipeline.
#include <algorithm>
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
#include "cipher/_Cipher.h"
#include "cipher/output.h"
#include "cipher/pipe.h"
#include "cipher/recover.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Messages.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/System.h"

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

// Refuses an output name that is a switch, of this program (given too late)
// or of others; nothing at that name is looked at.
static void refuseSwitchAsOutput(const char* given) {
    if (isAnySwitch(given)) {
        fatalErrorMsg("_Main", 120, "main", "出力ファイル名がスイッチと同じです。スイッチはファイル名の前に指定してください。");
    }
    if (isOtherProgramsSwitch(given)) {
        fatalErrorMsg("_Main", 122, "main", "出力ファイル名が - で始まっています。スイッチは / で始まり、ファイル名の前に指定します。");
    }
}

// Whether this run holds the lock that keeps other /R runs off the file; set
// by lockFile.
static bool fileLocked = false;

// Locks the file that an /R run works on, for the whole run: another run that
// holds it ends this one before anything is touched. The file locked is the
// one the pipeline works on: its identity goes to lockedInput.
static void lockFile(const char* name) {
    FileIdentity locked;
    int lock = platformLockFile(name, &locked);
    if (lock == 1) fatalErrorMsg("_Main", 88, "main", "入力ファイルは別の処理が使用中です。");
    if (lock != 0) {
        reasonFile(name, nullptr, errno);
        fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
    }
    fileLocked = true;
    inputLocked = true;
    lockedInput = locked;
}

// Under /R the file itself is worked on in place: refuse, before anything
// is touched, what that could harm. A link would be renamed while its target
// is rewritten; a file or folder the user cannot write could not be put back
// after a failure; another run working on the same file would undo this one.
static void checkMovedInput(const char* inputName, const char* outputName) {
    if (platformEntryKind(inputName) == ENTRY_LINK) {
        fatalErrorMsg("_Main", 86, "main",
                      "入力ファイルはシンボリックリンクです。リンク先のファイルを指定してください。");
    }
    char* inputDirectory = getDirectory(inputName);
    char* outputDirectory = getDirectory(outputName);
    bool writable = platformCanWrite(inputName) && platformCanWrite(inputDirectory) &&
                    platformCanWrite(outputDirectory);
    free(inputDirectory);
    free(outputDirectory);
    if (!writable) {
        fatalErrorMsg("_Main", 87, "main", "入力ファイルまたはそのフォルダに書き込めません。");
    }
    if (!fileLocked) lockFile(inputName);
    int64_t names = platformLinkCount(inputName);
    if (names > 1) {
        xcerr("cipher: warning: '%s' has %lld other hard link(s); they will lead to the %s too",
              inputName, static_cast<long long>(names - 1),
              mbs_stricmp(getExtension(outputName), "cphr") == 0 ? "container" : "result");
    }
}

// The journal that an /R run on these names left, when there is one: read
// into journalHeader and journalRecord. Changed by findJournal only.
static JournalHeader journalHeader;
static JournalRecord journalRecord;
static char* journalName = nullptr;
static bool journalTaken = false;

// A journal this run cannot trust ends it before anything is touched.
[[noreturn]] static void refuseJournal() {
    reasonFile(journalName, nullptr, 0);
    fatalErrorMsg("_Main", 121, "main", "中断された処理の記録を信用できません。ファイルは変更していません。");
}

// A journal that cannot be read (damaged, or cut short) ends the run before
// anything is touched: what it would tell is lost, and the file it kept may
// be half done.
[[noreturn]] static void refuseUnreadableJournal(const char* inputName, const char* outputName) {
    reasonJournalUnreadable(journalName, inputName, outputName);
    fatalErrorMsg("_Main", 121, "main", "中断された処理の記録を信用できません。ファイルは変更していません。");
}

// 1 when an /R run on these names was cut short and left its journal, which
// is then read. A journal that cannot be read is removed only when it was
// cut short while it was made, before anything else was touched: nothing
// was written past its header, nothing bears the output name, and the input
// is still in place. Any other journal that cannot be read, and anything
// else that cannot be taken up, ends the run before any file is touched.
static int findJournal(const char* inputName, const char* outputName, int cphrMode) {
    free(journalName);
    free(journalHeader.inputName);
    free(journalHeader.outputName);
    journalHeader = {};
    journalName = journalNameFor(outputName);
    int found = journalOpen(journalName, &journalHeader, &journalRecord);
    if (found == 0) return 0;
    // Not private or not this user's: believed by no run, removed by none.
    if (found == -2) refuseJournal();
    if (found < 0) {
        if (platformEntryKind(journalName) != ENTRY_FILE || platformPathExists(outputName) ||
            !fileExists(inputName)) {
            refuseUnreadableJournal(inputName, outputName);
        }
        // Unless its run is still making it.
        lockFile(inputName);
        const int discarded = journalDiscardUnreadable();
        if (discarded == 0) refuseUnreadableJournal(inputName, outputName);
        if (discarded < 0) refuseJournal();
        reasonNote("removed '%s', the unfinished journal of a run that was cut short before it changed anything",
                  journalName);
        return 0;
    }
    if (strcmp(journalHeader.inputName, inputName) != 0 ||
        strcmp(journalHeader.outputName, outputName) != 0 || journalHeader.operation != cphrMode) {
        reasonFile(journalName, nullptr, 0);
        fatalErrorMsg("_Main", 118, "main", "中断された処理の記録がこのコマンドのものではありません。");
    }
    journalTaken = true;
    return 1;
}

// Another run may be taking up the same journal: the file, under whichever
// name it has now, is locked as the input of every /R run is.
static void lockJournaledFile(const char* inputName, const char* outputName) {
    lockFile(platformEntryKind(outputName) == ENTRY_FILE ? outputName : inputName);
}

// The end of a run whose container was refused: the pipeline has removed the
// unverified output (or put the container back under its name), and a file
// that bore the output name before the run is left as it was. An empty
// input is said to be one: no passphrase could have opened it.
[[noreturn]] static void refusedEnd(int cphrMode, bool emptyInput = false) {
    xcout("%s (%d) %s\n", "_Main", 139, "main");
    if (cphrMode == 1) fatalError("_Main", 140, "main");
    if (emptyInput) {
        reasonRefusedEmpty();
    } else {
        reasonRefused();
    }
    if (!batchMode) {
        messageBox("復号できませんでした。\n鍵またはパスフレーズが違うかファイルが壊れています。", "復号失敗",
                   MB_TOPMOST | MB_ICONERROR | MB_OK, reasonInputShown());
    }
    exitWithCode(3);
}

// Takes up the journal with the key, which must be the key of the run that
// left it. Ends the process when that run's work is finished now; returns
// when the input is back as it was, for this run to do the work again.
static void takeUpJournal(const char* inputName, const char* outputName, int cphrMode, const uint8_t* key) {
    // Every step needs the key of the run that left the journal, putting a
    // moved file back too: the journal must prove itself with it before
    // anything in it is acted on (a /PE trailer kept in it included, which
    // gave the key).
    if (!journalKeyMatches(key)) {
        reasonFile(journalName, nullptr, 0);
        fatalErrorMsg("_Main", 119, "main", "鍵が中断された処理のものと違います。ファイルは変更していません。");
    }
    if (!journalAuthenticate(key)) refuseJournal();
    xcout("journal: %s\n", journalName);
    const int taken = RecoverRun(outputName, inputName, cphrMode, key, journalHeader, journalRecord);
    if (taken > 0) {
        xcout("journal: finished: %s\n", outputName);
        reasonNote("'%s' was finished from the journal of a run that was cut short", outputName);
        exitWithCode(0);
    }
    xcout("journal: put back: %s\n", inputName);
    if (taken < 0) refusedEnd(cphrMode);
    reasonNote("'%s' was put back as it was before a run that was cut short; the run starts again", inputName);
}

// The usage text or the version: on standard output, with no trace around it.
[[noreturn]] static void printTextAndExit(const char* text) {
    xcout("%s", text);
    xcout = xcoutNull;
    exitWithCode(0);
}

[[noreturn]] static void printSecretAndExit(char* text) {
    xcout("%s\n", text);
    free(text);
    // Nothing may follow the secret on standard output.
    xcout = xcoutNull;
    exitWithCode(0);
}

// The output name when none is given: encryption appends ".cphr"; decryption
// drops the last extension, or appends ".dec" when the name has none.
// A dot followed by any '/' byte lies in a directory name: the file system
// splits names at every '/', even one right after a double-byte lead byte
// (findSlash would pair them, and the output would land in the parent
// directory under a cut name).
char* defaultOutputName(const char* inputName, int cphrMode) {
    if (cphrMode == 1) return strFormat("%s.%s", inputName, "cphr");
    char* copy = strDup(inputName);
    char* dot = strrchr(copy, '.');
    if (dot != nullptr && findSlash(dot + 1) == nullptr) {
        *dot = '\0';
        return copy;
    }
    char* extension = strFormat(".%s", "dec");
    char* output = strFormat("%s%s", copy, extension);
    free(extension);
    free(copy);
    return output;
}

// The checks of the names and of an existing output, before anything is
// touched: the same file twice, something other than a plain file at the
// output name, what /R could harm, and the question before an output is
// replaced.
static void checkNames(const char* inputName, const char* outputName, int removeRFileFlag,
                       int neverOverwrite) {
    // The names are compared as the file system reads them: byte for byte
    // where names are case-sensitive, without regard to case where they are
    // not. Two names of one file (links) count as the same too. (No input
    // name: the input is standard input.)
    if (inputName != nullptr &&
        (platformSameName(inputName, outputName) || platformSameFile(inputName, outputName))) {
        fatalErrorMsg("_Main", 116, "main", "入力ファイルと出力ファイルが同じです。");
    }

    // Only a plain file or a link under the output name is ever replaced: a
    // device, FIFO, socket or directory there is refused before anything is
    // touched.
    int outputKind = platformEntryKind(outputName);
    if (outputKind == ENTRY_OTHER) {
        fatalErrorMsg("_Main", 117, "main", "出力ファイル名に通常のファイルではないものがあります。");
    }
    if (removeRFileFlag) checkMovedInput(inputName, outputName);

    if (fileExists(outputName) || outputKind == ENTRY_LINK) {
        // /N ends here as a question answered with Cancel would, even under /B.
        int answer = neverOverwrite ? IDCANCEL : IDOK;
        if (!batchMode && !neverOverwrite) {
            answer = messageBox("出力ファイルは既に存在します。\n上書きしますか?", "上書きの確認",
                                MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL, reasonOutputShown());
        }
        if (answer != IDOK) {
            xcout("キャンセルしました。\n");
            reasonNotOverwritten(neverOverwrite ? NEVER_OVERWRITE : answer == 0 ? NOT_ASKED : ANSWERED_NO);
            exitWithCode(2);
        }
        xcout("上書きします。\n");
        // What was approved; the pipeline replaces that and nothing else.
        outputApproved = platformHoldEntry(outputName, &approvedOutput) == 0;
    }
}

// A decryption keeps the passphrase's other forms (its bytes as the other
// systems take the same text) to try after a refusal; set by deriveKey,
// wiped by openWithOtherForms.
static PassphraseForms otherForms = {};

// The key: a secret from /PF or /PT is read only now, once every check has
// passed, and never shown in the trace. A run that takes up a journal uses the
// /PE trailer that the journal kept. With kept a secret read stays in *kept
// (for a second key from it; dropSecret then) instead of being dropped.
static const uint8_t* deriveKey(const char* passphrase, int cphrMode, const char* inputName,
                                char** kept = nullptr) {
    const bool keepForms = cphrMode == 2 && !journalTaken && otherForms.count == 0;
    secretInputName = inputName;
    char* secret = takeSecret(passphrase, cphrMode, keepForms ? &otherForms : nullptr);
    passphrase = secret;
    if (passphrase[0] == '\0') reasonEmptyPassphrase();
    if (journalTaken && journalHeader.trailerSize == 64) keptXExInfo = journalHeader.trailer;
    const uint8_t* key = GetRawKey(passphrase, cphrMode, inputName);
    if (kept != nullptr) {
        *kept = secret;
    } else {
        dropSecret(secret);
    }
    return key;
}

// The trace while another form of the passphrase is tried: dropped, so that
// a retry shows as its one line (no second key block, no raw bytes of the
// other form). A failure's report (errorExiting set) still goes out.
static XcoutFunc retryTrace = nullptr;

static void xcoutRetrying(const char* format, ...) {
    if (!errorExiting) return;
    xcout = retryTrace;
    va_list args;
    va_start(args, format);
    char* text = vxcout(format, args);
    va_end(args);
    retryTrace("%s", text);
    free(text);
}

// A container that the digest refused is tried with each other form of the
// passphrase in turn (each stretched again under /PE), so that one
// passphrase opens what either build made with it on any system. True when
// one of them opened it.
static bool openWithOtherForms(const char* outputName, const char* inputName, int removeRFileFlag) {
    bool opened = false;
    for (int i = 0; i < otherForms.count && !opened; ++i) {
        const unsigned page = otherForms.codePage[i];
        char form[32];
        snprintf(form, sizeof form, page == 65001 ? "UTF-8" : "code page %u", page);
        xcout("retry: passphrase as %s bytes\n", form);
        // Under /S the trace is off already and the notes with it.
        const bool hide = xcout != xcoutNull;
        if (hide) {
            retryTrace = xcout;
            xcout = xcoutRetrying;
        }
        const uint8_t* key = GetRawKey(otherForms.bytes[i], 2, inputName);
        opened = Cipher(outputName, inputName, removeRFileFlag, 2, key) != 0;
        if (hide) xcout = retryTrace;
        if (!opened) continue;
        const char* shown = reasonInputShown();
        reasonNote("the passphrase opened '%s' as its %s bytes, as the %s build takes it",
                   shown != nullptr ? shown : inputName, form, page == 65001 ? "Linux" : "Windows");
    }
    platformDropPassphraseForms(&otherForms, 0);
    return opened;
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
    if (toStdout && xcout == xcoutConsole) xcout = xcoutError;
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
    if (!toStdout) refuseSwitchAsOutput(givenOutput);
    // /N and the question concern a file only.
    if (!toStdout) checkNames(fromStdin ? nullptr : inputName, outputName, 0, neverOverwrite);
    platformBinaryStdio();
    FILE* in = fromStdin ? stdin : fileOpen(inputName, "rb");
    // Decrypting, the container is spooled first: its /PE trailer is at its end.
    pipeBegin(in, cphrMode);
    const uint8_t* key = deriveKey(passphrase, cphrMode, inputName);
    // A stream is decrypted with the key's form alone.
    platformDropPassphraseForms(&otherForms, 0);
    if (pipeCipher(in, toStdout ? nullptr : outputName, cphrMode, key)) exitWithCode(0);
    // Nothing of an unverified container was written.
    refusedEnd(cphrMode, fromStdin && pipeSpooledNothing());
}

void cipherMain(int argc, char** argv) {
    platformInit();
    platformDropPassphraseForms(&otherForms, 0);
    fileLocked = false;
    inputLocked = false;
    journalTaken = false;
    argCount = argc;
    argValues = argv;
    if (argc == 2 && isHelpArgument(argv[1])) printTextAndExit(usageText());
    if (argc == 2 && isVersionArgument(argv[1])) printTextAndExit(versionText());
    reasonsShown = 1;
    notesShown = 1;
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
        reasonSwitch = argument;
        if (isSwitch(argument, "/MP")) {
            setArgIndex(argIndex + 1);
            int32_t length = argCount - argIndex >= 1 ? parseDecimal(getArg()) : 22;
            printSecretAndExit(MkPassword(length));
        } else if (isSwitch(argument, "/MK")) {
            setArgIndex(argIndex + 1);
            printSecretAndExit(MkKey());
        } else if (isSwitch(argument, "/B")) {
            setArgIndex(argIndex + 1);
            batchMode = 1;
        } else if (isSwitch(argument, "/S")) {
            setArgIndex(argIndex + 1);
            // No trace, no warnings or notes: only the reason of a failure
            // stays on standard error, so that a quiet script still learns
            // why it failed (2>/dev/null drops it too).
            xcout = xcoutNull;
            notesShown = 0;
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
            passphrase = getArg();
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
            hideSecrets = 1;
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
            xExFlag = 1;
            xChr = parseCharCode(getArg());
            xExp = parseDecimal(getArg());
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

    expandWildcards(argIndex);

    // Kept in process-wide pointers: the names live until the process ends.
    char*& inputName = runInputName;
    char*& outputName = runOutputName;
    progressSetUp(xcout != xcoutNull);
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
    if (secretSource == SECRET_NONE && !batchMode && (inputName != nullptr || manyFiles) && platformHasTerminal()) {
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
    // A switch given after the input is refused below, once the settings are
    // traced; nothing at its name (a journal in the root folder) is looked at.
    const bool outputIsSwitch =
        givenOutput != nullptr && (isAnySwitch(givenOutput) || isOtherProgramsSwitch(givenOutput));
    // An /R run on these names that was cut short left its journal: this run
    // takes it up first (the input may have been moved away by it).
    // Nor at a device's (NUL): its journal's name would be a device's too.
    const int journalFound = removeRFileFlag && !outputIsSwitch && !platformIsDeviceName(outputName)
                                 ? findJournal(inputName, outputName, cphrMode)
                                 : 0;
    // A FIFO or device would block the run or never end: plain files only.
    if (!journalFound && (!fileExists(inputName) || !platformIsRegularFile(inputName))) {
        char* left = journalNameFor(outputName);
        if (!removeRFileFlag && platformEntryKind(left) == ENTRY_FILE) {
            reasonSay("'%s' is the journal of an /R run on these names that was cut short: give /R to take it up",
                      left);
        }
        free(left);
        reasonFile(givenInput, nullptr, 0);
        fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
    }
    reasonNames(inputName, givenInput, outputName, givenOutput);

    xcout("removeRFileFlag: %d\n", removeRFileFlag);
    xcout("cphrMode: %d\n", cphrMode);
    xcout("< %s\n", inputName);
    xcout("> %s\n", outputName);
    if (outputIsSwitch) refuseSwitchAsOutput(givenOutput);

    // Two names are an input and its output, however alike they look: a
    // second file of the input's own kind at the output name is most likely
    // meant as another input (a shell's *.txt), and is about to be replaced.
    if (givenOutput != nullptr && !journalFound && fileExists(outputName) &&
        (mbs_stricmp(getExtension(outputName), "cphr") == 0) == (cphrMode == 2) &&
        !platformSameFile(inputName, outputName) && !platformIsDeviceName(outputName)) {
        reasonNote("warning: the second name '%s' is the output, not another input: the run writes the %s of '%s' "
                  "there (with /M every name is an input; /N never replaces a file)",
                  givenOutput, cphrMode == 1 ? "container" : "plain text", givenInput);
    }

    const uint8_t* key = nullptr;
    if (journalFound) {
        // The run that was cut short is taken up first, with its key; when
        // it is put back, this run starts over with the checks.
        lockJournaledFile(inputName, outputName);
        char* phrase = nullptr;
        key = deriveKey(passphrase, cphrMode, inputName, &phrase);
        takeUpJournal(inputName, outputName, cphrMode, key);
        // Put back under the input name, as a copy when the move went across
        // file systems: a copy is another file, which this run locks and
        // works on. (The file locked already is not locked again: on Windows
        // a second handle is refused its lock.)
        FileIdentity back;
        if (platformEntryKind(inputName) == ENTRY_FILE && platformEntryIdentity(inputName, &back) == 0 &&
            !(inputLocked && sameIdentity(back, lockedInput))) {
            lockFile(inputName);
        }
        // Put back, an encryption starts again: its /PE trailer is drawn
        // afresh, never the one a journal kept (which only the run that
        // continues the old one may use).
        if (keptXExInfo != nullptr && cphrMode == 1) {
            keptXExInfo = nullptr;
            key = GetRawKey(phrase != nullptr ? phrase : passphrase, cphrMode, inputName);
        }
        dropSecret(phrase);
    }
    checkNames(inputName, outputName, removeRFileFlag, neverOverwrite);
    // A /PE trailer is read from the locked file alone.
    if (removeRFileFlag) checkLockedInput(inputName);
    if (key == nullptr) key = deriveKey(passphrase, cphrMode, inputName);
    if (Cipher(outputName, inputName, removeRFileFlag, cphrMode, key)) exitWithCode(0);
    if (cphrMode == 2 && openWithOtherForms(outputName, inputName, removeRFileFlag)) exitWithCode(0);

    refusedEnd(cphrMode);
}

// The fuzz harness builds this file without main and calls cipherMain itself.
#ifndef CIPHER_NO_MAIN
// A run under /B never waits for Enter, even alone on its console (a
// scheduled task, a program that gave it a console of its own).
[[noreturn]] static void exitAfterPause(int code) { platformExitAfterPause(code, batchMode); }

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken
    // by the next file opened (the lock, the spool, the journal), which would
    // then get the trace or be read as the passphrase. Where one cannot be
    // opened, the spool and the journal refuse such a number themselves.
    platformOpenStandardStreams();
    // The command line as typed; checked by cipherMain once reports can be made.
    argumentsExact = platformArguments(&argc, &argv);
    // A window that Explorer opened for this run stays until Enter.
    processExit = exitAfterPause;
    cipherMain(argc, argv);
}
#endif
