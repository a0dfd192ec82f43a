// The run taken up again from its journal's newest record.
#include "cipher/recover.h"

#include <cstring>

#include "cipher/decrypt.h"
#include "cipher/encrypt.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "cipher/sweep.h"
#include "cipher/undo.h"
#include "crypto/Sha512.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Reasons.h"
#include "system/System.h"

// Where a sweep that a record describes goes on: the record's region, with
// its chain values.
static SweepFrom sweepFrom(const JournalRecord& record) {
    SweepFrom from = {};
    from.offset = record.start;
    memcpy(from.chain, record.chain, sizeof from.chain);
    return from;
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
    platformWipe(workBuffer, WORK_BUFFER_SIZE);
}

int RecoverRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key,
               const JournalHeader& header, const JournalRecord& record) {
    if (workBuffer == nullptr) workBuffer = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    platformCatchInterrupts();
    startRun(outputName, inputName, cphrMode, key);
    run.workName = outputName;
    run.plainLength = header.plainLength;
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
