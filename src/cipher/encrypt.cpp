// Encryption in copy mode and in place.
#include "cipher/encrypt.h"

#include <cstdlib>
#include <cstring>

#include "cipher/chain.h"
#include "cipher/journal.h"
#include "cipher/output.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "crypto/CryptoRand.h"
#include "crypto/Sha512.h"
#include "crypto/_Tools.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/System.h"
#include "system/Words.h"

// Fills bytes from the random pool; false when it has none to give.
static bool drawRandom(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        int byte = tryNextRandomByte();
        if (byte < 0) return false;
        bytes[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// ---- copy mode ----

// The copy, the adding layers and the first pass in one sweep. The copy
// goes to the output name as fileCopy makes it, and the pass reads it back a
// chunk or two behind while the copy runs on, hashing what it reads: the
// file is read once for the hash and the pass, and the chain starts at once
// instead of after the copy and the hash. It can start because its first
// block chains to the second random part, and all random bytes are drawn
// first, in the order the layers take them (pad-size tries, padding, first
// random part, second random part). The layers still append their bytes to
// the file through their own streams, and the trace keeps its order: line
// 271 when the copy is closed, "padSize", "hash" once the pass has read all
// that the digest covers, then the key line of the pass. A random source
// that fails is reported where the trace has the layers meet it, after line
// 271, but before a byte of the plain text is copied.
static void sealCopy(const char* outputName, const char* inputName, const uint8_t* key) {
    const int64_t plainLength = getFileSizeByName(inputName);
    uint8_t drawn[255 + 64];  // padding, then the first random part
    uint8_t lastPart[BLOCK];
    const int padSize = choosePadSize(plainLength, tryNextRandomByte);
    if (padSize < 0 || !drawRandom(drawn, padSize - 1) || !drawRandom(drawn + padSize, 64) ||
        !drawRandom(lastPart, BLOCK)) {
        traceCipher(271);
        reportRandomFailure();
    }
    drawn[padSize - 1] = static_cast<uint8_t>(padSize);
    const int64_t hashedLength = plainLength + padSize + 64;
    const int64_t length = hashedLength + 64 + BLOCK;

    fileDelete(outputName);
    FILE* source = fileOpenPlain(inputName, "rb");
    // Created with its final permission bits, before any byte is in it.
    FILE* copy = fileCreate(outputName, inputName);
    // Unbuffered, both: what the copy writes is in the file before the pass
    // reads it, and the pass reads no further than it asks.
    setvbuf(copy, nullptr, _IONBF, 0);
    FILE* reader = fileOpen(outputName, "rb");
    setvbuf(reader, nullptr, _IONBF, 0);
    FILE* writer = fileOpen(outputName, "r+b");
    // Wiped and freed however the pass ends: a failure or a cancel ends the
    // call by a throw, and the buffer holds plain text.
    struct Held {
        uint8_t* copyBuffer;
        Sha512Ctx* hash;
        ~Held() {
            sha512Release(hash);
            platformWipe(copyBuffer, SLOT_SIZE);
            free(copyBuffer);
        }
    } held = {static_cast<uint8_t*>(memAlloc(SLOT_SIZE)), sha512New()};
    uint8_t* copyBuffer = held.copyBuffer;
    Sha512Ctx* hash = held.hash;
    createPassContext(key, true);
    useRing(false);
    startChain(passes().cipherCtx, lastPart, length);

    int64_t copied = 0;
    bool copying = true;
    bool digestAdded = false;
    const int64_t chunks = chunkCount(length);
    int64_t written = 0;
    // This pass and the outer one are one line on the terminal.
    progressPlan(2, 2 * length);
    progressBegin(wordText(W_PROGRESS_ENCRYPTING), length);
    for (int64_t i = 0; i < chunks; ++i) {
        if (i >= SLOTS) writeChunk(writer, written++, false);
        const int64_t start = i * SLOT_SIZE;
        const int32_t size = chunkLength(length, i);
        // The copy stays a chunk ahead of what the pass reads.
        while (copying && copied < start + size + SLOT_SIZE) {
            if (copied < plainLength) {
                int64_t rest = plainLength - copied;
                int32_t count = rest < SLOT_SIZE ? static_cast<int32_t>(rest) : SLOT_SIZE;
                fileRead(source, copyBuffer, count);
                fileWrite(copy, copyBuffer, count);
                copied += count;
                checkInterrupt();
            }
            if (copied == plainLength) {
                fileClose(source);
                fileClose(copy);
                copying = false;
                traceCipher(271);
                xcout("padSize: %d\n", padSize);
                appendDrawn(outputName, drawn, padSize);
                appendDrawn(outputName, drawn + padSize, 64);
            }
        }
        uint8_t* slot = slotOf(i);
        int32_t covered = size;
        if (start + size > hashedLength) {
            covered = start < hashedLength ? static_cast<int32_t>(hashedLength - start) : 0;
        }
        fileRead(reader, slot, covered);
        sha512Update(hash, slot, static_cast<size_t>(covered));
        if (covered < size) {
            if (!digestAdded) {
                const SealJob seal = {hashedLength, lastPart, key};
                appendDigest(outputName, hash, seal);
                digestAdded = true;
            }
            fileRead(reader, slot + covered, size - covered);
        }
        handChunk(i);
        progressAdd(size);
    }
    while (written < chunks) writeChunk(writer, written++, false);
    progressEnd();
    finishChain();
    releasePassContext();
    // The drawn bytes held padding (the copy buffer goes with held).
    platformWipe(drawn, sizeof drawn);
    fileClose(reader);
    fileClose(writer);
}

int encryptCopy(const char* outputName, const char* inputName, const uint8_t* key) {
    workUnderHiddenName(outputName);
    // Prints line 271 itself, when the copy is done.
    sealCopy(currentRun().workName, inputName, key);
    currentRun().passesDone = 1;
    const char* work = currentRun().workName;
    endStep();
    beginStep(1);
    encryptPass(work, key + 32, getFileSizeByName(work), true);
    currentRun().passesDone = 2;
    endStep();
    if (keyState().xExFlag) {
        traceCipher(284);
        appendTrailer(work);
    }
    publishOutput();
    traceCipher(327);
    return finishRun(1);
}

// ---- in place ----

int encryptInPlace(const char* outputName, const char* inputName, const uint8_t* key) {
    moveInput(outputName, inputName, 1);
    const char* work = currentRun().workName;
    traceCipher(271);
    endStep();
    beginStep(0);
    journalStep(JOURNAL_APPEND, 0, currentRun().plainLength, 0);
    journalMark(work);
    AddPadding(work);
    AddRandPart(work, 64);
    // The digest and the last part are appended by the first pass, which
    // hashes the file as it encrypts it; the last part is drawn now, in the
    // order the layers draw.
    uint8_t lastPart[BLOCK];
    for (uint8_t& byte : lastPart) byte = static_cast<uint8_t>(nextRandomByte());
    const int64_t hashedLength = getFileSizeByName(work);
    currentRun().paddedLength = hashedLength + 64 + BLOCK;
    endStep();
    progressPlan(2, 2 * currentRun().paddedLength);
    SealJob seal = {hashedLength, lastPart, key};
    sealInPlace(1, 0, nullptr, &seal, nullptr);
    traceCipher(327);
    return finishRun(1);
}

int sealInPlace(int firstPass, int64_t from, const uint8_t* chain, const SealJob* seal,
                const uint8_t* lastPart) {
    const char* work = currentRun().workName;
    for (int pass = firstPass; pass <= 2; ++pass) {
        beginStep(1);
        journalStep(JOURNAL_PASS, pass, currentRun().paddedLength, currentRun().paddedLength - 80);
        encryptPass(work, currentRun().key + (pass - 1) * 32, currentRun().paddedLength, pass == 2, from, chain,
                    pass == 1 ? seal : nullptr, pass == 1 ? lastPart : nullptr);
        currentRun().passesDone = pass;
        from = 0;
        endStep();
    }
    journalStep(JOURNAL_SEALED, 0, currentRun().paddedLength, 0);
    journalMark(work);
    if (keyState().xExFlag) {
        if (!passes().recovering) traceCipher(284);
        setFileSize(work, currentRun().paddedLength);
        appendTrailer(work);
    } else if (passes().recovering) {
        // Taken up, the file is cut to the container: nothing that grew
        // after it since stays behind it.
        setFileSize(work, currentRun().paddedLength);
    }
    fileSync(work);
    // The container is finished: nothing is undone after this.
    currentRun().inPass = 1;
    journalRemove();
    return 1;
}
