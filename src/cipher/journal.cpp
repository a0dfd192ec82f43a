// The journal's file: its header, its two record slots and their checksums, written and read back.
#include "cipher/journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/Hmac.h"
#include "crypto/Sha512.h"
#include "crypto/camellia.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Reasons.h"
#include "system/Secrets.h"
#include "system/System.h"

// On disk (integers little-endian, as the hosts are):
//   header, HEADER_BYTES: magic, operation, trailer size, plain length, a
//     nonce, the key check SHA-512("cipher journal key" | nonce | key),
//     the trailer, the two names' lengths, the slot size, the names; at
//     HEADER_CODE_AT its authentication code, HMAC-SHA-512 under the code
//     key (deriveCodeKey) of all before it; last a checksum of all before it;
//   two slots, each SLOT_HEADER bytes of record and then up to
//     JOURNAL_REGION bytes kept from the data file, or for a sweep's region
//     an 8-byte checksum of each JOURNAL_UNIT of it. A record holds its
//     fields, at RECORD_CODE_AT its code (of the nonce, the fields and the
//     kept bytes as they lie) and last a checksum (seeded by the nonce) of
//     its kept bytes as they lie and then of all the record before it. The
//     checksums find torn writes without the key; the codes prove that the
//     run's key made them.
// A record's magic says how its kept bytes lie: sealedMagic, encrypted under
// the kept key (sealKept) where they are the file's plain text (keepsPlain);
// recordMagic, in clear, as a journal of an older make wrote every record.
// Each record says it for itself because a run taken up from an older
// journal goes on writing into that same file: its new records are sealed
// beside the older one that is still in clear, and either may be the newest
// after a crash. This make writes only sealed
// records; an older make finds no record it knows in a journal of this one
// and refuses it whole (its report says to keep the file and the journal),
// so it never takes sealed bytes for plain ones. A unit checksum of a
// sweep is of the container's own cipher text and stays in clear.
enum {
    HEADER_BYTES = 16384,
    HEADER_CODE_AT = HEADER_BYTES - 72,  // the header's authentication code
    SLOT_HEADER = 512,
    RECORD_CODE_AT = SLOT_HEADER - 72,   // a record's authentication code
    STATE_AT = 120,                      // a record's statement of the data file
    NAMES_AT = 208,
    COPY_PIECE = 393216,
    UNIT_SUMS = JOURNAL_REGION / JOURNAL_UNIT * 8,
};
static_assert(COPY_PIECE % JOURNAL_UNIT == 0, "pieces hold whole units");
static_assert(UNIT_SUMS <= COPY_PIECE, "a region's unit checksums are one piece");
static const char headerMagic[16] = {'c', 'i', 'p', 'h', 'e', 'r', '-', 'j', 'o', 'u', 'r', 'n', 'a', 'l', 0, 2};
static const uint64_t recordMagic = 0x64726f6365724a43ULL;  // "CJrecord": kept bytes in clear (older makes)
static const uint64_t sealedMagic = 0x64656c6165734a43ULL;  // "CJsealed": kept bytes encrypted

// The journal this run keeps or read: its name, stream (null when none is
// kept), nonce and key check, the next record's number, and the newest
// record read with its kept bytes. Changed only here.
struct JournalState {
    char* name = nullptr;
    char* dataName;  // the file the records are about (once it is moved)
    FILE* stream;
    FILE* held;             // the stream a journal was read through, until a run takes it up
    FileIdentity identity;  // the file of stream (or held): the journal's name must lead to it
    uint8_t nonce[32];
    uint8_t keyCheck[64];
    uint64_t nextSequence;
    int64_t capacity;  // the bytes a slot keeps: at most JOURNAL_REGION
    int32_t step, pass;
    int64_t total, final;
    uint8_t origin[2][16];  // written into every record (journalOrigin)
    JournalRecord newest;
    uint8_t* piece;    // a piece of a region on its way into the journal
    uint8_t* sums;     // the unit checksums of a sweep's region
    uint8_t* kept;     // the bytes of the newest record read
    uint8_t* header;   // the header as read, until journalAuthenticate
    uint8_t newestRaw[SLOT_HEADER];  // the newest record read, as it lies
    uint8_t* codeKey;  // the key of the authentication codes (CODE_KEY bytes in the arena of secrets), made
                       // from the run's key; wiped when done
    CamelliaCtx* keptCipher;  // the kept key's schedule (deriveKeptKey); released, so wiped, when done
    bool keptSealed;      // the newest record read keeps its bytes encrypted, and they still are
    int64_t dirty[2];     // per slot, how far its kept area may hold bytes other than zeros
    int64_t newestKept;   // the bytes the newest record keeps (in the slot of nextSequence - 1)
    bool recordless;      // the journal read could not be, and nothing past its header was ever written
    ~JournalState();
};
static JournalState& journal() { return callState<JournalState>(SLOT_JOURNAL); }

enum { CODE_KEY = 64 };

// The journal's code key, in the call's locked arena of secrets.
static uint8_t* codeKey() {
    if (journal().codeKey == nullptr) {
        journal().codeKey = static_cast<uint8_t*>(secretAlloc(CODE_KEY));
        memset(journal().codeKey, 0, CODE_KEY);
    }
    return journal().codeKey;
}

// A call that ends early lets its journal go as it is: closed, never
// removed (it is what the next run on these names takes up).
JournalState::~JournalState() {
    if (held != nullptr) fclose(held);
    if (stream != nullptr) fclose(stream);
    if (piece != nullptr) platformWipe(piece, COPY_PIECE);
    if (kept != nullptr) platformWipe(kept, JOURNAL_REGION);
    secretFree(codeKey);
    if (keptCipher != nullptr) camellia_release(keptCipher);
    free(name);
    free(dataName);
    free(piece);
    free(sums);
    free(kept);
    free(header);
}


