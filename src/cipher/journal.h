// The journal of an in-place (/R) run: a small file beside the output that
// lets the next run on the same names bring the file back to a sound state
// after a crash or a power cut at any instant.
//
// The file under /R is the user's only copy and is transformed where it
// stands. Before any region of it is overwritten, the region's present bytes
// and the chain values that the transformation needs at the region's start
// are written to the journal, encrypted under a key made from the run's key,
// and made durable; every region before it was made durable first. So at
// any instant the journal's newest record tells where the work stands: the
// regions before its region hold their new bytes, the regions after it their
// old ones, and its own region can be put back from the journal and the work
// carried on from there. The steps between the
// regions (the move, the appended layers, the cuts) are records of their own.
//
// Layout: a header (names, operation, lengths, the /PE trailer, a check of
// the key) and two slots that records take in turn, each with its own
// checksum, so that a record torn by a power cut leaves the one before it
// readable. Every record is written only after the data file is durable;
// the journal is removed only once the finished file and its name are.
#pragma once
#include <cstdint>
#include <cstdio>

// What a record says the run was doing.
enum JournalStep {
    JOURNAL_MOVE = 1,     // moving the input to the output name; nothing else changed
    JOURNAL_APPEND = 2,   // encrypting: the layers are appended to the moved plain file
    JOURNAL_PASS = 3,     // encrypting: a reverse-CBC pass runs (pass 1 or 2) over a region
    JOURNAL_SEALED = 4,   // encrypting: both passes are done and durable
    JOURNAL_SWEEP = 5,    // decrypting a verified container in place, over a region
    JOURNAL_SWEPT = 6,    // decrypting: the plain container is durable; the cut follows
    JOURNAL_RESTORE = 7,  // putting a decrypted container back, over a region
    JOURNAL_UNPASS = 8,   // undoing an encryption pass (pass 1 or 2), over a region
};

// The bytes of the data file that one record can keep: regions are at most
// this long, and the engines record a region no more often than this.
enum { JOURNAL_REGION = 16 * 393216 };

// A decryption's sweep keeps no bytes of its region, only a checksum of each
// unit of this many bytes (a whole number of blocks, and no more than a disk
// sector): every unit of the region holds either its old bytes, which the
// checksum knows, or what the sweep made of them, which encrypting again from
// the record's chain values gives back. A journal so writes a few percent of
// the region where it would otherwise copy all of it.
enum { JOURNAL_UNIT = 512 };

// One record.
struct JournalRecord {
    uint64_t sequence;  // counts up from 1 over the journal's life
    int32_t step;       // a JournalStep
    int32_t pass;       // the pass of JOURNAL_PASS and JOURNAL_UNPASS
    int64_t start;      // the region: its offset in the data file and length
    int64_t length;     //   (the bytes kept in the record, or a sweep's checksummed
                        //   units); 0 for a step record
    int64_t total;      // the length that the step works over
    int64_t final;      // the length that the file ends with (decrypting)
    uint8_t chain[2][16];  // the chain values at the region's start
    uint8_t origin[2][16];  // decrypting in place: the plain container's last
                            // block and the inner layer's last block, which
                            // start both chains when the file is encrypted
                            // again (zeros before they are known)
    // The data file as the record found it, which tells it from another file
    // put at its name since: its length, and a checksum of the bytes beside
    // the region (up to JOURNAL_BESIDE bytes before it and after it, no
    // further than the length the step leaves; from the file's start for a
    // record with no region), which nothing changes until the next record.
    // A journal of an older make has none (stated false).
    bool stated;
    int64_t dataLength;
    uint64_t beside;
};

enum { JOURNAL_BESIDE = 4096 };

// What the header says about the run.
struct JournalHeader {
    int32_t operation;  // 1 encrypting, 2 decrypting
    int64_t plainLength;  // encrypting: the input's length
    int32_t trailerSize;  // 64 with /PE, else 0
    uint8_t trailer[64];  // the /PE trailer the run used
    char* inputName;      // as the run had them: absolute
    char* outputName;
};

// The checksum that finds a record or header torn by a power cut: seeded,
// over size bytes. Not against forgery (the codes are); tests use it to make
// their own journals whole.
uint64_t journalChecksum(uint64_t seed, const uint8_t* bytes, size_t size);

// The journal's name for the output: a hidden name beside it.
char* journalNameFor(const char* outputName);

// Whether a journal is being kept by this run.
bool journalKept();

