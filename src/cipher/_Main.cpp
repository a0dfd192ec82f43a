// One run of the container pipeline on files, as the program and the library
// make it: the checks of the names and of an existing output, the journal an
// earlier /R run left, the lock, the key, the pipeline, and the passphrase's
// other forms after a refusal.
#include "cipher/_Main.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/_Cipher.h"
#include "cipher/journal.h"
#include "cipher/output.h"
#include "cipher/passphrase.h"
#include "cipher/pipe.h"
#include "cipher/recover.h"
#include "crypto/_Tools.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Messages.h"
#include "system/Reasons.h"
#include "system/Secrecy.h"
#include "system/System.h"
#include "system/Words.h"

// What a run on files keeps while it works.
struct DriverState {
    // Whether this run holds the lock that keeps other /R runs off the file;
    // set by lockFile.
    bool fileLocked = false;
    // The journal that an /R run on these names left, when there is one:
    // read into journalHeader and journalRecord. Changed by findJournal only.
    JournalHeader journalHeader = {};
    JournalRecord journalRecord = {};
    char* journalName = nullptr;
    bool journalTaken = false;
    // A decryption keeps the passphrase's other forms (its bytes as the other
    // systems take the same text) to try after a refusal; set by deriveKey,
    // wiped by openWithOtherForms.
    PassphraseForms otherForms = {};
    // The trace's writer while another form is tried.
    XcoutFunc retryTrace = nullptr;
    // The output's absolute name.
    char* outputName = nullptr;
    ~DriverState() {
        platformDropPassphraseForms(&otherForms, 0);
        free(journalName);
        free(journalHeader.inputName);
        free(journalHeader.outputName);
        free(outputName);
    }
};
static DriverState& driver() { return callState<DriverState>(SLOT_DRIVER); }

void refuseOutputSwitch(int report) {
    if (report == 120) {
        fatalErrorMsg("_Main", 120, "main", "出力ファイル名がスイッチと同じです。スイッチはファイル名の前に指定してください。");
    }
    fatalErrorMsg("_Main", 122, "main", "出力ファイル名が - で始まっています。スイッチは / で始まり、ファイル名の前に指定します。");
}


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
    driver().fileLocked = true;
    outputState().inputLocked = true;
    outputState().lockedInput = locked;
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
    if (!driver().fileLocked) lockFile(inputName);
    int64_t names = platformLinkCount(inputName);
    if (names > 1) {
        const std::string others = std::to_string(names - 1);
        reasonDone(mbs_stricmp(getExtension(outputName), "cphr") == 0 ? W_HARD_LINKS_CONTAINER : W_HARD_LINKS_RESULT,
                   {{"file", inputName}, {"count", others.c_str()}});
    }
}


// A journal this run cannot trust ends it before anything is touched.
[[noreturn]] static void refuseJournal() {
    reasonFile(driver().journalName, nullptr, 0);
    fatalErrorMsg("_Main", 121, "main", "中断された処理の記録を信用できません。ファイルは変更していません。");
}

// A journal that cannot be read (damaged, or cut short) ends the run before
// anything is touched: what it would tell is lost, and the file it kept may
// be half done.
[[noreturn]] static void refuseUnreadableJournal(const char* inputName, const char* outputName) {
    reasonJournalUnreadable(driver().journalName, inputName, outputName);
    fatalErrorMsg("_Main", 121, "main", "中断された処理の記録を信用できません。ファイルは変更していません。");
}

