// HMAC-SHA-512 against the published test cases of RFC 4231 (cases 1-4, 6
// and 7; case 5 truncates the code), fed whole and byte by byte, and the
// comparison of codes.
#include "crypto/Hmac.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {

// One published test case: key and data are std::string so they can hold raw bytes such as 0x0b or
// 0xaa, and mac is the expected 64-byte code.
struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* mac;  // hex
};

// Builds a run of one byte; repeat('\xaa', 131) gives a key longer than the 128-byte SHA-512
// block, so cases 6 and 7 need the key hashed first.
std::string repeat(char byte, size_t count) { return std::string(count, byte); }

// Key of case 4: the 25 bytes 0x01 through 0x19, in order.
std::string keyOneTo25() {
    std::string key;
    for (int i = 1; i <= 25; ++i) key.push_back(static_cast<char>(i));
    return key;
}

// RFC 4231, section 4: HMAC-SHA-512 of each test case.
const Case CASES[] = {
    {"case 1", repeat('\x0b', 20), "Hi There",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f170"
     "2e696c203a126854"},
    {"case 2", "Jefe", "what do ya want for nothing?",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
     "636e070a38bce737"},
    {"case 3", repeat('\xaa', 20), repeat('\xdd', 50),
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89426"
     "74278859e13292fb"},
    {"case 4", keyOneTo25(), repeat('\xcd', 50),
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2d"
     "e2adebeb10a298dd"},
    {"case 6", repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
     "8b915a985d786598"},
    {"case 7", repeat('\xaa', 131),
     "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
     "before being used by the HMAC algorithm.",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04460"
     "65c97440fa8c6a58"},
};

const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(HmacTest, Rfc4231Cases) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        // Each case runs twice on a fresh Hmac: one call with all the data, then one call per
        // byte, and both must give the same code.
        for (bool byteByByte : {false, true}) {
            Hmac hmac;
            hmacStart(&hmac, bytesOf(c.key), c.key.size());
            if (byteByByte) {
                // byte is a local copy, so each call gets its address with a length of 1.
                for (char byte : c.data) hmacUpdate(&hmac, &byte, 1);
            } else {
                hmacUpdate(&hmac, c.data.data(), c.data.size());
            }
            uint8_t mac[64];
            // hmacFinish writes the full 64-byte code, which toHex turns into 128 lowercase digits
            // to compare with c.mac.
            hmacFinish(&hmac, mac);
            EXPECT_EQ(toHex(mac, sizeof mac), c.mac) << (byteByByte ? "byte by byte" : "whole");
        }
    }
}

TEST(HmacTest, CodesAreEqualOnlyWhenEveryByteIs) {
    uint8_t a[64], b[64];
    // Both arrays start equal, with i * 3 at index i (0 up to 189).
    for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 3);
    EXPECT_TRUE(hmacEqual(a, b, 64));
    // Flips the low bit of the first, a middle and the last byte in turn, restoring each before
    // the next, so a single differing byte anywhere must make the codes unequal.
    for (int at : {0, 31, 63}) {
        b[at] ^= 0x01;
        EXPECT_FALSE(hmacEqual(a, b, 64)) << at;
        b[at] ^= 0x01;
    }
}

}  // namespace
