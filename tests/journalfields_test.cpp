// A journal is believed only when it proves itself, and no field of it is
// used before it is checked. A table of journals that are whole (every
// checksum and authentication code made again over what was changed) but
// hold one header or record field at or beyond the end of its range. Each is read back in process (the reader refuses it; the same
// journal with the field in range is read), and the ones that a later run
// could act on are planted beside a moved file for the real binary, which
// must refuse them and change no file. So do records whose fields are in
// range but whose files stand otherwise than they say. And a table of
// journals planted or tampered with by someone without the key, or not
// private to the user: each refused before any file changes.
#include "cipher/journal.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

// The journal's layout, as journal.cpp writes it.
const size_t HEADER = 16384, SLOT = 512, NAMES_AT = 208;

// HMAC-SHA-512 from OpenSSL, and the journal's code key made with it from
// the run's key.
std::string hmac(const std::string& key, const std::string& message) {
    unsigned char code[64];
    unsigned int size = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), code, &size);
    return std::string(reinterpret_cast<const char*>(code), size);
}

std::string codeKeyOf(const uint8_t* runKey) {
    return hmac(std::string(reinterpret_cast<const char*>(runKey), 64), "cipher journal authentication");
}

void put32(std::string& bytes, size_t at, int32_t value) { memcpy(&bytes[at], &value, 4); }
void put64(std::string& bytes, size_t at, int64_t value) { memcpy(&bytes[at], &value, 8); }
int64_t get64(const std::string& bytes, size_t at) {
    int64_t value;
    memcpy(&value, &bytes[at], 8);
    return value;
}
const uint8_t* raw(const std::string& bytes, size_t at = 0) { return reinterpret_cast<const uint8_t*>(&bytes[at]); }

// A record's fields as the table sets them.
struct Fields {
    int64_t sequence;
    int32_t step, pass;
    int64_t start, length, total, final;
};

// A journal made by journalCreate, whose records the test then writes.
struct Journal {
    std::string bytes;

    int64_t capacity() const { return get64(bytes, 200); }
    size_t slotAt(int slot) const { return HEADER + static_cast<size_t>(slot) * (SLOT + capacity()); }

    // The header's code (under the code key) and checksum made again after a change.
    void sealHeader(const std::string& codeKey) {
        bytes.replace(HEADER - 72, 64, hmac(codeKey, bytes.substr(0, HEADER - 72)));
        put64(bytes, HEADER - 8, static_cast<int64_t>(journalChecksum(0, raw(bytes), HEADER - 8)));
    }
    // Only the checksum, as one without the key can.
    void sumHeader() { put64(bytes, HEADER - 8, static_cast<int64_t>(journalChecksum(0, raw(bytes), HEADER - 8))); }

    // Slot 0 emptied and the record written whole into the slot its sequence
    // takes, with length bytes kept (a sweep's unit checksums: 8 per 512),
    // its code made under the code key.
    void writeRecord(const Fields& f, const std::string& codeKey) {
        for (int slot = 0; slot < 2; ++slot) memset(&bytes[slotAt(slot)], 0, SLOT);
        const size_t at = slotAt(static_cast<int>(static_cast<uint64_t>(f.sequence) % 2));
        put64(bytes, at, 0x64726f6365724a43LL);
        put64(bytes, at + 8, f.sequence);
        put32(bytes, at + 16, f.step);
        put32(bytes, at + 20, f.pass);
        put64(bytes, at + 24, f.start);
        put64(bytes, at + 32, f.length);
        put64(bytes, at + 40, f.total);
        put64(bytes, at + 48, f.final);
        uint64_t seed;
        memcpy(&seed, &bytes[32], 8);
        uint64_t sum = seed;
        const int64_t kept = f.step == JOURNAL_SWEEP ? (f.length + 511) / 512 * 8 : f.length;
        std::string covered = bytes.substr(32, 32) + bytes.substr(at, SLOT - 72);
        if (kept > 0 && kept <= capacity() && f.length <= capacity()) {
            sum = journalChecksum(sum, raw(bytes, at + SLOT), static_cast<size_t>(kept));
            covered += bytes.substr(at + SLOT, static_cast<size_t>(kept));
        }
        bytes.replace(at + SLOT - 72, 64, hmac(codeKey, covered));
        sum = journalChecksum(sum, raw(bytes, at), SLOT - 8);
        put64(bytes, at + SLOT - 8, static_cast<int64_t>(sum));
    }
};

