// The run taken up again from its journal's newest record.
#include "cipher/recover.h"

#include <cstdlib>
#include <cstring>

#include "cipher/decrypt.h"
#include "cipher/encrypt.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "cipher/sweep.h"
#include "cipher/undo.h"
#include "crypto/Sha512.h"
#include "crypto/camellia.h"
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
        fileRead(reader, workBuffer(), size);
        if (at < encrypted) {
            const int64_t end = at + size < encrypted ? at + size : encrypted;
            const int32_t blocks = static_cast<int32_t>((end - at) / BLOCK);
            uint8_t next[BLOCK];
            memcpy(next, workBuffer() + (blocks - 1) * BLOCK, BLOCK);
            decryptChunk(blocks, chain);
            memcpy(chain, next, BLOCK);
        }
        sha512Update(hash, workBuffer(), static_cast<size_t>(size));
    }
    fileClose(reader);
    releasePassContext();
    SealJob seal = {hashedLength, lastPart, key};
    appendDigest(name, hash, seal);
    sha512Release(hash);
    platformWipe(workBuffer(), WORK_BUFFER_SIZE);
}

// The most and the least that an encryption in place adds: the padding
// (1 to 255 bytes) and the first random part as the layers are appended,
// then the digest and the last part.
enum { APPENDED_MOST = 255 + 64, SEALED_LEAST = 1 + 64 + 64 + 16, SEALED_MOST = 255 + 64 + 64 + 16 };

// Whether the record's lengths are those that a run on the header's file
// gives the step: a pass over the padded length, its digest 80 bytes before
// the end; a sweep over the container without its trailer, a region at a
// time from the start; a put back over no more than the container.
static bool recordFitsRun(const JournalHeader& header, const JournalRecord& r) {
    const int64_t plain = header.plainLength;
    const bool padded = r.total % 16 == 0 && r.total >= plain + SEALED_LEAST && r.total <= plain + SEALED_MOST;
    const bool container = r.total % 16 == 0 && r.total >= 32 && r.total == plain - header.trailerSize;
    switch (r.step) {
    case JOURNAL_MOVE:
    case JOURNAL_APPEND:
        return r.total == plain && r.final == 0;
    case JOURNAL_PASS:
        return padded && r.final == r.total - 80 && r.start % JOURNAL_REGION == 0;
    case JOURNAL_SEALED:
        return padded && r.final == 0;
    case JOURNAL_UNPASS:
        return padded && r.final == plain;
    case JOURNAL_SWEEP:
        return container && r.start % JOURNAL_REGION == 0 && r.start < r.total &&
               r.length == (r.total - r.start < JOURNAL_REGION ? r.total - r.start : int64_t{JOURNAL_REGION});
    case JOURNAL_SWEPT:
        return container;
    case JOURNAL_RESTORE:
        return r.total % 16 == 0 && r.total >= 32 && r.total <= plain - header.trailerSize && r.final == r.total &&
               r.start % JOURNAL_REGION == 0;
    default:
        return false;
    }
}

// Whether the files stand as the record says the run left them, checked
// before anything is changed: the input name free once the file was moved,
// and the moved file's length one that the step could have left (what an
// encryption appends, a pass's region inside the file, a container's length
// unchanged until its cut).
static bool inRecordedState(const char* outputName, const char* inputName, const JournalHeader& header,
                            const JournalRecord& record) {
    if (platformEntryKind(outputName) != ENTRY_FILE) return true;  // not moved: nothing changed
    const bool inputFree = platformEntryKind(inputName) == ENTRY_NONE;
    if (record.step == JOURNAL_MOVE) return !inputFree || getFileSizeByName(outputName) == header.plainLength;
    if (!inputFree) return false;
    const int64_t size = getFileSizeByName(outputName);
    const int64_t plain = header.plainLength;
    switch (record.step) {
    case JOURNAL_APPEND:
        return size >= plain && size <= plain + APPENDED_MOST;
    case JOURNAL_PASS:
        // The first pass appends the digest as it goes: the file is at least
        // what the digest covers.
        return size >= record.start + record.length && size >= (record.pass == 1 ? record.final : record.total);
    case JOURNAL_SEALED:
    case JOURNAL_UNPASS:
        return size >= record.total;
    case JOURNAL_SWEEP:
    case JOURNAL_RESTORE:
        return size == plain;
    case JOURNAL_SWEPT:
        return size == plain || size == record.final;
    default:
        return false;
    }
}

