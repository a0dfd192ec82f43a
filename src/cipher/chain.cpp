// The ring of the chain engine and the worker that runs the chain over it.
#include "cipher/chain.h"

#include <cstdlib>
#include <cstring>

#include "cipher/work.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Secrecy.h"
#include "system/System.h"
#include "system/Worker.h"

static_assert(SLOTS * SLOT_SIZE <= CHUNK_SIZE, "the ring fits in the chunk area");
static_assert(SLOT_SIZE % BLOCK == 0, "slots hold whole blocks");

// What the chain works on: the running pass's context, the block the next
// chunk chains to, the pass's length and the ring. Set by startChain.
struct ChainJob {
    const CamelliaCtx* ctx;
    uint8_t chain[BLOCK];
    int64_t length;
    uint8_t* ring;
    int64_t slots;
};

enum { DEEP_SLOTS = JOURNAL_REGION / SLOT_SIZE };

// The running call's chain engine.
struct ChainState {
    ChainJob chainJob = {};
    // The chain's worker, made by the call's first pass.
    Worker* chainWorker = nullptr;
    // The ring the running pass uses; set by useRing. The deep ring is made
    // by the first pass that asks for it and kept for the call.
    uint8_t* ringBase = nullptr;
    int64_t ringSlots = SLOTS;
    uint8_t* deepRing = nullptr;
    ~ChainState() {
        // The worker first: it may still be at a slot of a ring.
        workerDrop(chainWorker);
        free(deepRing);
    }
};
static ChainState& engine() { return callState<ChainState>(SLOT_CHAIN); }

int64_t chunkCount(int64_t length) { return (length + SLOT_SIZE - 1) / SLOT_SIZE; }

int32_t chunkLength(int64_t length, int64_t chunk) {
    int64_t rest = length - chunk * SLOT_SIZE;
    return rest < SLOT_SIZE ? static_cast<int32_t>(rest) : SLOT_SIZE;
}

void useRing(bool deep) {
    ChainState& state = engine();
    if (deep && state.deepRing == nullptr) state.deepRing = static_cast<uint8_t*>(memAlloc(DEEP_SLOTS * SLOT_SIZE));
    state.ringBase = deep ? state.deepRing : workBuffer();
    state.ringSlots = deep ? int64_t{DEEP_SLOTS} : int64_t{SLOTS};
}

int64_t ringDepth() { return engine().ringSlots; }

uint8_t* ringSlot(uint8_t* ring, int64_t slots, int64_t chunk) { return ring + (chunk % slots) * SLOT_SIZE; }

uint8_t* slotOf(int64_t chunk) { return ringSlot(engine().ringBase, engine().ringSlots, chunk); }

// The job's chain ends as the slot's last cipher block, which chains the
// next slot (this one is reused once it is written).
static void encryptSlot(void* argument, int64_t chunk) {
    ChainJob* job = static_cast<ChainJob*>(argument);
    uint8_t* slot = ringSlot(job->ring, job->slots, chunk);
    const int32_t length = chunkLength(job->length, chunk);
    camellia_encrypt_cbc(job->ctx, job->chain, slot, length / BLOCK);
    // Public: cipher text, which goes to a file (the output, or the spool of
    // the inner layer).
    ctPublic(slot, static_cast<size_t>(length));
}

void startChain(const CamelliaCtx* ctx, const uint8_t* chain, int64_t length) {
    ChainState& state = engine();
    ChainJob& job = state.chainJob;
    job.ctx = ctx;
    memcpy(job.chain, chain, BLOCK);
    job.length = length;
    job.ring = state.ringBase;
    job.slots = state.ringSlots;
    if (state.chainWorker == nullptr) state.chainWorker = workerNew();
    workerStart(state.chainWorker, encryptSlot, &job, chunkCount(length));
}

void handChunk(int64_t chunk) { workerHand(engine().chainWorker, chunk); }

void writeChunk(FILE* writer, int64_t chunk, bool writeback, int64_t base) {
    workerWait(engine().chainWorker, chunk + 1);
    fileWrite(writer, slotOf(chunk), chunkLength(engine().chainJob.length, chunk));
    if (writeback && chunk > 0) platformStartWriteback(writer, base + (chunk - 1) * SLOT_SIZE, SLOT_SIZE);
    checkInterrupt();
}

void finishChain() { workerFinish(engine().chainWorker); }

// The chain is idle while the length changes: the worker reads it for every
// chunk.
void setChainLength(int64_t length, int64_t handed) {
    workerWait(engine().chainWorker, handed);
    engine().chainJob.length = length;
    workerSetPieces(engine().chainWorker, chunkCount(length));
}
