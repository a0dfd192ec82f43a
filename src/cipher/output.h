// Where a run works and how the finished file takes the output name: in
// copy mode a hidden sibling of the output, renamed over it in one step once
// finished and durable; under /R the input itself, moved to the output name
// behind a journal. Either way, only the output that the user agreed to
// replace is ever deleted or replaced.
#pragma once

#include "platform/platform.h"

// The running call's output and input.
struct OutputState {
    // Set by the driver when the user agreed (or /B agreed) to replace an
    // existing output: what bore the output name then. Only that very entry
    // is ever deleted or replaced; anything else found under the name ends
    // the run.
    bool outputApproved = false;
    FileIdentity approvedOutput = {0, 0};

    // Set by the driver when it locks the file of an /R run: the identity of
    // the file locked. Up to the move (and from the move on through the
    // guard), the input name must lead to that very file: another file put
    // at the name (a hard link to another file, or the file renamed and a
    // new one made) is never moved or written.
    bool inputLocked = false;
    FileIdentity lockedInput = {0, 0};

    // The hidden name of the running copy-mode call.
    char* hiddenName = nullptr;
    ~OutputState();
};
OutputState& outputState();

// /R: the input name must still lead to the locked file, which it is guarded
// with from here on; anything else there ends the run before the move, with
// nothing changed.
void checkLockedInput(const char* inputName);

// Whether the output that the user agreed to replace is still what bears its
// name: 1 when it is, 0 when the name is free. Anything else there now is
// not what was approved, and the run ends before touching it.
int approvedOutputPresent(const char* outputName);

// Copy mode: the run works under the hidden name beside the output (its
// workName) until the end; an early end removes it.
void workUnderHiddenName(const char* outputName);
// Copy mode: the finished file takes the output name in one step, replacing
// the approved output if there is one; the hidden name is gone. Its bytes
// and final permission bits are on stable storage before the rename, and
// the rename is before the run reports success.
void publishOutput();

// /R: moves the input to the output name, with the journal made first; the
// move is durable before anything in the file changes.
void moveInput(const char* outputName, const char* inputName, int cphrMode);
