#include "cipher/_Cipher.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "crypto/_Tools.h"
#include "cipher/journal.h"
#include "cipher/sweep.h"
#include "crypto/CryptoRand.h"
#include "crypto/Sha512.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/System.h"

uint8_t* workBuffer = nullptr;
CamelliaCtx* cipherCtx = nullptr;
bool outputApproved = false;
FileIdentity approvedOutput = {0, 0};

enum { BLOCK = 16 };
static_assert(CHUNK_SIZE % BLOCK == 0, "chunks hold whole blocks");

static uint8_t* chainBlock() { return workBuffer + CHUNK_SIZE; }

static void traceLine(const char* function, int line) {
    xcout("%s (%d) %s\n", "_Cipher", line, function);
}

static void xorBlock(uint8_t* block, const uint8_t* with) {
    for (int i = 0; i < BLOCK; ++i) block[i] ^= with[i];
}

// Plain text or key material that is no longer needed.
static void wipe(void* bytes, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// ---- padding ----

// The pad size for a file of this length: one random byte from draw per
// try; -1 when draw has none to give.
static int choosePadSize(int64_t length, int (*draw)()) {
    int low = static_cast<int>((16 - length % 16) % 16);
    int padSize;
    do {
        int byte = draw();
        if (byte < 0) return -1;
        padSize = (byte & 0xF0) | low;
    } while (padSize == 0 || length + padSize < 240);
    return padSize;
}

void AddPadding(const char* name) {
    int64_t length = getFileSizeByName(name);
    int padSize = choosePadSize(length, nextRandomByte);
    xcout("padSize: %d\n", padSize);
    FILE* stream = fileOpen(name, "ab");
    for (int i = 0; i < padSize - 1; ++i) writeChar(stream, nextRandomByte());
    writeChar(stream, padSize);
    fileClose(stream);
}

int UnaddPadding(const char* name) {
    int64_t size = getFileSizeByName(name);
    if (size < 1) {
        traceLine("UnaddPadding", 34);
        return 0;
    }
    FILE* stream = fileOpen(name, "rb");
    fileSeek(stream, size - 1);
    int padSize = readChar(stream);
    xcout("padSize: %d\n", padSize);
    fileClose(stream);
    if (padSize < 1 || padSize > 255) fatalError("_Cipher", 45, "UnaddPadding");
    if (size < padSize) {
        traceLine("UnaddPadding", 49);
        return 0;
    }
    setFileSize(name, size - padSize);
    return 1;
}

// ---- random parts and hash ----

void AddRandPart(const char* name, int32_t count) {
    FILE* stream = fileOpen(name, "ab");
    for (int32_t i = 0; i < count; ++i) writeChar(stream, nextRandomByte());
    fileClose(stream);
}

int UnaddRandPart(const char* name, int32_t count) {
    int64_t size = getFileSizeByName(name);
    if (size < count) {
        traceLine("UnaddRandPart", 75);
        return 0;
    }
    setFileSize(name, size - count);
    return 1;
}

void AddHash(const char* name) {
    Sha512Ctx* ctx = sha512New();
    int64_t size = getFileSizeByName(name);
    sha512File(ctx, name, size);
    uint8_t digest[64];
    memcpy(digest, sha512Final(ctx), sizeof digest);
    sha512Release(ctx);
    printHex64("hash", digest);
    FILE* stream = fileOpen(name, "ab");
    fileWrite(stream, digest, sizeof digest);
    fileClose(stream);
}

// The hash layer's verdict on two digests: both lines, then the refusal when
// they differ. Compared without an early exit.
static int digestsMatch(const uint8_t* computed, const uint8_t* stored) {
    printHex64("mkHash", computed);
    printHex64("rdHash", stored);
    uint8_t difference = 0;
    for (int i = 0; i < 64; ++i) difference |= static_cast<uint8_t>(computed[i] ^ stored[i]);
    if (difference != 0) {
        traceLine("UnaddHash", 132);
        return 0;
    }
    return 1;
}

int UnaddHash(const char* name) {
    int64_t size = getFileSizeByName(name);
    if (size < 64) {
        traceLine("UnaddHash", 110);
        return 0;
    }
    int64_t covered = size - 64;
    Sha512Ctx* ctx = sha512New();
    sha512File(ctx, name, covered);
    uint8_t computed[64];
    memcpy(computed, sha512Final(ctx), sizeof computed);
    sha512Release(ctx);
    uint8_t stored[64];
    FILE* stream = fileOpen(name, "rb");
    fileSeek(stream, covered);
    fileRead(stream, stored, sizeof stored);
    fileClose(stream);
    if (!digestsMatch(computed, stored)) return 0;
    setFileSize(name, covered);
    return 1;
}

// ---- reverse-CBC passes ----

// Makes a context. A quiet one (for a restore under /R) keeps the key line
// out of the trace; the trace is silenced for this call alone, so that any
// failure around it is still reported.
static CamelliaCtx* makeContext(const uint8_t* key, bool quiet) {
    if (!quiet) return camellia_create(key);
    XcoutFunc saved = xcout;
    xcout = xcoutNull;
    CamelliaCtx* ctx = camellia_create(key);
    xcout = saved;
    return ctx;
}

static void createPassContext(const uint8_t* key, bool quiet) { cipherCtx = makeContext(key, quiet); }

// The contexts of both layers of a 64-byte key: the inner layer's half first
// in the key, the outer layer's made (and its key line printed) first.
struct Layers {
    CamelliaCtx* outer;
    CamelliaCtx* inner;
};

static Layers makeLayers(const uint8_t* key, bool quiet) {
    CamelliaCtx* outer = makeContext(key + 32, quiet);
    return {outer, makeContext(key, quiet)};
}

static void releaseLayers(const Layers& layers) {
    camellia_release(layers.outer);
    camellia_release(layers.inner);
}

static void releasePassContext() {
    camellia_release(cipherCtx);
    cipherCtx = nullptr;
}

// ---- the encryption chain on a second thread ----
//
// An encryption pass is one long dependency: every block waits for the one
// before, so the pass takes the latency of one Camellia block per block. That
// chain runs on a worker thread over a ring of slots in the chunk area, while
// this thread reads chunks ahead of it, hashes them when asked and writes the
// encrypted ones back behind it. Every file operation, and so every failure
// report, stays on this thread; the worker only computes and cannot fail. A
// fatal error here ends the process with the worker waiting or working on
// memory that is never freed.
//
// Slots of 393,216 bytes: a multiple of 16, and of the stream buffer sizes
// (4 KiB up to 128 KiB), so that whole slots go straight to the file.
enum { SLOTS = 4, SLOT_SIZE = 3 * 131072 };
static_assert(SLOTS * SLOT_SIZE <= CHUNK_SIZE, "the ring fits in the chunk area");
static_assert(SLOT_SIZE % BLOCK == 0, "slots hold whole blocks");
static_assert(JOURNAL_REGION % SLOT_SIZE == 0, "regions hold whole chunks");

struct ChainJob {
    const CamelliaCtx* ctx;
    uint8_t chain[BLOCK];  // the block the next chunk chains to
    int64_t length;        // bytes of the pass
    int64_t ready;         // chunks handed to the worker
    int64_t done;          // chunks encrypted
    std::mutex lock;
    std::condition_variable changed;
};
// The running pass's job, and its worker while startChain has one running;
// set by startChain, the worker cleared by finishChain. Without a worker (no
// thread could be started) this thread encrypts each chunk as it is handed
// over: the same bytes, one core.
// The job lives in storage of its own and is never destroyed: after a fatal
// error the worker may still wait on its condition variable, whose
// destructor at exit would wait for it forever.
alignas(ChainJob) static unsigned char chainJobStorage[sizeof(ChainJob)];
static ChainJob& chainJob = *new (chainJobStorage) ChainJob();
static PlatformThreadHandle chainThread = nullptr;
static bool chainThreaded = false;

static int64_t chunkCount(int64_t length) { return (length + SLOT_SIZE - 1) / SLOT_SIZE; }
static int32_t chunkLength(int64_t length, int64_t chunk) {
    int64_t rest = length - chunk * SLOT_SIZE;
    return rest < SLOT_SIZE ? static_cast<int32_t>(rest) : SLOT_SIZE;
}
// The ring the running pass uses: the chunk area's four slots, or under /R a
// deeper ring of its own, so that the chain runs on through the syncs that
// the journal waits for (a region's worth of slots). Set by the pass.
enum { DEEP_SLOTS = JOURNAL_REGION / SLOT_SIZE };
static uint8_t* ringBase = nullptr;
static int64_t ringSlots = SLOTS;
static uint8_t* deepRing = nullptr;

static void useRing(bool deep) {
    if (deep && deepRing == nullptr) deepRing = static_cast<uint8_t*>(memAlloc(DEEP_SLOTS * SLOT_SIZE));
    ringBase = deep ? deepRing : workBuffer;
    ringSlots = deep ? int64_t{DEEP_SLOTS} : int64_t{SLOTS};
}

static uint8_t* slotOf(int64_t chunk) { return ringBase + (chunk % ringSlots) * SLOT_SIZE; }

// job->chain ends as the slot's last cipher block, which chains the next
// slot (this one is reused once done says so).
static void encryptSlot(ChainJob* job, int64_t chunk) {
    camellia_encrypt_cbc(job->ctx, job->chain, slotOf(chunk), chunkLength(job->length, chunk) / BLOCK);
}

static void chainWorker(void* argument) {
    ChainJob* job = static_cast<ChainJob*>(argument);
    int64_t chunks = chunkCount(job->length);
    for (int64_t i = 0; i < chunks; ++i) {
        {
            std::unique_lock<std::mutex> hold(job->lock);
            job->changed.wait(hold, [&] { return job->ready > i; });
        }
        encryptSlot(job, i);
        {
            std::lock_guard<std::mutex> hold(job->lock);
            job->done = i + 1;
        }
        job->changed.notify_all();
    }
}

static void startChain(const CamelliaCtx* ctx, const uint8_t* chain, int64_t length) {
    chainJob.ctx = ctx;
    memcpy(chainJob.chain, chain, BLOCK);
    chainJob.length = length;
    chainJob.ready = 0;
    chainJob.done = 0;
    chainThreaded = platformStartThread(chainWorker, &chainJob, &chainThread) == 0;
}

// The chunk's slot is filled: the worker may encrypt it.
static void handChunk(int64_t chunk) {
    if (!chainThreaded) {
        encryptSlot(&chainJob, chunk);
        chainJob.ready = chainJob.done = chunk + 1;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(chainJob.lock);
        chainJob.ready = chunk + 1;
    }
    chainJob.changed.notify_all();
}

// Waits until the chunk is encrypted, then writes it; base is the file
// offset of the pass's chunk 0.
// With writeback (the bytes are final, or a journal will sync them soon) the
// chunk before, all out of the stream's buffer by now, goes on its way to
// the disk, so that the sync after it is short.
static void writeChunk(FILE* writer, int64_t chunk, bool writeback, int64_t base = 0) {
    if (chainThreaded) {
        std::unique_lock<std::mutex> hold(chainJob.lock);
        chainJob.changed.wait(hold, [&] { return chainJob.done > chunk; });
    }
    fileWrite(writer, slotOf(chunk), chunkLength(chainJob.length, chunk));
    if (writeback && chunk > 0) platformStartWriteback(writer, base + (chunk - 1) * SLOT_SIZE, SLOT_SIZE);
    checkInterrupt();
}

static void finishChain() {
    if (chainThreaded) platformJoinThread(chainThread);
    chainThread = nullptr;
    chainThreaded = false;
}

// Set while a run is taken up again from its journal: the passes and sweeps
// print no key lines then.
static bool recovering = false;

// What the first pass of an /R encryption does besides: it hashes the file
// as it reads it and, once it has read all that the digest covers (the file
// ends there), appends the digest and the last random part, drawn before
// the pass, whose last block chains the pass's first. So the file is read
// once for the hash and the pass, as a copy-mode encryption reads it.
struct SealJob {
    int64_t hashedLength;     // the bytes the digest covers
    const uint8_t* lastPart;  // the 16 random bytes after the digest
    const uint8_t* key;       // the pass's key, traced once the digest is
};

// Appends bytes drawn beforehand, one at a time as the adding layers do.
static void appendDrawn(const char* name, const uint8_t* bytes, int32_t count) {
    FILE* stream = fileOpen(name, "ab");
    for (int32_t i = 0; i < count; ++i) writeChar(stream, bytes[i]);
    fileClose(stream);
}

// Appends the digest of what a sealing pass has hashed, then the last part,
// as the hash layer and the random part would append them, with the hash
// line and the pass's key line (none while a run is taken up again).
static void appendDigest(const char* name, Sha512Ctx* hash, const SealJob& seal) {
    uint8_t digest[64];
    memcpy(digest, sha512Final(hash), sizeof digest);
    if (!recovering) printHex64("hash", digest);
    FILE* stream = fileOpen(name, "ab");
    fileWrite(stream, digest, sizeof digest);
    fileClose(stream);
    appendDrawn(name, seal.lastPart, BLOCK);
    if (!recovering) camellia_trace_key(seal.key);
}

// Encrypts the first length bytes of the file in place; bytes after them (a
// trailer) are left alone. With from, starts there (a multiple of SLOT_SIZE)
// with chain, the cipher block before it. Each region is protected by the
// journal, when one is kept, before it is overwritten. With seal, the first
// pass of an /R encryption (see SealJob), from the start; a first pass taken
// up again has no seal but records its lastPart all the same, for a crash in
// it to find.
// The outer pass (last) writes the container's final bytes.
static void encryptPass(const char* name, const uint8_t* key, int64_t length, bool last, int64_t from = 0,
                        const uint8_t* chain = nullptr, const SealJob* seal = nullptr,
                        const uint8_t* lastPart = nullptr) {
    if (length < 32) fatalError("_Cipher", 160, "EncryptFileRCbc");
    if (length % BLOCK != 0) fatalError("_Cipher", 161, "EncryptFileRCbc");
    // The reader always runs ahead of the writer, so every byte is read
    // before it is overwritten.
    FILE* reader = fileOpen(name, "rb");
    // Sealing, the reader reads no further than it asks: the file grows
    // under it.
    if (seal != nullptr) setvbuf(reader, nullptr, _IONBF, 0);
    FILE* writer = fileOpen(name, "r+b");
    if (seal != nullptr) {
        memcpy(chainBlock(), seal->lastPart, BLOCK);
    } else if (from == 0) {
        // The last plain block chains the first one: read it before any write.
        fileSeek(reader, length - BLOCK);
        fileRead(reader, chainBlock(), BLOCK);
    } else {
        memcpy(chainBlock(), chain, BLOCK);
    }
    // The cipher block before the next chunk written: the region's chain value.
    uint8_t before[BLOCK];
    memcpy(before, chainBlock(), BLOCK);
    fileSeek(reader, from);
    fileSeek(writer, from);
    createPassContext(key, recovering || seal != nullptr);
    const bool journaled = journalKept();
    useRing(journaled);
    const int64_t rest = length - from;
    startChain(cipherCtx, chainBlock(), rest);
    Sha512Ctx* hash = seal != nullptr ? sha512New() : nullptr;
    bool digestAdded = false;
    const int64_t chunks = chunkCount(rest);
    int64_t written = 0;
    auto writeNext = [&]() {
        const int64_t at = from + written * SLOT_SIZE;
        if (at % JOURNAL_REGION == 0) {
            journalProtect(writer, name, at, length - at, before, seal != nullptr ? seal->lastPart : lastPart);
        }
        writeChunk(writer, written, last || journaled, from);
        memcpy(before, slotOf(written) + chunkLength(rest, written) - BLOCK, BLOCK);
        ++written;
    };
    progressBegin("encrypting", rest);
    for (int64_t i = 0; i < chunks; ++i) {
        if (i >= ringSlots) writeNext();
        const int64_t start = from + i * SLOT_SIZE;
        const int32_t size = chunkLength(rest, i);
        uint8_t* slot = slotOf(i);
        int32_t covered = size;
        if (hash != nullptr && start + size > seal->hashedLength) {
            covered = start < seal->hashedLength ? static_cast<int32_t>(seal->hashedLength - start) : 0;
        }
        fileRead(reader, slot, covered);
        if (hash != nullptr) {
            sha512Update(hash, slot, static_cast<size_t>(covered));
            if (covered < size) {
                if (!digestAdded) appendDigest(name, hash, *seal);
                digestAdded = true;
                fileRead(reader, slot + covered, size - covered);
            }
        }
        handChunk(i);
        progressAdd(size);
    }
    while (written < chunks) writeNext();
    progressEnd();
    finishChain();
    releasePassContext();
    if (hash != nullptr) sha512Release(hash);
    fileClose(reader);
    fileClose(writer);
    useRing(false);
    // Every plain block in the ring has been encrypted in place: nothing to wipe.
}

void EncryptFileRCbc(const char* name, const uint8_t* key) {
    encryptPass(name, key, getFileSizeByName(name), false);
}

// Blocks decrypted together by camellia_decrypt_blocks, whose rounds overlap.
enum { DECRYPT_BATCH = 64 };

// Decrypts the chunk area's count blocks in place; chain is the cipher block
// before the first one (or, for the file's first block, P(n-1)). Decryption
// in place destroys the cipher blocks that chain their successors, so each
// batch keeps a copy of its cipher text first.
static void decryptChunk(int32_t count, const uint8_t* chain) {
    uint8_t previous[BLOCK];
    memcpy(previous, chain, BLOCK);
    uint8_t cipherText[DECRYPT_BATCH * BLOCK];
    for (int32_t first = 0; first < count; first += DECRYPT_BATCH) {
        int32_t blocks = count - first < DECRYPT_BATCH ? count - first : DECRYPT_BATCH;
        uint8_t* batch = workBuffer + static_cast<int64_t>(first) * BLOCK;
        memcpy(cipherText, batch, static_cast<size_t>(blocks) * BLOCK);
        camellia_decrypt_blocks(cipherCtx, batch, blocks);
        xorBlock(batch, previous);
        for (int32_t i = 1; i < blocks; ++i) xorBlock(batch + i * BLOCK, cipherText + (i - 1) * BLOCK);
        memcpy(previous, cipherText + (blocks - 1) * BLOCK, BLOCK);
    }
}

// Whether a decryption pass can run over a file of this length; says why not.
static bool passFits(int64_t length) {
    if (length >= 32 && length % BLOCK == 0) return true;
    traceLine("DecryptFileRCbc", 202);
    return false;
}

// Decrypts the first length bytes of the file in place; bytes after them (a
// trailer) are left alone. With end below length, goes on from there with
// lastPlain, the plain text of the last block, as a run that stopped there
// left it. Each chunk is protected by the journal, when one is kept, before
// it is overwritten.
static int decryptPass(const char* name, const uint8_t* key, bool quiet, int64_t length, int64_t end = -1,
                       const uint8_t* lastPlainKnown = nullptr) {
    if (!passFits(length)) return 0;
    FILE* reader = fileOpen(name, "rb");
    FILE* writer = fileOpen(name, "r+b");
    createPassContext(key, quiet);
    // P(n-1), which chains the first block.
    uint8_t lastPlain[BLOCK] = {0};
    if (end < 0 || end >= length) {
        end = length;
    } else {
        memcpy(lastPlain, lastPlainKnown, BLOCK);
    }
    // Walks from the end: the last block alone first (its plain text chains
    // the first block), then whole chunks downward, the remainder at offset 0
    // last. The reader only ever reads below the lowest offset written so
    // far, so it never sees decrypted bytes.
    progressBegin(quiet ? "restoring" : "decrypting", end);
    for (;;) {
        int32_t chunk = end == length ? BLOCK : (end < CHUNK_SIZE ? static_cast<int32_t>(end) : CHUNK_SIZE);
        int64_t start = end - chunk;
        fileSeek(reader, start);
        fileRead(reader, workBuffer, chunk);
        if (start > 0) {
            fileSeek(reader, start - BLOCK);
            fileRead(reader, chainBlock(), BLOCK);
        } else {
            memcpy(chainBlock(), lastPlain, BLOCK);
        }
        journalProtect(writer, name, start, chunk, lastPlain, nullptr);
        decryptChunk(chunk / BLOCK, chainBlock());
        if (end == length) memcpy(lastPlain, workBuffer, BLOCK);
        fileSeek(writer, start);
        fileWrite(writer, workBuffer, chunk);
        progressAdd(chunk);
        if (start == 0) break;
        end = start;
        checkInterrupt();
    }
    progressEnd();
    releasePassContext();
    fileClose(reader);
    fileClose(writer);
    // The inner pass leaves the start of the plain file in the chunk area.
    wipe(lastPlain, sizeof lastPlain);
    wipe(workBuffer, WORK_BUFFER_SIZE);
    return 1;
}

int DecryptFileRCbc(const char* name, const uint8_t* key) {
    return decryptPass(name, key, false, getFileSizeByName(name));
}

// ---- the pipeline ----

// Under /R the input is moved, not copied, to the output name and worked on
// in place, so while it runs that file is the user's only copy. The journal
// (cipher/journal.h) keeps it safe: it is made before the move, every region
// is recorded before it is overwritten, and it is removed once the finished
// file is durable. A failure or interrupt between two steps puts the file
// back under the input name, byte for byte, through the same journal: the
// passes are undone, or a decrypted container is encrypted again. Inside a
// step an interrupt waits for its end; a fatal error there, a crash or a
// power cut leave the journal, and the same command again finishes the work
// or undoes it (RecoverRun).
//
// Decryption under /R first checks the container without writing (one sweep
// that only hashes) and decrypts it in place only once it is verified, so a
// wrong key or a damaged container never changes the file at all.

// The running Cipher call, for its cleanup: names, mode, and under /R the
// lengths and the steps done. Set by Cipher and RecoverRun.
static struct {
    const char* outputName;
    const char* inputName;
    const char* workName;  // the file worked on: the output name under /R, or
                           // its hidden sibling until the finished file is
                           // renamed over the output name
    int moved;             // /R: the input was moved to the output name
    int published;         // copy mode: the work file bears the output name
    int encrypting;
    int64_t sweptLength;   // copy-mode decryption straight from the input: the
                           // container's length; -1 when the input was copied
    int64_t plainLength;   // /R encryption: the input's length
    int64_t paddedLength;  // /R encryption: the length before the passes
    const uint8_t* key;
    int passesDone;        // /R encryption: 0, 1 or 2
    int64_t decrypted;     // /R decryption: the container's length once it is
                           // decrypted in place (undone by encrypting again); else -1
    uint8_t innerLast[BLOCK];  // /R decryption: what starts the outer chain again
    int inPass;            // a pass is running: the file is part transformed
} run;

static void traceCipher(int line) { traceLine("Cipher", line); }

// The moved file takes the input name again, and that is made durable; the
// journal goes.
static void moveBack() {
    fileMove(run.outputName, run.inputName);
    syncDirectoryOf(run.inputName);
    syncDirectoryOf(run.outputName);
    journalRemove();
}

// Puts a container decrypted in place back (both layers again, in one sweep,
// from the start or from where a run taken up stopped) and gives it back its
// input name. Prints nothing.
static void restoreContainer(const SweepFrom* from = nullptr) {
    if (run.decrypted >= 0) {
        journalStep(JOURNAL_RESTORE, 0, run.decrypted, run.decrypted);
        const Layers layers = makeLayers(run.key, true);
        sweepEncrypt(run.outputName, run.decrypted, layers.inner, layers.outer, run.innerLast, from);
        releaseLayers(layers);
        run.decrypted = -1;
        fileSync(run.outputName);
    }
    moveBack();
}

// Undoes the passes of a /R encryption from pass down to the first (the
// first of them from end, with lastPlain, where a run taken up stopped), cuts
// the added layers, and the plain file goes back to its name.
static void undoPasses(int pass, int64_t end, const uint8_t* lastPlain) {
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

// The cleanup of an early end: an incomplete copy is removed; a moved input
// is put back under its name when the run stands between two steps, and
// left to its journal inside one.
static void cleanupRun() {
    interruptDeferred = 1;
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

static void beginStep(int pass) {
    run.inPass = pass;
    // Under /R a step runs to its end before an interrupt is acted on.
    interruptDeferred = run.moved;
}

static void endStep() {
    run.inPass = 0;
    interruptDeferred = 0;
    checkInterrupt();
}

// Cipher is done with the files: nothing more to clean up.
static int finishRun(int result) {
    cleanupHook = nullptr;
    interruptDeferred = 0;
    platformDefaultInterrupts();
    return result;
}

// Fills bytes from the random pool; false when it has none to give.
static bool drawRandom(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        int byte = tryNextRandomByte();
        if (byte < 0) return false;
        bytes[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// Encryption without /R: the copy, the adding layers and the first pass in
// one sweep. The copy goes to the output name as fileCopy makes it, and the
// pass reads it back a chunk or two behind while the copy runs on, hashing
// what it reads: the file is read once for the hash and the pass, and the
// chain starts at once instead of after the copy and the hash. It can start
// because its first block chains to the second random part, and all random
// bytes are drawn first, in the order the layers take them (pad-size tries,
// padding, first random part, second random part). The layers still append
// their bytes to the file through their own streams, and the trace keeps its
// order: line 271 when the copy is closed, "padSize", "hash" once the pass
// has read all that the digest covers, then the key line of the pass. A
// random source that fails is reported where the layers would meet it: after
// the copy and line 271.
static void sealCopy(const char* outputName, const char* inputName, const uint8_t* key) {
    const int64_t plainLength = getFileSizeByName(inputName);
    uint8_t drawn[255 + 64];  // padding, then the first random part
    uint8_t lastPart[BLOCK];
    const int padSize = choosePadSize(plainLength, tryNextRandomByte);
    if (padSize < 0 || !drawRandom(drawn, padSize - 1) || !drawRandom(drawn + padSize, 64) ||
        !drawRandom(lastPart, BLOCK)) {
        fileCopy(inputName, outputName);
        traceCipher(271);
        reportRandomFailure();
    }
    drawn[padSize - 1] = static_cast<uint8_t>(padSize);
    const int64_t hashedLength = plainLength + padSize + 64;
    const int64_t length = hashedLength + 64 + BLOCK;

    fileDelete(outputName);
    FILE* source = fileOpen(inputName, "rb");
    // Created with its final permission bits, before any byte is in it.
    FILE* copy = fileCreate(outputName, inputName);
    // Unbuffered, both: what the copy writes is in the file before the pass
    // reads it, and the pass reads no further than it asks.
    setvbuf(copy, nullptr, _IONBF, 0);
    FILE* reader = fileOpen(outputName, "rb");
    setvbuf(reader, nullptr, _IONBF, 0);
    FILE* writer = fileOpen(outputName, "r+b");
    uint8_t* copyBuffer = static_cast<uint8_t*>(memAlloc(SLOT_SIZE));
    Sha512Ctx* hash = sha512New();
    createPassContext(key, true);
    useRing(false);
    startChain(cipherCtx, lastPart, length);

    int64_t copied = 0;
    bool copying = true;
    bool digestAdded = false;
    const int64_t chunks = chunkCount(length);
    int64_t written = 0;
    progressBegin("encrypting", length);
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
    sha512Release(hash);
    // The copy buffer and the drawn bytes held plain text and padding.
    wipe(copyBuffer, SLOT_SIZE);
    free(copyBuffer);
    wipe(drawn, sizeof drawn);
    fileClose(reader);
    fileClose(writer);
}

static int refuse(int line) {
    traceCipher(line);
    if (run.moved) {
        // A failure inside the restore leaves the rest to the journal.
        run.inPass = 1;
        restoreContainer();
    } else {
        // Unverified plain text goes at once; whatever bore the output name
        // before the run keeps it.
        fileDelete(run.workName);
    }
    unguardFile();
    return finishRun(0);
}

// The container's length when a copy-mode decryption can sweep it straight
// from the input: the input's length less the trailer, when a pass would
// take it. Otherwise -1, and the input is copied and the layers refuse it
// (or the trailer cut fails) as they always have.
static int64_t sweepableLength(const char* inputName) {
    const int64_t length = getFileSizeByName(inputName) - (xExFlag ? xExInfoSize : 0);
    return length >= 32 && length % BLOCK == 0 ? length : -1;
}

// The empty file that a copy-mode sweep writes into, made as fileCopy makes
// its copy: an old file at the name removed first, the input's permission
// bits, the name guarded from then on.
static void createOutput(const char* workName, const char* inputName) {
    fileDelete(workName);
    fileClose(fileCreate(workName, inputName));
}

// Both layers undone in one sweep: read from the input in copy mode, in
// place under /R. The key lines come as the two passes print them, the outer
// layer's first.
static void decryptSweep(const char* containerName, const char* outputName, int64_t length,
                         int64_t writeLength, const uint8_t* key, SweepResult* result) {
    const Layers layers = makeLayers(key, false);
    sweepDecrypt(containerName, outputName, length, writeLength, layers.outer, layers.inner, result);
    releaseLayers(layers);
}

// The hash layer's check on what the sweep found: the digest covers all but
// the last 80 bytes, and there must be room for them.
static int sweptDigestMatches(int64_t length, const SweepResult& swept) {
    if (length - 16 < 64) {
        traceLine("UnaddHash", 110);
        return 0;
    }
    return digestsMatch(swept.digest, swept.storedDigest);
}

static void appendTrailer(const char* name) {
    FILE* stream = fileOpen(name, "ab");
    fileWrite(stream, XExInfo, xExInfoSize);
    fileClose(stream);
}

// Whether the output that the user agreed to replace is still what bears its
// name: 1 when it is, 0 when the name is free. Anything else there now is
// not what was approved, and the run ends before touching it.
static int approvedOutputPresent(const char* outputName) {
    FileIdentity present;
    if (platformEntryIdentity(outputName, &present) != 0) return 0;
    if (outputApproved && sameIdentity(present, approvedOutput)) return 1;
    fatalErrorMsg("_Cipher", 264, "Cipher", "出力ファイルが上書きの確認の後で変わりました。");
}

// Copy mode: the finished file takes the output name in one step, replacing
// the approved output if there is one; the hidden name is gone.
// Its bytes and final permission bits are on stable storage before the
// rename, and the rename is before the run reports success.
static void publishOutput() {
    fileFinish(run.workName, run.inputName);
    if (approvedOutputPresent(run.outputName)) {
        fileReplace(run.workName, run.outputName);
    } else {
        fileMove(run.workName, run.outputName);
    }
    run.published = 1;
    syncDirectoryOf(run.outputName);
}

// The hidden name of the running copy-mode call; replaced by the next call.
static char* hiddenName = nullptr;

// Copy mode works under the hidden name beside the output until the end.
static void workUnderHiddenName(const char* outputName) {
    free(hiddenName);
    hiddenName = hiddenSiblingName(outputName, ".cipher-part.");
    run.workName = hiddenName;
    reasonWorkName(run.workName);
    cleanupHook = cleanupRun;
}

// The length that a verified plain container of this length ends with, or a
// refusal: the checks that the cutting layers make, on the tail that the
// sweep kept (the last min(length, 400) plain bytes), with their trace lines,
// cutting nothing. Gives -line for a refusal.
static int64_t checkedLength(int64_t length, const SweepResult& swept) {
    if (!sweptDigestMatches(length, swept)) return -313;
    int64_t size = length - 80;
    if (size < 64) {
        traceLine("UnaddRandPart", 75);
        return -318;
    }
    size -= 64;
    if (size < 1) {
        traceLine("UnaddPadding", 34);
        return -323;
    }
    const int padSize = swept.tail[sizeof swept.tail - (length - size) - 1];
    xcout("padSize: %d\n", padSize);
    if (padSize < 1) fatalError("_Cipher", 45, "UnaddPadding");
    if (size < padSize) {
        traceLine("UnaddPadding", 49);
        return -323;
    }
    return size - padSize;
}

// Moves the input to the output name under /R, with the journal made first.
static void moveInput(const char* outputName, const char* inputName, int cphrMode) {
    run.workName = outputName;
    FileIdentity moved;
    if (platformEntryIdentity(inputName, &moved) != 0) fatalError("File", 48, "fileMove");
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
    journalCreate(journalName, inputName, header, run.key);
    free(journalName);
    // Only the output that was approved is deleted; a file that took its
    // name since (another run's, say) is not.
    if (approvedOutputPresent(outputName)) fileDelete(outputName);
    fileMove(inputName, outputName);
    run.moved = 1;
    cleanupHook = cleanupRun;
    // From here on the output name must lead to the moved file, and the
    // move is durable before anything in the file changes.
    guardFile(outputName, moved);
    syncDirectoryOf(outputName);
    syncDirectoryOf(inputName);
    run.plainLength = header.plainLength;
}

// /R encryption from its passes on: pass 1 (sealing, or from a region with
// the chain before it and the last part that its records keep), pass 2, the
// trailer, the finished file.
static int sealInPlace(int firstPass, int64_t from, const uint8_t* chain, const SealJob* seal,
                       const uint8_t* lastPart) {
    const char* work = run.workName;
    for (int pass = firstPass; pass <= 2; ++pass) {
        beginStep(1);
        journalStep(JOURNAL_PASS, pass, run.paddedLength, run.paddedLength - 80);
        encryptPass(work, run.key + (pass - 1) * 32, run.paddedLength, pass == 2, from, chain,
                    pass == 1 ? seal : nullptr, pass == 1 ? lastPart : nullptr);
        run.passesDone = pass;
        from = 0;
        endStep();
    }
    journalStep(JOURNAL_SEALED, 0, run.paddedLength, 0);
    journalMark(work);
    if (xExFlag) {
        if (!recovering) traceCipher(284);
        setFileSize(work, run.paddedLength);
        appendTrailer(work);
    }
    fileSync(work);
    // The container is finished: nothing is undone after this.
    run.inPass = 1;
    journalRemove();
    return 1;
}

// Gives a first pass taken up again the digest and last part that it may
// have been cut short before or while appending: the file is cut where the
// digest goes, the part already encrypted is decrypted in memory (chained
// from the last part, as the pass chained it) and hashed with the rest, and
// both are appended again.
static void rebuildDigest(const char* name, const uint8_t* key, int64_t encrypted, int64_t hashedLength,
                          const uint8_t* lastPart) {
    setFileSize(name, hashedLength);
    Sha512Ctx* hash = sha512New();
    FILE* reader = fileOpen(name, "rb");
    createPassContext(key, true);
    uint8_t chain[BLOCK];
    memcpy(chain, lastPart, BLOCK);
    for (int64_t at = 0; at < hashedLength; at += CHUNK_SIZE) {
        const int32_t size = hashedLength - at < CHUNK_SIZE ? static_cast<int32_t>(hashedLength - at) : CHUNK_SIZE;
        fileRead(reader, workBuffer, size);
        if (at < encrypted) {
            const int64_t end = at + size < encrypted ? at + size : encrypted;
            const int32_t blocks = static_cast<int32_t>((end - at) / BLOCK);
            uint8_t next[BLOCK];
            memcpy(next, workBuffer + (blocks - 1) * BLOCK, BLOCK);
            decryptChunk(blocks, chain);
            memcpy(chain, next, BLOCK);
        }
        sha512Update(hash, workBuffer, static_cast<size_t>(size));
    }
    fileClose(reader);
    releasePassContext();
    SealJob seal = {hashedLength, lastPart, key};
    appendDigest(name, hash, seal);
    sha512Release(hash);
    wipe(workBuffer, WORK_BUFFER_SIZE);
}

// /R decryption of a verified container, from its start or from a region
// with the chain values there: the sweep in place, then the cut to the
// plain length, and the finished file.
static int openInPlace(int64_t length, int64_t final, const SweepFrom* from) {
    const char* work = run.workName;
    beginStep(1);
    journalStep(JOURNAL_SWEEP, 0, length, final);
    const Layers layers = makeLayers(run.key, true);
    run.decrypted = length;
    sweepDecrypt(work, work, length, length, layers.outer, layers.inner, nullptr, from);
    releaseLayers(layers);
    endStep();
    // From here on the run is done but for the cut: no undo any more.
    run.inPass = 1;
    journalStep(JOURNAL_SWEPT, 0, length, final);
    journalMark(work);
    setFileSize(work, final);
    fileSync(work);
    journalRemove();
    return 1;
}

// The length of the container in work without its /PE trailer. No test of
// the size: a file shorter than the trailer asks for a negative size, which
// is fatal.
static int64_t lengthBeforeTrailer(const char* work) {
    const int64_t length = getFileSizeByName(work);
    if (!xExFlag) return length;
    if (length < xExInfoSize) setFileSize(work, length - xExInfoSize);
    return length - xExInfoSize;
}

int Cipher(const char* outputName, const char* inputName, int removeRFileFlag, int cphrMode,
           const uint8_t* key) {
    if (workBuffer == nullptr) workBuffer = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    // Caught before the first line of the pipeline: from here on a signal is
    // acted on at a safe point, with its trace line.
    platformCatchInterrupts();
    traceCipher(261);
    run = {};
    run.outputName = outputName;
    run.inputName = inputName;
    run.encrypting = cphrMode == 1;
    run.key = key;
    run.plainLength = -1;
    run.sweptLength = -1;
    run.decrypted = -1;
    recovering = false;
    if (removeRFileFlag) {
        moveInput(outputName, inputName, cphrMode);
    } else if (cphrMode == 1) {
        workUnderHiddenName(outputName);
        // Prints line 271 itself, when the copy is done.
        sealCopy(run.workName, inputName, key);
        run.passesDone = 1;
    } else if ((run.sweptLength = sweepableLength(inputName)) >= 0) {
        workUnderHiddenName(outputName);
        createOutput(run.workName, inputName);
    } else {
        workUnderHiddenName(outputName);
        fileCopy(inputName, run.workName);
    }
    const char* work = run.workName;
    cleanupHook = cleanupRun;
    const bool sealed = run.passesDone == 1;
    if (!sealed) traceCipher(271);
    endStep();

    if (cphrMode == 1) {
        if (removeRFileFlag) {
            beginStep(0);
            journalStep(JOURNAL_APPEND, 0, run.plainLength, 0);
            journalMark(work);
            AddPadding(work);
            AddRandPart(work, 64);
            // The digest and the last part are appended by the first pass,
            // which hashes the file as it encrypts it; the last part is
            // drawn now, in the order the layers draw.
            uint8_t lastPart[BLOCK];
            for (uint8_t& byte : lastPart) byte = static_cast<uint8_t>(nextRandomByte());
            const int64_t hashedLength = getFileSizeByName(work);
            run.paddedLength = hashedLength + 64 + BLOCK;
            endStep();
            SealJob seal = {hashedLength, lastPart, key};
            sealInPlace(1, 0, nullptr, &seal, nullptr);
            traceCipher(327);
            return finishRun(1);
        }
        beginStep(1);
        encryptPass(work, key + 32, getFileSizeByName(work), true);
        run.passesDone = 2;
        endStep();
        if (xExFlag) {
            traceCipher(284);
            appendTrailer(work);
        }
        publishOutput();
        traceCipher(327);
        return finishRun(1);
    }

    if (removeRFileFlag) {
        const int64_t length = lengthBeforeTrailer(work);
        if (!passFits(length)) return refuse(298);
        // The check first, reading only; the key lines come from it.
        SweepResult swept;
        beginStep(0);
        decryptSweep(work, work, length, 0, key, &swept);
        endStep();
        memcpy(run.innerLast, swept.innerLast, BLOCK);
        const int64_t final = checkedLength(length, swept);
        wipe(&swept, sizeof swept);
        if (final < 0) return refuse(static_cast<int>(-final));
        openInPlace(length, final, nullptr);
        traceCipher(327);
        return finishRun(1);
    }

    // The sweep covers the container without its trailer. It reads the input
    // and writes only what the digest covers into the empty output: the
    // digest and the random part after it stay in memory. A copied container
    // that no pass takes is refused (or its trailer cut fails) as it stands.
    const bool swept = run.sweptLength >= 0;
    const int64_t length = swept ? run.sweptLength : lengthBeforeTrailer(work);
    if (!passFits(length)) return refuse(298);
    SweepResult result;
    beginStep(1);
    decryptSweep(inputName, work, length, length > 80 ? length - 80 : 0, key, &result);
    endStep();
    beginStep(0);
    if (!sweptDigestMatches(length, result)) return refuse(313);
    wipe(&result, sizeof result);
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

// ---- taking up a run that a crash left ----

// Where a sweep that a record describes goes on: the record's region, with
// its chain values.
static SweepFrom sweepFrom(const JournalRecord& record) {
    SweepFrom from = {};
    from.offset = record.start;
    memcpy(from.chain, record.chain, sizeof from.chain);
    return from;
}

// What the journal's newest record asks for, done; see _Cipher.h.
int RecoverRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key,
               const JournalHeader& header, const JournalRecord& record) {
    if (workBuffer == nullptr) workBuffer = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    platformCatchInterrupts();
    run = {};
    run.outputName = outputName;
    run.inputName = inputName;
    run.workName = outputName;
    run.encrypting = cphrMode == 1;
    run.key = key;
    run.plainLength = header.plainLength;
    run.sweptLength = -1;
    run.decrypted = -1;
    recovering = true;
    journalResume();
    const bool movedThere = platformEntryKind(outputName) == ENTRY_FILE;
    if (record.step == JOURNAL_MOVE || !movedThere) {
        // Nothing in the file changed: only the name may have.
        if (movedThere && platformEntryKind(inputName) == ENTRY_NONE) fileMove(outputName, inputName);
        syncDirectoryOf(inputName);
        journalRemove();
        recovering = false;
        return 0;
    }
    FileIdentity identity;
    if (platformEntryIdentity(outputName, &identity) != 0) fatalError("File", 48, "fileMove");
    guardFile(outputName, identity);
    run.moved = 1;
    cleanupHook = cleanupRun;
    // Until it is done the work is left to the journal if anything fails.
    run.inPass = 1;
    interruptDeferred = 1;
    int result = 0;
    switch (record.step) {
    case JOURNAL_APPEND:
        undoPasses(0, -1, nullptr);
        break;
    case JOURNAL_PASS:
        run.paddedLength = record.total;
        journalPutBack(outputName);
        // The first pass appends the digest once it has read up to it.
        if (record.pass == 1 && record.start <= record.final) {
            rebuildDigest(outputName, key, record.start, record.final, record.chain[1]);
        }
        result = sealInPlace(record.pass, record.start, record.chain[0], nullptr, record.chain[1]);
        break;
    case JOURNAL_SEALED:
        run.paddedLength = record.total;
        result = sealInPlace(3, 0, nullptr, nullptr, nullptr);
        break;
    case JOURNAL_UNPASS:
        run.paddedLength = record.total;
        journalPutBack(outputName);
        undoPasses(record.pass, record.start + record.length, record.chain[0]);
        break;
    case JOURNAL_SWEEP: {
        const SweepFrom from = sweepFrom(record);
        const Layers layers = makeLayers(key, true);
        const bool putBack = sweepPutBack(outputName, record.start, record.length, layers.outer, layers.inner, from);
        releaseLayers(layers);
        if (!putBack) {
            reasonFile(outputName, nullptr, 0);
            fatalError("journal", 302, "RecoverRun");
        }
        result = openInPlace(record.total, record.final, &from);
        break;
    }
    case JOURNAL_SWEPT:
        setFileSize(outputName, record.final);
        fileSync(outputName);
        journalRemove();
        result = 1;
        break;
    case JOURNAL_RESTORE: {
        journalPutBack(outputName);
        run.decrypted = record.total;
        memcpy(run.innerLast, record.chain[1], BLOCK);
        const SweepFrom from = sweepFrom(record);
        restoreContainer(record.start > 0 ? &from : nullptr);
        break;
    }
    default:
        fatalError("journal", 300, "RecoverRun");
    }
    unguardFile();
    recovering = false;
    run.inPass = 0;
    finishRun(result);
    return result;
}
