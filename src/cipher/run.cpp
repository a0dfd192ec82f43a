// The running call's state and its steps.
#include "cipher/run.h"

#include "platform/platform.h"
#include "system/Call.h"
#include "system/Progress.h"
#include "system/System.h"

CipherRun& currentRun() { return callState<CipherRun>(SLOT_RUN); }

void startRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key) {
    CipherRun& run = currentRun();
    // Clears every field left by an earlier call before the names and mode are set.
    run = {};
    run.outputName = outputName;
    run.inputName = inputName;
    run.encrypting = cphrMode == 1;
    run.key = key;
    // -1 marks these three as not yet known, since the zero from the reset would read as a length.
    run.plainLength = -1;
    run.sweptLength = -1;
    run.decrypted = -1;
}

void traceCipher(int line) { cipherTrace("Cipher", line); }

void beginStep(int pass) {
    currentRun().inPass = pass;
    // Interrupts wait only once the input has been moved, so under /R a step finishes before one
    // is acted on.
    sys().interruptDeferred = currentRun().moved;
}

void endStep() {
    currentRun().inPass = 0;
    sys().interruptDeferred = 0;
    // Called after the deferral is cleared, so an interrupt that came during the step is acted on
    // here.
    checkInterrupt();
}

int finishRun(int result) {
    progressPlanEnd();
    sys().cleanupHook = nullptr;
    sys().interruptDeferred = 0;
    interruptsDefault();
    return result;
}