// Creates the journal (exclusively, never through a link, readable and
// writable by its owner alone, whatever the input's bits) with its header,
// authenticated under key, and a first record for the step, and makes it
// and its name durable.
void journalCreate(const char* journalName, const JournalHeader& header, const uint8_t* key);
// Takes over the journal that journalOpen read, to go on from its records,
// through the stream it was read through; ends the run (journal 131) when
// its name no longer leads to that file.
void journalResume();
// The step the next region records belong to; total and final as the
// records carry them.
void journalStep(int32_t step, int32_t pass, int64_t total, int64_t final);
// The values that every record from now on carries in its origin: what an
// undo of a decryption in place needs to encrypt the file again, wherever a
// run taken up from the journal stands.
void journalOrigin(const uint8_t* plainLast, const uint8_t* innerLast);
// Records the running step with no region, after making dataName durable.
void journalMark(const char* dataName);
// Protects the region of the data file from start that writer (a stream on
// it) is about to overwrite: at most JOURNAL_REGION bytes of the rest bytes
// from there. Flushes writer and makes the file durable, then records the
// region's present bytes (read from dataName) and the chain values. Not for
// JOURNAL_SWEEP, which keeps checksums (below).
void journalProtect(FILE* writer, const char* dataName, int64_t start, int64_t rest,
                    const uint8_t* chain0, const uint8_t* chain1);
// A sweep's region (JOURNAL_SWEEP): the checksums of each unit of its
// present size bytes, taken before they change, and then the record of the
// region from start with them and the chain values there. The caller makes
// the data file durable, up to the region, before the record.
void journalSumRegion(const uint8_t* bytes, int64_t size);
void journalRecordSums(int64_t start, int64_t length, const uint8_t* chain0, const uint8_t* chain1);
// Ends the run when the data file could not be made durable before a
// record (error: the errno of the failure).
[[noreturn]] void journalDataSyncFailed(const char* dataName, int error);
// Removes the journal and makes its removal durable; the run is complete.
// Every kept area but the newest record's is first overwritten with zeros
// and made durable. Something else that took the journal's name is left.
void journalRemove();
// Removes the journal that journalOpen found private and this user's but
// unreadable (-1), when nothing was ever written past its header (no
// record, whole or torn) and its name still leads to the file it read: 1
// when removed; 0 when it may hold a record; -1 when it could not be
// removed or something else was put at the name since, which is left.
int journalDiscardUnreadable();
// Stops keeping the journal without removing it (the run ends and leaves it
// for the next one); lets go of a journal read and not taken up as well.
void journalLeave();

// Reading a journal that a run left. 1 when the file is a journal and header
// and newest record could be read (its region checked); 0 when there is none
// at the name; -1 when what is there is no readable journal; -2 when what is
// there cannot be trusted: anything but a plain file with one name, owned by
// this user and neither readable nor writable by anyone else (a link among
// them). A journal read
// (or one that cannot be read, for journalDiscardUnreadable) is held open
// for journalResume.
int journalOpen(const char* journalName, JournalHeader* header, JournalRecord* newest);
// Whether the journal read proves itself with key: the header's code and
// the newest record's code (over its fields and kept bytes, as they lie)
// are the ones key makes. Until this holds nothing in the journal is acted
// on. Once it holds, the newest record's kept bytes are decrypted and the
// key that encrypts them is held for the records of a run that takes the
// journal up (journalResume), until journalRemove or journalLeave. Called
// once for each journal read.
bool journalAuthenticate(const uint8_t* key);
// Whether key is the key of the run that made the opened journal.
bool journalKeyMatches(const uint8_t* key);
// Writes the newest record's kept bytes back into its region of the file;
// a sweep's record keeps none (see journalUnitKept). Like journalKeptBytes,
// only after journalAuthenticate: until then they are encrypted.
void journalPutBack(const char* dataName);
// The bytes the newest record read keeps (record.length of them; none for a
// sweep's record, whose units journalUnitKept checks).
const uint8_t* journalKeptBytes();
// Whether the file at dataName holds, beside the newest record's region,
// the bytes it held when the record was made (true for a record of an older
// make, which does not say).
bool journalBesideMatches(const char* dataName);
// Whether the size bytes are, by the newest record's checksum, what unit
// (counted from the record's start, JOURNAL_UNIT bytes each) of its region
// held when the record was made. The record must be a JOURNAL_SWEEP one.
bool journalUnitKept(int64_t unit, const uint8_t* bytes, int32_t size);