uint8_t key[64];

// Runs /R on input with the journal's key: it must end with exit code 1 and
// the report in its trace, and leave every file in the folder as it was.
RunResult refusedWithNothingChanged(const TempDir& dir, const std::string& input, const std::string& report) {
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& file : listDir(dir.path)) before.push_back({file, readFile(dir.file(file))});
    RunResult result = runCipher({"/B", "/R", "/P", toHex(key, 64), input});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), report), lines.end()) << result.out;
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& file : listDir(dir.path)) after.push_back({file, readFile(dir.file(file))});
    EXPECT_TRUE(after == before) << "a file changed";
    return result;
}

// A journal of a run on the names, made by the program's own writer.
Journal makeJournal(const std::string& journalName, int operation, int64_t plainLength, const std::string& input,
                    const std::string& output) {
    for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i * 5 + 3);
    JournalHeader header = {};
    header.operation = operation;
    header.plainLength = plainLength;
    header.inputName = const_cast<char*>(input.c_str());
    header.outputName = const_cast<char*>(output.c_str());
    journalCreate(journalName.c_str(), header, key);
    journalLeave();
    Journal journal;
    journal.bytes = readFile(journalName);
    return journal;
}

// Reads the journal at the name back: 1 read, -1 refused.
int readBack(const std::string& name) {
    JournalHeader header = {};
    JournalRecord newest = {};
    const int found = journalOpen(name.c_str(), &header, &newest);
    free(header.inputName);
    free(header.outputName);
    return found;
}

const int64_t PLAIN = 1000;    // encrypting: a one-slot journal (capacity 4096)
const int64_t PADDED = 1152;   // one length the passes may work over
const int64_t SEALED = 1024;   // decrypting: a container of that many bytes

struct RecordRow {
    const char* what;
    int operation;
    Fields fields;
    bool inRange;
};

const RecordRow RECORD_ROWS[] = {
    {"a move", 1, {1, JOURNAL_MOVE, 0, 0, 0, PLAIN, 0}, true},
    {"a first pass", 1, {1, JOURNAL_PASS, 1, 0, PADDED, PADDED, PADDED - 80}, true},
    {"an undone pass", 1, {3, JOURNAL_UNPASS, 2, 1024, 128, PADDED, PLAIN}, true},
    {"a sweep", 2, {1, JOURNAL_SWEEP, 0, 0, SEALED, SEALED, 900}, true},
    {"a put back", 2, {1, JOURNAL_RESTORE, 0, 0, SEALED, SEALED, SEALED}, true},
    {"step 0", 1, {1, 0, 0, 0, 0, PLAIN, 0}, false},
    {"step 9", 1, {1, 9, 0, 0, 0, PLAIN, 0}, false},
    {"a decryption's step encrypting", 1, {1, JOURNAL_SWEPT, 0, 0, 0, PADDED, 0}, false},
    {"an encryption's step decrypting", 2, {1, JOURNAL_APPEND, 0, 0, 0, SEALED, 0}, false},
    {"pass 0", 1, {1, JOURNAL_PASS, 0, 0, PADDED, PADDED, PADDED - 80}, false},
    {"pass 3", 1, {1, JOURNAL_UNPASS, 3, 0, 16, PADDED, PLAIN}, false},
    {"a pass on a step record", 1, {1, JOURNAL_MOVE, 1, 0, 0, PLAIN, 0}, false},
    {"a region on a step record", 1, {1, JOURNAL_APPEND, 0, 16, 16, PLAIN, 0}, false},
    {"start 8", 1, {1, JOURNAL_UNPASS, 1, 8, 16, PADDED, PLAIN}, false},
    {"start -16", 1, {1, JOURNAL_UNPASS, 1, -16, 16, PADDED, PLAIN}, false},
    {"start at the end", 1, {1, JOURNAL_UNPASS, 1, PADDED, 16, PADDED, PLAIN}, false},
    {"length 8", 2, {1, JOURNAL_SWEEP, 0, 0, 8, SEALED, 900}, false},
    {"length -16", 1, {1, JOURNAL_UNPASS, 1, 0, -16, PADDED, PLAIN}, false},
    {"length beyond the slot", 1, {1, JOURNAL_UNPASS, 1, 0, 4096 + 16, PADDED, PLAIN}, false},
    {"start + length beyond total", 1, {1, JOURNAL_UNPASS, 1, 1024, 144, PADDED, PLAIN}, false},
    {"start + length wrapping", 1, {1, JOURNAL_UNPASS, 1, INT64_MAX - 15, 32, PADDED, PLAIN}, false},
    {"final -1", 2, {1, JOURNAL_SWEPT, 0, 0, 0, SEALED, -1}, false},
    {"final beyond total", 2, {1, JOURNAL_SWEPT, 0, 0, 0, SEALED, SEALED + 1}, false},
    {"sequence 0", 1, {0, JOURNAL_MOVE, 0, 0, 0, PLAIN, 0}, false},
    {"sequence past its end", 1, {(int64_t{1} << 62) + 1, JOURNAL_MOVE, 0, 0, 0, PLAIN, 0}, false},
    {"sequence negative", 1, {-1, JOURNAL_MOVE, 0, 0, 0, PLAIN, 0}, false},
};

