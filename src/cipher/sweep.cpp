// The decryption sweep, its inverse, and the region of an interrupted sweep put back.
#include "cipher/sweep.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cipher/journal.h"
#include "cipher/work.h"
#include "crypto/Sha512.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Secrecy.h"
#include "system/System.h"
#include "system/Worker.h"
#include "system/Words.h"

// The chunk area as a ring of slots: this thread reads a chunk into a slot,
// decrypts it there and writes it out, while the hash worker reads it; a slot
// is filled again once the worker is done with it.
enum { SLOTS = 4, SLOT_SIZE = SWEEP_CHUNK };
static_assert(SLOTS * SLOT_SIZE <= CHUNK_SIZE, "the ring fits in the chunk area");
static_assert(SLOT_SIZE % BLOCK == 0, "slots hold whole blocks");
static_assert(JOURNAL_REGION % SLOT_SIZE == 0, "regions hold whole chunks");

// Blocks undone together: the two layers of a batch run while it stays in
// the first-level cache.
enum { BATCH_BLOCKS = 256 };

static uint8_t* slotIn(uint8_t* ring, int64_t chunk) { return ring + (chunk % SLOTS) * SLOT_SIZE; }

static uint8_t* slotOf(int64_t chunk) { return slotIn(workBuffer(), chunk); }

static int32_t chunkLength(int64_t length, int64_t chunk) {
    int64_t rest = length - chunk * SLOT_SIZE;
    return rest < SLOT_SIZE ? static_cast<int32_t>(rest) : SLOT_SIZE;
}

// target ^= source over count blocks. A block's two words side by side, so
// that the compiler makes one 16-byte operation of them.
static void xorBlocks(uint8_t* target, const uint8_t* source, int64_t count) {
    for (int64_t i = 0; i < count * BLOCK; i += BLOCK) {
        uint64_t a[2], b[2];
        memcpy(a, target + i, BLOCK);
        memcpy(b, source + i, BLOCK);
        a[0] ^= b[0];
        a[1] ^= b[1];
        memcpy(target + i, a, BLOCK);
    }
}

// ---- the hash worker ----

// The plain text's SHA-512, computed by a worker a chunk or more behind this
// thread, which hands each chunk over once it is decrypted.
struct HashJob {
    Sha512Ctx* ctx;
    int64_t length;  // bytes to hash, from offset 0
    int64_t chunks;  // chunks of the sweep
    uint8_t* ring;   // the chunk area the slots are in
};
struct SyncJob {
    FILE* stream;
    int result;
    int error;
};
// The running call's sweep: the hash job, set by startHash, and the sync job,
// with their workers, made by the call's first sweep that needs each; and a
// region of the file, read, decrypted and written whole in place.
struct SweepState {
    HashJob hashJob = {};
    Worker* hashWorker = nullptr;
    SyncJob syncJob = {};
    Worker* syncWorker = nullptr;
    uint8_t* regionBuffer = nullptr;
    ~SweepState() {
        // The workers first: they may still be at the ring or the file.
        workerDrop(hashWorker);
        workerDrop(syncWorker);
        if (hashJob.ctx != nullptr) sha512Release(hashJob.ctx);
        if (regionBuffer != nullptr) platformWipe(regionBuffer, JOURNAL_REGION);
        free(regionBuffer);
    }
};
static SweepState& sweep() { return callState<SweepState>(SLOT_SWEEP); }

static void hashChunk(void* argument, int64_t chunk) {
    HashJob* job = static_cast<HashJob*>(argument);
    const int64_t start = chunk * SLOT_SIZE;
    if (start >= job->length) return;
    const int64_t rest = job->length - start;
    sha512Update(job->ctx, slotIn(job->ring, chunk),
                 static_cast<size_t>(rest < SLOT_SIZE ? rest : int64_t{SLOT_SIZE}));
}

static void startHash(int64_t length, int64_t chunks);

// Waits for the last chunk, ends the worker and gives the digest.
static void finishHash(uint8_t* digest) {
    workerFinish(sweep().hashWorker);
    memcpy(digest, sha512Final(sweep().hashJob.ctx), 64);
    sha512Release(sweep().hashJob.ctx);
    sweep().hashJob.ctx = nullptr;
}

// ---- decryption ----

