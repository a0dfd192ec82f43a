// The context of one call of the library: the state that each of its files
// keeps while the call runs, made as it is first needed and dropped (wiped
// where it holds secrets) when the call ends.
//
// A call runs on its caller's thread: callEnter makes a context the thread's
// current one, and every file reaches its own part of it through callState.
// A thread that entered none (a test, a tool) works in a context of its own
// that lives as long as the thread. Worker threads never reach a context:
// they get everything they work on in their job.
#pragma once
#include <new>

// The parts of a context, one per file that keeps state, in the order of
// the folders from the bottom up: a context drops them from the top down.
// The arena of secrets comes first, so it goes last: every other part may
// release its secrets into it as it is dropped.
enum CallSlot {
    SLOT_SECRETS,
    SLOT_SYSTEM,
    SLOT_PROGRESS,
    SLOT_REASONS,
    SLOT_STREAMS,
    SLOT_FILES,
    SLOT_RANDOM,
    SLOT_DIGEST,
    SLOT_KEY,
    SLOT_LAYERS,
    SLOT_PASSES,
    SLOT_CHAIN,
    SLOT_SWEEP,
    SLOT_JOURNAL,
    SLOT_OUTPUT,
    SLOT_RUN,
    SLOT_PIPE,
    SLOT_DRIVER,
    SLOT_COUNT
};

struct CallContext {
    void* part[SLOT_COUNT] = {};
    void (*drop[SLOT_COUNT])(void*) = {};
};

// The thread's current context.
CallContext* callCurrent();
// Makes context the thread's current one; gives the one it replaces, for
// callLeave.
CallContext* callEnter(CallContext* context);
// Drops every part of context (the thread's current one must be context, so
// that a part's drop may still reach the others), then makes previous
// current again.
void callLeave(CallContext* context, CallContext* previous);
// Drops every part of the thread's current context: it starts again as new.
void callReset();

// The part of the current context for slot, made with T's defaults when the
// call first needs it.
template <class T>
T& callState(CallSlot slot) {
    CallContext* context = callCurrent();
    void*& part = context->part[slot];
    if (part == nullptr) {
        part = new T();
        context->drop[slot] = [](void* made) { delete static_cast<T*>(made); };
    }
    return *static_cast<T*>(part);
}
