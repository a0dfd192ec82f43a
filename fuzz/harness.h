// What the libFuzzer targets share: a private working directory, the reset
// of a run's state between runs, and small file helpers.
//
// Every run ends as a call of the library does (exitWithCode, fatal errors):
// by a CallEnd with the exit code the program would have ended with, caught
// in LLVMFuzzerTestOneInput.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/System.h"

// A new private directory under $TMPDIR (or /tmp), removed with everything in
// it when the fuzzer exits normally. Its absolute path.
const std::string& harnessMakeWorkDir(const char* prefix);

// Puts every setting back to its initial value: the argument cursor and the
// secret's source of the command line, and the whole state of the last run
// (its context is dropped: trace, settings, key, names, guards, buffers).
void harnessResetState();

// Fills the random pool from a small generator seeded with seed, so that a
// run (padding sizes, random parts, XExInfo) is reproducible from its input.
void harnessSeedRandomPool(uint32_t seed);

// The number of open file descriptors of the process.
int harnessOpenDescriptors();

// Aborts with the message on standard error: a finding of the fuzzer.
[[noreturn]] void harnessFail(const char* what, const std::string& detail = std::string());

bool readWholeFile(const std::string& path, std::string* content);
void writeWholeFile(const std::string& path, const std::string& content);
bool pathExists(const std::string& path);
// Removes the regular files directly inside the directory (not below).
void removeFilesIn(const std::string& directory);
