// The driver: reads the command line, checks it, chooses the mode and the
// output name, derives the key and runs the container pipeline.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/_Main.h"

#include "app/Secret.h"
#include "app/Tools.h"
#include "app/Usage.h"
#include "crypto/_Tools.h"
#include "cipher/_Cipher.h"
#include "cipher/output.h"
#include "cipher/recover.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/Line.h"
#include "system/Messages.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/System.h"

// The run's absolute names (see _Main.h); set by cipherMain, never freed.
char* runInputName = nullptr;
char* runOutputName = nullptr;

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
                                          "/P", "/PF", "/PT", "/H", "/N", "/PE"};

// Whether the argument is exactly one of the switches (any case). Such a
// name after the input is a switch given too late, not a file wanted in the
// root folder: a file of that name is still reached as "./B" or a longer path.
static bool isAnySwitch(const char* argument) {
    for (const char* name : switchNames) {
        if (isSwitch(argument, name)) return true;
    }
    return false;
}

// Whether this run holds the lock that keeps other /R runs off the file; set
// by lockFile.
static bool fileLocked = false;

// Locks the file that an /R run works on, for the whole run: another run that
// holds it ends this one before anything is touched.
static void lockFile(const char* name) {
    FileIdentity locked;
    int lock = platformLockFile(name, &locked);
    if (lock == 1) fatalErrorMsg("_Main", 88, "main", "入力ファイルは別の処理が使用中です。");
    if (lock != 0) {
        reasonFile(name, nullptr, errno);
        fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
    }
    fileLocked = true;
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

// 1 when an /R run on these names was cut short and left its journal, which
// is then read. A journal that cannot be read was cut short while it was
// made, before anything else was touched: it is removed when the input is
// still in place. Anything else that cannot be taken up ends the run before
// any file is touched.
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
    if (found < 0 && platformEntryKind(journalName) == ENTRY_FILE && fileExists(inputName)) {
        // Unless its run is still making it.
        lockFile(inputName);
        if (!journalDiscardUnreadable()) refuseJournal();
        reasonSay("removed '%s', the unfinished journal of a run that was cut short before it changed anything",
                  journalName);
        return 0;
    }
    if (found < 0 || strcmp(journalHeader.inputName, inputName) != 0 ||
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
// that bore the output name before the run is left as it was.
[[noreturn]] static void refusedEnd(int cphrMode) {
    xcout("%s (%d) %s\n", "_Main", 139, "main");
    if (cphrMode == 1) fatalError("_Main", 140, "main");
    reasonRefused();
    if (!batchMode) {
        messageBox("復号できませんでした。\n鍵またはパスフレーズが違うかファイルが壊れています。", "復号失敗",
                   MB_TOPMOST | MB_ICONERROR | MB_OK);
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
        reasonSay("'%s' was finished from the journal of a run that was cut short", outputName);
        exitWithCode(0);
    }
    xcout("journal: put back: %s\n", inputName);
    if (taken < 0) refusedEnd(cphrMode);
    reasonSay("'%s' was put back as it was before a run that was cut short; the run starts again", inputName);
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
static char* defaultOutputName(const char* inputName, int cphrMode) {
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
    // where names are case-sensitive, without regard to ASCII case (double-byte
    // characters as they are) where they are not. Two names of one file
    // (links, or a case that the file system folds beyond ASCII) count as the
    // same too.
    bool sameName = platformNamesIgnoreCase() ? mbs_stricmp(inputName, outputName) == 0
                                              : strcmp(inputName, outputName) == 0;
    if (sameName || platformSameFile(inputName, outputName)) {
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
                                MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL);
        }
        if (answer != IDOK) {
            xcout("キャンセルしました。\n");
            reasonNotOverwritten(neverOverwrite ? NEVER_OVERWRITE : answer == 0 ? NOT_ASKED : ANSWERED_NO);
            exitWithCode(2);
        }
        xcout("上書きします。\n");
        // What was approved; the pipeline replaces that and nothing else.
        outputApproved = platformEntryIdentity(outputName, &approvedOutput) == 0;
    }
}

// The key: a secret from /PF or /PT is read only now, once every check has
// passed, and never shown in the trace. A run that takes up a journal uses the
// /PE trailer that the journal kept. With kept a secret read stays in *kept
// (for a second key from it; dropSecret then) instead of being dropped.
static const uint8_t* deriveKey(const char* passphrase, int cphrMode, const char* inputName,
                                char** kept = nullptr) {
    char* secret = nullptr;
    if (secretSource != SECRET_ARGUMENT) {
        passphrase = secret = readSecret(cphrMode);
        hideSecrets = 1;
    }
    if (passphrase[0] == '\0') reasonEmptyPassphrase();
    if (journalTaken && journalHeader.trailerSize == 64) keptXExInfo = journalHeader.trailer;
    const uint8_t* key = GetRawKey(passphrase, cphrMode, inputName);
    if (kept != nullptr) {
        *kept = secret;  // null for a passphrase given as an argument
    } else {
        dropSecret(secret);
    }
    return key;
}

void cipherMain(int argc, char** argv) {
    platformInit();
    fileLocked = false;
    journalTaken = false;
    argCount = argc;
    argValues = argv;
    if (argc == 2 && isHelpArgument(argv[1])) printTextAndExit(usageText());
    if (argc == 2 && isVersionArgument(argv[1])) printTextAndExit(versionText());
    reasonsShown = 1;
    int neverOverwrite = 0;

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
            // The trace only: the reasons on standard error stay, so that a
            // quiet script still learns why it failed (2>/dev/null drops them).
            xcout = xcoutNull;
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
        } else if (isSwitch(argument, "/PE")) {
            setArgIndex(argIndex + 1);
            xExFlag = 1;
            xChr = parseCharCode(getArg());
            xExp = parseDecimal(getArg());
        } else if (strcmp(argument, "--") == 0) {
            // The switches end here: what follows is a file name, whatever it
            // looks like.
            setArgIndex(argIndex + 1);
            break;
        } else {
            break;
        }
    }

    // Kept in process-wide pointers: the names live until the process ends.
    char*& inputName = runInputName;
    char*& outputName = runOutputName;
    progressSetUp(xcout != xcoutNull);
    if (secretSource == SECRET_ARGUMENT && fileExists(passphrase)) reasonPassphraseNamesFile();
    const char* givenInput = argCount - argIndex > 0 ? argValues[argIndex] : nullptr;
    const char* givenOutput = argCount - argIndex > 1 ? argValues[argIndex + 1] : nullptr;
    if (argCount - argIndex > 0) inputName = getFullPath(getArg(), ".");
    if (argCount - argIndex > 0) outputName = getFullPath(getArg(), ".");
    if (argCount - argIndex > 0) {
        fatalErrorMsg("_Main", 81, "main", "不明なコマンド引数が指定されました。");
    }
    // No key on a terminal: asked for there, as /PT does, after the checks.
    if (secretSource == SECRET_NONE && !batchMode && inputName != nullptr && platformHasTerminal()) {
        secretSource = SECRET_TERMINAL;
    }
    if (secretSource == SECRET_NONE) {
        fatalErrorMsg("_Main", 84, "main", "パスフレーズ(または鍵)が指定されませんでした。");
    }
    if (inputName == nullptr) {
        reasonFile(givenInput, nullptr, 0);
        fatalErrorMsg("_Main", 85, "main", "入力ファイルにアクセスできません。");
    }
    if (cphrMode == 0) cphrMode = mbs_stricmp(getExtension(inputName), "cphr") == 0 ? 2 : 1;
    if (outputName == nullptr) outputName = defaultOutputName(inputName, cphrMode);
    // A switch given after the input is refused below, once the settings are
    // traced; nothing at its name (a journal in the root folder) is looked at.
    const bool outputIsSwitch = givenOutput != nullptr && isAnySwitch(givenOutput);
    // An /R run on these names that was cut short left its journal: this run
    // takes it up first (the input may have been moved away by it).
    const int journalFound = removeRFileFlag && !outputIsSwitch ? findJournal(inputName, outputName, cphrMode) : 0;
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
    if (outputIsSwitch) {
        fatalErrorMsg("_Main", 120, "main", "出力ファイル名がスイッチと同じです。スイッチはファイル名の前に指定してください。");
    }

    const uint8_t* key = nullptr;
    if (journalFound) {
        // The run that was cut short is taken up first, with its key; when
        // it is put back, this run starts over with the checks.
        lockJournaledFile(inputName, outputName);
        char* phrase = nullptr;
        key = deriveKey(passphrase, cphrMode, inputName, &phrase);
        takeUpJournal(inputName, outputName, cphrMode, key);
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
    if (key == nullptr) key = deriveKey(passphrase, cphrMode, inputName);
    if (Cipher(outputName, inputName, removeRFileFlag, cphrMode, key)) exitWithCode(0);

    refusedEnd(cphrMode);
}

// The fuzz harness builds this file without main and calls cipherMain itself.
#ifndef CIPHER_NO_MAIN
int main(int argc, char** argv) { cipherMain(argc, argv); }
#endif