// Undoes both layers of count blocks in place. outerChain is the cipher block
// before the first one (for the file's first block, the inner layer's last
// block), innerChain likewise for the inner layer; both end as the values the
// next blocks chain to. middle holds a batch of the inner layer.
static void undoLayers(const CamelliaBulk* outer, const CamelliaBulk* inner, uint8_t* blocks, int64_t count,
                       uint8_t* outerChain, uint8_t* innerChain, uint8_t* middle) {
    for (int64_t first = 0; first < count; first += BATCH_BLOCKS) {
        const int64_t n = count - first < BATCH_BLOCKS ? count - first : int64_t{BATCH_BLOCKS};
        uint8_t* batch = blocks + first * BLOCK;
        // The outer layer into middle; the cipher blocks stay for the chaining.
        camellia_bulk_decrypt(outer, batch, middle, n);
        xorBlocks(middle, outerChain, 1);
        xorBlocks(middle + BLOCK, batch, n - 1);
        memcpy(outerChain, batch + (n - 1) * BLOCK, BLOCK);
        // The inner layer back into place.
        camellia_bulk_decrypt(inner, middle, batch, n);
        xorBlocks(batch, innerChain, 1);
        xorBlocks(batch + BLOCK, middle, n - 1);
        memcpy(innerChain, middle + (n - 1) * BLOCK, BLOCK);
        // Public: the plain container, the user's data rather than the key's.
        // Its padding and its digest are checked and it is written out.
        ctPublic(batch, static_cast<size_t>(n * BLOCK));
    }
}

// The start values: Y(n-1), the inner layer's last block, and X(n-1), the
// plain container's last block, from the last three cipher blocks (two when
// there are only two, and then the first chains to the last).
static void startValues(FILE* reader, int64_t length, const CamelliaBulk* outer, const CamelliaBulk* inner,
                        uint8_t* innerLast, uint8_t* plainLast) {
    uint8_t z[3 * BLOCK], y[2 * BLOCK];
    if (length >= 3 * BLOCK) {
        fileSeek(reader, length - 3 * BLOCK);
        fileRead(reader, z, sizeof z);
        // y = Y(n-2), Y(n-1)
        camellia_bulk_decrypt(outer, z + BLOCK, y, 2);
        xorBlocks(y, z, 2);
    } else {
        fileSeek(reader, 0);
        fileRead(reader, z, 2 * BLOCK);
        camellia_bulk_decrypt(outer, z, y, 2);
        xorBlocks(y + BLOCK, z, 1);
        xorBlocks(y, y + BLOCK, 1);
    }
    memcpy(innerLast, y + BLOCK, BLOCK);
    camellia_bulk_decrypt(inner, y + BLOCK, plainLast, 1);
    xorBlocks(plainLast, y, 1);
    platformWipe(y, sizeof y);
}

// Copies what the chunk holds of [from, to) into target, which stands for
// that range.
static void keepRange(const uint8_t* slot, int64_t start, int32_t size, int64_t from, int64_t to,
                      uint8_t* target) {
    const int64_t low = start > from ? start : from;
    const int64_t high = start + size < to ? start + size : to;
    if (low < high) memcpy(target + (low - from), slot + (low - start), static_cast<size_t>(high - low));
}

static void sweepInPlace(const char* name, int64_t length, const CamelliaBulk* outer, const CamelliaBulk* inner,
                         uint8_t* outerChain, uint8_t* innerChain, int64_t first);
// The forward sweep over streams that stand at first: the chains are those
// before it. Wipes the chunk area, the chains and the contexts after it.
static void sweepLoop(FILE* reader, FILE* writer, int64_t length, int64_t writeLength, int64_t first,
                      CamelliaBulk* outerBulk, CamelliaBulk* innerBulk, uint8_t* outerChain, uint8_t* innerChain,
                      SweepResult* result);

