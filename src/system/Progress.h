// The progress line on standard error: the phase, percent, bytes, rate and
// time left of a long step, redrawn a few times a second while standard
// error is a terminal. Off, it costs one test of a flag per call.
#pragma once
#include <cstdint>

// Draws from now on when shown and standard error is a terminal; called by
// the driver once the switches are read (/S gives not shown).
void progressSetUp(bool shown);

// Starts a phase of total bytes under the label (a text that lives on);
// nothing is drawn before a quarter of a second has passed.
void progressBegin(const char* label, int64_t total);
// Ends the phase and clears its line.
void progressEnd();

// A run of steps phases of total bytes in all, shown as one line: each phase
// begun from now on is a step ("encrypting (pass 1 of 2)"), and the percent
// and time left are the whole run's; the percent never goes back. The bytes
// shown are the running step's, so a file's size is counted once.
void progressPlan(int steps, int64_t total);
// The plan is over (done, or left for an undo): phases stand alone again.
void progressPlanEnd();
// Clears the line, if one is drawn, before other output on standard error.
void progressClear();
// Before trace text goes to standard output: when that is a terminal too,
// clears the line and notes where the text leaves the cursor, so that a
// line left open (the stretching stars) is drawn after, not over.
void progressBeforeTrace(const char* text);

// Tells callback of the progress of each phase from now on, with user: the
// bytes of work done and of the whole (a plan's, or the phase's), about once
// per MiB and at each phase's end; for a library call, which draws no line.
typedef void (*ProgressFunc)(void* user, long long done, long long total);
void progressToCallback(ProgressFunc callback, void* user);

// Counts bytes done in the running phase. The clock is read once per MiB at
// most, and the line is redrawn at most four times a second.
void progressAdd(int64_t bytes);
