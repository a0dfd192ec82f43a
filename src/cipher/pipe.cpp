// The container pipeline over a stream, and its spool.
#include "cipher/pipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cipher/chain.h"
#include "cipher/layers.h"
#include "cipher/output.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "cipher/sweep.h"
#include "cipher/undo.h"
#include "crypto/CryptoRand.h"
#include "crypto/Sha512.h"
#include "crypto/_Tools.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/System.h"
#include "system/Words.h"

// The spool of the running call and the bytes in it; made by openSpool.
// The last 64 bytes of a spooled container (zeros when it is shorter): the
// /PE trailer that key derivation reads. Not secret.
// The output of a run onto a stream: standard output unless the caller gave
// another. A decryption that only checks writes nothing.
struct PipeState {
    FILE* spool = nullptr;
    int64_t spooled = 0;
    uint8_t spooledTrailer[64] = {};
    FILE* out = stdout;
    bool checkOnly = false;
    ~PipeState() {
        if (spool != nullptr) fclose(spool);
    }
};
static PipeState& pipeState() { return callState<PipeState>(SLOT_PIPE); }

// The length an inner pass over a stream starts with: beyond any input.
static const int64_t OPEN_LENGTH = INT64_C(1) << 60;

void pipeRelease() {
    if (pipeState().spool != nullptr) fclose(pipeState().spool);
    pipeState().spool = nullptr;
}

static void openSpool() {
    // One spool at a time: a process that runs again (the fuzz harness)
    // gives up the last one first.
    pipeRelease();
    int error = 0;
    const char* folder = nullptr;
    pipeState().spool = platformSpoolOpen(&error, &folder);
    // A spool that got the number of a standard stream would take in what
    // is written to that stream (the trace, the reasons) or be read as it.
    if (pipeState().spool != nullptr && platformIsStandardDescriptor(pipeState().spool)) {
        fclose(pipeState().spool);
        pipeState().spool = nullptr;
        error = EBADF;
    }
    if (pipeState().spool == nullptr) {
        reasonFile(folder, nullptr, error);
        fatalError("pipe", 10, "openSpool");
    }
    char* name = strFormat("the spool in %s", folder);
    reasonStreamOpened(pipeState().spool, name);
    free(name);
    pipeState().spooled = 0;
}

// Up to count bytes of the stream; fewer only at its end.
static int32_t readSome(FILE* in, uint8_t* buffer, int32_t count) {
    size_t got = 0;
    while (got < static_cast<size_t>(count) && !feof(in)) {
        got += fread(buffer + got, 1, static_cast<size_t>(count) - got, in);
        if (ferror(in)) {
            reasonStream(in, errno);
            fatalError("pipe", 20, "readInput");
        }
    }
    // A caller's reader that failed may show as the end.
    if (feof(in) && platformCallerStreamFailed(in)) {
        reasonStream(in, EIO);
        fatalError("pipe", 20, "readInput");
    }
    return static_cast<int32_t>(got);
}

// ---- encryption ----