void sweepDecrypt(const char* containerName, const char* plainName, int64_t length, int64_t writeLength,
                  const CamelliaCtx* outer, const CamelliaCtx* inner, SweepResult* result, const SweepFrom* from) {
    FILE* reader = fileOpen(containerName, "rb");
    CamelliaBulk outerBulk, innerBulk;
    camellia_bulk_init(&outerBulk, outer);
    camellia_bulk_init(&innerBulk, inner);
    uint8_t outerChain[BLOCK], innerChain[BLOCK];
    const int64_t first = from != nullptr ? from->offset : 0;
    if (first == 0) {
        startValues(reader, length, &outerBulk, &innerBulk, outerChain, innerChain);
        if (result != nullptr) memcpy(result->innerLast, outerChain, BLOCK);
    } else {
        memcpy(outerChain, from->chain[0], BLOCK);
        memcpy(innerChain, from->chain[1], BLOCK);
    }
    const bool inPlace = writeLength == length;
    if (inPlace && result == nullptr) {
        fileClose(reader);
        sweepInPlace(plainName, length, &outerBulk, &innerBulk, outerChain, innerChain, first);
        camellia_bulk_wipe(&outerBulk);
        camellia_bulk_wipe(&innerBulk);
        platformWipe(outerChain, sizeof outerChain);
        platformWipe(innerChain, sizeof innerChain);
        return;
    }
    // Writing in place, only sweepInPlace records its regions.
    if (inPlace && journalKept()) fatalError("journal", 160, "journalProtect");
    FILE* writer = fileOpenPlain(plainName, "r+b");
    fileSeek(reader, first);
    fileSeek(writer, first);
    sweepLoop(reader, writer, length, writeLength, first, &outerBulk, &innerBulk, outerChain, innerChain, result);
    fileClose(reader);
    fileClose(writer);
}

void sweepStreams(FILE* reader, FILE* writer, int64_t length, int64_t writeLength, const CamelliaCtx* outer,
                  const CamelliaCtx* inner, SweepResult* result) {
    CamelliaBulk outerBulk, innerBulk;
    camellia_bulk_init(&outerBulk, outer);
    camellia_bulk_init(&innerBulk, inner);
    uint8_t outerChain[BLOCK], innerChain[BLOCK];
    startValues(reader, length, &outerBulk, &innerBulk, outerChain, innerChain);
    if (result != nullptr) memcpy(result->innerLast, outerChain, BLOCK);
    fileSeek(reader, 0);
    sweepLoop(reader, writer, length, writeLength, 0, &outerBulk, &innerBulk, outerChain, innerChain, result);
}

static void sweepLoop(FILE* reader, FILE* writer, int64_t length, int64_t writeLength, int64_t first,
                      CamelliaBulk* outerBulk, CamelliaBulk* innerBulk, uint8_t* outerChain, uint8_t* innerChain,
                      SweepResult* result) {
    // The digest covers all but the last 80 bytes: itself and the random part.
    const int64_t digestAt = length - 80;
    const int64_t chunks = (length + SLOT_SIZE - 1) / SLOT_SIZE;
    if (result != nullptr) startHash(digestAt > 0 ? digestAt : 0, chunks);
    uint8_t middle[BATCH_BLOCKS * BLOCK];
    progressBegin(wordText(W_PROGRESS_DECRYPTING), length - first);
    for (int64_t i = first / SLOT_SIZE; i < chunks; ++i) {
        // The slot is free once the worker has hashed what it held before.
        if (result != nullptr && i >= SLOTS) workerWait(sweep().hashWorker, i - SLOTS + 1);
        uint8_t* slot = slotOf(i);
        const int64_t start = i * SLOT_SIZE;
        const int32_t size = chunkLength(length, i);
        fileRead(reader, slot, size);
        undoLayers(outerBulk, innerBulk, slot, size / BLOCK, outerChain, innerChain, middle);
        if (result != nullptr) {
            if (digestAt >= 0) keepRange(slot, start, size, digestAt, digestAt + 64, result->storedDigest);
            keepRange(slot, start, size, length - static_cast<int64_t>(sizeof result->tail), length, result->tail);
            workerHand(sweep().hashWorker, i);
        }
        // Written while the worker hashes it: both only read the slot. The
        // chunk before, all out of the stream's buffer by now, goes on its
        // way to the disk, so that the sync of the finished file is short.
        if (writer != nullptr && start < writeLength) {
            const int64_t rest = writeLength - start;
            fileWrite(writer, slot, rest < size ? static_cast<int32_t>(rest) : size);
            if (i > 0) platformStartWriteback(writer, start - SLOT_SIZE, SLOT_SIZE);
        }
        progressAdd(size);
        checkInterrupt();
    }
    progressEnd();
    if (result != nullptr) finishHash(result->digest);
    camellia_bulk_wipe(outerBulk);
    camellia_bulk_wipe(innerBulk);
    // The chunk area and the inner layer's batch held plain text and keys'
    // work; the chain values are the last blocks of both.
    platformWipe(workBuffer(), WORK_BUFFER_SIZE);
    platformWipe(middle, sizeof middle);
    platformWipe(outerChain, BLOCK);
    platformWipe(innerChain, BLOCK);
}

// ---- decryption in place ----

