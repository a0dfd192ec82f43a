// The journal file in process: what a later run reads back is the newest
// whole record, a record torn by a crash leaves the one before it readable,
// the key check tells the run's key from any other, the kept bytes go back
// into their region exactly, and a sweep's checksums know its units. The
// kept bytes never lie in the journal in clear, a record leaves none behind
// once it is superseded, nor does the journal once it is removed; a record
// of an older make, which kept them in clear, still puts its region back.
#include "cipher/journal.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/run.h"
#include "system/FileStream.h"
#include "system/System.h"

namespace {

const int64_t REGION = 393216;
// The journal's layout, as journal.cpp writes it.
const size_t HEADER = 16384, SLOT = 512;

// Whether the bytes hold any 64-byte piece of the plain text, taken every
// 4 KiB of it.
bool holdsPlain(const std::string& bytes, const std::string& plain) {
    for (size_t at = 0; at + 64 <= plain.size(); at += 4096) {
        if (bytes.find(plain.substr(at, 64)) != std::string::npos) return true;
    }
    return false;
}

struct Fixture {
    TempDir dir;
    std::string data = dir.file("data.cphr");
    std::string journal = dir.file(".cipher-journal.data.cphr");
    std::string original = patternBytes(3 * REGION + 100, 21);
    uint8_t key[64];
    uint8_t chains[3][16];

    Fixture() {
        writeFile(data, original);
        for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
        for (int r = 0; r < 3; ++r) memset(chains[r], 0x10 + r, 16);
    }

    // A run that recorded its move and then two regions of its first pass,
    // overwriting each after it was recorded, and was cut short there (or,
    // with then, did that and went on).
    void recordTwoRegions(void (*then)(Fixture&) = nullptr) {
        JournalHeader header = {};
        header.operation = 1;
        header.plainLength = static_cast<int64_t>(original.size());
        header.inputName = const_cast<char*>("/somewhere/data");
        header.outputName = const_cast<char*>(data.c_str());
        journalCreate(journal.c_str(), header, key);
        journalStep(JOURNAL_PASS, 1, static_cast<int64_t>(original.size()), 7);
        FILE* writer = fileOpen(data.c_str(), "r+b");
        for (int r = 0; r < 2; ++r) {
            journalProtect(writer, data.c_str(), r * REGION, REGION, chains[r], chains[2]);
            fileSeek(writer, r * REGION);
            const std::string changed(static_cast<size_t>(REGION), static_cast<char>('a' + r));
            fileWrite(writer, changed.data(), static_cast<int32_t>(changed.size()));
        }
        fileClose(writer);
        if (then != nullptr) then(*this);
        journalLeave();
    }

    // The journal's kept area of the slot, as it lies.
    std::string keptArea(int slot) const {
        const std::string bytes = readFile(journal);
        const size_t at = HEADER + static_cast<size_t>(slot) * (SLOT + capacity()) + SLOT;
        return bytes.substr(at, capacity());
    }
    size_t capacity() const { return (original.size() + 1024 + 4095) / 4096 * 4096; }