// A checksum against torn writes, not against forgery: four lanes of
// 64-bit multiply and rotate, fast enough to cover every kept region.
uint64_t journalChecksum(uint64_t seed, const uint8_t* bytes, size_t size) {
    uint64_t lane[4] = {seed ^ 0x9E3779B97F4A7C15ULL, seed + 0xC2B2AE3D27D4EB4FULL, ~seed, seed * 3 + 1};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int k = 0; k < 4; ++k) {
            uint64_t word;
            memcpy(&word, bytes + i + 8 * k, 8);
            lane[k] ^= word * 0x87C37B91114253D5ULL;
            lane[k] = ((lane[k] << 31) | (lane[k] >> 33)) * 0x4CF5AD432745937FULL;
        }
    }
    uint64_t h = static_cast<uint64_t>(size);
    for (int k = 0; k < 4; ++k) h = (h ^ lane[k]) * 0x9E3779B97F4A7C15ULL;
    for (; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 32);
}

static uint64_t nonceSeed() {
    uint64_t seed;
    memcpy(&seed, journal().nonce, sizeof seed);
    return seed;
}

// The checksum of one unit of a sweep's region.
static uint64_t unitSum(const uint8_t* bytes, size_t size) { return journalChecksum(nonceSeed() ^ 0x74696E75ULL, bytes, size); }

// The bytes a record keeps for a region of length bytes.
static int64_t keptSize(int32_t step, int64_t length) {
    if (step != JOURNAL_SWEEP) return length;
    return (length + JOURNAL_UNIT - 1) / JOURNAL_UNIT * 8;
}

static void computeKeyCheck(const uint8_t* key, uint8_t* check) {
    static const char label[] = "cipher journal key";
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, label, sizeof label);
    sha512Update(ctx, journal().nonce, sizeof journal().nonce);
    sha512Update(ctx, key, 64);
    memcpy(check, sha512Final(ctx), 64);
    sha512Release(ctx);
}

// The key of the authentication codes: HMAC-SHA-512 of a label under the
// run's key. Only a run with that key can make or check a code, so a
// journal that another user wrote (or a record forged into one) proves
// nothing.
static void deriveCodeKey(const uint8_t* key) {
    static const char label[] = "cipher journal authentication";
    Hmac mac;
    hmacStart(&mac, key, 64);
    hmacUpdate(&mac, label, sizeof label - 1);
    hmacFinish(&mac, codeKey());
}

static void releaseKeptKey() {
    if (journal().keptCipher != nullptr) camellia_release(journal().keptCipher);
    journal().keptCipher = nullptr;
}

// The key that the kept bytes are encrypted under: the first half of
// HMAC-SHA-512 of its own label and the journal's nonce under the run's key.
// The run's key is the same for every file under one passphrase; the nonce
// gives each journal a key of its own, so that two journals never share a
// key stream, whatever their records' numbers.
static void deriveKeptKey(const uint8_t* key) {
    static const char label[] = "cipher journal kept bytes";
    releaseKeptKey();
    uint8_t derived[64];
    Hmac mac;
    hmacStart(&mac, key, 64);
    hmacUpdate(&mac, label, sizeof label - 1);
    hmacUpdate(&mac, journal().nonce, sizeof journal().nonce);
    hmacFinish(&mac, derived);
    // The key is the journal's own: it is never shown on the trace.
    XcoutFunc saved = sys().trace;
    sys().trace = xcoutNull;
    try {
        journal().keptCipher = camellia_create(derived);
    } catch (...) {
        sys().trace = saved;
        platformWipe(derived, sizeof derived);
        throw;
    }
    sys().trace = saved;
    platformWipe(derived, sizeof derived);
}

// Whether a record of the step keeps the file's plain text: an encryption's
// first pass keeps the plain file's regions, and a decryption's put back
// the decrypted container's. The other steps that keep bytes keep what a
// Camellia-256 layer under a half of the run's key made of it (the second
// pass keeps the first pass's output, an undone pass its own output), which
// is no more open to one who lacks the key than the counter mode below
// would make it; encrypting them again would double the journal's cost on
// every /R encryption for nothing.
static bool keepsPlain(int32_t step, int32_t pass) {
    return (step == JOURNAL_PASS && pass == 1) || step == JOURNAL_RESTORE;
}

// Encrypts (or decrypts: it is the same) size kept bytes that lie at
// position in the data file, of the record numbered sequence: Camellia-256
// in counter mode, the counter block the sequence and the position of each
// 16-byte block (both 64-bit, little-endian), so no padding is needed and
// the bytes keep their length. The key stream is Camellia's decryption of
// the counter blocks: the inverse of the cipher is as good a permutation to
// draw it from, and it goes through the bulk path, many blocks at once in
// vector registers with no table look-up where the CPU has GFNI (the
// table-driven code otherwise). A single-block encryption for every 16
// bytes made an /R encryption of 64 MiB 40% slower; this costs it a few
// percent. A record's number is never used for other bytes under one
// journal's key: it counts up over the journal's life, and a run taken up
// goes on after the newest record. Only a record torn by the crash has its
// number given again, and the new record overwrites it where it lay (the
// slot's whole kept area: see journalResume).
static void sealKept(uint8_t* bytes, int64_t size, uint64_t sequence, int64_t position) {
    enum { BATCH = 256 };
    uint8_t stream[16 * BATCH];
    CamelliaBulk bulk;
    camellia_bulk_init(&bulk, journal().keptCipher);
    for (int64_t at = 0; at < size; at += 16 * BATCH) {
        const int64_t part = size - at < 16 * BATCH ? size - at : 16 * BATCH;
        const int64_t count = (part + 15) / 16;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t block = position + at + 16 * k;
            memcpy(stream + 16 * k, &sequence, 8);
            memcpy(stream + 16 * k + 8, &block, 8);
        }
        camellia_bulk_decrypt(&bulk, stream, stream, count);
        for (int64_t i = 0; i < part; ++i) bytes[at + i] ^= stream[i];
    }
    camellia_bulk_wipe(&bulk);
    platformWipe(stream, sizeof stream);
}

