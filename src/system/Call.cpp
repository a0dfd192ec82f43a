// The current context of each thread, and the dropping of a context's parts.
#include "system/Call.h"

namespace {

// The context of a thread that entered none; its parts are dropped when the
// thread ends.
struct OwnContext {
    CallContext context;
    ~OwnContext();
};

thread_local OwnContext ownContext;
thread_local CallContext* current = nullptr;

void dropParts(CallContext* context) {
    for (int slot = SLOT_COUNT - 1; slot >= 0; --slot) {
        void* part = context->part[slot];
        if (part == nullptr) continue;
        // Taken out first: a drop that reaches its own part again makes a
        // new one, which the loop does not meet again.
        context->part[slot] = nullptr;
        context->drop[slot](part);
    }
}

OwnContext::~OwnContext() {
    CallContext* saved = current;
    current = &context;
    dropParts(&context);
    current = saved;
}

}  // namespace

CallContext* callCurrent() { return current != nullptr ? current : &ownContext.context; }

CallContext* callEnter(CallContext* context) {
    CallContext* previous = current;
    current = context;
    return previous;
}

void callLeave(CallContext* context, CallContext* previous) {
    CallContext* saved = current;
    current = context;
    dropParts(context);
    current = saved == context ? previous : saved;
}

void callReset() { dropParts(callCurrent()); }
