// The output's name: the hidden work file and its publication, the move
// under /R, and the approved output that alone may be replaced.
#include "cipher/output.h"

#include <cstdlib>
#include <cstring>

#include "cipher/journal.h"
#include "cipher/run.h"
#include "cipher/undo.h"
#include "crypto/_Tools.h"
#include "system/Call.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Reasons.h"
#include "system/System.h"

OutputState& outputState() { return callState<OutputState>(SLOT_OUTPUT); }

OutputState::~OutputState() { free(hiddenName); }

int approvedOutputPresent(const char* outputName) {
    FileIdentity present;
    if (platformEntryIdentity(outputName, &present) != 0) return 0;
    if (outputState().outputApproved && sameIdentity(present, outputState().approvedOutput)) return 1;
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
    if (!outputState().inputLocked) {
        // A caller that runs the pipeline itself, without the lock: the file
        // found first is the one worked on.
        if (found && guardedIdentity(inputName) == nullptr) guardFile(inputName, present);
        return;
    }
    // A name that leads nowhere fails at its next use, with its own report.
    if (found && !sameIdentity(present, outputState().lockedInput)) refuseSwappedInput(inputName);
    guardFile(inputName, outputState().lockedInput);
}

void workUnderHiddenName(const char* outputName) {
    free(outputState().hiddenName);
    outputState().hiddenName = hiddenSiblingName(outputName, ".cipher-part.");
    currentRun().workName = outputState().hiddenName;
    reasonWorkName(currentRun().workName);
    sys().cleanupHook = cleanupRun;
}

void publishOutput() {
    fileFinish(currentRun().workName, currentRun().inputName);
    if (approvedOutputPresent(currentRun().outputName)) {
        fileReplace(currentRun().workName, currentRun().outputName);
    } else {
        fileMove(currentRun().workName, currentRun().outputName);
    }
    currentRun().published = 1;
    syncDirectoryOf(currentRun().outputName);
}

void moveInput(const char* outputName, const char* inputName, int cphrMode) {
    currentRun().workName = outputName;
    // The input is guarded up to the move, which passes the guard on to the
    // output name with the identity of the file that bears it then: the input
    // itself, or across file systems the copy that the move made.
    FileIdentity present;
    if (platformEntryIdentity(inputName, &present) != 0) fatalError("File", 48, "fileMove");
    checkLockedInput(inputName);
    JournalHeader header = {};
    header.operation = cphrMode;
    header.plainLength = getFileSizeByName(inputName);
    header.trailerSize = keyState().xExInfoSize;
    if (keyState().xExInfoSize > 0 && keyState().XExInfo != nullptr) memcpy(header.trailer, keyState().XExInfo, 64);
    header.inputName = const_cast<char*>(inputName);
    header.outputName = const_cast<char*>(outputName);
    char* journalName = journalNameFor(outputName);
    // Until the input is moved, nothing but the journal is to be undone.
    sys().cleanupHook = journalRemove;
    journalCreate(journalName, header, currentRun().key);
    free(journalName);
    // Only the output that was approved is deleted; a file that took its
    // name since (another run's, say) is not. The input is looked at once
    // more first: the journal took time, and the older output goes only for
    // the file that replaces it.
    checkLockedInput(inputName);
    if (approvedOutputPresent(outputName)) fileDelete(outputName);
    if (fileMoveGuarded(inputName, outputName) != 0) refuseSwappedInput(inputName);
    currentRun().moved = 1;
    sys().cleanupHook = cleanupRun;
    // From here on the output name must lead to the moved file.
    syncDirectoryOf(outputName);
    syncDirectoryOf(inputName);
    currentRun().plainLength = header.plainLength;
}