// The header's authentication code: of all the header before it, under the
// code key.
static void headerCode(const uint8_t* bytes, uint8_t* code) {
    Hmac mac;
    hmacStart(&mac, codeKey(), CODE_KEY);
    hmacUpdate(&mac, bytes, HEADER_CODE_AT);
    hmacFinish(&mac, code);
}

// The journal's own value: it keeps the key check of one journal apart from
// every other's. Unique is enough, secret it need not be, so it is made from
// the names and the moment rather than drawn from the random pool (whose
// first use belongs to the padding).
static void makeNonce(const JournalHeader& header) {
    static const char label[] = "cipher journal nonce";
    Sha512Ctx* ctx = sha512New();
    sha512Update(ctx, label, sizeof label);
    sha512Update(ctx, header.inputName, strlen(header.inputName) + 1);
    sha512Update(ctx, header.outputName, strlen(header.outputName) + 1);
    const uint32_t tick = platformTickCount();
    FileIdentity identity = {0, 0};
    platformEntryIdentity(header.inputName, &identity);
    sha512Update(ctx, &tick, sizeof tick);
    sha512Update(ctx, &identity, sizeof identity);
    sha512Update(ctx, &header.plainLength, sizeof header.plainLength);
    memcpy(journal().nonce, sha512Final(ctx), sizeof journal().nonce);
    sha512Release(ctx);
}

[[noreturn]] static void journalFailed(int line, const char* function, int error) {
    reasonFile(journal().name, nullptr, error);
    fatalError("journal", line, function);
}

static void put32(uint8_t* at, int32_t value) { memcpy(at, &value, 4); }
static void put64(uint8_t* at, int64_t value) { memcpy(at, &value, 8); }
static int32_t get32(const uint8_t* at) {
    int32_t value;
    memcpy(&value, at, 4);
    return value;
}
static int64_t get64(const uint8_t* at) {
    int64_t value;
    memcpy(&value, at, 8);
    return value;
}

char* journalNameFor(const char* outputName) { return hiddenSiblingName(outputName, ".cipher-journal."); }

bool journalKept() { return journal().stream != nullptr; }

static void writeAt(int64_t offset, const void* bytes, int64_t size) {
    if (platformSeek(journal().stream, offset, SEEK_SET) != 0) journalFailed(70, "journalWrite", errno);
    if (size > 0 && fwrite(bytes, 1, static_cast<size_t>(size), journal().stream) != static_cast<size_t>(size)) {
        journalFailed(72, "journalWrite", errno);
    }
}

static void syncJournal() {
    if (fflush(journal().stream) != 0) journalFailed(77, "journalSync", errno);
    if (platformSyncData(journal().stream) != 0) journalFailed(78, "journalSync", errno);
}

// The capacity of a slot for a run on a file of plainLength bytes: regions
// are never longer than the file, so a small file gets a small journal.
static int64_t capacityFor(int64_t plainLength) {
    const int64_t capacity = (plainLength + 1024 + 4095) / 4096 * 4096;
    return capacity > JOURNAL_REGION ? int64_t{JOURNAL_REGION} : capacity;
}

static int64_t slotOffset(int slot) { return HEADER_BYTES + slot * (SLOT_HEADER + journal().capacity); }

// The checksum of kept bytes, taken piece by piece as they are copied.
static uint64_t checksumKept(uint64_t sum, const uint8_t* bytes, int64_t size) {
    for (int64_t done = 0; done < size; done += COPY_PIECE) {
        const int64_t piece = size - done < COPY_PIECE ? size - done : int64_t{COPY_PIECE};
        sum = journalChecksum(sum, bytes + done, static_cast<size_t>(piece));
    }
    return sum;
}

// The length the step leaves the file with once it is done: a cut to the
// final length follows the end of a sweep and the undo of the passes, so
// the bytes beside a region stop there.
static int64_t besideLimit(int32_t step, int64_t dataLength, int64_t final) {
    if ((step == JOURNAL_SWEPT || step == JOURNAL_UNPASS) && final < dataLength) return final;
    return dataLength;
}

// The checksum of the bytes of the file read beside the region from start
// of length bytes: up to JOURNAL_BESIDE before it and after it, short of
// limit.
static uint64_t besideSum(FILE* reader, int64_t start, int64_t length, int64_t limit) {
    uint8_t bytes[2 * JOURNAL_BESIDE];
    const int64_t low = start > JOURNAL_BESIDE ? start - JOURNAL_BESIDE : 0;
    const int64_t high = start < limit ? start : limit;
    const int64_t before = high > low ? high - low : 0;
    const int64_t afterAt = start + length;
    const int64_t rest = limit - afterAt;
    const int64_t after = rest > JOURNAL_BESIDE ? int64_t{JOURNAL_BESIDE} : (rest > 0 ? rest : 0);
    if (before > 0) {
        fileSeek(reader, low);
        fileRead(reader, bytes, static_cast<int32_t>(before));
    }
    if (after > 0) {
        fileSeek(reader, afterAt);
        fileRead(reader, bytes + before, static_cast<int32_t>(after));
    }
    const uint64_t sum = journalChecksum(nonceSeed() ^ 0x6564697362ULL, bytes, static_cast<size_t>(before + after));
    platformWipe(bytes, sizeof bytes);
    return sum;
}

