// Taking up a /R run that a crash, a power cut or a fatal error left with its
// journal: the same command again finishes the work or undoes it, whichever
// the journal's newest record allows.
#pragma once
#include <cstdint>

#include "cipher/journal.h"

// Takes up the /R run that left the journal read by journalOpen (header and
// newest record), with that run's names, mode and key (checked by the
// caller): finishes its work or undoes it, whichever its record allows, and
// removes the journal. 1 when the output is finished; 0 when the input is
// back under its name as it was before that run; -1 when a decryption taken
// up was finished but its result fails the digest (the container is back
// under its name, as the file stood when the run was taken up). Prints no
// trace of its own but that refusal's.
int RecoverRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key,
               const JournalHeader& header, const JournalRecord& record);