// Whether the file's length is one that the step explains from the length
// its record found: the same, or what the step makes of it before the next
// record (the cut at the end of an undo or a sweep). An encryption's file may
// also have grown since (bytes written after its end by another hand): the
// run taken up cuts it to the container, or the undo to the plain length.
static bool lengthExplained(const JournalHeader& header, const JournalRecord& r, int64_t size) {
    if (size == r.dataLength) return true;
    switch (r.step) {
    case JOURNAL_APPEND:
    case JOURNAL_PASS:
    case JOURNAL_SEALED:
        return size > r.dataLength;
    case JOURNAL_UNPASS:
        return size > r.dataLength || size == header.plainLength;
    case JOURNAL_SWEPT:
        return size == r.final;
    default:
        return false;
    }
}

// Whether every block of the record's region in the file holds either the
// bytes the record kept or what the step makes of them (chained from the
// record's values): a pass encrypts them, the undo of a pass decrypts them,
// a put back encrypts both layers again. A sector torn on the way holds one
// or the other block by block; another file at the name holds neither.
static bool regionExplained(const char* name, const uint8_t* key, const JournalRecord& r) {
    if ((r.step != JOURNAL_PASS && r.step != JOURNAL_UNPASS && r.step != JOURNAL_RESTORE) || r.length == 0) {
        return true;
    }
    const int64_t n = r.length;
    FILE* reader = fileOpen(name, "rb");
    if (getFileSize(reader) < r.start + n) {
        fileClose(reader);
        return false;
    }
    uint8_t* now = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(n)));
    uint8_t* made = static_cast<uint8_t*>(memAlloc(static_cast<size_t>(n)));
    const uint8_t* kept = journalKeptBytes();
    uint8_t chain[2][BLOCK];
    memcpy(chain, r.chain, sizeof chain);
    if (r.step == JOURNAL_UNPASS && r.start > 0) {
        // The cipher block before the region, which the undo has not reached.
        fileSeek(reader, r.start - BLOCK);
        fileRead(reader, chain[0], BLOCK);
    }
    fileSeek(reader, r.start);
    fileRead(reader, now, static_cast<int32_t>(n));
    fileClose(reader);
    memcpy(made, kept, static_cast<size_t>(n));
    if (r.step == JOURNAL_PASS) {
        createPassContext(key + (r.pass - 1) * 32, true);
        camellia_encrypt_cbc(passes().cipherCtx, chain[0], made, n / BLOCK);
        releasePassContext();
    } else if (r.step == JOURNAL_UNPASS) {
        // A region of the undo is one chunk of the work buffer at most.
        createPassContext(key + (r.pass - 1) * 32, true);
        for (int64_t at = 0; at < n; at += CHUNK_SIZE) {
            const int32_t size = n - at < CHUNK_SIZE ? static_cast<int32_t>(n - at) : int32_t{CHUNK_SIZE};
            memcpy(workBuffer(), made + at, static_cast<size_t>(size));
            uint8_t next[BLOCK];
            memcpy(next, made + at + size - BLOCK, BLOCK);
            decryptChunk(size / BLOCK, chain[0]);
            memcpy(chain[0], next, BLOCK);
            memcpy(made + at, workBuffer(), static_cast<size_t>(size));
        }
        releasePassContext();
    } else {
        const Layers layers = makeLayers(key, true);
        camellia_encrypt_cbc(layers.inner, chain[0], made, n / BLOCK);
        camellia_encrypt_cbc(layers.outer, chain[1], made, n / BLOCK);
        releaseLayers(layers);
    }
    bool explained = true;
    for (int64_t at = 0; at < n && explained; at += BLOCK) {
        explained = memcmp(now + at, kept + at, BLOCK) == 0 || memcmp(now + at, made + at, BLOCK) == 0;
    }
    platformWipe(now, static_cast<size_t>(n));
    platformWipe(made, static_cast<size_t>(n));
    platformWipe(workBuffer(), WORK_BUFFER_SIZE);
    platformWipe(chain, sizeof chain);
    free(now);
    free(made);
    return explained;
}

