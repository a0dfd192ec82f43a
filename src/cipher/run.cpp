// The running call's state and its steps.
#include "cipher/run.h"

#include "platform/platform.h"
#include "system/Progress.h"
#include "system/System.h"

CipherRun run;

void startRun(const char* outputName, const char* inputName, int cphrMode, const uint8_t* key) {
    run = {};
    run.outputName = outputName;
    run.inputName = inputName;
    run.encrypting = cphrMode == 1;
    run.key = key;
    run.plainLength = -1;
    run.sweptLength = -1;
    run.decrypted = -1;
}

void traceCipher(int line) { cipherTrace("Cipher", line); }

void beginStep(int pass) {
    run.inPass = pass;
    interruptDeferred = run.moved;
}

void endStep() {
    run.inPass = 0;
    interruptDeferred = 0;
    checkInterrupt();
}

int finishRun(int result) {
    progressPlanEnd();
    cleanupHook = nullptr;
    interruptDeferred = 0;
    platformDefaultInterrupts();
    return result;
}
