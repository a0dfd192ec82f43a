// What the constant-time check is told about secrets: the few places where a
// value made from the key becomes public, and the small helpers that handle
// secret bytes without a branch or a table index that depends on them.
//
// The check (scripts/ctgrind.sh) builds the library with CIPHER_CTGRIND and
// runs it under valgrind's memcheck with the key marked undefined: every
// branch, table index or system call argument that depends on it is then
// reported. ctPublic tells memcheck that bytes made from the key may be
// branched on from here on; in every other build it is nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef CIPHER_CTGRIND
#include <valgrind/memcheck.h>
#endif

// The bytes are public from here on: each call says why.
inline void ctPublic(const void* bytes, size_t size) {
#ifdef CIPHER_CTGRIND
    VALGRIND_MAKE_MEM_DEFINED(bytes, size);
#else
    (void)bytes;
    (void)size;
#endif
}

// The length of a secret text (a passphrase). Its length is public: hashing
// it takes time in proportion to it. Only whether each byte is the
// terminator is declassified, one copy of a byte at a time; the bytes stay
// secret.
inline size_t ctPublicLength(const char* text) {
#ifdef CIPHER_CTGRIND
    for (size_t length = 0;; ++length) {
        char byte = text[length];
        VALGRIND_MAKE_MEM_DEFINED(&byte, 1);
        if (byte == '\0') return length;
    }
#else
    return strlen(text);
#endif
}

// 1 when low <= value <= high, else 0, without a branch (all below 2^31).
inline uint32_t ctInRange(uint32_t value, uint32_t low, uint32_t high) {
    return (((value - low) | (high - value)) >> 31) ^ 1u;
}

// 1 when the byte is 0, else 0, without a branch.
inline uint32_t ctIsZero(uint8_t byte) { return (static_cast<uint32_t>(byte) - 1u) >> 31; }

// count bytes as 2 * count lowercase hex digits, then a '\0', without a
// table index.
inline void ctHex(const uint8_t* bytes, size_t count, char* hex) {
    for (size_t i = 0; i < 2 * count; ++i) {
        const uint32_t nibble = i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15u;
        // '0'..'9', then 'a'..'f': 'a' - '0' - 10 = 39 more from 10 on.
        hex[i] = static_cast<char>('0' + nibble + (39u & (0u - ctInRange(nibble, 10, 15))));
    }
    hex[2 * count] = '\0';
}

// 1 when the byte is a hex digit (0-9, A-F, a-f), else 0.
inline uint32_t ctIsHexDigit(unsigned char byte) {
    return ctInRange(byte, '0', '9') | ctInRange(byte, 'A', 'F') | ctInRange(byte, 'a', 'f');
}

// The value of a byte that is a hex digit; the same arithmetic for every digit.
inline uint8_t ctHexValue(unsigned char digit) {
    // Letters have bit 0x40 and a low nibble of 1..6 for 10..15; the low
    // nibble of '0'..'9' is the value.
    return static_cast<uint8_t>((digit & 15u) + 9u * ((digit >> 6) & 1u));
}
