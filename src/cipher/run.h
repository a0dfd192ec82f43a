// The state of the running Cipher or RecoverRun call, which its paths, its
// undo and its cleanup share, and the steps an interrupt must wait for.
#pragma once
#include <cstdint>

#include "cipher/layers.h"

// The running call: names, mode, and under /R the lengths and the steps
// done. Reset by startRun; filled in by the paths as they go.
struct CipherRun {
    const char* outputName;
    const char* inputName;
    const char* workName;  // the file worked on: the output name under /R, or
                           // its hidden sibling until the finished file is
                           // renamed over the output name
    int moved;             // /R: the input was moved to the output name
    int published;         // copy mode: the work file bears the output name
    int encrypting;
    int64_t sweptLength;   // copy-mode decryption straight from the input: the
                           // container's length; -1 when the input was copied
    int64_t plainLength;   // /R encryption: the input's length
    int64_t paddedLength;  // /R encryption: the length before the passes
    const uint8_t* key;
    int passesDone;        // /R encryption: 0, 1 or 2
    int64_t decrypted;     // /R decryption: the container's length once it is
                           // decrypted in place (undone by encrypting again); else -1
    uint8_t innerLast[BLOCK];  // /R decryption: what starts the outer chain again
    uint8_t plainLast[BLOCK];  // /R decryption: the plain container's last block,
                               // what starts the inner chain again
    int inPass;            // a pass is running: the file is part transformed
};
// The running call's run.
CipherRun& currentRun();

// A new run on these names: everything else unset.
void startRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key);

// "_Cipher (line) Cipher".
void traceCipher(int line);

// A step of the run begins; pass is nonzero when the step transforms the
// file (an end inside it is left to the journal). Under /R a step runs to
// its end before an interrupt is acted on.
void beginStep(int pass);
// The step is over: an interrupt that came meanwhile is acted on now.
void endStep();
// The call is done with the files: nothing more to clean up. Gives result.
int finishRun(int result);
