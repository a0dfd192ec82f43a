// The progress line: when it is shown, how it is drawn and cleared.
#include "system/Progress.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/Line.h"
#include "system/Words.h"

enum { CHECK_BYTES = 1 << 20, REDRAW_MS = 250 };

struct ProgressState {
    // The state that progressAdd tests first: set by progressBegin/progressEnd
    // and by progressTick, which does the rest of the work.
    int progressActive = 0;
    int64_t progressDone = 0;
    int64_t progressNextCheck = 0;

    // Set by progressSetUp: lines are drawn at all; the trace shares the terminal.
    bool progressEnabled = false;
    bool traceOnTerminal = false;
    // The running phase: label, size, start and last draw (ticks in ms); set by
    // progressBegin, the draw time by each draw.
    const char* phaseLabel = "";
    int64_t phaseTotal = 0;
    uint32_t phaseStart = 0;
    uint32_t lastDraw = 0;
    // Whether a line is on the screen, and where the trace left the cursor on
    // its line (the line is drawn from there); changed by the draws and clears.
    bool lineDrawn = false;
    int traceColumn = 0;
    // The trace wrote over the line: it is put back at the next check, without
    // waiting for the next redraw. Set by progressBeforeTrace, cleared by a draw.
    bool lineOverwritten = false;

    // The plan of a run of several phases, set by progressPlan and cleared by
    // progressPlanEnd: its steps, the phases begun, its bytes, the bytes of the
    // phases before the running one, its start, and the highest percent drawn.
    int planSteps = 0;
    int planStep = 0;
    int64_t planTotal = 0;
    int64_t planBefore = 0;
    uint32_t planStart = 0;
    int planPercent = 0;
    // The running step's label within a plan, as drawn.
    char stepLabel[160];
    // Told of the progress instead of (or besides) a line; set by
    // progressToCallback.
    ProgressFunc callback = nullptr;
    void* callbackUser = nullptr;
};
static ProgressState& progress() { return callState<ProgressState>(SLOT_PROGRESS); }

void progressSetUp(bool shown) {
    progress().progressEnabled = shown && platformTerminalColumns(2) > 0;
    progress().traceOnTerminal = platformTerminalColumns(1) > 0;
    progress().traceColumn = 0;
    progress().lineDrawn = false;
    progress().progressActive = 0;
}

void progressPlan(int steps, int64_t total) {
    progress().planSteps = steps;
    progress().planStep = 0;
    progress().planTotal = total;
    progress().planBefore = 0;
    progress().planStart = platformTickCount();
    progress().planPercent = 0;
}

void progressPlanEnd() { progress().planSteps = 0; }

void progressBegin(const char* label, int64_t total) {
    progressEnd();
    if (!progress().progressEnabled && progress().callback == nullptr) return;
    if (progress().planSteps > 0) {
        if (progress().planStep > 0) progress().planBefore += progress().phaseTotal;
        ++progress().planStep;
        const std::string step = std::to_string(progress().planStep), steps = std::to_string(progress().planSteps);
        wordsInto(progress().stepLabel, sizeof progress().stepLabel, W_PROGRESS_PASS,
                  {{"label", label}, {"step", step.c_str()}, {"steps", steps.c_str()}});
        label = progress().stepLabel;
    }
    progress().phaseLabel = label;
    progress().phaseTotal = total;
    progress().phaseStart = platformTickCount();
    progress().lastDraw = progress().phaseStart;
    progress().progressDone = 0;
    progress().progressNextCheck = CHECK_BYTES;
    progress().lineOverwritten = false;
    progress().progressActive = 1;
}

void progressEnd() {
    progressClear();
    ProgressState& state = progress();
    // The callback hears of the bytes since the last tick too, so that the
    // last it hears of a phase is its end (the whole, at the plan's end).
    if (state.progressActive && state.callback != nullptr &&
        state.progressDone > state.progressNextCheck - CHECK_BYTES) {
        const bool planned = state.planSteps > 0;
        state.callback(state.callbackUser, (planned ? state.planBefore : 0) + state.progressDone,
                       planned ? state.planTotal : state.phaseTotal);
    }
    state.progressActive = 0;
}

void progressClear() {
    if (!progress().lineDrawn) return;
    // The cursor stands where the line starts: erase from there on.
    fputs("\033[K", stderr);
    fflush(stderr);
    progress().lineDrawn = false;
}