// The inner pass as the input streams in: each slot is hashed, then handed
// to the chain, which encrypts it while the next one is read; the encrypted
// slots go to the spool behind it. At the input's end the padding, the first
// random part, the digest and the last random part follow in the last slot
// (or two). Gives the container's length; innerLast gets the pass's last
// cipher block, which chains the outer pass's first.
static int64_t encryptInner(FILE* in, const uint8_t* key, uint8_t* innerLast) {
    // The first block chains to the last random part: it is drawn first.
    uint8_t lastPart[BLOCK];
    for (uint8_t& byte : lastPart) byte = static_cast<uint8_t>(nextRandomByte());
    Sha512Ctx* hash = sha512New();
    // Its key line comes after the hash line, where a run on files prints it.
    createPassContext(key, true);
    useRing(false);
    startChain(passes().cipherCtx, lastPart, OPEN_LENGTH);
    int64_t chunk = 0;
    int64_t written = 0;
    int64_t plainLength = 0;
    for (;;) {
        if (chunk >= SLOTS) writeChunk(pipeState().spool, written++, false);
        uint8_t* slot = slotOf(chunk);
        const int32_t got = readSome(in, slot, SLOT_SIZE);
        sha512Update(hash, slot, static_cast<size_t>(got));
        plainLength += got;
        checkInterrupt();
        if (got < SLOT_SIZE) break;
        handChunk(chunk++);
    }
    traceCipher(271);
    // The layers' tail, as a run on files appends it.
    uint8_t tail[255 + 64 + 64 + BLOCK];
    const int padSize = choosePadSize(plainLength, nextRandomByte);
    xcout("padSize: %d\n", padSize);
    for (int i = 0; i < padSize - 1; ++i) tail[i] = static_cast<uint8_t>(nextRandomByte());
    tail[padSize - 1] = static_cast<uint8_t>(padSize);
    for (int i = 0; i < 64; ++i) tail[padSize + i] = static_cast<uint8_t>(nextRandomByte());
    sha512Update(hash, tail, static_cast<size_t>(padSize + 64));
    memcpy(tail + padSize + 64, sha512Final(hash), 64);
    sha512Release(hash);
    printHex64("hash", tail + padSize + 64);
    camellia_trace_key(key);
    memcpy(tail + padSize + 128, lastPart, BLOCK);
    const int32_t tailLength = padSize + 128 + BLOCK;
    const int64_t length = plainLength + tailLength;

    // The last slot takes what fits of the tail, the next one the rest.
    const int32_t inSlot = static_cast<int32_t>(plainLength - chunk * SLOT_SIZE);
    const int32_t first = SLOT_SIZE - inSlot < tailLength ? SLOT_SIZE - inSlot : tailLength;
    memcpy(slotOf(chunk) + inSlot, tail, static_cast<size_t>(first));
    setChainLength(length, chunk);
    handChunk(chunk);
    if (first < tailLength) {
        ++chunk;
        if (chunk >= SLOTS) writeChunk(pipeState().spool, written++, false);
        memcpy(slotOf(chunk), tail + first, static_cast<size_t>(tailLength - first));
        handChunk(chunk);
    }
    while (written <= chunk) writeChunk(pipeState().spool, written++, false);
    memcpy(innerLast, slotOf(chunk) + chunkLength(length, chunk) - BLOCK, BLOCK);
    finishChain();
    releasePassContext();
    // The ring and the tail held plain text and padding.
    platformWipe(workBuffer(), WORK_BUFFER_SIZE);
    platformWipe(tail, sizeof tail);
    return length;
}

// The outer pass from the spool to out.
static void encryptOuter(FILE* out, const uint8_t* key, int64_t length, const uint8_t* innerLast) {
    fileSeek(pipeState().spool, 0);
    createPassContext(key, false);
    useRing(false);
    startChain(passes().cipherCtx, innerLast, length);
    const int64_t chunks = chunkCount(length);
    int64_t written = 0;
    progressBegin(wordText(W_PROGRESS_ENCRYPTING), length);
    for (int64_t i = 0; i < chunks; ++i) {
        if (i >= SLOTS) writeChunk(out, written++, false);
        const int32_t size = chunkLength(length, i);
        fileRead(pipeState().spool, slotOf(i), size);
        handChunk(i);
        progressAdd(size);
    }
    while (written < chunks) writeChunk(out, written++, false);
    progressEnd();
    finishChain();
    releasePassContext();
}

// ---- decryption ----

static void spoolContainer(FILE* in) {
    openSpool();
    memset(pipeState().spooledTrailer, 0, sizeof pipeState().spooledTrailer);
    for (;;) {
        const int32_t got = readSome(in, workBuffer(), CHUNK_SIZE);
        fileWrite(pipeState().spool, workBuffer(), got);
        pipeState().spooled += got;
        checkInterrupt();
        if (got < CHUNK_SIZE) break;
    }
    if (pipeState().spooled >= 64) {
        fileSeek(pipeState().spool, pipeState().spooled - 64);
        fileRead(pipeState().spool, pipeState().spooledTrailer, 64);
    }
    keyState().keptXExInfo = pipeState().spooledTrailer;
}