TEST(JournalFieldsTest, EveryRecordFieldAtAndBeyondItsRange) {
    TempDir dir;
    const std::string name = dir.file(".cipher-journal.out");
    for (const RecordRow& row : RECORD_ROWS) {
        SCOPED_TRACE(row.what);
        const int64_t plain = row.operation == 1 ? PLAIN : SEALED;
        Journal journal = makeJournal(name, row.operation, plain, dir.file("in"), dir.file("out"));
        unlink(name.c_str());
        journal.writeRecord(row.fields, codeKeyOf(key));
        writePrivateFile(name, journal.bytes);
        EXPECT_EQ(readBack(name), row.inRange ? 1 : -1);
        EXPECT_EQ(readFile(name), journal.bytes) << "the reader changed the journal";
        unlink(name.c_str());
    }
}

struct HeaderRow {
    const char* what;
    size_t at;
    int size;  // 4 or 8 bytes
    int64_t value;
};

const HeaderRow HEADER_ROWS[] = {
    {"operation 0", 16, 4, 0},
    {"operation 3", 16, 4, 3},
    {"a trailer of 32 bytes", 20, 4, 32},
    {"plain length -1", 24, 8, -1},
    {"plain length past any file", 24, 8, INT64_MAX},
    {"a slot of another capacity", 200, 8, 8192},
    {"a slot beyond a region", 200, 8, JOURNAL_REGION + 4096},
    {"input name empty", 192, 4, 0},
    {"input name of negative length", 192, 4, -5},
    {"input name past the header", 192, 4, 16384},
    {"names whose sum wraps in 32 bits", 192, 4, INT32_MAX - 100},
    {"output name past the header", 196, 4, INT32_MAX},
    {"a zero byte in a name", NAMES_AT + 3, 1, 0},
};

TEST(JournalFieldsTest, EveryHeaderFieldBeyondItsRange) {
    TempDir dir;
    const std::string name = dir.file(".cipher-journal.out");
    for (const HeaderRow& row : HEADER_ROWS) {
        SCOPED_TRACE(row.what);
        Journal journal = makeJournal(name, 1, PLAIN, dir.file("in"), dir.file("out"));
        ASSERT_EQ(readBack(name), 1) << "the journal as made";
        if (row.size == 1) journal.bytes[row.at] = static_cast<char>(row.value);
        if (row.size == 4) put32(journal.bytes, row.at, static_cast<int32_t>(row.value));
        if (row.size == 8) put64(journal.bytes, row.at, row.value);
        journal.sealHeader(codeKeyOf(key));
        writePrivateFile(name, journal.bytes);
        EXPECT_EQ(readBack(name), -1);
        unlink(name.c_str());
    }
}

// Through the binary: a journal planted beside a file that a run moved, with
// its input name free (so a journal that cannot be read is not taken for
// one cut short before anything changed). Every row is refused with its
// report and exit code 1, and no file changes.
struct PlantedRow {
    const char* what;
    int operation;
    Fields fields;
    int64_t fileLength;  // of the file under the output name
    bool inputThere;
    const char* report;
};

