// The arena of secrets: locked pages from the platform, handed out in small
// blocks and wiped as each block and each call ends.
#include "system/Secrets.h"

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/System.h"

SecretsUnlockedFunc secretsUnlocked = nullptr;

namespace {

enum { GRAIN = 64, GRAINS = 64, SHARED_BYTES = GRAIN * GRAINS, LARGE = SHARED_BYTES / 2 };

// A run of locked pages: shared by small blocks, a grain (64 bytes) at a
// time, or one large block's alone. Not secret itself: where the blocks are.
struct Chunk {
    uint8_t* pages;
    size_t size;
    bool large;
    // Shared chunks: which grains are taken, and at the first grain of each
    // block how many grains it has.
    uint64_t taken;
    uint8_t grains[GRAINS];
    Chunk* next;
};

// The running call's arena; dropped last of the context's parts, so every
// other part may still release its blocks while it is dropped.
struct SecretsState {
    // The chunks in use; the newest first. Changed by secretAlloc and secretFree.
    Chunk* chunks = nullptr;
    // The first lock error of the call (0: all locked); set by newChunk.
    int lockError = 0;
    ~SecretsState();
};

SecretsState& secrets() { return callState<SecretsState>(SLOT_SECRETS); }

void releaseChunk(Chunk* chunk) {
    platformSecretRelease(chunk->pages, chunk->size);
    free(chunk);
}

SecretsState::~SecretsState() {
    while (chunks != nullptr) {
        Chunk* next = chunks->next;
        releaseChunk(chunks);
        chunks = next;
    }
}

Chunk* newChunk(size_t size, bool large) {
    SecretsState& state = secrets();
    Chunk* chunk = static_cast<Chunk*>(calloc(1, sizeof(Chunk)));
    int lockError = 0;
    uint8_t* pages = chunk != nullptr ? static_cast<uint8_t*>(platformSecretPages(size, &lockError)) : nullptr;
    if (pages == nullptr) {
        free(chunk);
        // The memory has run out, as for any other block.
        fatalError("MemAlloc", 7, "memAlloc");
    }
    chunk->pages = pages;
    chunk->size = size;
    chunk->large = large;
    chunk->next = state.chunks;
    state.chunks = chunk;
    if (lockError != 0 && state.lockError == 0) {
        state.lockError = lockError;
        if (secretsUnlocked != nullptr) secretsUnlocked(lockError);
    }
    return chunk;
}

// The first grain of a run of count free grains, or -1.
int freeRun(const Chunk* chunk, int count) {
    for (int first = 0; first + count <= GRAINS; ++first) {
        int length = 0;
        while (length < count && (chunk->taken >> (first + length) & 1) == 0) ++length;
        if (length == count) return first;
        first += length;
    }
    return -1;
}

}  // namespace

void* secretAlloc(size_t size) {
    if (size > LARGE) return newChunk(size, true)->pages;
    const int count = size == 0 ? 1 : static_cast<int>((size + GRAIN - 1) / GRAIN);
    Chunk* chunk = secrets().chunks;
    int first = -1;
    for (; chunk != nullptr; chunk = chunk->next) {
        if (chunk->large) continue;
        first = freeRun(chunk, count);
        if (first >= 0) break;
    }
    if (chunk == nullptr) {
        chunk = newChunk(SHARED_BYTES, false);
        first = 0;
    }
    const uint64_t mask = (count == GRAINS ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first;
    chunk->taken |= mask;
    chunk->grains[first] = static_cast<uint8_t>(count);
    return chunk->pages + first * GRAIN;
}

void secretFree(void* block) {
    if (block == nullptr) return;
    uint8_t* at = static_cast<uint8_t*>(block);
    SecretsState& state = secrets();
    for (Chunk** link = &state.chunks; *link != nullptr; link = &(*link)->next) {
        Chunk* chunk = *link;
        if (at < chunk->pages || at >= chunk->pages + chunk->size) continue;
        if (!chunk->large) {
            const int first = static_cast<int>((at - chunk->pages) / GRAIN);
            const int count = chunk->grains[first];
            platformWipe(chunk->pages + first * GRAIN, static_cast<size_t>(count) * GRAIN);
            chunk->grains[first] = 0;
            chunk->taken &= ~((count == GRAINS ? ~uint64_t{0} : (uint64_t{1} << count) - 1) << first);
            // An empty shared chunk stays for the next block until the call
            // ends: a call has a few of them at most.
            return;
        }
        *link = chunk->next;
        releaseChunk(chunk);
        return;
    }
}

int secretsLockError() { return secrets().lockError; }
