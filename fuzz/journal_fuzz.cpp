// libFuzzer target: the journal reader. A journal lies beside the user's
// files, where another user may have written it, so every byte of it is
// input.
//
// Input: the journal's bytes, as they lie at its name. journalOpen reads
// them; when it gives a record, the record is used as a run that takes it up
// would use it before it changes anything: the key compared, the codes
// checked, a sweep's units
// compared with the data file, and a region small enough put back into a
// data file of its own. Checks: journalOpen gives -2, -1 or 1; a record it
// gives has every field in its range (step, pass, whole blocks, the region
// inside the length and a slot, the final length); the names it gives are
// whole strings; no stream is left open.
//
// Seeds: journals that the cipher binary left, stopped by the fault library
// at the move, inside a first pass and inside a decryption's sweep, made
// afresh for each run (fuzz/make_seeds.sh --journals, from scripts/fuzz.sh):
// a journal holds its run's absolute names, so none is kept.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/journal.h"
#include "harness.h"

namespace {

std::string journalName, dataName;

// Whether the record the reader gave is one a run could take up without
// reading or writing outside what it names.
bool inRange(const JournalRecord& r) {
    if (r.step < JOURNAL_MOVE || r.step > JOURNAL_UNPASS) return false;
    const bool named = r.step == JOURNAL_PASS || r.step == JOURNAL_UNPASS;
    if (named ? r.pass != 1 && r.pass != 2 : r.pass != 0) return false;
    if (r.start < 0 || r.length < 0 || r.start % 16 != 0 || r.length % 16 != 0) return false;
    if (r.length > JOURNAL_REGION || r.start > r.total || r.length > r.total - r.start) return false;
    return r.final >= 0 && r.final <= r.total && r.sequence >= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        const std::string& dir = harnessMakeWorkDir("journal-fuzz");
        journalName = dir + "/.cipher-journal.data";
        dataName = dir + "/data";
        ready = true;
    }
    harnessResetState();
    const int descriptors = harnessOpenDescriptors();
    writeWholeFile(journalName, std::string(reinterpret_cast<const char*>(data), size));

    JournalHeader header = {};
    JournalRecord newest = {};
    int found = 0;
    try {
        found = journalOpen(journalName.c_str(), &header, &newest);
    } catch (const CallEnd& exit) {
        harnessFail("the reader ended the process", std::to_string(exit.code));
    }
    if (found != 1 && found != -1 && found != -2) harnessFail("journalOpen gave", std::to_string(found));
    if (found == 1) {
        if (!inRange(newest)) harnessFail("a record out of range was read");
        if (header.inputName == nullptr || header.outputName == nullptr || header.inputName[0] == '\0' ||
            header.outputName[0] == '\0') {
            harnessFail("a name is missing");
        }
        uint8_t key[64];
        for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i);
        (void)journalKeyMatches(key);
        (void)journalAuthenticate(key);
        // What a run taking the record up reads and writes, on a data file
        // that holds the region (a small one only: the file is real).
        if (newest.start + newest.length <= (1 << 20)) {
            writeWholeFile(dataName, std::string(static_cast<size_t>(newest.start + newest.length), 'd'));
            try {
                if (newest.step == JOURNAL_SWEEP) {
                    const uint8_t unit[JOURNAL_UNIT] = {0};
                    for (int64_t at = 0; at < newest.length; at += JOURNAL_UNIT) {
                        const int64_t part = newest.length - at < JOURNAL_UNIT ? newest.length - at : JOURNAL_UNIT;
                        (void)journalUnitKept(at / JOURNAL_UNIT, unit, static_cast<int32_t>(part));
                    }
                } else {
                    journalPutBack(dataName.c_str());
                }
            } catch (const CallEnd& exit) {
                harnessFail("putting the region back ended the process", std::to_string(exit.code));
            }
        }
    }
    journalLeave();
    free(header.inputName);
    free(header.outputName);
    if (harnessOpenDescriptors() != descriptors) harnessFail("a stream was left open");
    return 0;
}
