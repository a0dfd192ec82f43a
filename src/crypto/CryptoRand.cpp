// The random byte pool, filled from the operating system.
#include "crypto/CryptoRand.h"

#include <cstdlib>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/System.h"

RandomState& randomState() { return callState<RandomState>(SLOT_RANDOM); }

// Its own pool: the context has let go of this part already, and reaching
// it through randomState() would make a new one.
RandomState::~RandomState() { platformWipe(randomPool, sizeof randomPool); }

// The platform's result: 0, or 1 when there is no generator, 2 when it failed.
static int refillPool(int* error) {
    RandomState& state = randomState();
    return platformRandomFill(state.randomPool, sizeof state.randomPool, error);
}

[[noreturn]] static void reportRefill(int result, int error) {
    if (result == 1) {
        xcout("Failed to open CSP. Last error: %08x\n", static_cast<unsigned>(error));
        fatalError("CryptoRand", 25, "getCryptoBlock_MS");
    }
    fatalError("CryptoRand", 30, "getCryptoBlock_MS");
}

// The next byte, wiped from the pool as it is handed out: what the pool
// still holds was never used.
static int takeByte(RandomState& state) {
    const int byte = state.randomPool[state.randomPoolPos];
    state.randomPool[state.randomPoolPos++] = 0;
    return byte;
}

void getCryptoBlock_MS() {
    int error = 0;
    int result = refillPool(&error);
    if (result != 0) reportRefill(result, error);
}

int nextRandomByte() {
    RandomState& state = randomState();
    if (state.randomPoolPos == RANDOM_POOL_SIZE) {
        getCryptoBlock_MS();
        state.randomPoolPos = 0;
    }
    return takeByte(state);
}

int tryNextRandomByte() {
    RandomState& state = randomState();
    if (state.pendingResult != 0) return -1;
    if (state.randomPoolPos == RANDOM_POOL_SIZE) {
        state.pendingResult = refillPool(&state.pendingError);
        if (state.pendingResult != 0) return -1;
        state.randomPoolPos = 0;
    }
    return takeByte(state);
}

void reportRandomFailure() {
    RandomState& state = randomState();
    reportRefill(state.pendingResult, state.pendingError);
}
