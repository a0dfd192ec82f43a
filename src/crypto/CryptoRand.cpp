// The random byte pool, filled from the operating system.
#include "crypto/CryptoRand.h"

#include <cstdlib>

#include "platform/platform.h"
#include "system/System.h"

uint8_t randomPool[RANDOM_POOL_SIZE];
int32_t randomPoolPos = RANDOM_POOL_SIZE;
// Whether wipePool is registered to run at exit; set by the first refill.
static bool poolWipeAtExit = false;

// Passwords and keys are made from pool bytes; clear them when the process ends.
static void wipePool() { platformWipe(randomPool, sizeof randomPool); }

// A refill that failed and waits for reportRandomFailure: the platform's
// result (0: none) and the errno. Set by tryNextRandomByte.
static int pendingResult = 0;
static int pendingError = 0;

// The platform's result: 0, or 1 when there is no generator, 2 when it failed.
static int refillPool(int* error) {
    if (!poolWipeAtExit) {
        poolWipeAtExit = true;
        atexit(wipePool);
    }
    return platformRandomFill(randomPool, sizeof randomPool, error);
}

[[noreturn]] static void reportRefill(int result, int error) {
    if (result == 1) {
        xcout("Failed to open CSP. Last error: %08x\n", static_cast<unsigned>(error));
        fatalError("CryptoRand", 25, "getCryptoBlock_MS");
    }
    fatalError("CryptoRand", 30, "getCryptoBlock_MS");
}

void getCryptoBlock_MS() {
    int error = 0;
    int result = refillPool(&error);
    if (result != 0) reportRefill(result, error);
}

int nextRandomByte() {
    if (randomPoolPos == RANDOM_POOL_SIZE) {
        getCryptoBlock_MS();
        randomPoolPos = 0;
    }
    return randomPool[randomPoolPos++];
}

int tryNextRandomByte() {
    if (pendingResult != 0) return -1;
    if (randomPoolPos == RANDOM_POOL_SIZE) {
        pendingResult = refillPool(&pendingError);
        if (pendingResult != 0) return -1;
        randomPoolPos = 0;
    }
    return randomPool[randomPoolPos++];
}

void reportRandomFailure() { reportRefill(pendingResult, pendingError); }
