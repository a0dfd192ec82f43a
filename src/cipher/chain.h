// The chain engine of an encryption pass: the one long dependency of a
// reverse-CBC pass (every block waits for the one before) runs on a second
// thread over a ring of slots, while the pass's own thread reads chunks
// ahead of it and writes the encrypted ones back behind it.
//
// Every file operation, and so every failure report, stays on the pass's
// thread; the chain only computes and cannot fail. A fatal error ends the
// process with the chain waiting or working on memory that is never freed.
#pragma once
#include <cstdint>
#include <cstdio>

#include "cipher/journal.h"

struct CamelliaCtx;

// Slots of 393,216 bytes: a multiple of 16, and of the stream buffer sizes
// (4 KiB up to 128 KiB), so that whole slots go straight to the file. The
// chunk area holds four.
enum { SLOTS = 4, SLOT_SIZE = 3 * 131072 };
static_assert(JOURNAL_REGION % SLOT_SIZE == 0, "regions hold whole chunks");

// The chunks of a pass of length bytes, and the length of one of them.
int64_t chunkCount(int64_t length);
int32_t chunkLength(int64_t length, int64_t chunk);

// Chooses the ring of the next pass: the chunk area's four slots, or (deep)
// a ring of its own a journal region deep, so that the chain runs on
// through the syncs that the journal waits for.
void useRing(bool deep);
// The slots in the ring in use.
int64_t ringDepth();
// The slot of a chunk in a ring of slots slots.
uint8_t* ringSlot(uint8_t* ring, int64_t slots, int64_t chunk);
// The slot of a chunk in the ring in use.
uint8_t* slotOf(int64_t chunk);

// Starts the chain of a pass over length bytes with ctx, chained to chain
// (the block before the pass's first).
void startChain(const CamelliaCtx* ctx, const uint8_t* chain, int64_t length);
// The chunk's slot is filled: the chain may encrypt it. Chunks are handed
// over in order, and a slot is filled again only once its chunk is written.
void handChunk(int64_t chunk);
// Waits until the chunk is encrypted, then writes it; base is the file
// offset of the pass's chunk 0. With writeback (the bytes are final, or a
// journal will sync them soon) the chunk before, all out of the stream's
// buffer by now, goes on its way to the disk, so that the sync after it is
// short. Checks for an interrupt after the write.
void writeChunk(FILE* writer, int64_t chunk, bool writeback, int64_t base = 0);
// Ends the chain once every chunk is written.
void finishChain();

// A pass over a stream starts before it knows its length: it starts the
// chain with a length beyond any it may reach, hands over only whole slots,
// and gives the length here, once it is known, before it hands over the
// chunk that ends it; handed is the count of chunks handed over so far,
// which the chain finishes first.
void setChainLength(int64_t length, int64_t handed);
