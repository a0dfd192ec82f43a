// The two ways a file is encrypted: copy mode, which reads the input once
// into a new container under a hidden name, and /R, which turns the file
// into its container where it stands, each region recorded by the journal
// before it is overwritten.
#pragma once
#include <cstdint>

struct SealJob;

// Copy mode: the whole encryption of inputName into a container published
// as outputName. 1.
int encryptCopy(const char* outputName, const char* inputName, const uint8_t* key);
// /R: the input moved to the output name and encrypted there. 1.
int encryptInPlace(const char* outputName, const char* inputName, const uint8_t* key);

// /R encryption from its passes on: pass firstPass (1 sealing, with seal, or
// from a region with the chain before it and the last part that its records
// keep; 3 for none), then pass 2, the trailer, the finished file, and the
// journal removed. 1.
int sealInPlace(int firstPass, int64_t from, const uint8_t* chain, const SealJob* seal,
                const uint8_t* lastPart);