const PlantedRow PLANTED_ROWS[] = {
    {"a record out of range", 1, {1, JOURNAL_APPEND, 0, 16, 16, PLAIN, 0}, PLAIN, false, "ERROR _Main 121 main"},
    {"a pass record out of range", 1, {1, JOURNAL_PASS, 3, 0, 16, PADDED, PADDED - 80}, PADDED, false,
     "ERROR _Main 121 main"},
    // In range, but not what a run on a file of PLAIN bytes records.
    {"a move of another length", 1, {1, JOURNAL_MOVE, 0, 0, 0, PLAIN + 16, 0}, PLAIN + 16, false,
     "ERROR journal 304 RecoverRun"},
    {"appended layers of another length", 1, {1, JOURNAL_APPEND, 0, 0, 0, PLAIN - 16, 0}, PLAIN, false,
     "ERROR journal 304 RecoverRun"},
    {"a pass in part blocks", 1, {1, JOURNAL_SEALED, 0, 0, 0, PADDED + 8, 0}, PADDED, false,
     "ERROR journal 304 RecoverRun"},
    {"a pass shorter than sealing makes it", 1, {1, JOURNAL_UNPASS, 1, 0, 16, PLAIN + 128, PLAIN}, PADDED, false,
     "ERROR journal 304 RecoverRun"},
    {"a pass longer than sealing makes it", 1, {1, JOURNAL_UNPASS, 1, 0, 16, PLAIN + 416, PLAIN}, PLAIN + 416, false,
     "ERROR journal 304 RecoverRun"},
    {"a pass's region off its boundary", 1, {1, JOURNAL_PASS, 2, 16, 16, PADDED, PADDED - 80}, PADDED, false,
     "ERROR journal 304 RecoverRun"},
    {"a pass's digest elsewhere", 1, {1, JOURNAL_PASS, 1, 0, 16, PADDED, PADDED - 96}, PADDED, false,
     "ERROR journal 304 RecoverRun"},
    {"an undone pass ending at another length", 1, {1, JOURNAL_UNPASS, 1, 0, 16, PADDED, PLAIN - 16}, PADDED, false,
     "ERROR journal 304 RecoverRun"},
    {"a sweep's region shorter than its own", 2, {1, JOURNAL_SWEEP, 0, 0, 512, SEALED, 900}, SEALED, false,
     "ERROR journal 304 RecoverRun"},
    {"a sweep over another length", 2, {1, JOURNAL_SWEEP, 0, 0, SEALED - 16, SEALED - 16, 900}, SEALED, false,
     "ERROR journal 304 RecoverRun"},
    {"a put back beyond the container", 2, {1, JOURNAL_RESTORE, 0, 0, SEALED, SEALED + 16, SEALED + 16},
     SEALED + 16, false, "ERROR journal 304 RecoverRun"},
    // In range and what a run records, but the files stand otherwise.
    {"a sweep of a file of another length", 2, {1, JOURNAL_SWEEP, 0, 0, SEALED, SEALED, 900}, SEALED + 16, false,
     "ERROR journal 304 RecoverRun"},
    {"a move of a file of another length", 1, {1, JOURNAL_MOVE, 0, 0, 0, PLAIN, 0}, PLAIN + 16, false,
     "ERROR journal 304 RecoverRun"},
    {"appended layers longer than any", 1, {1, JOURNAL_APPEND, 0, 0, 0, PLAIN, 0}, PLAIN + 320, false,
     "ERROR journal 304 RecoverRun"},
    {"a file shorter than before the layers", 1, {1, JOURNAL_APPEND, 0, 0, 0, PLAIN, 0}, PLAIN - 16, false,
     "ERROR journal 304 RecoverRun"},
    {"a file at the input name too", 1, {1, JOURNAL_APPEND, 0, 0, 0, PLAIN, 0}, PLAIN + 100, true,
     "ERROR journal 304 RecoverRun"},
};