// Whether the file at the output name is the one the journal knows, in a
// state its newest record explains: its length, the bytes beside the
// record's region, and the region's blocks each as they were or as the step
// makes them. Another file put at the name since, of any length, is not.
// Checked before anything is changed; a file not yet moved is not looked at.
static bool fileIsJournaled(const char* outputName, const char* inputName, const uint8_t* key,
                            const JournalHeader& header, const JournalRecord& record) {
    if (platformEntryKind(outputName) != ENTRY_FILE) return true;
    if (record.step == JOURNAL_MOVE && platformEntryKind(inputName) != ENTRY_NONE) return true;
    if (record.stated && !lengthExplained(header, record, getFileSizeByName(outputName))) return false;
    return journalBesideMatches(outputName) && regionExplained(outputName, key, record);
}

int RecoverRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key,
               const JournalHeader& header, const JournalRecord& record) {
    if (workBuffer() == nullptr) workBuffer() = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    if (!recordFitsRun(header, record) || !inRecordedState(outputName, inputName, header, record) ||
        !fileIsJournaled(outputName, inputName, key, header, record)) {
        // Kept for the report, which ends the process.
        reasonFile(outputName, journalNameFor(outputName), 0);
        fatalError("journal", 304, "RecoverRun");
    }
    interruptsCatch();
    startRun(outputName, inputName, cphrMode, key);
    currentRun().workName = outputName;
    currentRun().plainLength = header.plainLength;
    passes().recovering = true;
    journalResume();
    const bool movedThere = platformEntryKind(outputName) == ENTRY_FILE;
    if (record.step == JOURNAL_MOVE || !movedThere) {
        // Nothing in the file changed: only the name may have.
        if (movedThere && platformEntryKind(inputName) == ENTRY_NONE) fileMove(outputName, inputName);
        syncDirectoryOf(inputName);
        journalRemove();
        passes().recovering = false;
        return 0;
    }
    FileIdentity identity;
    if (platformEntryIdentity(outputName, &identity) != 0) fatalError("File", 48, "fileMove");
    guardFile(outputName, identity);
    currentRun().moved = 1;
    sys().cleanupHook = cleanupRun;
    // Until it is done the work is left to the journal if anything fails.
    currentRun().inPass = 1;
    sys().interruptDeferred = 1;
    int result = 0;
    switch (record.step) {
    case JOURNAL_APPEND:
        undoPasses(0, -1, nullptr);
        break;
    case JOURNAL_PASS:
        currentRun().paddedLength = record.total;
        journalPutBack(outputName);
        // The first pass appends the digest once it has read up to it.
        if (record.pass == 1 && record.start <= record.final) {
            rebuildDigest(outputName, key, record.start, record.final, record.chain[1]);
        }
        result = sealInPlace(record.pass, record.start, record.chain[0], nullptr, record.chain[1]);
        break;
    case JOURNAL_SEALED:
        currentRun().paddedLength = record.total;
        result = sealInPlace(3, 0, nullptr, nullptr, nullptr);
        break;
    case JOURNAL_UNPASS:
        currentRun().paddedLength = record.total;
        journalPutBack(outputName);
        undoPasses(record.pass, record.start + record.length, record.chain[0]);
        break;
    case JOURNAL_SWEEP: {
        // An undo of this run encrypts again from the values the check found.
        memcpy(currentRun().plainLast, record.origin[0], BLOCK);
        memcpy(currentRun().innerLast, record.origin[1], BLOCK);
        const SweepFrom from = sweepFrom(record);
        const Layers layers = makeLayers(key, true);
        const bool putBack = sweepPutBack(outputName, record.start, record.length, layers.outer, layers.inner, from);
        releaseLayers(layers);
        if (!putBack) {
            reasonFile(outputName, nullptr, 0);
            fatalError("journal", 302, "RecoverRun");
        }
        result = openInPlace(record.total, record.final, &from);
        // Refused by the check over the whole result: the container is back.
        if (result == 0) result = -1;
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
        currentRun().decrypted = record.total;
        memcpy(currentRun().plainLast, record.origin[0], BLOCK);
        memcpy(currentRun().innerLast, record.origin[1], BLOCK);
        // The record's chain values are where the put back goes on, at 0 too.
        const SweepFrom from = sweepFrom(record);
        restoreContainer(&from);
        break;
    }
    default:
        fatalError("journal", 300, "RecoverRun");
    }
    unguardFile();
    passes().recovering = false;
    currentRun().inPass = 0;
    finishRun(result);
    return result;
}
