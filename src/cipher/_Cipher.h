// The container pipeline's entry: one call puts the input under the output
// name and encrypts or decrypts it there, by one of four paths (copy mode or
// in place, each way).
//
// The pipeline's rooms, from the bottom: the layers (cipher/layers.h), the
// passes (cipher/passes.h) on the chain engine (cipher/chain.h) and the
// sweep (cipher/sweep.h); the paths (cipher/encrypt.h, cipher/decrypt.h);
// the output's name (cipher/output.h); the journal (cipher/journal.h), the
// undo (cipher/undo.h) and the recovery (cipher/recover.h).
#pragma once
#include <cstdint>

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