TEST(JournalFieldsTest, PlantedJournalsChangeNoFile) {
    for (const PlantedRow& row : PLANTED_ROWS) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const bool encrypting = row.operation == 1;
        const std::string input = dir.file(encrypting ? "a.txt" : "a.txt.cphr");
        const std::string output = dir.file(encrypting ? "a.txt.cphr" : "a.txt");
        const std::string name = dir.file(encrypting ? ".cipher-journal.a.txt.cphr" : ".cipher-journal.a.txt");
        writeFile(input, "x");
        Journal journal = makeJournal(name, row.operation, encrypting ? PLAIN : SEALED, input, output);
        journal.writeRecord(row.fields, codeKeyOf(key));
        writePrivateFile(name, journal.bytes);
        writeFile(output, patternBytes(static_cast<size_t>(row.fileLength), 7));
        if (row.inputThere) {
            writeFile(input, "another file");
        } else {
            unlink(input.c_str());
        }
        // The journal's own key, so that a step that needs it is not refused for the key.
        refusedWithNothingChanged(dir, input, row.report);
    }
}

// A journal planted or changed by someone without the run's key, or one
// that is not private to the user, beside a file that a run moved (the input
// name free): refused before anything changes, whatever its record says.
enum Tamper {
    FORGED,          // made whole with another key: its key check is not the run's
    RECORD_CHANGED,  // a record written with a code made without the key
    TRAILER_CHANGED, // a /PE trailer put into the header, its checksum made again
    RENAMED,         // a journal of other files given this run's names, its checksum made again
    COPIED,          // a journal of other files put at this name as it is
    GROUP_WRITABLE,
    OTHERS_WRITABLE,
    GROUP_READABLE,  // the kept bytes need the key, but a journal others may read is not the user's alone
    OTHERS_READABLE,
    ANOTHER_OWNER,   // root only: owned by nobody
    TWO_NAMES,
    A_LINK,          // a link at the name to a journal that would be believed
};

struct TamperRow {
    const char* what;
    Tamper tamper;
    int step;  // the record's step, for the steps of an encryption
    const char* report;
};

const TamperRow TAMPER_ROWS[] = {
    {"forged: a move", FORGED, JOURNAL_MOVE, "ERROR _Main 119 main"},
    {"forged: the appended layers", FORGED, JOURNAL_APPEND, "ERROR _Main 119 main"},
    {"forged: a pass", FORGED, JOURNAL_PASS, "ERROR _Main 119 main"},
    {"forged: sealed", FORGED, JOURNAL_SEALED, "ERROR _Main 119 main"},
    {"forged: a pass undone", FORGED, JOURNAL_UNPASS, "ERROR _Main 119 main"},
    {"a record changed: a move", RECORD_CHANGED, JOURNAL_MOVE, "ERROR _Main 121 main"},
    {"a record changed: the appended layers", RECORD_CHANGED, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"a record changed: a pass", RECORD_CHANGED, JOURNAL_PASS, "ERROR _Main 121 main"},
    {"a record changed: sealed", RECORD_CHANGED, JOURNAL_SEALED, "ERROR _Main 121 main"},
    {"a record changed: a pass undone", RECORD_CHANGED, JOURNAL_UNPASS, "ERROR _Main 121 main"},
    {"a trailer put in", TRAILER_CHANGED, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"another run's journal renamed to these files", RENAMED, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"another run's journal copied here", COPIED, JOURNAL_APPEND, "ERROR _Main 118 main"},
    {"group-writable", GROUP_WRITABLE, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"writable by others", OTHERS_WRITABLE, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"readable by the group", GROUP_READABLE, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"readable by others", OTHERS_READABLE, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"owned by another user", ANOTHER_OWNER, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"a second name", TWO_NAMES, JOURNAL_APPEND, "ERROR _Main 121 main"},
    {"a link at the journal's name", A_LINK, JOURNAL_APPEND, "ERROR _Main 121 main"},
};

// Fields a run on a file of PLAIN bytes gives the step (a pass's region one block).
Fields fieldsOf(int step) {
    switch (step) {
    case JOURNAL_PASS:
        return {1, step, 2, 0, 16, PADDED, PADDED - 80};
    case JOURNAL_SEALED:
        return {1, step, 0, 0, 0, PADDED, 0};
    case JOURNAL_UNPASS:
        return {1, step, 1, 0, 16, PADDED, PLAIN};
    default:
        return {1, step, 0, 0, 0, PLAIN, 0};
    }
}

