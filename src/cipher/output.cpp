// The output's name: the hidden work file and its publication, the move
// under /R, and the approved output that alone may be replaced.
#include "cipher/output.h"

#include <cstdlib>
#include <cstring>

#include "cipher/journal.h"
#include "cipher/run.h"
#include "cipher/undo.h"
#include "crypto/_Tools.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Reasons.h"
#include "system/System.h"

bool outputApproved = false;
FileIdentity approvedOutput = {0, 0};
bool inputLocked = false;
FileIdentity lockedInput = {0, 0};

// The hidden name of the running copy-mode call; replaced by the next call.
static char* hiddenName = nullptr;

int approvedOutputPresent(const char* outputName) {
    FileIdentity present;
    if (platformEntryIdentity(outputName, &present) != 0) return 0;
    if (outputApproved && sameIdentity(present, approvedOutput)) return 1;
    fatalErrorMsg("_Cipher", 264, "Cipher", "出力ファイルが上書きの確認の後で変わりました。");
}

// Another file bears the input name than the one locked: nothing is moved,
// and what is at the name and wherever the locked file went stays as it is.
[[noreturn]] static void refuseSwappedInput(const char* inputName) {
    reasonFile(inputName, nullptr, 0);
    fatalErrorMsg("output", 60, "moveInput", "入力ファイルが別のファイルに置き換えられました。ファイルは変更していません。");
}

void checkLockedInput(const char* inputName) {
    FileIdentity present;
    const bool found = platformEntryIdentity(inputName, &present) == 0;
    if (!inputLocked) {
        // A caller that runs the pipeline itself, without the lock: the file
        // found first is the one worked on.
        if (found && guardedIdentity(inputName) == nullptr) guardFile(inputName, present);
        return;
    }
    // A name that leads nowhere fails at its next use, with its own report.
    if (found && !sameIdentity(present, lockedInput)) refuseSwappedInput(inputName);
    guardFile(inputName, lockedInput);
}

void workUnderHiddenName(const char* outputName) {
    free(hiddenName);
    hiddenName = hiddenSiblingName(outputName, ".cipher-part.");
    run.workName = hiddenName;
    reasonWorkName(run.workName);
    cleanupHook = cleanupRun;
}

void publishOutput() {
    fileFinish(run.workName, run.inputName);
    if (approvedOutputPresent(run.outputName)) {
        fileReplace(run.workName, run.outputName);
    } else {
        fileMove(run.workName, run.outputName);
    }
    run.published = 1;
    syncDirectoryOf(run.outputName);
}

void moveInput(const char* outputName, const char* inputName, int cphrMode) {
    run.workName = outputName;
    // The input is guarded up to the move, which passes the guard on to the
    // output name with the identity of the file that bears it then: the input
    // itself, or across file systems the copy that the move made.
    FileIdentity present;
    if (platformEntryIdentity(inputName, &present) != 0) fatalError("File", 48, "fileMove");
    checkLockedInput(inputName);
    JournalHeader header = {};
    header.operation = cphrMode;
    header.plainLength = getFileSizeByName(inputName);
    header.trailerSize = xExInfoSize;
    if (xExInfoSize > 0 && XExInfo != nullptr) memcpy(header.trailer, XExInfo, 64);
    header.inputName = const_cast<char*>(inputName);
    header.outputName = const_cast<char*>(outputName);
    char* journalName = journalNameFor(outputName);
    // Until the input is moved, nothing but the journal is to be undone.
    cleanupHook = journalRemove;
    journalCreate(journalName, header, run.key);
    free(journalName);
    // Only the output that was approved is deleted; a file that took its
    // name since (another run's, say) is not. The input is looked at once
    // more first: the journal took time, and the older output goes only for
    // the file that replaces it.
    checkLockedInput(inputName);
    if (approvedOutputPresent(outputName)) fileDelete(outputName);
    if (fileMoveGuarded(inputName, outputName) != 0) refuseSwappedInput(inputName);
    run.moved = 1;
    cleanupHook = cleanupRun;
    // From here on the output name must lead to the moved file.
    syncDirectoryOf(outputName);
    syncDirectoryOf(inputName);
    run.plainLength = header.plainLength;
}