// The data file's state for a record of the running step: its length in
// *size and the checksum of the bytes beside the region; *size -1 when there
// is no file at the name (the record then states nothing).
static uint64_t stateOf(const char* dataName, int64_t start, int64_t length, int64_t* size) {
    *size = -1;
    if (dataName == nullptr || platformEntryKind(dataName) != ENTRY_FILE) return 0;
    FILE* reader = fileOpen(dataName, "rb");
    *size = getFileSize(reader);
    const uint64_t sum = besideSum(reader, start, length, besideLimit(journal().step, *size, journal().final));
    fileClose(reader);
    return sum;
}

// Overwrites the slot's kept area with zeros from the byte from to as far as
// it may hold anything else; true when it wrote. Not made durable here.
static bool zeroSlot(int slot, int64_t from) {
    const int64_t end = journal().dirty[slot];
    if (end <= from) return false;
    memset(journal().piece, 0, COPY_PIECE);
    for (int64_t at = from; at < end; at += COPY_PIECE) {
        const int64_t piece = end - at < COPY_PIECE ? end - at : int64_t{COPY_PIECE};
        writeAt(slotOffset(slot) + SLOT_HEADER + at, journal().piece, piece);
    }
    journal().dirty[slot] = from;
    return true;
}

// Writes the next record, with length bytes of source from start kept in
// it (copied a piece at a time, encrypted where they are plain text), or under
// JOURNAL_SWEEP the unit checksums that journalSumRegion took of them, and
// makes it durable. Records take the two slots in turn, so the one before
// stays whole while this one is written; what the slot's older record kept
// beyond the new one's bytes is overwritten with zeros in the same sync, so
// no record leaves its bytes behind once it is superseded.
static void writeRecord(FILE* source, int64_t start, int64_t length, const uint8_t* chain0,
                        const uint8_t* chain1, const char* dataName) {
    uint8_t record[SLOT_HEADER] = {0};
    int64_t dataLength = 0;
    const uint64_t beside = stateOf(dataName, start, length, &dataLength);
    const uint64_t sequence = journal().nextSequence++;
    put64(record, static_cast<int64_t>(sealedMagic));
    put64(record + 8, static_cast<int64_t>(sequence));
    put32(record + 16, journal().step);
    put32(record + 20, journal().pass);
    put64(record + 24, start);
    put64(record + 32, length);
    put64(record + 40, journal().total);
    put64(record + 48, journal().final);
    if (chain0 != nullptr) memcpy(record + 56, chain0, 16);
    if (chain1 != nullptr) memcpy(record + 72, chain1, 16);
    memcpy(record + 88, journal().origin, 32);
    put64(record + STATE_AT, dataLength >= 0 ? 1 : 0);
    put64(record + STATE_AT + 8, dataLength >= 0 ? dataLength : 0);
    put64(record + STATE_AT + 16, static_cast<int64_t>(beside));
    // The code covers the journal's nonce, the fields and the kept bytes as
    // they are written (plain text encrypted): so a journal proves itself
    // before anything in it is decrypted, and the counter mode, which lets a
    // changed cipher byte through as a changed plain byte, changes nothing
    // unnoticed (the counter's numbers are fields that the code covers too).
    // The checksum then covers the kept bytes and the record with its code.
    Hmac mac;
    hmacStart(&mac, codeKey(), CODE_KEY);
    hmacUpdate(&mac, journal().nonce, sizeof journal().nonce);
    hmacUpdate(&mac, record, RECORD_CODE_AT);
    uint64_t sum = nonceSeed();
    const int slotNumber = static_cast<int>(sequence % 2);
    const int64_t slot = slotOffset(slotNumber);
    if (length > 0 && keepsPlain(journal().step, journal().pass) && journal().keptCipher == nullptr) {
        fatalError("journal", 160, "journalProtect");
    }
    if (journal().step == JOURNAL_SWEEP) {
        const int64_t size = keptSize(JOURNAL_SWEEP, length);
        sum = journalChecksum(sum, journal().sums, static_cast<size_t>(size));
        hmacUpdate(&mac, journal().sums, static_cast<size_t>(size));
        writeAt(slot + SLOT_HEADER, journal().sums, size);
    } else {
        if (length > 0) fileSeek(source, start);
        for (int64_t done = 0; done < length; done += COPY_PIECE) {
            const int64_t piece = length - done < COPY_PIECE ? length - done : int64_t{COPY_PIECE};
            fileRead(source, journal().piece, static_cast<int32_t>(piece));
            if (keepsPlain(journal().step, journal().pass)) sealKept(journal().piece, piece, sequence, start + done);
            sum = journalChecksum(sum, journal().piece, static_cast<size_t>(piece));
            hmacUpdate(&mac, journal().piece, static_cast<size_t>(piece));
            writeAt(slot + SLOT_HEADER + done, journal().piece, piece);
        }
    }
    hmacFinish(&mac, record + RECORD_CODE_AT);
    sum = journalChecksum(sum, record, SLOT_HEADER - 8);
    put64(record + SLOT_HEADER - 8, static_cast<int64_t>(sum));
    const int64_t kept = keptSize(journal().step, length);
    if (kept > journal().dirty[slotNumber]) journal().dirty[slotNumber] = kept;
    zeroSlot(slotNumber, kept);
    journal().newestKept = kept;
    writeAt(slot, record, SLOT_HEADER);
    syncJournal();
}

