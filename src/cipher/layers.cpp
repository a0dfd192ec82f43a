// The container's layers one by one, each over a whole file by name, and the
// checks that a decryption's sweep leaves to them.
#include "cipher/layers.h"

#include <cstdlib>
#include <cstring>

#include "cipher/passes.h"
#include "cipher/sweep.h"
#include "crypto/CryptoRand.h"
#include "crypto/Hmac.h"
#include "crypto/Sha512.h"
#include "crypto/_Tools.h"
#include "system/Call.h"
#include "system/FileStream.h"
#include "system/System.h"


// ---- padding ----

int choosePadSize(int64_t length, int (*draw)()) {
    int low = static_cast<int>((16 - length % 16) % 16);
    int padSize;
    // Each try keeps the low nibble and takes the high nibble from one drawn byte, so the pad
    // always brings the length to a multiple of 16. For length 100 (low 12), byte 0x37 gives 60
    // (total 160, below 240, so it is drawn again) and byte 0x90 gives 156 (total 256, kept). A
    // pad of 0 could not name its own size, so it is drawn again too.
    do {
        int byte = draw();
        if (byte < 0) return -1;
        padSize = (byte & 0xF0) | low;
    } while (padSize == 0 || length + padSize < 240);
    return padSize;
}

void AddPadding(const char* name) {
    int64_t length = getFileSizeByName(name);
    int padSize = choosePadSize(length, nextRandomByte);
    xcout("padSize: %d\n", padSize);
    FILE* stream = fileOpen(name, "ab");
    // Writes padSize-1 random bytes and then the count byte, so the last byte names the whole
    // padding, itself included.
    for (int i = 0; i < padSize - 1; ++i) writeChar(stream, nextRandomByte());
    writeChar(stream, padSize);
    fileClose(stream);
}

int UnaddPadding(const char* name) {
    int64_t size = getFileSizeByName(name);
    if (size < 1) {
        cipherTrace("UnaddPadding", 34);
        return 0;
    }
    // The read-ahead of a buffer would be plain text.
    FILE* stream = fileOpenPlain(name, "rb");
    // Only the final byte is read, because it holds the count that AddPadding wrote.
    fileSeek(stream, size - 1);
    int padSize = readChar(stream);
    xcout("padSize: %d\n", padSize);
    fileClose(stream);
    if (padSize < 1 || padSize > 255) fatalError("_Cipher", 45, "UnaddPadding");
    if (size < padSize) {
        cipherTrace("UnaddPadding", 49);
        return 0;
    }
    // Cuts the padding, count byte included.
    setFileSize(name, size - padSize);
    return 1;
}

// ---- random parts and hash ----

void AddRandPart(const char* name, int32_t count) {
    FILE* stream = fileOpen(name, "ab");
    for (int32_t i = 0; i < count; ++i) writeChar(stream, nextRandomByte());
    fileClose(stream);
}

int UnaddRandPart(const char* name, int32_t count) {
    int64_t size = getFileSizeByName(name);
    if (size < count) {
        cipherTrace("UnaddRandPart", 75);
        return 0;
    }
    // Cuts the random part only when the file is long enough; otherwise the file is left as it is.
    setFileSize(name, size - count);
    return 1;
}

void AddHash(const char* name) {
    Sha512Ctx* ctx = sha512New();
    int64_t size = getFileSizeByName(name);
    // The digest covers every byte present before it, so UnaddHash must hash exactly size-64 bytes
    // to get the same value.
    sha512File(ctx, name, size);
    uint8_t digest[64];
    memcpy(digest, sha512Final(ctx), sizeof digest);
    sha512Release(ctx);
    printHex64("hash", digest);
    FILE* stream = fileOpen(name, "ab");
    fileWrite(stream, digest, sizeof digest);
    fileClose(stream);
}

int digestsMatch(const uint8_t* computed, const uint8_t* stored) {
    printHex64("mkHash", computed);
    printHex64("rdHash", stored);
    if (!hmacEqual(computed, stored, 64)) {
        cipherTrace("UnaddHash", 132);
        return 0;
    }
    return 1;
}

int UnaddHash(const char* name) {
    int64_t size = getFileSizeByName(name);
    if (size < 64) {
        cipherTrace("UnaddHash", 110);
        return 0;
    }
    // Everything before the last 64 bytes is what the stored digest was made over.
    int64_t covered = size - 64;
    Sha512Ctx* ctx = sha512New();
    sha512File(ctx, name, covered);
    uint8_t computed[64];
    memcpy(computed, sha512Final(ctx), sizeof computed);
    sha512Release(ctx);
    uint8_t stored[64];
    FILE* stream = fileOpenPlain(name, "rb");
    fileSeek(stream, covered);
    fileRead(stream, stored, sizeof stored);
    fileClose(stream);
    if (!digestsMatch(computed, stored)) return 0;
    // The file is cut only after the digests matched; on a mismatch it keeps all its bytes.
    setFileSize(name, covered);
    return 1;
}

// ---- reverse-CBC passes ----

void EncryptFileRCbc(const char* name, const uint8_t* key) {
    // Runs over the whole current length from offset 0, so the first block is chained from the
    // file's last plain block.
    encryptPass(name, key, getFileSizeByName(name), false);
}

int DecryptFileRCbc(const char* name, const uint8_t* key) {
    return decryptPass(name, key, false, getFileSizeByName(name));
}

// ---- the trailer ----

void appendTrailer(const char* name) {
    FILE* stream = fileOpen(name, "ab");
    fileWrite(stream, keyState().XExInfo, keyState().xExInfoSize);
    fileClose(stream);
}

int64_t lengthBeforeTrailer(const char* name) {
    const int64_t length = getFileSizeByName(name);
    // Without /PE there is no trailer, and the whole length counts.
    if (!keyState().xExFlag) return length;
    if (length < keyState().xExInfoSize) setFileSize(name, length - keyState().xExInfoSize);
    return length - keyState().xExInfoSize;
}

// ---- the checks on a sweep's result ----

int sweptDigestMatches(int64_t length, const SweepResult& swept) {
    // The 16 random bytes follow the digest, so the digest needs at least 80 bytes of container
    // before it can exist.
    if (length - 16 < 64) {
        cipherTrace("UnaddHash", 110);
        return 0;
    }
    return digestsMatch(swept.digest, swept.storedDigest);
}

int64_t checkedLength(int64_t length, const SweepResult& swept) {
    if (!sweptDigestMatches(length, swept)) return -313;
    // Drops the 16 random bytes and the 64-byte digest; the lines that follow then drop the
    // 64-byte random part.
    int64_t size = length - 80;
    if (size < 64) {
        cipherTrace("UnaddRandPart", 75);
        return -318;
    }
    size -= 64;
    if (size < 1) {
        cipherTrace("UnaddPadding", 34);
        return -323;
    }
    // Here length-size is 144 (80+64), so the pad's count byte lies 145 bytes from the end of the
    // tail; with a 400-byte tail that is index 255.
    const int padSize = swept.tail[sizeof swept.tail - (length - size) - 1];
    xcout("padSize: %d\n", padSize);
    if (padSize < 1) fatalError("_Cipher", 45, "UnaddPadding");
    if (size < padSize) {
        cipherTrace("UnaddPadding", 49);
        return -323;
    }
    // The plain file's length. Nothing is cut here: the caller does the cutting.
    return size - padSize;
}