TEST(JournalFieldsTest, UntrustedJournalsChangeNoFile) {
    for (const TamperRow& row : TAMPER_ROWS) {
        SCOPED_TRACE(row.what);
        if (row.tamper == ANOTHER_OWNER && geteuid() != 0) {
            printf("skipped '%s': the test must run as root to give a journal to nobody\n", row.what);
            continue;
        }
        TempDir dir;
        const std::string input = dir.file("a.txt"), output = dir.file("a.txt.cphr");
        const std::string name = dir.file(".cipher-journal.a.txt.cphr");
        const std::string elsewhere = dir.file("elsewhere");
        writeFile(input, "x");
        const bool otherFiles = row.tamper == RENAMED || row.tamper == COPIED;
        Journal journal = makeJournal(name, 1, PLAIN, otherFiles ? dir.file("b.txt") : input,
                                      otherFiles ? dir.file("b.txt.cphr") : output);
        unlink(name.c_str());
        std::string codeKey = codeKeyOf(key);
        if (row.tamper == FORGED) {
            uint8_t other[64];
            for (int i = 0; i < 64; ++i) other[i] = static_cast<uint8_t>(key[i] ^ 0x5a);
            journal = makeJournal(name, 1, PLAIN, input, output);
            unlink(name.c_str());
            // Made by the program's writer under another key: whole, and its own.
            JournalHeader header = {};
            header.operation = 1;
            header.plainLength = PLAIN;
            header.inputName = const_cast<char*>(input.c_str());
            header.outputName = const_cast<char*>(output.c_str());
            journalCreate(name.c_str(), header, other);
            journalLeave();
            journal.bytes = readFile(name);
            unlink(name.c_str());
            codeKey = codeKeyOf(other);
        }
        const std::string withoutKey(64, 'k');
        journal.writeRecord(fieldsOf(row.step), row.tamper == RECORD_CHANGED ? withoutKey : codeKey);
        if (row.tamper == TRAILER_CHANGED) {
            put32(journal.bytes, 20, 64);
            journal.bytes.replace(128, 64, std::string(64, 'A'));
            journal.sumHeader();
        }
        if (row.tamper == RENAMED) {
            // The names are as long as before: only their letters change.
            const std::string names = input + output;
            put32(journal.bytes, 192, static_cast<int32_t>(input.size()));
            put32(journal.bytes, 196, static_cast<int32_t>(output.size()));
            journal.bytes.replace(NAMES_AT, names.size(), names);
            journal.sumHeader();
        }
        writePrivateFile(row.tamper == A_LINK ? elsewhere : name, journal.bytes);
        if (row.tamper == GROUP_WRITABLE) chmod(name.c_str(), 0620);
        if (row.tamper == OTHERS_WRITABLE) chmod(name.c_str(), 0602);
        if (row.tamper == GROUP_READABLE) chmod(name.c_str(), 0640);
        if (row.tamper == OTHERS_READABLE) chmod(name.c_str(), 0604);
        if (row.tamper == ANOTHER_OWNER) {
            ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
        }
        if (row.tamper == TWO_NAMES) {
            ASSERT_EQ(link(name.c_str(), elsewhere.c_str()), 0);
        }
        if (row.tamper == A_LINK) {
            ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0);
        }
        // A file the record could have left: the plain file with its layers.
        writeFile(output, patternBytes(static_cast<size_t>(row.step == JOURNAL_APPEND || row.step == JOURNAL_MOVE
                                                                ? PLAIN + (row.step == JOURNAL_APPEND ? 100 : 0)
                                                                : PADDED),
                                       7));
        unlink(input.c_str());
        const RunResult result = refusedWithNothingChanged(dir, input, row.report);
        if (row.tamper != COPIED && row.report == std::string("ERROR _Main 121 main")) {
            EXPECT_NE(result.err.find("'" + name + "' cannot be trusted"), std::string::npos) << result.err;
        }
    }
}

// A journal that the run makes is private whatever the input's bits.
TEST(JournalFieldsTest, AJournalIsMadePrivate) {
    TempDir dir;
    const std::string name = dir.file(".cipher-journal.out");
    writeFile(dir.file("in"), "x");
    chmod(dir.file("in").c_str(), 0666);
    const mode_t mask = umask(0);
    makeJournal(name, 1, PLAIN, dir.file("in"), dir.file("out"));
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