static void allocatePieces() {
    if (journal().piece == nullptr) journal().piece = static_cast<uint8_t*>(memAlloc(COPY_PIECE));
    if (journal().sums == nullptr) journal().sums = static_cast<uint8_t*>(memAlloc(UNIT_SUMS));
}

// Whether the journal's name still leads straight to the journal's file.
static bool nameLeadsToJournal() {
    FileIdentity present;
    return platformEntryIdentity(journal().name, &present) == 0 && sameIdentity(present, journal().identity);
}

void journalCreate(const char* journalName, const JournalHeader& header, const uint8_t* key) {
    free(journal().name);
    journal().name = strDup(journalName);
    const size_t inputLength = strlen(header.inputName), outputLength = strlen(header.outputName);
    if (NAMES_AT + inputLength + outputLength + 72 > HEADER_BYTES) journalFailed(101, "journalCreate", ENAMETOOLONG);
    makeNonce(header);
    computeKeyCheck(key, journal().keyCheck);
    deriveCodeKey(key);
    deriveKeptKey(key);

    uint8_t* bytes = static_cast<uint8_t*>(memAlloc(HEADER_BYTES));
    memset(bytes, 0, HEADER_BYTES);
    memcpy(bytes, headerMagic, 16);
    put32(bytes + 16, header.operation);
    put32(bytes + 20, header.trailerSize);
    put64(bytes + 24, header.plainLength);
    journal().capacity = capacityFor(header.plainLength);
    put64(bytes + 200, journal().capacity);
    memcpy(bytes + 32, journal().nonce, 32);
    memcpy(bytes + 64, journal().keyCheck, 64);
    memcpy(bytes + 128, header.trailer, 64);
    put32(bytes + 192, static_cast<int32_t>(inputLength));
    put32(bytes + 196, static_cast<int32_t>(outputLength));
    memcpy(bytes + NAMES_AT, header.inputName, inputLength);
    memcpy(bytes + NAMES_AT + inputLength, header.outputName, outputLength);
    headerCode(bytes, bytes + HEADER_CODE_AT);
    put64(bytes + HEADER_BYTES - 8, static_cast<int64_t>(journalChecksum(0, bytes, HEADER_BYTES - 8)));

    FileIdentity created;
    int status = OPEN_FAILED;
    // Private whatever the input's bits: the journal keeps plain bytes, and
    // only its owner may take it up.
    journal().stream = platformCreateFile(journalName, nullptr, &created, &status);
    if (journal().stream == nullptr) journalFailed(120, "journalCreate", errno);
    journal().identity = created;
    // A journal under the number of a standard stream would take in what is
    // written there (the trace, an interrupt's line): it goes again at once.
    if (platformIsStandardDescriptor(journal().stream)) {
        fclose(journal().stream);
        journal().stream = nullptr;
        if (nameLeadsToJournal()) platformDeleteFile(journalName);
        journalFailed(120, "journalCreate", EBADF);
    }
    // All its room is taken now: a full disk stops the run here, before
    // anything else is touched, never while a record is written.
    if (platformReserveSpace(journal().stream, slotOffset(2)) != 0) journalFailed(123, "journalCreate", errno);
    journal().nextSequence = 1;
    // The room reserved holds zeros.
    journal().dirty[0] = journal().dirty[1] = 0;
    memset(journal().origin, 0, sizeof journal().origin);
    allocatePieces();
    writeAt(0, bytes, HEADER_BYTES);
    free(bytes);
    journalStep(JOURNAL_MOVE, 0, header.plainLength, 0);
    writeRecord(nullptr, 0, 0, nullptr, nullptr, header.inputName);
    free(journal().dataName);
    journal().dataName = strDup(header.outputName);
    syncDirectoryOf(journalName);
}

void journalResume() {
    // The records go on in the file that was read, through the stream it was
    // read through: the name is never opened again. Something else at the
    // name since is left alone, and so is everything else.
    if (journal().held == nullptr || !nameLeadsToJournal()) {
        reasonFile(journal().name, nullptr, 0);
        fatalError("journal", 131, "journalResume");
    }
    journal().stream = journal().held;
    journal().held = nullptr;
    journal().nextSequence = journal().newest.sequence + 1;
    // What the slots hold beyond the newest record's bytes is not known (a
    // record torn by the crash, older records): all of it counts as written.
    journal().dirty[0] = journal().dirty[1] = journal().capacity;
    journal().newestKept = keptSize(journal().newest.step, journal().newest.length);
    allocatePieces();
}

void journalOrigin(const uint8_t* plainLast, const uint8_t* innerLast) {
    memcpy(journal().origin[0], plainLast, 16);
    memcpy(journal().origin[1], innerLast, 16);
}

void journalStep(int32_t step, int32_t pass, int64_t total, int64_t final) {
    journal().step = step;
    journal().pass = pass;
    journal().total = total;
    journal().final = final;
}

void journalDataSyncFailed(const char* dataName, int error) {
    reasonFile(dataName, nullptr, error);
    fatalError("journal", 149, "journalProtect");
}

// Flushes the stream and makes its file durable.
static void syncData(FILE* writer, const char* dataName) {
    if (platformSyncData(writer) != 0) journalDataSyncFailed(dataName, errno);
}