    // Flips one byte of the journal at the offset.
    void flip(int64_t offset) {
        std::string bytes = readFile(journal);
        ASSERT_LT(static_cast<size_t>(offset), bytes.size());
        bytes[static_cast<size_t>(offset)] ^= 0x01;
        writeFile(journal, bytes);
    }
};

TEST(JournalFileTest, NewestWholeRecordIsReadAndItsRegionPutBack) {
    Fixture f;
    f.recordTwoRegions();
    JournalHeader header = {};
    JournalRecord newest = {};
    ASSERT_EQ(journalOpen(f.journal.c_str(), &header, &newest), 1);
    EXPECT_EQ(header.operation, 1);
    EXPECT_STREQ(header.inputName, "/somewhere/data");
    EXPECT_STREQ(header.outputName, f.data.c_str());
    EXPECT_EQ(newest.sequence, 3u);
    EXPECT_EQ(newest.step, JOURNAL_PASS);
    EXPECT_EQ(newest.pass, 1);
    EXPECT_EQ(newest.start, REGION);
    EXPECT_EQ(newest.length, REGION);
    EXPECT_EQ(newest.final, 7);
    EXPECT_EQ(memcmp(newest.chain[0], f.chains[1], 16), 0);
    EXPECT_EQ(memcmp(newest.chain[1], f.chains[2], 16), 0);
    free(header.inputName);
    free(header.outputName);

    EXPECT_TRUE(journalKeyMatches(f.key));
    uint8_t other[64];
    memcpy(other, f.key, 64);
    other[63] ^= 0x80;
    EXPECT_FALSE(journalKeyMatches(other));

    // The kept bytes are decrypted once the journal has proven itself.
    ASSERT_TRUE(journalAuthenticate(f.key));
    journalPutBack(f.data.c_str());
    const std::string now = readFile(f.data);
    EXPECT_EQ(now.substr(0, REGION), std::string(static_cast<size_t>(REGION), 'a'));
    EXPECT_TRUE(now.substr(REGION) == f.original.substr(REGION)) << "the region did not go back exactly";
}

// A decryption's sweep keeps checksums of its region's units, not the bytes:
// a unit as it was is known by them (the last one short too), a unit that
// changed is not, and nothing is put back from such a record.
TEST(JournalFileTest, SweepRecordKnowsItsUnitsByTheirChecksums) {
    Fixture f;
    JournalHeader header = {};
    header.operation = 2;
    header.plainLength = static_cast<int64_t>(f.original.size());
    header.inputName = const_cast<char*>(f.data.c_str());
    header.outputName = const_cast<char*>("/somewhere/data");
    journalCreate(f.journal.c_str(), header, f.key);
    journalStep(JOURNAL_SWEEP, 0, static_cast<int64_t>(f.original.size()), 5);
    const int64_t start = REGION, length = 1008;  // a whole unit and 496 bytes, in whole blocks
    const uint8_t* region = reinterpret_cast<const uint8_t*>(f.original.data()) + start;
    journalSumRegion(region, length);
    journalRecordSums(start, length, f.chains[0], f.chains[1]);
    journalLeave();

    JournalHeader h = {};
    JournalRecord newest = {};
    ASSERT_EQ(journalOpen(f.journal.c_str(), &h, &newest), 1);
    free(h.inputName);
    free(h.outputName);
    EXPECT_EQ(newest.step, JOURNAL_SWEEP);
    EXPECT_EQ(newest.start, start);
    EXPECT_EQ(newest.length, length);
    EXPECT_EQ(memcmp(newest.chain[1], f.chains[1], 16), 0);
    EXPECT_TRUE(journalUnitKept(0, region, JOURNAL_UNIT));
    EXPECT_TRUE(journalUnitKept(1, region + JOURNAL_UNIT, length - JOURNAL_UNIT));
    EXPECT_FALSE(journalUnitKept(1, region, length - JOURNAL_UNIT)) << "another unit's bytes";
    EXPECT_FALSE(journalUnitKept(2, region, 16)) << "beyond the region";
    std::string changed(reinterpret_cast<const char*>(region), JOURNAL_UNIT);
    changed[100] ^= 0x20;
    EXPECT_FALSE(journalUnitKept(0, reinterpret_cast<const uint8_t*>(changed.data()), JOURNAL_UNIT));

    writeFile(f.data, std::string(f.original.size(), 'z'));
    journalPutBack(f.data.c_str());
    EXPECT_EQ(readFile(f.data), std::string(f.original.size(), 'z')) << "a sweep's record put bytes back";
}

TEST(JournalFileTest, TornRecordLeavesTheOneBefore) {
    // Record 3 is in slot 1: a byte of its kept bytes, or of the record
    // itself, flipped as a torn write would leave it.
    const int64_t header = 16384, slotHeader = 512;
    for (int64_t inSlot : {slotHeader + 1000, int64_t{30}}) {
        SCOPED_TRACE(inSlot);
        Fixture f;
        f.recordTwoRegions();
        const int64_t capacity = (static_cast<int64_t>(f.original.size()) + 1024 + 4095) / 4096 * 4096;
        f.flip(header + slotHeader + capacity + inSlot);
        JournalHeader h = {};
        JournalRecord newest = {};
        ASSERT_EQ(journalOpen(f.journal.c_str(), &h, &newest), 1);
        free(h.inputName);
        free(h.outputName);
        EXPECT_EQ(newest.sequence, 2u);
        EXPECT_EQ(newest.start, 0);
        EXPECT_EQ(memcmp(newest.chain[0], f.chains[0], 16), 0);
        ASSERT_TRUE(journalAuthenticate(f.key));
        journalPutBack(f.data.c_str());
        EXPECT_TRUE(readFile(f.data).substr(0, REGION) == f.original.substr(0, REGION));
    }
}

TEST(JournalFileTest, WhatIsNoJournalIsToldApart) {
    Fixture f;
    JournalHeader h = {};
    JournalRecord newest = {};
    EXPECT_EQ(journalOpen(f.journal.c_str(), &h, &newest), 0);
    writePrivateFile(f.journal, std::string(40000, 'x'));
    EXPECT_EQ(journalOpen(f.journal.c_str(), &h, &newest), -1);
    // A header torn while it was made.
    unlink(f.journal.c_str());
    f.recordTwoRegions();
    f.flip(100);
    EXPECT_EQ(journalOpen(f.journal.c_str(), &h, &newest), -1);
}

}  // namespace

