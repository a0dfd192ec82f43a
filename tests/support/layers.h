// Helpers of the tests that run the container layers in process, and
// OpenSSL as the reference they are held against.
#pragma once
#include <string>

#include "system/System.h"

// The trace of the code under test, collected by captureXcout.
extern std::string captured;
void captureXcout(const char* format, ...);

// Readies the process for the layers: the work buffer made once, the trace
// sent to captured (emptied), batch mode on. Gives the trace's sink it
// replaced, for the test to put back.
XcoutFunc captureLayers();

std::string hexOf(const std::string& bytes);

// OpenSSL's SHA-512 of the bytes: the 64 bytes of the digest.
std::string sha512(const std::string& bytes);

// OpenSSL's Camellia-256 in CBC mode without padding; encrypt or decrypt.
std::string opensslCbc(const std::string& key, const std::string& iv, const std::string& input, bool encrypt);

// Reverse CBC is CBC whose IV is the last plain block.
std::string referenceRCbc(const std::string& key, const std::string& plain);

// Its inverse: P(n-1) = D(C(n-1)) ^ C(n-2) first, then CBC with that IV.
std::string referenceRCbcDecrypt(const std::string& key, const std::string& cipher);
