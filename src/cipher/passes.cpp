// The two reverse-CBC passes over a file in place, and the contexts they run
// with.
#include "cipher/passes.h"

#include <cstring>

#include "cipher/chain.h"
#include "cipher/journal.h"
#include "cipher/work.h"
#include "crypto/Sha512.h"
#include "crypto/_Tools.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/Progress.h"
#include "system/Secrecy.h"
#include "system/System.h"
#include "system/Words.h"

PassesState& passes() { return callState<PassesState>(SLOT_PASSES); }

PassesState::~PassesState() {
    if (cipherCtx != nullptr) camellia_release(cipherCtx);
}

static uint8_t* chainBlock() { return workBuffer() + CHUNK_SIZE; }

static void xorBlock(uint8_t* block, const uint8_t* with) {
    for (int i = 0; i < BLOCK; ++i) block[i] ^= with[i];
}

// ---- contexts ----

static CamelliaCtx* makeContext(const uint8_t* key, bool quiet) {
    if (!quiet) return camellia_create(key);
    XcoutFunc saved = sys().trace;
    sys().trace = xcoutNull;
    CamelliaCtx* ctx = camellia_create(key);
    sys().trace = saved;
    return ctx;
}

void createPassContext(const uint8_t* key, bool quiet) { passes().cipherCtx = makeContext(key, quiet); }

void releasePassContext() {
    camellia_release(passes().cipherCtx);
    passes().cipherCtx = nullptr;
}

Layers makeLayers(const uint8_t* key, bool quiet) {
    CamelliaCtx* outer = makeContext(key + 32, quiet);
    return {outer, makeContext(key, quiet)};
}

void releaseLayers(const Layers& layers) {
    camellia_release(layers.outer);
    camellia_release(layers.inner);
}

// ---- sealing ----

void appendDrawn(const char* name, const uint8_t* bytes, int32_t count) {
    FILE* stream = fileOpen(name, "ab");
    for (int32_t i = 0; i < count; ++i) writeChar(stream, bytes[i]);
    fileClose(stream);
}

void appendDigest(const char* name, Sha512Ctx* hash, const SealJob& seal) {
    uint8_t digest[64];
    memcpy(digest, sha512Final(hash), sizeof digest);
    if (!passes().recovering) printHex64("hash", digest);
    FILE* stream = fileOpen(name, "ab");
    fileWrite(stream, digest, sizeof digest);
    fileClose(stream);
    appendDrawn(name, seal.lastPart, BLOCK);
    if (!passes().recovering) camellia_trace_key(seal.key);
}

// ---- encryption ----

void encryptPass(const char* name, const uint8_t* key, int64_t length, bool last, int64_t from,
                 const uint8_t* chain, const SealJob* seal, const uint8_t* lastPart) {
    if (length < 32) fatalError("_Cipher", 160, "EncryptFileRCbc");
    if (length % BLOCK != 0) fatalError("_Cipher", 161, "EncryptFileRCbc");
    // The reader always runs ahead of the writer, so every byte is read
    // before it is overwritten.
    // The first pass reads plain text; sealing, the reader also reads no
    // further than it asks: the file grows under it.
    FILE* reader = fileOpenPlain(name, "rb");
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
    createPassContext(key, passes().recovering || seal != nullptr);
    const bool journaled = journalKept();
    useRing(journaled);
    const int64_t rest = length - from;
    startChain(passes().cipherCtx, chainBlock(), rest);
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
    progressBegin(wordText(W_PROGRESS_ENCRYPTING), rest);
    for (int64_t i = 0; i < chunks; ++i) {
        if (i >= ringDepth()) writeNext();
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

// ---- decryption ----

// Blocks decrypted together by camellia_decrypt_blocks, whose rounds overlap.
enum { DECRYPT_BATCH = 64 };

// Decryption in place destroys the cipher blocks that chain their
// successors, so each batch keeps a copy of its cipher text first.
void decryptChunk(int32_t count, const uint8_t* chain) {
    uint8_t previous[BLOCK];
    memcpy(previous, chain, BLOCK);
    uint8_t cipherText[DECRYPT_BATCH * BLOCK];
    for (int32_t first = 0; first < count; first += DECRYPT_BATCH) {
        int32_t blocks = count - first < DECRYPT_BATCH ? count - first : DECRYPT_BATCH;
        uint8_t* batch = workBuffer() + static_cast<int64_t>(first) * BLOCK;
        memcpy(cipherText, batch, static_cast<size_t>(blocks) * BLOCK);
        camellia_decrypt_blocks(passes().cipherCtx, batch, blocks);
        xorBlock(batch, previous);
        for (int32_t i = 1; i < blocks; ++i) xorBlock(batch + i * BLOCK, cipherText + (i - 1) * BLOCK);
        memcpy(previous, cipherText + (blocks - 1) * BLOCK, BLOCK);
        // Public: what a layer gives back is written to the file, and the
        // last layer's is the user's data, whose padding and digest are
        // checked.
        ctPublic(batch, static_cast<size_t>(blocks) * BLOCK);
    }
}

bool passFits(int64_t length) {
    if (length >= 32 && length % BLOCK == 0) return true;
    cipherTrace("DecryptFileRCbc", 202);
    return false;
}

int decryptPass(const char* name, const uint8_t* key, bool quiet, int64_t length, int64_t end,
                const uint8_t* lastPlainKnown) {
    if (!passFits(length)) return 0;
    // The inner pass writes plain text.
    FILE* reader = fileOpen(name, "rb");
    FILE* writer = fileOpenPlain(name, "r+b");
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
    progressBegin(wordText(quiet ? W_PROGRESS_RESTORING : W_PROGRESS_DECRYPTING), end);
    for (;;) {
        int32_t chunk = end == length ? BLOCK : (end < CHUNK_SIZE ? static_cast<int32_t>(end) : CHUNK_SIZE);
        int64_t start = end - chunk;
        fileSeek(reader, start);
        fileRead(reader, workBuffer(), chunk);
        if (start > 0) {
            fileSeek(reader, start - BLOCK);
            fileRead(reader, chainBlock(), BLOCK);
        } else {
            memcpy(chainBlock(), lastPlain, BLOCK);
        }
        journalProtect(writer, name, start, chunk, lastPlain, nullptr);
        decryptChunk(chunk / BLOCK, chainBlock());
        if (end == length) memcpy(lastPlain, workBuffer(), BLOCK);
        fileSeek(writer, start);
        fileWrite(writer, workBuffer(), chunk);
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
    platformWipe(lastPlain, sizeof lastPlain);
    platformWipe(workBuffer(), WORK_BUFFER_SIZE);
    return 1;
}
