// The undo of a run that ends early, and of a refused decryption.
#include "cipher/undo.h"

#include <cstring>

#include "cipher/journal.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "cipher/sweep.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Reasons.h"
#include "system/Progress.h"
#include "system/System.h"

// The moved file takes the input name again, and that is made durable; the
// journal goes. Only the file the run worked on goes back: another file put
// at the output name meanwhile ends the run there, the journal kept.
static void moveBack() {
    if (guardedIdentity(currentRun().outputName) == nullptr) {
        fileMove(currentRun().outputName, currentRun().inputName);
    } else if (fileMoveGuarded(currentRun().outputName, currentRun().inputName) != 0) {
        reasonFile(currentRun().outputName, nullptr, 0);
        fatalError("FileStream", 31, "fileOpen");
    }
    syncDirectoryOf(currentRun().inputName);
    syncDirectoryOf(currentRun().outputName);
    journalRemove();
}

void restoreContainer(const SweepFrom* from) {
    if (currentRun().decrypted >= 0) {
        journalStep(JOURNAL_RESTORE, 0, currentRun().decrypted, currentRun().decrypted);
        // Both chains start from the values the check found, which a run
        // taken up has from its journal.
        SweepFrom origin = {};
        memcpy(origin.chain[0], currentRun().plainLast, BLOCK);
        memcpy(origin.chain[1], currentRun().innerLast, BLOCK);
        const Layers layers = makeLayers(currentRun().key, true);
        sweepEncrypt(currentRun().outputName, currentRun().decrypted, layers.inner, layers.outer, currentRun().innerLast,
                     from != nullptr ? from : &origin);
        releaseLayers(layers);
        currentRun().decrypted = -1;
        fileSync(currentRun().outputName);
    }
    moveBack();
}

void undoPasses(int pass, int64_t end, const uint8_t* lastPlain) {
    for (; pass >= 1; --pass) {
        journalStep(JOURNAL_UNPASS, pass, currentRun().paddedLength, currentRun().plainLength);
        decryptPass(currentRun().outputName, currentRun().key + (pass - 1) * 32, true, currentRun().paddedLength, end, lastPlain);
        end = -1;
    }
    // The length is known as soon as the moved file could be measured.
    if (currentRun().plainLength >= 0) setFileSize(currentRun().outputName, currentRun().plainLength);
    fileSync(currentRun().outputName);
    moveBack();
}

// Undoes a /R encryption: the passes done (the trailer cut first), then the
// rest as undoPasses.
static void restorePlain() {
    if (currentRun().passesDone > 0) setFileSize(currentRun().outputName, currentRun().paddedLength);
    undoPasses(currentRun().passesDone, -1, nullptr);
}

// An incomplete copy is removed; a moved input is put back under its name
// when the run stands between two steps, and left to its journal inside one.
void cleanupRun() {
    sys().interruptDeferred = 1;
    // What is undone is shown on its own, not as more of the run.
    progressPlanEnd();
    if (!currentRun().moved) {
        if (!currentRun().published) fileDelete(currentRun().workName);
    } else if (currentRun().inPass) {
        xcout("the journal keeps the file: %s\n", currentRun().outputName);
        reasonSay(W_LEFT_MIDWAY, {{"file", currentRun().outputName}});
        journalLeave();
    } else if (currentRun().encrypting) {
        restorePlain();
    } else {
        restoreContainer();
    }
}

int refuse(int line) {
    traceCipher(line);
    progressPlanEnd();
    if (currentRun().moved) {
        // A failure inside the restore leaves the rest to the journal.
        currentRun().inPass = 1;
        restoreContainer();
    } else if (currentRun().workName != nullptr) {
        // Unverified plain text goes at once; whatever bore the output name
        // before the run keeps it. An /R decryption refused before its move
        // has written nothing.
        fileDelete(currentRun().workName);
    }
    unguardFile();
    return finishRun(0);
}