namespace {

// The kept bytes lie encrypted, and what a record kept goes when another
// record takes its slot: a step record after two regions leaves zeros where
// the first region's bytes were, and the journal, removed, zeros where the
// second's were (read through a second name that the test keeps).
TEST(JournalFileTest, NoRecordLeavesItsBytesBehind) {
    Fixture f;
    f.recordTwoRegions([](Fixture& fx) {
        EXPECT_FALSE(holdsPlain(readFile(fx.journal), fx.original)) << "plain text in the journal";
        journalStep(JOURNAL_SEALED, 0, static_cast<int64_t>(fx.original.size()), 0);
        journalMark(fx.data.c_str());
        // Record 4 took slot 0 from record 2, slot 1 keeps record 3's region.
        EXPECT_EQ(fx.keptArea(0), std::string(fx.capacity(), '\0')) << "the superseded record's bytes stayed";
        EXPECT_NE(fx.keptArea(1).substr(0, REGION), std::string(static_cast<size_t>(REGION), '\0'));
        const std::string kept = fx.keptArea(1);
        const std::string keep = fx.dir.file("kept");
        ASSERT_EQ(link(fx.journal.c_str(), keep.c_str()), 0);
        journalRemove();
        EXPECT_FALSE(pathExists(fx.journal));
        const std::string left = readFile(keep);
        EXPECT_EQ(left.substr(HEADER + SLOT, fx.capacity()), std::string(fx.capacity(), '\0'));
        EXPECT_EQ(left.substr(HEADER + 2 * SLOT + fx.capacity()), std::string(fx.capacity(), '\0'))
            << "the removed journal kept its bytes";
    });
}

// A journal of an older make kept its bytes in clear, under the record magic
// "CJrecord": the newest record rewritten so (the plain region, its code and
// checksum made again as that make made them) is read, proves itself and
// puts its region back exactly. A run that takes it up goes on in it with
// sealed records, and the newest of those is read back after a second cut,
// its region's bytes exactly.
TEST(JournalFileTest, ARecordOfAnOlderMakePutsItsRegionBack) {
    Fixture f;
    f.recordTwoRegions();
    std::string bytes = readFile(f.journal);
    const size_t at = HEADER + SLOT + f.capacity();  // slot 1: record 3, the second region
    const int64_t oldMagic = 0x64726f6365724a43LL;
    memcpy(&bytes[at], &oldMagic, 8);
    bytes.replace(at + SLOT, REGION, f.original.substr(REGION, REGION));
    unsigned char codeKey[64], code[64];
    unsigned int size = 0;
    const char label[] = "cipher journal authentication";
    HMAC(EVP_sha512(), f.key, 64, reinterpret_cast<const unsigned char*>(label), sizeof label - 1, codeKey, &size);
    const std::string covered = bytes.substr(32, 32) + bytes.substr(at, SLOT - 72) + bytes.substr(at + SLOT, REGION);
    HMAC(EVP_sha512(), codeKey, 64, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), code,
         &size);
    bytes.replace(at + SLOT - 72, 64, std::string(reinterpret_cast<const char*>(code), 64));
    uint64_t sum;
    memcpy(&sum, &bytes[32], 8);
    sum = journalChecksum(sum, reinterpret_cast<const uint8_t*>(&bytes[at + SLOT]), REGION);
    sum = journalChecksum(sum, reinterpret_cast<const uint8_t*>(&bytes[at]), SLOT - 8);
    memcpy(&bytes[at + SLOT - 8], &sum, 8);
    writeFile(f.journal, bytes);

