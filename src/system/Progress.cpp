// The progress line: when it is shown, how it is drawn and cleared.
#include "system/Progress.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

int progressActive = 0;
int64_t progressDone = 0;
int64_t progressNextCheck = 0;

enum { CHECK_BYTES = 1 << 20, REDRAW_MS = 250 };

// Set by progressSetUp: lines are drawn at all; the trace shares the terminal.
static bool progressEnabled = false;
static bool traceOnTerminal = false;
// The running phase: label, size, start and last draw (ticks in ms); set by
// progressBegin, the draw time by each draw.
static const char* phaseLabel = "";
static int64_t phaseTotal = 0;
static uint32_t phaseStart = 0;
static uint32_t lastDraw = 0;
// Whether a line is on the screen, and where the trace left the cursor on
// its line (the line is drawn from there); changed by the draws and clears.
static bool lineDrawn = false;
static int traceColumn = 0;
// The trace wrote over the line: it is put back at the next check, without
// waiting for the next redraw. Set by progressBeforeTrace, cleared by a draw.
static bool lineOverwritten = false;

// The plan of a run of several phases, set by progressPlan and cleared by
// progressPlanEnd: its steps, the phases begun, its bytes, the bytes of the
// phases before the running one, its start, and the highest percent drawn.
static int planSteps = 0;
static int planStep = 0;
static int64_t planTotal = 0;
static int64_t planBefore = 0;
static uint32_t planStart = 0;
static int planPercent = 0;
// The running step's label within a plan, as drawn.
static char stepLabel[64];

void progressSetUp(bool shown) {
    progressEnabled = shown && platformTerminalColumns(2) > 0;
    traceOnTerminal = platformTerminalColumns(1) > 0;
    traceColumn = 0;
    lineDrawn = false;
    progressActive = 0;
}

void progressPlan(int steps, int64_t total) {
    planSteps = steps;
    planStep = 0;
    planTotal = total;
    planBefore = 0;
    planStart = platformTickCount();
    planPercent = 0;
}

void progressPlanEnd() { planSteps = 0; }

void progressBegin(const char* label, int64_t total) {
    progressEnd();
    if (!progressEnabled) return;
    if (planSteps > 0) {
        if (planStep > 0) planBefore += phaseTotal;
        ++planStep;
        snprintf(stepLabel, sizeof stepLabel, "%s (pass %d of %d)", label, planStep, planSteps);
        label = stepLabel;
    }
    phaseLabel = label;
    phaseTotal = total;
    phaseStart = platformTickCount();
    lastDraw = phaseStart;
    progressDone = 0;
    progressNextCheck = CHECK_BYTES;
    lineOverwritten = false;
    progressActive = 1;
}

void progressEnd() {
    progressClear();
    progressActive = 0;
}

void progressClear() {
    if (!lineDrawn) return;
    // The cursor stands where the line starts: erase from there on.
    fputs("\033[K", stderr);
    fflush(stderr);
    lineDrawn = false;
}

void progressBeforeTrace(const char* text) {
    if (!progressEnabled || !traceOnTerminal) return;
    if (lineDrawn) lineOverwritten = true;
    progressClear();
    const char* lineEnd = strrchr(text, '\n');
    if (lineEnd != nullptr) {
        traceColumn = static_cast<int>(strlen(lineEnd + 1));
    } else {
        traceColumn += static_cast<int>(strlen(text));
    }
}

// "512 B", "1.5 KiB" ... "2.0 TiB".
static void formatBytes(char* out, size_t size, double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 5) {
        bytes /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        snprintf(out, size, "%.0f %s", bytes, units[unit]);
    } else {
        snprintf(out, size, "%.1f %s", bytes, units[unit]);
    }
}

// "0:07", "12:34", "3:02:01".
static void formatSeconds(char* out, size_t size, int64_t seconds) {
    if (seconds >= 3600) {
        snprintf(out, size, "%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                 static_cast<int>(seconds % 60));
    } else {
        snprintf(out, size, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    }
}

static void draw(uint32_t now) {
    int columns = platformTerminalColumns(2);
    // Room from the cursor to the last column but one (writing into the last
    // column makes some terminals wrap).
    int room = columns - (traceOnTerminal ? traceColumn : 0) - 1;
    if (room < 8) return;
    // Within a plan the percent, rate and time left are the whole run's; the
    // bytes are the file's, counted once: the running pass's of its own.
    const bool planned = planSteps > 0;
    const int64_t doneBytes = planned ? planBefore + progressDone : progressDone;
    int64_t totalBytes = planned ? planTotal : phaseTotal;
    if (totalBytes < doneBytes) totalBytes = doneBytes;
    const double elapsed = static_cast<uint32_t>(now - (planned ? planStart : phaseStart)) / 1000.0;
    const double rate = elapsed > 0 ? static_cast<double>(doneBytes) / elapsed : 0;
    int percent = totalBytes > 0 ? static_cast<int>(doneBytes * 100 / totalBytes) : 100;
    if (planned) {
        if (percent < planPercent) percent = planPercent;
        planPercent = percent;
    }
    const int64_t passTotal = phaseTotal < progressDone ? progressDone : phaseTotal;
    char done[32], total[32], speed[32], left[32];
    formatBytes(done, sizeof done, static_cast<double>(planned ? progressDone : doneBytes));
    formatBytes(total, sizeof total, static_cast<double>(planned ? passTotal : totalBytes));
    formatBytes(speed, sizeof speed, rate);
    if (rate > 0) {
        formatSeconds(left, sizeof left, static_cast<int64_t>((static_cast<double>(totalBytes - doneBytes)) / rate + 0.5));
    } else {
        snprintf(left, sizeof left, "?");
    }
    char text[256];
    int length = snprintf(text, sizeof text, "%s%s %3d%%  %s of %s  %s/s  %s left", traceColumn > 0 ? "  " : "",
                          phaseLabel, percent > 100 ? 100 : percent, done, total, speed, left);
    if (length < 0) return;
    if (length > room) length = room;
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    text[length] = '\0';
    // The text, the rest of the line erased, and the cursor back where the
    // text starts, so that whatever comes next writes over it.
    char back[16] = "\r";
    if (traceOnTerminal && traceColumn > 0) snprintf(back, sizeof back, "\033[%dD", length);
    fputs(text, stderr);
    fputs("\033[K", stderr);
    fputs(back, stderr);
    fflush(stderr);
    lineDrawn = true;
    lineOverwritten = false;
    lastDraw = now;
}

void progressTick() {
    progressNextCheck = progressDone + CHECK_BYTES;
    uint32_t now = platformTickCount();
    if (lineOverwritten || static_cast<uint32_t>(now - lastDraw) >= REDRAW_MS) draw(now);
}
