// The ring of the chain engine and the worker that runs the chain over it.
#include "cipher/chain.h"

#include <cstring>

#include "cipher/layers.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/System.h"
#include "system/Worker.h"

static_assert(SLOTS * SLOT_SIZE <= CHUNK_SIZE, "the ring fits in the chunk area");
static_assert(SLOT_SIZE % BLOCK == 0, "slots hold whole blocks");

// What the chain works on: the running pass's context, the block the next
// chunk chains to, and the pass's length. Set by startChain.
struct ChainJob {
    const CamelliaCtx* ctx;
    uint8_t chain[BLOCK];
    int64_t length;
};
static ChainJob chainJob;
// The chain's worker, made by the first pass.
static Worker* chainWorker = nullptr;

// The ring the running pass uses; set by useRing. The deep ring is made by
// the first pass that asks for it and kept.
enum { DEEP_SLOTS = JOURNAL_REGION / SLOT_SIZE };
static uint8_t* ringBase = nullptr;
static int64_t ringSlots = SLOTS;
static uint8_t* deepRing = nullptr;

int64_t chunkCount(int64_t length) { return (length + SLOT_SIZE - 1) / SLOT_SIZE; }

int32_t chunkLength(int64_t length, int64_t chunk) {
    int64_t rest = length - chunk * SLOT_SIZE;
    return rest < SLOT_SIZE ? static_cast<int32_t>(rest) : SLOT_SIZE;
}

void useRing(bool deep) {
    if (deep && deepRing == nullptr) deepRing = static_cast<uint8_t*>(memAlloc(DEEP_SLOTS * SLOT_SIZE));
    ringBase = deep ? deepRing : workBuffer;
    ringSlots = deep ? int64_t{DEEP_SLOTS} : int64_t{SLOTS};
}

int64_t ringDepth() { return ringSlots; }

uint8_t* slotOf(int64_t chunk) { return ringBase + (chunk % ringSlots) * SLOT_SIZE; }

// The job's chain ends as the slot's last cipher block, which chains the
// next slot (this one is reused once it is written).
static void encryptSlot(void* argument, int64_t chunk) {
    ChainJob* job = static_cast<ChainJob*>(argument);
    camellia_encrypt_cbc(job->ctx, job->chain, slotOf(chunk), chunkLength(job->length, chunk) / BLOCK);
}

void startChain(const CamelliaCtx* ctx, const uint8_t* chain, int64_t length) {
    chainJob.ctx = ctx;
    memcpy(chainJob.chain, chain, BLOCK);
    chainJob.length = length;
    if (chainWorker == nullptr) chainWorker = workerNew();
    workerStart(chainWorker, encryptSlot, &chainJob, chunkCount(length));
}

void handChunk(int64_t chunk) { workerHand(chainWorker, chunk); }

void writeChunk(FILE* writer, int64_t chunk, bool writeback, int64_t base) {
    workerWait(chainWorker, chunk + 1);
    fileWrite(writer, slotOf(chunk), chunkLength(chainJob.length, chunk));
    if (writeback && chunk > 0) platformStartWriteback(writer, base + (chunk - 1) * SLOT_SIZE, SLOT_SIZE);
    checkInterrupt();
}

void finishChain() { workerFinish(chainWorker); }

// The chain is idle while the length changes: the worker reads it for every
// chunk.
void setChainLength(int64_t length, int64_t handed) {
    workerWait(chainWorker, handed);
    chainJob.length = length;
    workerSetPieces(chainWorker, chunkCount(length));
}
