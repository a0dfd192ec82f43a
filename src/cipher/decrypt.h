// The two ways a container is decrypted, both in one sweep of the file (see
// cipher/sweep.h) and both checking the container before any plain text is
// kept: copy mode sweeps the input into a new file under a hidden name and
// checks as it goes; /R first checks the container in a sweep that only
// reads, and decrypts it where it stands only once it is verified.
#pragma once
#include <cstdint>

struct SweepFrom;

// Copy mode: inputName decrypted, checked and published as outputName. 1;
// 0 when the container is refused (no output is left).
int decryptCopy(const char* outputName, const char* inputName, const uint8_t* key);
// /R: the input moved to the output name, checked, and decrypted there. 1;
// 0 when the container is refused (it is back under its name, unchanged).
int decryptInPlace(const char* outputName, const char* inputName, const uint8_t* key);

// /R decryption of a verified container of length bytes (final once cut),
// from its start or from a region with the chain values there: the sweep in
// place, then the cut to the plain length, the finished file, and the
// journal removed. 1.
int openInPlace(int64_t length, int64_t final, const SweepFrom* from);