void progressBeforeTrace(const char* text) {
    if (!progress().progressEnabled || !progress().traceOnTerminal) return;
    if (progress().lineDrawn) progress().lineOverwritten = true;
    progressClear();
    const char* lineEnd = strrchr(text, '\n');
    // Columns, not bytes: a wide character of a name takes two.
    if (lineEnd != nullptr) {
        progress().traceColumn = textColumns(lineEnd + 1, strlen(lineEnd + 1));
    } else {
        progress().traceColumn += textColumns(text, strlen(text));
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
    int room = columns - (progress().traceOnTerminal ? progress().traceColumn : 0) - 1;
    if (room < 8) return;
    // Within a plan the percent, rate and time left are the whole run's; the
    // bytes are the file's, counted once: the running pass's of its own.
    const bool planned = progress().planSteps > 0;
    const int64_t doneBytes = planned ? progress().planBefore + progress().progressDone : progress().progressDone;
    int64_t totalBytes = planned ? progress().planTotal : progress().phaseTotal;
    if (totalBytes < doneBytes) totalBytes = doneBytes;
    const double elapsed = static_cast<uint32_t>(now - (planned ? progress().planStart : progress().phaseStart)) / 1000.0;
    const double rate = elapsed > 0 ? static_cast<double>(doneBytes) / elapsed : 0;
    int percent = totalBytes > 0 ? static_cast<int>(doneBytes * 100 / totalBytes) : 100;
    if (planned) {
        if (percent < progress().planPercent) percent = progress().planPercent;
        progress().planPercent = percent;
    }
    const int64_t passTotal = progress().phaseTotal < progress().progressDone ? progress().progressDone : progress().phaseTotal;
    char done[32], total[32], speed[32], left[32];
    formatBytes(done, sizeof done, static_cast<double>(planned ? progress().progressDone : doneBytes));
    formatBytes(total, sizeof total, static_cast<double>(planned ? passTotal : totalBytes));
    formatBytes(speed, sizeof speed, rate);
    if (rate > 0) {
        formatSeconds(left, sizeof left, static_cast<int64_t>((static_cast<double>(totalBytes - doneBytes)) / rate + 0.5));
    } else {
        snprintf(left, sizeof left, "?");
    }
    char shownPercent[16];
    snprintf(shownPercent, sizeof shownPercent, "%3d", percent > 100 ? 100 : percent);
    char text[512];
    const int used = snprintf(text, sizeof text, "%s", progress().traceColumn > 0 ? "  " : "");
    wordsInto(text + used, sizeof text - static_cast<size_t>(used), W_PROGRESS_LINE,
              {{"label", progress().phaseLabel}, {"percent", shownPercent}, {"done", done}, {"total", total},
               {"speed", speed}, {"left", left}});
    // Cut to the room in columns, never inside a character: a wide
    // character takes two.
    size_t length = textFitting(text, strlen(text), room);
    const int drawn = textColumns(text, length);
    // The text, the rest of the line erased, and the cursor back where the
    // text starts, so that whatever comes next writes over it.
    char back[16] = "\r";
    if (progress().traceOnTerminal && progress().traceColumn > 0) snprintf(back, sizeof back, "\033[%dD", drawn);
    snprintf(text + length, sizeof text - length, "\033[K%s", back);
    platformWriteText(2, text, strlen(text));
    progress().lineDrawn = true;
    progress().lineOverwritten = false;
    progress().lastDraw = now;
}

void progressToCallback(ProgressFunc callback, void* user) {
    progress().callback = callback;
    progress().callbackUser = user;
}

void progressTick() {
    ProgressState& state = progress();
    state.progressNextCheck = state.progressDone + CHECK_BYTES;
    if (state.callback != nullptr) {
        const bool planned = state.planSteps > 0;
        state.callback(state.callbackUser, (planned ? state.planBefore : 0) + state.progressDone,
                       planned ? state.planTotal : state.phaseTotal);
    }
    if (!state.progressEnabled) return;
    uint32_t now = platformTickCount();
    if (progress().lineOverwritten || static_cast<uint32_t>(now - progress().lastDraw) >= REDRAW_MS) draw(now);
}

void progressAdd(int64_t bytes) {
    ProgressState& state = progress();
    if (!state.progressActive) return;
    state.progressDone += bytes;
    if (state.progressDone >= state.progressNextCheck) progressTick();
}
