// Bytes to hex and back, for the Linux tests and the Windows build's tests
// alike (mingw compiles this too: standard headers only).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two lower-case digits a byte.
inline std::string toHex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// The bytes written as two hex digits each (a lone last digit is left out).
inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}