// 1 when an /R run on these names was cut short and left its journal, which
// is then read. A journal that cannot be read is removed only when it was
// cut short while it was made, before anything else was touched: nothing
// was written past its header, nothing bears the output name, and the input
// is still in place. Any other journal that cannot be read, and anything
// else that cannot be taken up, ends the run before any file is touched.
static int findJournal(const char* inputName, const char* outputName, int cphrMode) {
    free(driver().journalName);
    free(driver().journalHeader.inputName);
    free(driver().journalHeader.outputName);
    driver().journalHeader = {};
    driver().journalName = journalNameFor(outputName);
    int found = journalOpen(driver().journalName, &driver().journalHeader, &driver().journalRecord);
    if (found == 0) return 0;
    // Not private or not this user's: believed by no run, removed by none.
    if (found == -2) refuseJournal();
    if (found < 0) {
        if (platformEntryKind(driver().journalName) != ENTRY_FILE || platformPathExists(outputName) ||
            !fileExists(inputName)) {
            refuseUnreadableJournal(inputName, outputName);
        }
        // Unless its run is still making it.
        lockFile(inputName);
        const int discarded = journalDiscardUnreadable();
        if (discarded == 0) refuseUnreadableJournal(inputName, outputName);
        if (discarded < 0) refuseJournal();
        reasonNote(W_JOURNAL_REMOVED, {{"journal", driver().journalName}});
        return 0;
    }
    if (strcmp(driver().journalHeader.inputName, inputName) != 0 ||
        strcmp(driver().journalHeader.outputName, outputName) != 0 || driver().journalHeader.operation != cphrMode) {
        reasonFile(driver().journalName, nullptr, 0);
        fatalErrorMsg("_Main", 118, "main", "中断された処理の記録がこのコマンドのものではありません。");
    }
    driver().journalTaken = true;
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
void refusedEnd(int cphrMode, bool emptyInput) {
    // For a library call: the trace's line of the refusal is its report.
    snprintf(sys().report, sizeof sys().report, "%s", "_Main 139 main");
    xcout("%s (%d) %s\n", "_Main", 139, "main");
    if (cphrMode == 1) fatalError("_Main", 140, "main");
    if (emptyInput) {
        reasonRefusedEmpty();
    } else {
        reasonRefused();
    }
    if (!sys().batchMode) {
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
        reasonFile(driver().journalName, nullptr, 0);
        fatalErrorMsg("_Main", 119, "main", "鍵が中断された処理のものと違います。ファイルは変更していません。");
    }
    if (!journalAuthenticate(key)) refuseJournal();
    xcout("journal: %s\n", driver().journalName);
    const int taken = RecoverRun(outputName, inputName, cphrMode, key, driver().journalHeader, driver().journalRecord);
    if (taken > 0) {
        xcout("journal: finished: %s\n", outputName);
        reasonNote(W_JOURNAL_FINISHED, {{"file", outputName}});
        exitWithCode(0);
    }
    xcout("journal: put back: %s\n", inputName);
    if (taken < 0) refusedEnd(cphrMode);
    reasonNote(W_JOURNAL_PUT_BACK, {{"file", inputName}});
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
void checkNames(const FileRun& request, const char* inputName, const char* outputName, int removeRFileFlag,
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
        const int answer = neverOverwrite ? IDCANCEL : request.askReplace(request.user, reasonOutputShown());
        if (answer != IDOK) {
            xcout("キャンセルしました。\n");
            reasonNotOverwritten(neverOverwrite ? NEVER_OVERWRITE : answer == 0 ? NOT_ASKED : ANSWERED_NO);
            exitWithCode(2);
        }
        xcout("上書きします。\n");
        // What was approved; the pipeline replaces that and nothing else.
        outputState().outputApproved = platformHoldEntry(outputName, &outputState().approvedOutput) == 0;
    }
}


// The key: a secret from /PF or /PT is read only now, once every check has
// passed, and never shown in the trace. A run that takes up a journal uses the
// /PE trailer that the journal kept. With kept a secret read stays in *kept
// (for a second key from it; dropSecret then) instead of being dropped.
const uint8_t* deriveKey(const FileRun& request, int cphrMode, const char* inputName, char** kept) {
    const bool keepForms = cphrMode == 2 && !driver().journalTaken && driver().otherForms.count == 0;
    char* secret = request.takeSecret(request.user, cphrMode, inputName, keepForms ? &driver().otherForms : nullptr);
    const char* passphrase = secret;
    if (ctPublicLength(passphrase) == 0) reasonEmptyPassphrase();
    if (driver().journalTaken && driver().journalHeader.trailerSize == 64) keyState().keptXExInfo = driver().journalHeader.trailer;
    const uint8_t* key = nullptr;
    try {
        key = GetRawKey(passphrase, cphrMode, inputName);
    } catch (...) {
        // A key that cannot be made ends the call: the secret is wiped first.
        dropSecret(secret);
        throw;
    }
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
static void xcoutRetrying(const char* format, ...) {
    if (!sys().errorExiting) return;
    sys().trace = driver().retryTrace;
    va_list args;
    va_start(args, format);
    char* text = vxcout(format, args);
    va_end(args);
    driver().retryTrace("%s", text);
    free(text);
}

// A container that the digest refused is tried with each other form of the
// passphrase in turn (each stretched again under /PE), so that one
// passphrase opens what either build made with it on any system. True when
// one of them opened it.
static bool openWithOtherForms(const char* outputName, const char* inputName, int removeRFileFlag) {
    bool opened = false;
    for (int i = 0; i < driver().otherForms.count && !opened; ++i) {
        const unsigned page = driver().otherForms.codePage[i];
        char form[32];
        snprintf(form, sizeof form, page == 65001 ? "UTF-8" : "code page %u", page);
        xcout("retry: passphrase as %s bytes\n", form);
        // Under /S the trace is off already and the notes with it.
        const bool hide = sys().trace != xcoutNull;
        if (hide) {
            driver().retryTrace = sys().trace;
            sys().trace = xcoutRetrying;
        }
        const uint8_t* key = GetRawKey(driver().otherForms.bytes[i], 2, inputName);
        opened = Cipher(outputName, inputName, removeRFileFlag, 2, key) != 0;
        if (hide) sys().trace = driver().retryTrace;
        if (!opened) continue;
        const char* shown = reasonInputShown();
        const std::string number = std::to_string(page);
        char said[64];
        if (page == 65001) {
            snprintf(said, sizeof said, "UTF-8");
        } else {
            wordsInto(said, sizeof said, W_CODE_PAGE, {{"page", number.c_str()}});
        }
        reasonNote(W_OPENED_AS_FORM, {{"file", shown != nullptr ? shown : inputName},
                                      {"form", said},
                                      {"system", page == 65001 ? "Linux" : "Windows"}});
    }
    platformDropPassphraseForms(&driver().otherForms, 0);
    return opened;
}

[[noreturn]] void runFile(const FileRun& request) {
    const char* inputName = request.inputName;
    const char* givenInput = request.givenInput;
    const char* givenOutput = request.givenOutput;
    int cphrMode = request.cphrMode;
    const int removeRFileFlag = request.inPlace;
    const int neverOverwrite = request.neverOverwrite;
    char*& outputName = driver().outputName;
    free(outputName);
    outputName = strDup(request.outputName != nullptr ? request.outputName : "");
    if (cphrMode == 0) cphrMode = mbs_stricmp(getExtension(inputName), "cphr") == 0 ? 2 : 1;
    if (outputName[0] == '\0') {
        free(outputName);
        outputName = defaultOutputName(inputName, cphrMode);
    }
    // A switch given after the input is refused below, once the settings are
    // traced; nothing at its name (a journal in the root folder) is looked at.
    const bool outputIsSwitch = request.outputSwitch != 0;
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
            reasonSay(W_JOURNAL_NEEDS_R, {{"journal", left}});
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
    if (outputIsSwitch) refuseOutputSwitch(request.outputSwitch);

    // Two names are an input and its output, however alike they look: a
    // second file of the input's own kind at the output name is most likely
    // meant as another input (a shell's *.txt), and is about to be replaced.
    if (givenOutput != nullptr && !journalFound && fileExists(outputName) &&
        (mbs_stricmp(getExtension(outputName), "cphr") == 0) == (cphrMode == 2) &&
        !platformSameFile(inputName, outputName) && !platformIsDeviceName(outputName)) {
        reasonNote(cphrMode == 1 ? W_SECOND_NAME_CONTAINER : W_SECOND_NAME_PLAIN,
                   {{"output", givenOutput}, {"input", givenInput}});
    }

    const uint8_t* key = nullptr;
    if (journalFound) {
        // The run that was cut short is taken up first, with its key; when
        // it is put back, this run starts over with the checks.
        lockJournaledFile(inputName, outputName);
        char* phrase = nullptr;
        key = deriveKey(request, cphrMode, inputName, &phrase);
        // However the taking up ends the call (finished, or a failure), the
        // passphrase kept for a second key is wiped first.
        try {
            takeUpJournal(inputName, outputName, cphrMode, key);
            // Put back under the input name, as a copy when the move went
            // across file systems: a copy is another file, which this run
            // locks and works on. (The file locked already is not locked
            // again: on Windows a second handle is refused its lock.)
            FileIdentity back;
            if (platformEntryKind(inputName) == ENTRY_FILE && platformEntryIdentity(inputName, &back) == 0 &&
                !(outputState().inputLocked && sameIdentity(back, outputState().lockedInput))) {
                lockFile(inputName);
            }
            // Put back, an encryption starts again: its /PE trailer is drawn
            // afresh, never the one a journal kept (which only the run that
            // continues the old one may use).
            if (keyState().keptXExInfo != nullptr && cphrMode == 1) {
                keyState().keptXExInfo = nullptr;
                key = GetRawKey(phrase, cphrMode, inputName);
            }
        } catch (...) {
            dropSecret(phrase);
            throw;
        }
        dropSecret(phrase);
    }
    checkNames(request, inputName, outputName, removeRFileFlag, neverOverwrite);
    // A /PE trailer is read from the locked file alone.
    if (removeRFileFlag) checkLockedInput(inputName);
    if (key == nullptr) key = deriveKey(request, cphrMode, inputName);
    if (Cipher(outputName, inputName, removeRFileFlag, cphrMode, key)) exitWithCode(0);
    if (cphrMode == 2 && openWithOtherForms(outputName, inputName, removeRFileFlag)) exitWithCode(0);

    refusedEnd(cphrMode);
}

void dropOtherForms() { platformDropPassphraseForms(&driver().otherForms, 0); }

bool checkWithOtherForms(FILE* container, const char* inputName) {
    DriverState& state = driver();
    bool opened = false;
    for (int i = 0; i < state.otherForms.count && !opened; ++i) {
        const unsigned page = state.otherForms.codePage[i];
        char form[32];
        snprintf(form, sizeof form, page == 65001 ? "UTF-8" : "code page %u", page);
        xcout("retry: passphrase as %s bytes\n", form);
        const bool hide = sys().trace != xcoutNull;
        if (hide) {
            state.retryTrace = sys().trace;
            sys().trace = xcoutRetrying;
        }
        const uint8_t* key = GetRawKey(state.otherForms.bytes[i], 2, inputName);
        opened = pipeCipher(container, nullptr, 2, key) != 0;
        if (hide) sys().trace = state.retryTrace;
    }
    platformDropPassphraseForms(&state.otherForms, 0);
    return opened;
}
