// One run of the container pipeline on files: everything between the names
// and the exit code, shared by the program and the library's file calls.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// What a run on files is asked to do, and how it reaches its caller.
struct FileRun {
    const char* inputName;   // absolute
    const char* outputName;  // absolute, or null for defaultOutputName's
    const char* givenInput;  // the names as the caller wrote them, for the lines
    const char* givenOutput;  // (null when the output name was made)
    int cphrMode;            // 1 encrypts, 2 decrypts, 0 chooses by the input's extension
    int inPlace;             // /R
    int neverOverwrite;      // /N
    // The output name is a switch, refused once the settings are traced:
    // 120 one of this program's, 122 one as other programs write them; 0 none.
    int outputSwitch;
    // The bytes that give the key, as a new block for dropSecret; with
    // others, the passphrase's other forms go there (passphraseKeyBytes).
    char* (*takeSecret)(void* user, int cphrMode, const char* inputName, PassphraseForms* others);
    // Asked before an existing output (named as the caller wrote it) is
    // replaced: IDOK, IDCANCEL, or 0 when no one could be asked.
    int (*askReplace)(void* user, const char* output);
    void* user;
};

// The output name when none is given: encryption appends ".cphr"; decryption
// drops the last extension, or appends ".dec" when the name has none. A new
// block.
char* defaultOutputName(const char* inputName, int cphrMode);

// Runs it to its end, which is always a CallEnd: 0 done; 1 an error, with
// everything put back; 2 an existing output not replaced; 3 a container that
// did not open.
[[noreturn]] void runFile(const FileRun& request);

// The pieces a run on a stream shares with it.
void checkNames(const FileRun& request, const char* inputName, const char* outputName, int removeRFileFlag,
                int neverOverwrite);
const uint8_t* deriveKey(const FileRun& request, int cphrMode, const char* inputName, char** kept = nullptr);
// The end of a run whose container was refused (exit code 3); an empty input
// is said to be one.
[[noreturn]] void refusedEnd(int cphrMode, bool emptyInput = false);
// The end of a run whose output name is a switch (report 120 or 122).
[[noreturn]] void refuseOutputSwitch(int report);
// Drops the passphrase's other forms that deriveKey kept.
void dropOtherForms();
// A check of a container (pipeCheckContainer) that the key refused, tried
// again with each other form of the passphrase: true when one opened it.
bool checkWithOtherForms(FILE* container, const char* inputName);
