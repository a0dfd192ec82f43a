// The container pipeline and its layers. Each layer works on a file by name,
// in place, opening and closing its own streams and keeping none open between
// calls.
//
// Container: plain file | padding (last byte = its size) | 64 random bytes |
// SHA-512 of all before | 16 random bytes, encrypted in place by two
// reverse-CBC passes (key bytes 0..31, then 32..63), then the optional
// 64-byte XExInfo trailer in clear.
#pragma once
#include <cstdint>

#include "cipher/journal.h"
#include "platform/platform.h"

struct CamelliaCtx;

// The most a reverse-CBC pass holds at a time; a multiple of 16.
enum { CHUNK_SIZE = 1600000, WORK_BUFFER_SIZE = CHUNK_SIZE + 16 };
// The chunk area of the reverse-CBC passes and the decryption sweep, followed
// by the 16-byte chainBlock.
// Allocated by the first Cipher call (tests may allocate it themselves) and
// never freed.
extern uint8_t* workBuffer;
// The Camellia context of the running pass; null between passes.
extern CamelliaCtx* cipherCtx;

// Appends 1..255 random bytes, the last of them the count, so that the length
// becomes a multiple of 16 and at least 240.
void AddPadding(const char* name);
// 1 when the padding named by the last byte was cut; 0 (file unchanged) for an
// empty file or a pad size beyond the length. A pad size of 0 is fatal.
int UnaddPadding(const char* name);
void AddRandPart(const char* name, int32_t count);
// 1 when the last count bytes were cut; 0 (file unchanged) when too short.
int UnaddRandPart(const char* name, int32_t count);
// Appends the SHA-512 digest of the whole file.
void AddHash(const char* name);
// 1 when the last 64 bytes are the digest of the bytes before them and were
// cut; 0 (file unchanged) when they are not or the file is too short.
int UnaddHash(const char* name);
// Reverse CBC: C0 = E(P0 ^ P(n-1)), Ci = E(Pi ^ C(i-1)). The length must be a
// multiple of 16 and at least 32, or the process ends.
void EncryptFileRCbc(const char* name, const uint8_t* key);
// The inverse of EncryptFileRCbc for any key; 0 (file unchanged) when the
// length is unfit.
int DecryptFileRCbc(const char* name, const uint8_t* key);

// Set by the driver when the user agreed (or /B agreed) to replace an
// existing output: what bore the output name then. Only that very entry is
// ever deleted or replaced; anything else found under the name ends the run.
extern bool outputApproved;
extern FileIdentity approvedOutput;

// Puts the input under the output name (copied, or moved when removeRFileFlag)
// and encrypts (cphrMode 1) or decrypts it there in place. 1 when the pipeline
// ran; 0 when decryption refused the file. After a refusal under
// removeRFileFlag the container is back under the input name as it was and
// no output file exists; without it, whatever bore the output name before
// keeps it. Without removeRFileFlag the output is made under a hidden name
// beside it and takes the output name only when finished; with it a journal
// beside the output keeps the work safe until the finished file is durable.
int Cipher(const char* outputName, const char* inputName, int removeRFileFlag, int cphrMode,
           const uint8_t* key);

// Takes up the /R run that left the journal read by journalOpen (header and
// newest record), with that run's names, mode and key (checked by the
// caller): finishes its work or undoes it, whichever its record allows, and
// removes the journal. 1 when the output is finished; 0 when the input is
// back under its name as it was before that run. Prints no trace of its own.
int RecoverRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key,
               const JournalHeader& header, const JournalRecord& record);
