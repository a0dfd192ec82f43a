// The key's state and its derivation: the 64-byte cipher key, the /PE
// settings and trailer, made here and read by the driver and the pipeline.
#pragma once
#include <cstdint>

// The running call's key and its settings; the key and the trailer are
// wiped when the call ends.
struct KeyState {
    // The /PE settings, made by the driver: stretching requested, the filler
    // byte (valid 0x00..0xff) and the exponent (valid 10..40).
    int xExFlag = 0;
    int32_t xChr = 0;
    int32_t xExp = 0;

    // The 64-byte key, in the call's arena of secrets; bytes 0..31 and
    // 32..63 are the two Camellia keys. Written by GetRawKey.
    uint8_t* cipherKey;
    // The stretching block that travels as the container's trailer, or null;
    // xExInfoSize is 64 when it exists, else 0.
    uint8_t* XExInfo = nullptr;
    int32_t xExInfoSize = 0;
    // The trailer of an interrupted run that is being taken up, set by the
    // driver: GetRawKey uses it instead of drawing or reading one.
    const uint8_t* keptXExInfo = nullptr;
    // Stars of the stretching progress line printed so far.
    int32_t progressCount = 0;

    KeyState();
    ~KeyState();
};
KeyState& keyState();

// 128 hexadecimal digits exactly.
bool isRawKeyHex(const char* text);
// "<label>: " and the 64 bytes as lowercase hex, through xcout.
void printHex64(const char* label, const uint8_t* block);
// Derives cipherKey from the /P text; mode 1 encrypts, anything else decrypts.
uint8_t* GetRawKey(const char* passphrase, int mode, const char* inputName);
