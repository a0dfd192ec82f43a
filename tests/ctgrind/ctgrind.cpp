// The constant-time check: buffers encrypted and decrypted through the
// library with the key (a raw key, or the passphrase's bytes) marked
// undefined for valgrind's memcheck, which then reports every branch, table
// index and system call argument that depends on it. Run by
// scripts/ctgrind.sh under memcheck, on a build with CIPHER_CTGRIND (where the
// library declassifies what legitimately becomes public: the cipher text it
// writes, the plain text it gives back, the outcome of the digest check).
#include <valgrind/memcheck.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The same through the file calls, in folder: a copy encrypted, the
// container decrypted to another name and with a wrong key (refused).
bool runFileCase(const Case& c, const std::vector<unsigned char>& plain, const std::string& folder) {
    const std::string input = folder + "/plain", container = folder + "/plain.cphr", back = folder + "/back";
    FILE* file = fopen(input.c_str(), "wb");
    if (file == nullptr || fwrite(plain.data(), 1, plain.size(), file) != plain.size() || fclose(file) != 0) {
        fprintf(stderr, "ctgrind: cannot write %s\n", input.c_str());
        return true;
    }
    Key key, wrong;
    makeKey(c.given, 1, &key);
    makeKey(c.given, 2, &wrong);
    cphr_error error;
    markSecret(&key);
    int code = cphr_encrypt_file(input.c_str(), container.c_str(), &key.secret, CPHR_REPLACE, &error);
    if (code != 0) return failed("file encryption", c, code, error);
    markSecret(&key);
    code = cphr_decrypt_file(container.c_str(), back.c_str(), &key.secret, CPHR_REPLACE, &error);
    if (code != 0) return failed("file decryption", c, code, error);
    std::vector<unsigned char> got(plain.size() + 1);
    file = fopen(back.c_str(), "rb");
    const size_t length = file != nullptr ? fread(got.data(), 1, got.size(), file) : 0;
    if (file != nullptr) fclose(file);
    bool bad = length != plain.size() || memcmp(got.data(), plain.data(), length) != 0;
    if (bad) fprintf(stderr, "ctgrind: %s: the file came back changed\n", c.name);
    markSecret(&wrong);
    code = cphr_decrypt_file(container.c_str(), back.c_str(), &wrong.secret, CPHR_REPLACE, &error);
    if (code != 3) bad = failed("file decryption with a wrong key", c, code, error);
    for (const std::string& name : {input, container, back}) unlink(name.c_str());
    return bad;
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
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ctgrind.XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        perror("ctgrind: mkdtemp");
        return 1;
    }
    bool bad = false;
    for (const Case& c : CASES) {
        bad = runCase(c, plain) || bad;
        bad = runFileCase(c, plain, folder) || bad;
    }
    rmdir(folder.c_str());
    return bad ? 1 : 0;
}
