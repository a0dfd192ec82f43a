// Published test vectors, shared by the Linux tests and the Windows build's
// tests (mingw compiles this too: standard headers only).
#pragma once
#include <cstddef>
#include <string>

// A message, given as a piece repeated, and its SHA-512 digest in hex.
struct Sha512Vector {
    const char* message;
    size_t repeat;
    const char* digest;
};

// The empty message, then the SHA-512 examples published with FIPS 180-4:
// "abc", the two-block message, and NIST's long message of one million 'a'.
inline constexpr Sha512Vector SHA512_VECTORS[] = {
    {"", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

// The whole message of a vector.
inline std::string messageOf(const Sha512Vector& v) {
    std::string message;
    for (size_t i = 0; i < v.repeat; ++i) message += v.message;
    return message;
}

// One Camellia block under a key, all in hex.
struct CamelliaVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// RFC 3713, Appendix A: the example for a 256-bit key.
inline constexpr CamelliaVector CAMELLIA_256_VECTOR = {
    "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
    "0123456789abcdeffedcba9876543210",
    "9acc237dff16d76c20ef7c919e3a7509",
};