// The output: standard output, or the hidden work file of outputName.
static FILE* openOutput(const char* outputName) {
    if (outputName == nullptr) return pipeState().out;
    workUnderHiddenName(outputName);
    // A work file that a run killed before its end left, as a run on files
    // removes it.
    fileDelete(currentRun().workName);
    // Nothing to take the access of: private, as a file of secrets should be.
    return fileCreate(currentRun().workName, nullptr);
}

// Standard output is flushed and checked as a file is closed: a reader that
// went away (a closed pipe) ends the run as a failed write.
static void closeOutput(FILE* out) {
    if (out == pipeState().out) {
        if (fflush(out) != 0) {
            reasonStream(out, errno);
            fatalError("pipe", 30, "closeOutput");
        }
        return;
    }
    fileClose(out);
    publishOutput();
}

static int decryptSpooled(const char* outputName, const uint8_t* key) {
    const int64_t length = pipeState().spooled - (keyState().xExFlag ? keyState().xExInfoSize : 0);
    // A container shorter than its trailer is refused as one too short for a pass.
    if (length < 0) {
        cipherTrace("DecryptFileRCbc", 202);
        return refuse(298);
    }
    if (!passFits(length)) return refuse(298);
    const Layers layers = makeLayers(key, false);
    // Both sweeps are one line on the terminal.
    progressPlan(2, 2 * length);
    SweepResult swept;
    beginStep(0);
    sweepStreams(pipeState().spool, nullptr, length, 0, layers.outer, layers.inner, &swept);
    endStep();
    const int64_t final = checkedLength(length, swept);
    platformWipe(&swept, sizeof swept);
    if (final < 0) {
        releaseLayers(layers);
        return refuse(static_cast<int>(-final));
    }
    if (pipeState().checkOnly) {
        releaseLayers(layers);
        return 1;
    }
    FILE* out = openOutput(outputName);
    beginStep(0);
    sweepStreams(pipeState().spool, out, length, final, layers.outer, layers.inner, nullptr);
    endStep();
    releaseLayers(layers);
    closeOutput(out);
    return 1;
}

// ---- the run ----

void pipeUseOutput(FILE* out) { pipeState().out = out; }

void pipeCheckContainer(FILE* container, int64_t length) {
    if (workBuffer() == nullptr) workBuffer() = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    PipeState& state = pipeState();
    state.checkOnly = true;
    fileHandOver(container);
    state.spool = container;
    state.spooled = length;
    memset(state.spooledTrailer, 0, sizeof state.spooledTrailer);
    if (length >= 64) {
        fileSeek(container, length - 64);
        fileRead(container, state.spooledTrailer, 64);
    }
    keyState().keptXExInfo = state.spooledTrailer;
}

bool pipeSpooledNothing() { return pipeState().spool != nullptr && pipeState().spooled == 0; }

void pipeBegin(FILE* in, int cphrMode) {
    if (workBuffer() == nullptr) workBuffer() = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    if (pipeState().out == stdout) reasonStreamOpened(stdout, "standard output");
    if (in == stdin) reasonStreamOpened(stdin, "standard input");
    interruptsCatch();
    if (cphrMode != 1) spoolContainer(in);
}

int pipeCipher(FILE* in, const char* outputName, int cphrMode, const uint8_t* key) {
    traceCipher(261);
    // No input name: a file made from a stream takes no other file's
    // access, it is private.
    startRun(outputName != nullptr ? outputName : "-", nullptr, cphrMode, key);
    passes().recovering = false;
    if (cphrMode != 1) {
        traceCipher(271);
        const int result = decryptSpooled(outputName, key);
        if (result) traceCipher(327);
        return finishRun(result);
    }
    openSpool();
    uint8_t innerLast[BLOCK];
    const int64_t length = encryptInner(in, key, innerLast);
    FILE* out = openOutput(outputName);
    encryptOuter(out, key + 32, length, innerLast);
    if (keyState().xExFlag) {
        traceCipher(284);
        fileWrite(out, keyState().XExInfo, keyState().xExInfoSize);
    }
    closeOutput(out);
    traceCipher(327);
    return finishRun(1);
}