void journalMark(const char* dataName) {
    if (journal().stream == nullptr) return;
    fileSync(dataName);
    writeRecord(nullptr, 0, 0, nullptr, nullptr, dataName);
}

void journalSumRegion(const uint8_t* bytes, int64_t size) {
    if (journal().stream == nullptr) return;
    if (size > JOURNAL_REGION) fatalError("journal", 160, "journalProtect");
    for (int64_t at = 0, unit = 0; at < size; at += JOURNAL_UNIT, ++unit) {
        const int64_t part = size - at < JOURNAL_UNIT ? size - at : int64_t{JOURNAL_UNIT};
        put64(journal().sums + 8 * unit, static_cast<int64_t>(unitSum(bytes + at, static_cast<size_t>(part))));
    }
}

void journalRecordSums(int64_t start, int64_t length, const uint8_t* chain0, const uint8_t* chain1) {
    if (journal().stream == nullptr) return;
    if (journal().step != JOURNAL_SWEEP || length > journal().capacity) fatalError("journal", 160, "journalProtect");
    writeRecord(nullptr, start, length, chain0, chain1, journal().dataName);
}

void journalProtect(FILE* writer, const char* dataName, int64_t start, int64_t rest, const uint8_t* chain0,
                    const uint8_t* chain1) {
    if (journal().stream == nullptr) return;
    // A sweep's region is recorded through journalSumRegion and journalRecordSums.
    if (journal().step == JOURNAL_SWEEP) fatalError("journal", 160, "journalProtect");
    int64_t length = rest < JOURNAL_REGION ? rest : int64_t{JOURNAL_REGION};
    if (length > journal().capacity) fatalError("journal", 160, "journalProtect");
    syncData(writer, dataName);
    FILE* reader = fileOpen(dataName, "rb");
    // The part of the region that exists: a file that grows while it is
    // worked on (the digest appended during the first pass) has nothing to
    // keep beyond its end.
    const int64_t size = getFileSize(reader);
    if (start + length > size) length = size > start ? size - start : 0;
    writeRecord(reader, start, length, chain0, chain1, dataName);
    fileClose(reader);
}

void journalRemove() {
    if (journal().stream == nullptr) return;
    // The finished run's journal leaves no kept bytes on the blocks it had:
    // the kept areas are overwritten with zeros and made durable before the
    // name goes (a file removed with its writes still in the cache would
    // never have them written). Cutting the file short instead would only
    // hand its blocks back with the bytes still on them. The newest record
    // keeps its bytes, so that a crash before the removal leaves a journal
    // that still reads as it did: a finished run's newest record is a step
    // that keeps none, and only an undo ends on a region (whose plain bytes
    // are encrypted like all the others). What the writes cost is one slot
    // at most (both after a crash) and one sync, once per run.
    const int newest = static_cast<int>((journal().nextSequence - 1) % 2);
    const bool other = zeroSlot(1 - newest, 0);
    if (zeroSlot(newest, journal().newestKept) || other) syncJournal();
    fclose(journal().stream);
    journal().stream = nullptr;
    // Only the journal goes: a file that took its name meanwhile stays.
    if (nameLeadsToJournal() && platformDeleteFile(journal().name) != 0) journalFailed(173, "journalRemove", errno);
    syncDirectoryOf(journal().name);
    if (journal().piece != nullptr) platformWipe(journal().piece, COPY_PIECE);
    platformWipe(codeKey(), CODE_KEY);
    releaseKeptKey();
}

int journalDiscardUnreadable() {
    if (journal().name == nullptr || journal().held == nullptr || !journal().recordless) return 0;
    // Still held open here, so that its inode number cannot pass to a file
    // or link put at the name since: the identity compared is its own.
    const bool removed = nameLeadsToJournal() && platformDeleteFile(journal().name) == 0;
    fclose(journal().held);
    journal().held = nullptr;
    if (!removed) return -1;
    syncDirectoryOf(journal().name);
    return 1;
}

void journalLeave() {
    // A journal read and not taken up is let go too.
    if (journal().held != nullptr) fclose(journal().held);
    journal().held = nullptr;
    releaseKeptKey();
    if (journal().stream == nullptr) return;
    fclose(journal().stream);
    journal().stream = nullptr;
    platformWipe(codeKey(), CODE_KEY);
}

// ---- reading a journal ----

// Reads exactly size bytes at offset; false at the end of the file or on an
// error.
static bool readAt(FILE* stream, int64_t offset, void* bytes, int64_t size) {
    if (platformSeek(stream, offset, SEEK_SET) != 0) return false;
    return size <= 0 || fread(bytes, 1, static_cast<size_t>(size), stream) == static_cast<size_t>(size);
}

// Whether the journal holds nothing but zeros past its header (a file
// shorter than the header included): its room was reserved, and no record,
// whole or torn, was ever written into it. Anything else, or a read that
// fails, counts as a record.
static bool nothingPastHeader(FILE* stream) {
    if (platformSeek(stream, HEADER_BYTES, SEEK_SET) != 0) return false;
    uint8_t bytes[65536];
    for (;;) {
        const size_t got = fread(bytes, 1, sizeof bytes, stream);
        for (size_t i = 0; i < got; ++i) {
            if (bytes[i] != 0) return false;
        }
        if (got < sizeof bytes) return ferror(stream) == 0;
    }
}

