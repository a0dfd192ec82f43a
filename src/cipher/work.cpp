// The running call's work area, and the pipeline's trace line.
#include "cipher/work.h"

#include <cstdlib>

#include "system/Call.h"
#include "system/System.h"

static_assert(CHUNK_SIZE % BLOCK == 0, "chunks hold whole blocks");

namespace {

struct WorkState {
    uint8_t* workBuffer = nullptr;
    ~WorkState() { free(workBuffer); }
};

}  // namespace

uint8_t*& workBuffer() { return callState<WorkState>(SLOT_LAYERS).workBuffer; }

void cipherTrace(const char* function, int line) { xcout("%s (%d) %s\n", "_Cipher", line, function); }
