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
    if (guardedIdentity(run.outputName) == nullptr) {
        fileMove(run.outputName, run.inputName);
    } else if (fileMoveGuarded(run.outputName, run.inputName) != 0) {
        reasonFile(run.outputName, nullptr, 0);
        fatalError("FileStream", 31, "fileOpen");
    }
    syncDirectoryOf(run.inputName);
    syncDirectoryOf(run.outputName);
    journalRemove();
}

void restoreContainer(const SweepFrom* from) {
    if (run.decrypted >= 0) {
        journalStep(JOURNAL_RESTORE, 0, run.decrypted, run.decrypted);
        // Both chains start from the values the check found, which a run
        // taken up has from its journal.
        SweepFrom origin = {};
        memcpy(origin.chain[0], run.plainLast, BLOCK);
        memcpy(origin.chain[1], run.innerLast, BLOCK);
        const Layers layers = makeLayers(run.key, true);
        sweepEncrypt(run.outputName, run.decrypted, layers.inner, layers.outer, run.innerLast,
                     from != nullptr ? from : &origin);
        releaseLayers(layers);
        run.decrypted = -1;
        fileSync(run.outputName);
    }
    moveBack();
}

void undoPasses(int pass, int64_t end, const uint8_t* lastPlain) {
    for (; pass >= 1; --pass) {
        journalStep(JOURNAL_UNPASS, pass, run.paddedLength, run.plainLength);
        decryptPass(run.outputName, run.key + (pass - 1) * 32, true, run.paddedLength, end, lastPlain);
        end = -1;
    }
    // The length is known as soon as the moved file could be measured.
    if (run.plainLength >= 0) setFileSize(run.outputName, run.plainLength);
    fileSync(run.outputName);
    moveBack();
}

// Undoes a /R encryption: the passes done (the trailer cut first), then the
// rest as undoPasses.
static void restorePlain() {
    if (run.passesDone > 0) setFileSize(run.outputName, run.paddedLength);
    undoPasses(run.passesDone, -1, nullptr);
}

// An incomplete copy is removed; a moved input is put back under its name
// when the run stands between two steps, and left to its journal inside one.
void cleanupRun() {
    interruptDeferred = 1;
    // What is undone is shown on its own, not as more of the run.
    progressPlanEnd();
    if (!run.moved) {
        if (!run.published) fileDelete(run.workName);
    } else if (run.inPass) {
        xcout("the journal keeps the file: %s\n", run.outputName);
        reasonSay("'%s' was left in the middle of its work; run the same command again to finish it",
                  run.outputName);
        journalLeave();
    } else if (run.encrypting) {
        restorePlain();
    } else {
        restoreContainer();
    }
}

int refuse(int line) {
    traceCipher(line);
    progressPlanEnd();
    if (run.moved) {
        // A failure inside the restore leaves the rest to the journal.
        run.inPass = 1;
        restoreContainer();
    } else if (run.workName != nullptr) {
        // Unverified plain text goes at once; whatever bore the output name
        // before the run keeps it. An /R decryption refused before its move
        // has written nothing.
        fileDelete(run.workName);
    }
    unguardFile();
    return finishRun(0);
}