    JournalHeader h = {};
    JournalRecord newest = {};
    ASSERT_EQ(journalOpen(f.journal.c_str(), &h, &newest), 1);
    free(h.inputName);
    free(h.outputName);
    EXPECT_EQ(newest.sequence, 3u);
    ASSERT_TRUE(journalAuthenticate(f.key));
    journalPutBack(f.data.c_str());
    const std::string now = readFile(f.data);
    EXPECT_TRUE(now.substr(REGION) == f.original.substr(REGION)) << "the region did not go back exactly";

    journalResume();
    journalStep(JOURNAL_PASS, 1, static_cast<int64_t>(f.original.size()), 7);
    FILE* writer = fileOpen(f.data.c_str(), "r+b");
    journalProtect(writer, f.data.c_str(), 2 * REGION, REGION, f.chains[2], f.chains[0]);
    fileClose(writer);
    journalLeave();
    EXPECT_FALSE(holdsPlain(f.keptArea(0), f.original.substr(2 * REGION, REGION))) << "the new record is in clear";
    ASSERT_EQ(journalOpen(f.journal.c_str(), &h, &newest), 1);
    free(h.inputName);
    free(h.outputName);
    EXPECT_EQ(newest.sequence, 4u);
    ASSERT_TRUE(journalAuthenticate(f.key));
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(journalKeptBytes()), REGION) ==
                f.original.substr(2 * REGION, REGION));
    journalLeave();
}

}  // namespace

namespace {

// The kept bytes as an independent implementation reads them (OpenSSL's
// HMAC-SHA-512 and Camellia-256): the key is the first half of HMAC-SHA-512
// of "cipher journal kept bytes" and the journal's nonce under the run's
// key; the key stream Camellia's decryption of each counter block, the
// record's number and the block's position in the file (little-endian).
TEST(JournalFileTest, TheKeptBytesAreInCounterModeUnderTheirOwnKey) {
    Fixture f;
    f.recordTwoRegions();
    const std::string bytes = readFile(f.journal);
    const std::string message = "cipher journal kept bytes" + bytes.substr(32, 32);
    unsigned char derived[64];
    unsigned int size = 0;
    HMAC(EVP_sha512(), f.key, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), derived,
         &size);
    std::string counters(static_cast<size_t>(REGION), '\0');
    const uint64_t sequence = 3;  // record 3, in slot 1: the second region
    for (int64_t at = 0; at < REGION; at += 16) {
        const int64_t position = REGION + at;
        memcpy(&counters[static_cast<size_t>(at)], &sequence, 8);
        memcpy(&counters[static_cast<size_t>(at) + 8], &position, 8);
    }
    std::string stream(static_cast<size_t>(REGION) + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_camellia_256_ecb(), nullptr, derived, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&stream[0]), &out,
                                reinterpret_cast<const unsigned char*>(counters.data()), static_cast<int>(REGION)),
              1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(out, REGION);
    std::string kept = f.keptArea(1).substr(0, static_cast<size_t>(REGION));
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = static_cast<char>(kept[i] ^ stream[i]);
    EXPECT_TRUE(kept == f.original.substr(REGION, REGION)) << "the kept bytes are not the region in counter mode";
}

}  // namespace
