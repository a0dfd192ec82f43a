/*
 * Gets the process ready to run the container layers in process and to capture their trace, and
 * wraps OpenSSL as a reference to hold the layers against. captureLayers must run before the code
 * under test writes its trace; captured then keeps growing until the next call empties it.
 * opensslCbc is the building block: reverse CBC and its inverse are each made from plain CBC
 * calls.
 */
#include "support/layers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <cstdlib>

#include "cipher/layers.h"
#include "support/hex.h"
#include "system/MemAlloc.h"

std::string captured;

void captureXcout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = vxcout(format, args);
    va_end(args);
    // vxcout returns a formatted buffer, which is appended to captured and then released with
    // free.
    captured += text;
    free(text);
}

XcoutFunc captureLayers() {
    // The work buffer is allocated only on the first call; later calls reuse it.
    if (workBuffer() == nullptr) workBuffer() = static_cast<uint8_t*>(memAlloc(WORK_BUFFER_SIZE));
    XcoutFunc saved = sys().trace;
    sys().trace = captureXcout;
    sys().batchMode = 1;
    captured.clear();
    return saved;
}

std::string hexOf(const std::string& bytes) {
    return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string sha512(const std::string& bytes) {
    uint8_t digest[64];
    unsigned length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string opensslCbc(const std::string& key, const std::string& iv, const std::string& input, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // There is room for one extra block. With padding off, EVP_CipherFinal_ex writes nothing and
    // fails unless the input is a whole number of 16-byte blocks.
    std::string output(input.size() + 16, '\0');
    int length = 0, tail = 0;
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    const auto* v = reinterpret_cast<const uint8_t*>(iv.data());
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_camellia_256_cbc(), nullptr, k, v, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, reinterpret_cast<uint8_t*>(&output[0]), &length,
                               reinterpret_cast<const uint8_t*>(input.data()), static_cast<int>(input.size())),
              1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, reinterpret_cast<uint8_t*>(&output[length]), &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    output.resize(static_cast<size_t>(length + tail));
    return output;
}

std::string referenceRCbc(const std::string& key, const std::string& plain) {
    // The IV is the last 16 bytes of plain, so plain must be at least one block long.
    return opensslCbc(key, plain.substr(plain.size() - 16), plain, true);
}

std::string referenceRCbcDecrypt(const std::string& key, const std::string& cipher) {
    const size_t n = cipher.size();
    // The last plain block comes first: the last cipher block is decrypted with the block before
    // it as IV. For 48 bytes, the IV is bytes 16–31 and the input is bytes 32–47. The result then
    // serves as the IV for the whole text.
    std::string last = opensslCbc(key, cipher.substr(n - 32, 16), cipher.substr(n - 16), false);
    return opensslCbc(key, last, cipher, false);
}
