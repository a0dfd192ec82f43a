// The constant-time check: buffers encrypted and decrypted through the
// library with the key (a raw key, or the passphrase's bytes) marked
// undefined for valgrind's memcheck, which then reports every branch, table
// index and system call argument that depends on it. Run by
// scripts/ctgrind.sh under memcheck, on a build with CIPHER_CTGRIND (where the
// library declassifies what legitimately becomes public: the cipher text it
// writes, the plain text it gives back, the outcome of the digest check).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cphr.h"

namespace {

// The secrets of the cases, by what gives the key.
enum class Given { RAW_KEY, PASSPHRASE, STRETCHED };
struct Case {
    const char* name;
    Given given;
};
const Case CASES[] = {
    {"raw key", Given::RAW_KEY},
    {"passphrase", Given::PASSPHRASE},
    {"passphrase stretched", Given::STRETCHED},
};

// The key's bytes of a case, and a secret that points at them. The bytes are
// marked undefined each time a call is made with them: memcheck keeps the
// marks of what the library derives from them.
struct Key {
    unsigned char raw[64];
    char passphrase[40];
    cphr_secret secret;
};

void makeKey(Given given, unsigned char seed, Key* key) {
    *key = {};
    for (int i = 0; i < 64; ++i) key->raw[i] = static_cast<unsigned char>(seed + 37 * i);
    snprintf(key->passphrase, sizeof key->passphrase, "correct horse %u battery staple", seed);
    if (given == Given::RAW_KEY) {
        key->secret.raw_key = key->raw;
    } else {
        key->secret.passphrase = key->passphrase;
        key->secret.passphrase_len = strlen(key->passphrase);
    }
    if (given == Given::STRETCHED) {
        key->secret.stretch = 1;
        key->secret.stretch_chr = 0x5a;
        key->secret.stretch_ext = 10;
    }
}

void markSecret(Key* key) {
    VALGRIND_MAKE_MEM_UNDEFINED(key->raw, sizeof key->raw);
    VALGRIND_MAKE_MEM_UNDEFINED(key->passphrase, key->secret.passphrase_len);
}

bool failed(const char* what, const Case& c, int code, const cphr_error& error) {
    fprintf(stderr, "ctgrind: %s (%s) returned %d: %s %s\n", what, c.name, code, error.report, error.message);
    return true;
}

// Encrypts plain, decrypts it back with the same key, and once more with
// another key (which must be refused).
bool runCase(const Case& c, const std::vector<unsigned char>& plain) {
    Key key, wrong;
    makeKey(c.given, 1, &key);
    makeKey(c.given, 2, &wrong);
    cphr_error error;
    void* container = nullptr;
    size_t containerLength = 0;
    markSecret(&key);
    int code = cphr_encrypt_buffer(plain.data(), plain.size(), &key.secret, &container, &containerLength, &error);
    if (code != 0) return failed("encryption", c, code, error);
    void* back = nullptr;
    size_t backLength = 0;
    markSecret(&key);
    code = cphr_decrypt_buffer(container, containerLength, &key.secret, &back, &backLength, &error);
    if (code != 0) return failed("decryption", c, code, error);
    bool bad = backLength != plain.size() || memcmp(back, plain.data(), backLength) != 0;
    if (bad) fprintf(stderr, "ctgrind: %s: the plain text came back changed\n", c.name);
    cphr_free(back);
    back = nullptr;
    markSecret(&wrong);
    code = cphr_decrypt_buffer(container, containerLength, &wrong.secret, &back, &backLength, &error);
    if (code != 3) bad = failed("decryption with a wrong key", c, code, error);
    cphr_free(back);
    cphr_free(container);
    return bad;
}

}  // namespace

int main() {
    if (!RUNNING_ON_VALGRIND) {
        fprintf(stderr, "ctgrind: run this under valgrind's memcheck (scripts/ctgrind.sh)\n");
        return 1;
    }
    // Several blocks of each layer, past one chunk of the sweep's batch, and
    // a length that is not a multiple of the block (so the padding varies).
    std::vector<unsigned char> plain(70001);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
    bool bad = false;
    for (const Case& c : CASES) bad = runCase(c, plain) || bad;
    return bad ? 1 : 0;
}