// Whether every field of the record is in its range: the step is one of the
// header's operation, a pass is named exactly where one runs, the region
// lies in whole blocks inside the length the step works over and fits a
// slot, the final length inside that too, and the sequence can go on. Every
// comparison is made in 64 bits on values already known not to wrap. Whether
// the lengths are those of the run and its files is for the run that takes
// the journal up (cipher/recover.h).
static bool recordInRange(const JournalRecord& r, int32_t operation, int64_t capacity) {
    if (r.sequence < 1 || r.sequence > (uint64_t{1} << 62)) return false;
    if (r.start < 0 || r.length < 0 || r.total < 0 || r.final < 0 || r.total > (int64_t{1} << 60)) return false;
    if (r.start % 16 != 0 || r.length % 16 != 0 || r.length > capacity) return false;
    if (r.start > r.total || r.length > r.total - r.start || r.final > r.total) return false;
    const bool named = r.step == JOURNAL_PASS || r.step == JOURNAL_UNPASS;
    if (named ? r.pass != 1 && r.pass != 2 : r.pass != 0) return false;
    const bool region = named || r.step == JOURNAL_SWEEP || r.step == JOURNAL_RESTORE;
    if (!region && (r.start != 0 || r.length != 0)) return false;
    switch (r.step) {
    case JOURNAL_MOVE:
        return true;
    case JOURNAL_APPEND:
    case JOURNAL_PASS:
    case JOURNAL_SEALED:
    case JOURNAL_UNPASS:
        return operation == 1;
    case JOURNAL_SWEEP:
    case JOURNAL_SWEPT:
    case JOURNAL_RESTORE:
        return operation == 2;
    default:
        return false;
    }
}

// Reads the record in the slot, and its kept bytes into kept as they lie
// (its magic says whether encrypted); false when the slot holds no whole
// record, or one whose fields are out of range.
static bool readRecord(FILE* stream, int slot, int32_t operation, JournalRecord* record, uint8_t* kept,
                       uint8_t* bytes) {
    const int64_t at = slotOffset(slot);
    if (!readAt(stream, at, bytes, SLOT_HEADER)) return false;
    const uint64_t magic = static_cast<uint64_t>(get64(bytes));
    if (magic != sealedMagic && magic != recordMagic) return false;
    record->sequence = static_cast<uint64_t>(get64(bytes + 8));
    record->step = get32(bytes + 16);
    record->pass = get32(bytes + 20);
    record->start = get64(bytes + 24);
    record->length = get64(bytes + 32);
    record->total = get64(bytes + 40);
    record->final = get64(bytes + 48);
    memcpy(record->chain[0], bytes + 56, 16);
    memcpy(record->chain[1], bytes + 72, 16);
    memcpy(record->origin, bytes + 88, 32);
    const int64_t stated = get64(bytes + STATE_AT);
    record->stated = stated == 1;
    record->dataLength = get64(bytes + STATE_AT + 8);
    record->beside = static_cast<uint64_t>(get64(bytes + STATE_AT + 16));
    if (stated != 0 && (!record->stated || record->dataLength < 0 || record->dataLength > (int64_t{1} << 60))) return false;
    // The checksum covers fields and kept bytes alike; a size for the kept
    // bytes is taken only from a length in range.
    if (!recordInRange(*record, operation, journal().capacity)) return false;
    if (record->sequence % 2 != static_cast<uint64_t>(slot)) return false;
    const int64_t size = keptSize(record->step, record->length);
    if (!readAt(stream, at + SLOT_HEADER, kept, size)) return false;
    const uint64_t sum = journalChecksum(checksumKept(nonceSeed(), kept, size), bytes, SLOT_HEADER - 8);
    return sum == static_cast<uint64_t>(get64(bytes + SLOT_HEADER - 8));
}

// The header's fields, each checked before it is used; false when one is out
// of range. The names are copied out only once their lengths, taken as
// 64-bit values, are known to lie inside the header.
static bool readHeader(const uint8_t* bytes, JournalHeader* header) {
    if (memcmp(bytes, headerMagic, 16) != 0) return false;
    if (journalChecksum(0, bytes, HEADER_BYTES - 8) != static_cast<uint64_t>(get64(bytes + HEADER_BYTES - 8))) return false;
    header->operation = get32(bytes + 16);
    header->trailerSize = get32(bytes + 20);
    header->plainLength = get64(bytes + 24);
    journal().capacity = get64(bytes + 200);
    const int64_t inputLength = get32(bytes + 192), outputLength = get32(bytes + 196);
    if (header->operation != 1 && header->operation != 2) return false;
    if (header->trailerSize != 0 && header->trailerSize != 64) return false;
    if (header->plainLength < 0 || header->plainLength > (int64_t{1} << 60)) return false;
    if (journal().capacity != capacityFor(header->plainLength)) return false;
    if (inputLength <= 0 || outputLength <= 0 || inputLength > HEADER_BYTES || outputLength > HEADER_BYTES ||
        NAMES_AT + inputLength + outputLength + 72 > HEADER_BYTES) {
        return false;
    }
    const char* names = reinterpret_cast<const char*>(bytes + NAMES_AT);
    // A name holds no zero byte: it would end early and name another file.
    if (memchr(names, 0, static_cast<size_t>(inputLength + outputLength)) != nullptr) return false;
    memcpy(journal().nonce, bytes + 32, 32);
    memcpy(journal().keyCheck, bytes + 64, 64);
    memcpy(header->trailer, bytes + 128, 64);
    header->inputName = strFormat("%.*s", static_cast<int>(inputLength), names);
    header->outputName = strFormat("%.*s", static_cast<int>(outputLength), names + inputLength);
    free(journal().dataName);
    journal().dataName = strDup(header->outputName);
    return true;
}

