// libFuzzer target: the library's calls in memory, cphr_decrypt_buffer and
// cphr_encrypt_buffer, with one fixed raw key, as another program makes them.
//
// Input: one flag byte, then the payload.
//   bit 0  0: the payload is a container, decrypted as it is.
//          1: payload = position (2 bytes, little endian), value, then the
//             plain text. The text is encrypted in memory, the byte at the
//             position (taken modulo the container's length) is XORed with
//             the value, and the container decrypted.
// Every call must come back, whatever its input: 0 with a result, or 3 with
// none (1 only when memory runs out), a cphr_error that says the same code,
// and, for a container the fuzzer did not change, the text it was made of.
// A call has no state that outlives it: leaks and sanitizer reports end the
// run.
//
// Seeds: those of decrypt_fuzz (containers made by the cipher binary with the
// same key, behind flag byte 0x00).
#include <cstdint>
#include <cstring>
#include <string>

#include "cphr.h"
#include "harness.h"

namespace {

// The fixed key, bytes 0x00 to 0x3f, as decrypt_fuzz's.
unsigned char fixedKey[64];

cphr_secret keySecret() {
    for (int i = 0; i < 64; ++i) fixedKey[i] = static_cast<unsigned char>(i);
    cphr_secret secret = {};
    secret.raw_key = fixedKey;
    return secret;
}

// A call's answer must agree with itself.
void checkAnswer(const char* call, int code, const cphr_error& error, const void* result, size_t length) {
    if (code != error.exit_code) harnessFail(call, "the return code is not the error's exit code");
    if (code == 0 && result == nullptr) harnessFail(call, "success without a result");
    if (code != 0 && (result != nullptr || length != 0)) harnessFail(call, "a failure with a result");
    if (code != 0 && code != 1 && code != 3) harnessFail(call, "exit code " + std::to_string(code));
    if (code == 3 && strcmp(error.report, "_Main 139 main") != 0) harnessFail(call, error.report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const cphr_secret secret = keySecret();
    cphr_error error;
    void* result = nullptr;
    size_t length = 0;
    if ((data[0] & 1) == 0) {
        const int code = cphr_decrypt_buffer(data + 1, size - 1, &secret, &result, &length, &error);
        checkAnswer("decrypt", code, error, result, length);
        cphr_free(result);
        return 0;
    }
    if (size < 4) return 0;
    const size_t position = data[1] | static_cast<size_t>(data[2]) << 8;
    const uint8_t value = data[3];
    const std::string plain(reinterpret_cast<const char*>(data + 4), size - 4);
    void* container = nullptr;
    size_t containerLength = 0;
    int code = cphr_encrypt_buffer(plain.data(), plain.size(), &secret, &container, &containerLength, &error);
    checkAnswer("encrypt", code, error, container, containerLength);
    if (code != 0) return 0;
    static_cast<uint8_t*>(container)[position % containerLength] ^= value;
    code = cphr_decrypt_buffer(container, containerLength, &secret, &result, &length, &error);
    checkAnswer("decrypt", code, error, result, length);
    // Any change of a byte is refused; an unchanged container gives its text.
    if (value != 0 && code == 0) harnessFail("decrypt", "a changed container opened");
    if (value == 0 && (code != 0 || std::string(static_cast<char*>(result), length) != plain)) {
        harnessFail("decrypt", "the container did not give its text back");
    }
    cphr_free(result);
    cphr_free(container);
    return 0;
}
