// Decryption in copy mode and in place.
#include "cipher/decrypt.h"

#include <cstring>

#include "cipher/journal.h"
#include "cipher/output.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "cipher/sweep.h"
#include "cipher/undo.h"
#include "crypto/Hmac.h"
#include "crypto/Sha512.h"
#include "crypto/_Tools.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Progress.h"
#include "system/System.h"

// Both layers undone in one sweep: read from the input in copy mode, in
// place under /R. The key lines come as the two passes print them, the outer
// layer's first.
static void decryptSweep(const char* containerName, const char* outputName, int64_t length,
                         int64_t writeLength, const uint8_t* key, SweepResult* result) {
    // Released however the sweep ends: a failure or a cancel ends the call
    // by a throw, and the key schedules must not outlive it.
    struct Held {
        Layers layers;
        ~Held() { releaseLayers(layers); }
    } held = {makeLayers(key, false)};
    sweepDecrypt(containerName, outputName, length, writeLength, held.layers.outer, held.layers.inner, result);
}

// ---- copy mode ----

// The container's length when a copy-mode decryption can sweep it straight
// from the input: the input's length less the trailer, when a pass would
// take it. Otherwise -1, and the input is copied and the layers refuse it
// (or the trailer cut fails) as they always have.
static int64_t sweepableLength(const char* inputName) {
    const int64_t length = getFileSizeByName(inputName) - (keyState().xExFlag ? keyState().xExInfoSize : 0);
    return length >= 32 && length % BLOCK == 0 ? length : -1;
}

// The empty file that a copy-mode sweep writes into, made as fileCopy makes
// its copy: an old file at the name removed first, the input's permission
// bits, the name guarded from then on.
static void createOutput(const char* workName, const char* inputName) {
    fileDelete(workName);
    fileClose(fileCreate(workName, inputName));
}

// The sweep covers the container without its trailer. It reads the input
// and writes only what the digest covers into the empty output: the digest
// and the random part after it stay in memory. A copied container that no
// pass takes is refused (or its trailer cut fails) as it stands.
int decryptCopy(const char* outputName, const char* inputName, const uint8_t* key) {
    currentRun().sweptLength = sweepableLength(inputName);
    workUnderHiddenName(outputName);
    if (currentRun().sweptLength >= 0) {
        createOutput(currentRun().workName, inputName);
    } else {
        fileCopy(inputName, currentRun().workName);
    }
    const char* work = currentRun().workName;
    traceCipher(271);
    endStep();
    const bool swept = currentRun().sweptLength >= 0;
    const int64_t length = swept ? currentRun().sweptLength : lengthBeforeTrailer(work);
    if (!passFits(length)) return refuse(298);
    SweepResult result;
    beginStep(1);
    decryptSweep(inputName, work, length, length > 80 ? length - 80 : 0, key, &result);
    endStep();
    beginStep(0);
    if (!sweptDigestMatches(length, result)) return refuse(313);
    platformWipe(&result, sizeof result);
    endStep();
    beginStep(0);
    if (!UnaddRandPart(work, 64)) return refuse(318);
    endStep();
    beginStep(0);
    if (!UnaddPadding(work)) return refuse(323);
    publishOutput();
    traceCipher(327);
    return finishRun(1);
}

// ---- in place ----

// The check comes first, reading the container under its own name: only a
// verified container is moved to the output name, so an older output there
// is deleted (when the user agreed) only once the key and the file are known
// to be right, and a refusal leaves both files as they were.
int decryptInPlace(const char* outputName, const char* inputName, const uint8_t* key) {
    traceCipher(271);
    endStep();
    // From the check to the move every open of the input must reach the file
    // that the run locked, so the file moved is the file checked.
    checkLockedInput(inputName);
    const int64_t length = lengthBeforeTrailer(inputName);
    if (!passFits(length)) return refuse(298);
    // Reading only; the key lines come from it. It and the decryption are
    // one line on the terminal.
    progressPlan(2, 2 * length);
    SweepResult swept;
    beginStep(0);
    decryptSweep(inputName, inputName, length, 0, key, &swept);
    endStep();
    memcpy(currentRun().innerLast, swept.innerLast, BLOCK);
    memcpy(currentRun().plainLast, swept.tail + sizeof swept.tail - BLOCK, BLOCK);
    const int64_t final = checkedLength(length, swept);
    platformWipe(&swept, sizeof swept);
    if (final < 0) return refuse(static_cast<int>(-final));
    moveInput(outputName, inputName, 2);
    openInPlace(length, final, nullptr);
    traceCipher(327);
    return finishRun(1);
}

// Whether the plain bytes that a decryption in place left under the work
// name carry the digest stored after them, read once more from the start.
// A run taken up from its journal decrypted bytes that no check had seen
// since the crash: a bit changed there since is found here. Quiet when they
// match; a mismatch is traced as the check before the move traces it.
static bool resultVerifies(const char* name, int64_t length) {
    if (length < 80 + 16) return false;
    const int64_t digestAt = length - 80;
    Sha512Ctx* hash = sha512New();
    FILE* reader = fileOpen(name, "rb");
    for (int64_t at = 0; at < digestAt; at += CHUNK_SIZE) {
        const int32_t size = digestAt - at < CHUNK_SIZE ? static_cast<int32_t>(digestAt - at) : int32_t{CHUNK_SIZE};
        fileRead(reader, workBuffer(), size);
        sha512Update(hash, workBuffer(), static_cast<size_t>(size));
    }
    uint8_t stored[64], digest[64];
    fileRead(reader, stored, sizeof stored);
    fileClose(reader);
    memcpy(digest, sha512Final(hash), sizeof digest);
    sha512Release(hash);
    bool same = hmacEqual(digest, stored, sizeof digest);
    if (!same) same = digestsMatch(digest, stored) != 0;
    platformWipe(workBuffer(), WORK_BUFFER_SIZE);
    platformWipe(stored, sizeof stored);
    return same;
}

int openInPlace(int64_t length, int64_t final, const SweepFrom* from) {
    const char* work = currentRun().workName;
    beginStep(1);
    // Every record from here on carries what encrypting the file again
    // starts from: an undo needs it wherever a run taken up stands.
    journalOrigin(currentRun().plainLast, currentRun().innerLast);
    journalStep(JOURNAL_SWEEP, 0, length, final);
    const Layers layers = makeLayers(currentRun().key, true);
    currentRun().decrypted = length;
    sweepDecrypt(work, work, length, length, layers.outer, layers.inner, nullptr, from);
    releaseLayers(layers);
    // Taken up from a journal, the whole result is checked before the run
    // may call it done; a mismatch puts the container back.
    if (passes().recovering && !resultVerifies(work, length)) return refuse(313);
    endStep();
    // From here on the run is done but for the cut: no undo any more.
    currentRun().inPass = 1;
    journalStep(JOURNAL_SWEPT, 0, length, final);
    journalMark(work);
    setFileSize(work, final);
    fileSync(work);
    journalRemove();
    return 1;
}