// Under a journal every region is recorded before it is overwritten, and
// recorded only once the regions before it are durable. The sync of the
// region just written is a worker's one piece of work while this thread
// reads the next region, takes its checksums and decrypts it in memory; the
// next record and the next writes wait for it. Without a second thread the
// sync runs here (the same bytes, one after the other).


static void startHash(int64_t length, int64_t chunks) {
    SweepState& state = sweep();
    HashJob& job = state.hashJob;
    job.ctx = sha512New();
    job.length = length;
    job.chunks = chunks;
    job.ring = workBuffer();
    if (state.hashWorker == nullptr) state.hashWorker = workerNew();
    workerStart(state.hashWorker, hashChunk, &job, chunks);
}

static void syncData(void* argument, int64_t) {
    SyncJob* job = static_cast<SyncJob*>(argument);
    job->result = platformSyncData(job->stream);
    job->error = job->result != 0 ? errno : 0;
}

// The stream's buffer is flushed here, on the calling thread.
static void startSync(FILE* stream, const char* name) {
    if (fflush(stream) != 0) journalDataSyncFailed(name, errno);
    sweep().syncJob = {stream, 0, 0};
    if (sweep().syncWorker == nullptr) sweep().syncWorker = workerNew();
    workerStart(sweep().syncWorker, syncData, &sweep().syncJob, 1);
    workerHand(sweep().syncWorker, 0);
}

static void finishSync(const char* name) {
    workerFinish(sweep().syncWorker);
    if (sweep().syncJob.result != 0) journalDataSyncFailed(name, sweep().syncJob.error);
}


static void sweepInPlace(const char* name, int64_t length, const CamelliaBulk* outer, const CamelliaBulk* inner,
                         uint8_t* outerChain, uint8_t* innerChain, int64_t first) {
    if (sweep().regionBuffer == nullptr) sweep().regionBuffer = static_cast<uint8_t*>(memAlloc(JOURNAL_REGION));
    FILE* reader = fileOpen(name, "rb");
    FILE* writer = fileOpenPlain(name, "r+b");
    fileSeek(reader, first);
    fileSeek(writer, first);
    const bool journaled = journalKept();
    uint8_t middle[BATCH_BLOCKS * BLOCK];
    // The file as it stands before the first region is recorded: taken up
    // again, the region put back from the journal.
    if (journaled) startSync(writer, name);
    progressBegin(wordText(W_PROGRESS_DECRYPTING), length - first);
    for (int64_t start = first; start < length; start += JOURNAL_REGION) {
        const int64_t size = length - start < JOURNAL_REGION ? length - start : int64_t{JOURNAL_REGION};
        fileRead(reader, sweep().regionBuffer, static_cast<int32_t>(size));
        uint8_t chain[2][BLOCK];
        memcpy(chain[0], outerChain, BLOCK);
        memcpy(chain[1], innerChain, BLOCK);
        journalSumRegion(sweep().regionBuffer, size);
        undoLayers(outer, inner, sweep().regionBuffer, size / BLOCK, outerChain, innerChain, middle);
        if (journaled) {
            finishSync(name);
            journalRecordSums(start, size, chain[0], chain[1]);
        }
        for (int64_t at = 0; at < size; at += SLOT_SIZE) {
            const int32_t piece = size - at < SLOT_SIZE ? static_cast<int32_t>(size - at) : SLOT_SIZE;
            fileWrite(writer, sweep().regionBuffer + at, piece);
            // The piece before, all out of the stream's buffer by now, goes
            // on its way to the disk, so that the sync after it is short.
            if (start + at > 0) platformStartWriteback(writer, start + at - SLOT_SIZE, SLOT_SIZE);
            progressAdd(piece);
        }
        // Acted on (when the step lets it) with no sync in flight.
        checkInterrupt();
        if (journaled) startSync(writer, name);
    }
    if (journaled) finishSync(name);
    progressEnd();
    fileClose(reader);
    fileClose(writer);
    platformWipe(sweep().regionBuffer, JOURNAL_REGION);
    platformWipe(middle, sizeof middle);
}

// ---- the inverse ----

