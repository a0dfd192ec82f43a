// Death tests of code that ends its call: the child ends as the program's
// main ends the process when a call ends.
#pragma once
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "system/System.h"

// Ends the child by the signal that interrupted its call, or exits with its
// code.
[[noreturn]] inline void exitAsProgram(int code, int signal) {
    fflush(stdout);
    fflush(stderr);
    if (signal != 0) platformDieBySignal(signal);
    exit(code);
}

// EXPECT_EXIT for code that ends its call: the CallEnd it throws ends the
// child.
#define EXPECT_CALL_EXIT(statement, predicate, regex)    \
    EXPECT_EXIT(                                        \
        {                                               \
            try {                                       \
                statement;                              \
            } catch (const CallEnd& end_) {             \
                exitAsProgram(end_.code, end_.signal);  \
            }                                           \
        },                                              \
        predicate, regex)
