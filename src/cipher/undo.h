// Putting things back: what an early end (a fatal error, an interrupt
// between two steps, a refused decryption) does to leave the user's files as
// they were before the run.
//
// In copy mode an unfinished work file is removed and whatever bore the
// output name keeps it. Under /R the file is put back under the input name,
// byte for byte, through the journal: the passes are undone, or a decrypted
// container is encrypted again. Inside a step that transforms the file the
// work is left to the journal, and the same command again finishes or
// undoes it (cipher/recover.h).
#pragma once
#include <cstdint>

struct SweepFrom;

// The cleanupHook of a running call.
void cleanupRun();
// Puts a container decrypted in place back (both layers again, in one sweep,
// from the start or from where a run taken up stopped) and gives it back its
// input name. Prints nothing.
void restoreContainer(const SweepFrom* from = nullptr);
// Undoes the passes of a /R encryption from pass down to the first (the
// first of them from end, with lastPlain, where a run taken up stopped), cuts
// the added layers, and the plain file goes back to its name.
void undoPasses(int pass, int64_t end, const uint8_t* lastPlain);
// A decryption refused at the line: traced, the file put back (/R) or the
// unverified plain text removed (copy mode). Gives 0, Cipher's refusal.
int refuse(int line);
