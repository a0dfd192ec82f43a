// Cipher: the driver of the container pipeline, which chooses one of its
// four paths.
#include "cipher/_Cipher.h"

#include "cipher/decrypt.h"
#include "cipher/encrypt.h"
#include "cipher/layers.h"
#include "cipher/passes.h"
#include "cipher/run.h"
#include "platform/platform.h"
#include "system/System.h"
#include "system/MemAlloc.h"

// Under /R the input is moved, not copied, to the output name and worked on
// in place, so while it runs that file is the user's only copy. The journal
// (cipher/journal.h) keeps it safe: it is made before the move, every region
// is recorded before it is overwritten, and it is removed once the finished
// file is durable. A failure or interrupt between two steps puts the file
// back under the input name, byte for byte, through the same journal
// (cipher/undo.h). Inside a step an interrupt waits for its end; a fatal
// error there, a crash or a power cut leave the journal, and the same
// command again finishes the work or undoes it (cipher/recover.h).
//
// Decryption under /R first checks the container without writing (one sweep
// that only hashes) and decrypts it in place only once it is verified, so a
// wrong key or a damaged container never changes the file at all.
int Cipher(const char* outputName, const char* inputName, int removeRFileFlag, int cphrMode,
           const uint8_t* key) {
    if (workBuffer() == nullptr) workBuffer() = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    // Caught before the first line of the pipeline: from here on a signal is
    // acted on at a safe point, with its trace line.
    interruptsCatch();
    traceCipher(261);
    startRun(outputName, inputName, cphrMode, key);
    passes().recovering = false;
    if (cphrMode == 1) {
        return removeRFileFlag ? encryptInPlace(outputName, inputName, key) : encryptCopy(outputName, inputName, key);
    }
    return removeRFileFlag ? decryptInPlace(outputName, inputName, key) : decryptCopy(outputName, inputName, key);
}
