// The cipher key from a passphrase or raw key, with the optional stretching.
#include "crypto/_Tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/CryptoRand.h"
#include "crypto/Sha512.h"
#include "platform/platform.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/MemAlloc.h"
#include "system/Progress.h"
#include "system/Secrecy.h"
#include "system/Secrets.h"
#include "system/System.h"
#include "system/Words.h"

KeyState& keyState() { return callState<KeyState>(SLOT_KEY); }

KeyState::KeyState() : cipherKey(static_cast<uint8_t*>(secretAlloc(64))) {}

KeyState::~KeyState() {
    secretFree(cipherKey);
    if (XExInfo != nullptr) platformWipe(XExInfo, 64);
    free(XExInfo);
}

enum { STRETCH_BLOCK = 1024, PROGRESS_STARS = 79, SHA512_BLOCK = 128 };

// Key material that is no longer needed.
static void wipe(void* bytes, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The text is a passphrase or a raw key: every digit is looked at, with no
// early exit.
bool isRawKeyHex(const char* text) {
    if (ctPublicLength(text) != 128) return false;
    uint32_t hex = 1;
    for (int i = 0; i < 128; ++i) hex &= ctIsHexDigit(static_cast<unsigned char>(text[i]));
    // Public: whether the text is a raw key picks how the key is made (read
    // or hashed), which takes a time of its own either way.
    ctPublic(&hex, sizeof hex);
    return hex != 0;
}

// The block may be the key: its digits are made without a table look-up.
void printHex64(const char* label, const uint8_t* block) {
    char hex[129];
    ctHex(block, 64, hex);
    xcout("%s: %s\n", label, hex);
    wipe(hex, sizeof hex);
}

// Reads the trailer of the input, or leaves zeros when the file is too short.
static void readTrailer(const char* inputName) {
    int64_t size = getFileSizeByName(inputName);
    if (size < 64) {
        xcout("NO-X-EX-INFO!\n");
        return;
    }
    FILE* stream = fileOpen(inputName, "rb");
    fileSeek(stream, size - 64);
    fileRead(stream, keyState().XExInfo, 64);
    fileClose(stream);
}

// One star of the progress line. The plain "%s" form goes out without
// formatting into a new block, so the loop never allocates.
static void printStar() {
    xcout("%s", "*");
    ++keyState().progressCount;
}

// Hashes 2^(xExp-10) blocks of 1,024 filler bytes under the star line into
// a context that already holds fed bytes (passphrase and XExInfo). The one
// block buffer is fed again and again; nothing is allocated in the loop.
// The filler is all one byte, so where the updates split it is free: the
// bytes that complete the 128-byte SHA-512 block left open go first and the
// last block is that much shorter. Every update in the loop then starts on
// a block boundary and is hashed straight from the buffer, never copied
// through the context's own block (which costs some 3% otherwise). Once,
// right after the lead, 127 bytes and then 1 go through that block, so that
// it holds filler instead of the passphrase's last bytes for the hours a
// stretch may take; the first block of the loop is shorter by as much.
static void stretch(Sha512Ctx* ctx, int64_t fed) {
    uint8_t* stretchBuffer = static_cast<uint8_t*>(memAlloc(STRETCH_BLOCK));
    memset(stretchBuffer, keyState().xChr & 0xFF, STRETCH_BLOCK);
    int32_t count = 1;
    for (int32_t i = 0; i < keyState().xExp - 10; ++i) count *= 2;
    size_t lead = static_cast<size_t>((SHA512_BLOCK - fed % SHA512_BLOCK) % SHA512_BLOCK);

    xcout("passphrase expanding...\n");
    keyState().progressCount = 0;
    uint32_t start = platformTickCount();
    // Block 0 never has a star before it.
    sha512Update(ctx, stretchBuffer, lead);
    sha512Update(ctx, stretchBuffer, SHA512_BLOCK - 1);
    sha512Update(ctx, stretchBuffer, 1);
    progressBegin(wordText(W_PROGRESS_STRETCHING), int64_t{count} * STRETCH_BLOCK);
    for (int32_t i = 0; i < count; ++i) {
        int32_t target = static_cast<int32_t>(static_cast<double>(i) / count * 79.0 + 0.5);
        while (keyState().progressCount < target) printStar();
        size_t size = i + 1 < count ? size_t{STRETCH_BLOCK} : STRETCH_BLOCK - lead;
        if (i == 0) size -= SHA512_BLOCK;
        sha512Update(ctx, stretchBuffer, size);
        progressAdd(STRETCH_BLOCK);
        // A long stretch can be stopped (a library call's cancel, the stop of
        // /M), once a MiB; what it holds goes first.
        if ((i & 1023) == 1023) {
            try {
                checkInterrupt();
            } catch (...) {
                free(stretchBuffer);
                throw;
            }
        }
    }
    progressEnd();
    uint32_t end = platformTickCount();
    while (keyState().progressCount < PROGRESS_STARS) printStar();
    xcout("\n");
    xcout("time: %u\n", end - start);
    xcout("passphrase expanded!\n");
    free(stretchBuffer);
}

uint8_t* GetRawKey(const char* passphrase, int mode, const char* inputName) {
    if (passphrase == nullptr) fatalError("_Tools", 60, "GetRawKey");
    if (inputName == nullptr || inputName[0] == '\0') fatalError("_Tools", 62, "GetRawKey");
    free(keyState().XExInfo);
    keyState().XExInfo = nullptr;
    keyState().xExInfoSize = 0;

    xcout("pwd: %s\n", sys().hideSecrets ? hiddenSecret : passphrase);
    if (isRawKeyHex(passphrase)) {
        for (int i = 0; i < 64; ++i) {
            keyState().cipherKey[i] = static_cast<uint8_t>(16 * ctHexValue(static_cast<unsigned char>(passphrase[2 * i])) +
                                                           ctHexValue(static_cast<unsigned char>(passphrase[2 * i + 1])));
        }
        if (keyState().xExFlag) xcout("IGNORE X-CHR X-EXT OPTION!\n");
    } else {
        Sha512Ctx* ctx = sha512New();
        size_t length = ctPublicLength(passphrase);
        sha512Update(ctx, passphrase, length);
        // Whatever ends the call here, the context goes first: it holds the
        // passphrase's last bytes.
        try {
            if (keyState().xExFlag) {
                keyState().xExInfoSize = 64;
                keyState().XExInfo = static_cast<uint8_t*>(memAlloc(64));
                memset(keyState().XExInfo, 0, 64);
                if (keyState().keptXExInfo != nullptr) {
                    memcpy(keyState().XExInfo, keyState().keptXExInfo, 64);
                } else if (mode == 1) {
                    for (int i = 0; i < 64; ++i) keyState().XExInfo[i] = static_cast<uint8_t>(nextRandomByte());
                } else {
                    readTrailer(inputName);
                }
                printHex64("XExInfo", keyState().XExInfo);
                sha512Update(ctx, keyState().XExInfo, 64);
                if (static_cast<uint32_t>(keyState().xChr) > 0xFF) {
                    fatalErrorMsg("_Tools", 122, "GetRawKey", "パスフレーズの拡張に問題があります。(X-CHR=0x00～0xff)");
                }
                if (static_cast<uint32_t>(keyState().xExp) - 10u > 30u) {
                    fatalErrorMsg("_Tools", 123, "GetRawKey", "パスフレーズの拡張に問題があります。(X-EXT=10～40)");
                }
                xcout("XChr: 0x%02x\n", static_cast<unsigned>(keyState().xChr));
                xcout("XExp: %d\n", keyState().xExp);
                stretch(ctx, static_cast<int64_t>(length) + 64);
            }
        } catch (...) {
            sha512Release(ctx);
            throw;
        }
        sha512Final(ctx, keyState().cipherKey);
        sha512Release(ctx);
    }
    if (sys().hideSecrets) {
        xcout("%s: %s\n", "CIPHER-KEY", hiddenSecret);
    } else {
        printHex64("CIPHER-KEY", keyState().cipherKey);
    }
    return keyState().cipherKey;
}