void sweepEncrypt(const char* name, int64_t length, const CamelliaCtx* inner, const CamelliaCtx* outer,
                  const uint8_t* innerLast, const SweepFrom* from) {
    FILE* reader = fileOpenPlain(name, "rb");
    FILE* writer = fileOpen(name, "r+b");
    uint8_t innerChain[BLOCK], outerChain[BLOCK];
    const int64_t first = from != nullptr ? from->offset : 0;
    if (from == nullptr) {
        // The inner chain starts from the last plain block: read it before any write.
        fileSeek(reader, length - BLOCK);
        fileRead(reader, innerChain, BLOCK);
        memcpy(outerChain, innerLast, BLOCK);
    } else {
        memcpy(innerChain, from->chain[0], BLOCK);
        memcpy(outerChain, from->chain[1], BLOCK);
    }
    fileSeek(reader, first);
    fileSeek(writer, first);
    // The reader runs a chunk ahead of the writer.
    progressBegin(wordText(W_PROGRESS_RESTORING), length - first);
    for (int64_t start = first; start < length; start += SLOT_SIZE) {
        const int32_t size = length - start < SLOT_SIZE ? static_cast<int32_t>(length - start) : SLOT_SIZE;
        fileRead(reader, workBuffer(), size);
        if (start % JOURNAL_REGION == 0) journalProtect(writer, name, start, length - start, innerChain, outerChain);
        camellia_encrypt_cbc(inner, innerChain, workBuffer(), size / BLOCK);
        camellia_encrypt_cbc(outer, outerChain, workBuffer(), size / BLOCK);
        fileWrite(writer, workBuffer(), size);
        progressAdd(size);
    }
    progressEnd();
    fileClose(reader);
    fileClose(writer);
    platformWipe(innerChain, sizeof innerChain);
    platformWipe(outerChain, sizeof outerChain);
}

// ---- a region that a sweep in place was cut short in ----

// One walk over the region: with write false it only checks that every unit
// is either its cipher bytes or what the sweep made of them; with write it
// puts the latter back.
static bool walkRegion(FILE* reader, FILE* writer, int64_t start, int64_t length, const CamelliaBulk* outerBulk,
                       const CamelliaCtx* outer, const CamelliaCtx* inner, const SweepFrom& from) {
    uint8_t outerChain[BLOCK], innerChain[BLOCK], unit[JOURNAL_UNIT];
    memcpy(outerChain, from.chain[0], BLOCK);
    memcpy(innerChain, from.chain[1], BLOCK);
    fileSeek(reader, start);
    bool whole = true;
    for (int64_t at = 0; at < length && whole; at += JOURNAL_UNIT) {
        const int32_t size = length - at < JOURNAL_UNIT ? static_cast<int32_t>(length - at) : JOURNAL_UNIT;
        const int64_t blocks = size / BLOCK;
        const int64_t index = at / JOURNAL_UNIT;
        fileRead(reader, unit, size);
        if (journalUnitKept(index, unit, size)) {
            // Still the cipher bytes: both chains go on from its last blocks.
            uint8_t middle[BLOCK];
            camellia_bulk_decrypt(outerBulk, unit + size - BLOCK, middle, 1);
            xorBlocks(middle, blocks > 1 ? unit + size - 2 * BLOCK : outerChain, 1);
            memcpy(innerChain, middle, BLOCK);
            memcpy(outerChain, unit + size - BLOCK, BLOCK);
            platformWipe(middle, sizeof middle);
            continue;
        }
        // What the sweep made of them: both layers again, and then the unit
        // must be what it was.
        camellia_encrypt_cbc(inner, innerChain, unit, blocks);
        camellia_encrypt_cbc(outer, outerChain, unit, blocks);
        whole = journalUnitKept(index, unit, size);
        if (whole && writer != nullptr) {
            fileSeek(writer, start + at);
            fileWrite(writer, unit, size);
        }
    }
    platformWipe(unit, sizeof unit);
    platformWipe(innerChain, sizeof innerChain);
    platformWipe(outerChain, sizeof outerChain);
    return whole;
}

bool sweepPutBack(const char* name, int64_t start, int64_t length, const CamelliaCtx* outer,
                  const CamelliaCtx* inner, const SweepFrom& from) {
    FILE* reader = fileOpen(name, "rb");
    CamelliaBulk outerBulk;
    camellia_bulk_init(&outerBulk, outer);
    // Checked whole before a byte is written: a file that is not the one the
    // journal knows is left as it is.
    bool whole = walkRegion(reader, nullptr, start, length, &outerBulk, outer, inner, from);
    if (whole) {
        FILE* writer = fileOpenPlain(name, "r+b");
        whole = walkRegion(reader, writer, start, length, &outerBulk, outer, inner, from);
        fileClose(writer);
    }
    camellia_bulk_wipe(&outerBulk);
    fileClose(reader);
    return whole;
}
