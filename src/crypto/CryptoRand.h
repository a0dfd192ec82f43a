// The pool of operating-system random bytes, handed out one at a time.
#pragma once
#include <cstdint>

enum { RANDOM_POOL_SIZE = 65536 };

// The running call's pool, wiped when the call ends: passwords and keys are
// made from its bytes.
struct RandomState {
    // Refilled whole by getCryptoBlock_MS when randomPoolPos reaches its size.
    uint8_t randomPool[RANDOM_POOL_SIZE] = {};
    // Index of the next byte to hand out; RANDOM_POOL_SIZE means used up.
    int32_t randomPoolPos = RANDOM_POOL_SIZE;
    // A refill that failed and waits for reportRandomFailure: the platform's
    // result (0: none) and the errno. Set by tryNextRandomByte.
    int pendingResult = 0;
    int pendingError = 0;
    ~RandomState();
};
RandomState& randomState();

// Fills all of randomPool from the kernel's generator, or ends the process.
void getCryptoBlock_MS();
// The one way to take a random byte.
int nextRandomByte();
// The same byte, for a caller that must finish other work before a failure
// may be reported: when the pool cannot be refilled it gives -1 (and so does
// every later call) and keeps the failure for reportRandomFailure, which
// makes the report that nextRandomByte would have made.
int tryNextRandomByte();
[[noreturn]] void reportRandomFailure();