int journalOpen(const char* journalName, JournalHeader* header, JournalRecord* newest) {
    if (platformEntryKind(journalName) == ENTRY_NONE) return 0;
    free(journal().name);
    journal().name = strDup(journalName);
    if (journal().held != nullptr) fclose(journal().held);
    journal().held = nullptr;
    journal().recordless = false;
    journal().keptSealed = false;
    releaseKeptKey();
    // Opened for the records of a run that takes it up, never through a
    // link, and only the file that was looked at; believed only when it is
    // private and this user's.
    FileIdentity identity;
    if (platformEntryKind(journalName) != ENTRY_FILE || platformEntryIdentity(journalName, &identity) != 0) return -2;
    int status = OPEN_FAILED;
    FILE* stream = platformOpenFile(journalName, "r+b", &identity, &status);
    if (stream == nullptr) return -2;
    if (!platformPrivateFile(stream)) {
        fclose(stream);
        return -2;
    }
    journal().identity = identity;
    uint8_t* bytes = static_cast<uint8_t*>(memAlloc(HEADER_BYTES));
    int result = -1;
    if (readAt(stream, 0, bytes, HEADER_BYTES) && readHeader(bytes, header)) {
        if (journal().kept == nullptr) journal().kept = static_cast<uint8_t*>(memAlloc(JOURNAL_REGION));
        uint8_t* other = static_cast<uint8_t*>(memAlloc(JOURNAL_REGION));
        JournalRecord first, second;
        uint8_t secondRaw[SLOT_HEADER];
        const bool firstWhole = readRecord(stream, 0, header->operation, &first, journal().kept, journal().newestRaw);
        const bool secondWhole = readRecord(stream, 1, header->operation, &second, other, secondRaw);
        if (secondWhole && (!firstWhole || second.sequence > first.sequence)) {
            memcpy(journal().kept, other, static_cast<size_t>(keptSize(second.step, second.length)));
            memcpy(journal().newestRaw, secondRaw, SLOT_HEADER);
            *newest = second;
            result = 1;
        } else if (firstWhole) {
            *newest = first;
            result = 1;
        }
        platformWipe(other, JOURNAL_REGION);
        free(other);
        if (result == 1) {
            journal().newest = *newest;
            journal().keptSealed = static_cast<uint64_t>(get64(journal().newestRaw)) == sealedMagic &&
                                   keepsPlain(newest->step, newest->pass);
            // A run that takes the journal up carries the origin on.
            memcpy(journal().origin, newest->origin, sizeof journal().origin);
        }
    }
    // The header's raw bytes wait for their code to be checked.
    free(journal().header);
    journal().header = result == 1 ? bytes : nullptr;
    if (result != 1) free(bytes);
    journal().recordless = result != 1 && nothingPastHeader(stream);
    // Held for a run that takes the journal up, or that removes one that
    // cannot be read.
    journal().held = stream;
    return result;
}

bool journalAuthenticate(const uint8_t* key) {
    if (journal().header == nullptr) return false;
    deriveCodeKey(key);
    uint8_t code[64];
    headerCode(journal().header, code);
    const bool header = hmacEqual(code, journal().header + HEADER_CODE_AT, sizeof code);
    Hmac mac;
    hmacStart(&mac, codeKey(), CODE_KEY);
    hmacUpdate(&mac, journal().nonce, sizeof journal().nonce);
    hmacUpdate(&mac, journal().newestRaw, RECORD_CODE_AT);
    hmacUpdate(&mac, journal().kept, static_cast<size_t>(keptSize(journal().newest.step, journal().newest.length)));
    hmacFinish(&mac, code);
    const bool record = hmacEqual(code, journal().newestRaw + RECORD_CODE_AT, sizeof code);
    if (!header || !record) return false;
    // Proven, the kept bytes are decrypted; the key stays for the records
    // of a run that takes the journal up.
    deriveKeptKey(key);
    if (journal().keptSealed) {
        sealKept(journal().kept, journal().newest.length, journal().newest.sequence, journal().newest.start);
        journal().keptSealed = false;
    }
    return true;
}

bool journalKeyMatches(const uint8_t* key) {
    uint8_t check[64];
    computeKeyCheck(key, check);
    uint8_t difference = 0;
    for (int i = 0; i < 64; ++i) difference |= static_cast<uint8_t>(check[i] ^ journal().keyCheck[i]);
    platformWipe(check, sizeof check);
    return difference == 0;
}

void journalPutBack(const char* dataName) {
    if (journal().newest.length <= 0 || journal().newest.step == JOURNAL_SWEEP) return;
    FILE* writer = fileOpen(dataName, "r+b");
    fileSeek(writer, journal().newest.start);
    fileWrite(writer, journal().kept, static_cast<int32_t>(journal().newest.length));
    fileClose(writer);
}

const uint8_t* journalKeptBytes() { return journal().kept; }

bool journalBesideMatches(const char* dataName) {
    const JournalRecord& r = journal().newest;
    if (!r.stated) return true;
    // Beside the region the file holds what it held, as far as the step
    // leaves it.
    FILE* reader = fileOpen(dataName, "rb");
    const int64_t limit = besideLimit(r.step, r.dataLength, r.final);
    const bool same = getFileSize(reader) >= limit && besideSum(reader, r.start, r.length, limit) == r.beside;
    fileClose(reader);
    return same;
}

bool journalUnitKept(int64_t unit, const uint8_t* bytes, int32_t size) {
    if (journal().newest.step != JOURNAL_SWEEP || unit < 0 || unit * 8 >= keptSize(JOURNAL_SWEEP, journal().newest.length)) {
        return false;
    }
    return static_cast<int64_t>(unitSum(bytes, static_cast<size_t>(size))) == get64(journal().kept + 8 * unit);
}
