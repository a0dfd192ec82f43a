// The key's bytes from a passphrase, and the wiping of a secret's block.
#include "cipher/passphrase.h"

#include <cstdlib>
#include <cstring>

#include "system/System.h"

void dropSecret(char* secret) {
    if (secret == nullptr) return;
    // A passphrase given as an argument may be longer than the block that
    // a read secret has.
    const size_t used = strlen(secret) + 1;
    platformWipe(secret, used > SECRET_MAX + 1 ? used : SECRET_MAX + 1);
    free(secret);
}

char* passphraseKeyBytesFrom(char* block, bool text, PassphraseForms* others) {
    char* bytes = nullptr;
    try {
        bytes = passphraseKeyBytes(block, text, others);
    } catch (...) {
        dropSecret(block);
        throw;
    }
    dropSecret(block);
    return bytes;
}

char* passphraseKeyBytes(const char* passphrase, bool text, PassphraseForms* others) {
    PassphraseForms forms;
    if (!platformPassphraseForms(passphrase, text, &forms)) fatalError("MemAlloc", 5, "memAlloc");
    const size_t length = strlen(forms.bytes[0]);
    char* secret = static_cast<char*>(malloc(length > SECRET_MAX ? length + 1 : SECRET_MAX + 1));
    if (secret == nullptr) {
        platformDropPassphraseForms(&forms, 0);
        fatalError("MemAlloc", 5, "memAlloc");
    }
    platformLockSecret(secret, length > SECRET_MAX ? length + 1 : SECRET_MAX + 1);
    memcpy(secret, forms.bytes[0], length + 1);
    if (others != nullptr) {
        // The other forms go to the caller; the key's stays here alone.
        others->count = 0;
        for (int i = 1; i < forms.count; ++i) {
            others->bytes[others->count] = forms.bytes[i];
            others->codePage[others->count++] = forms.codePage[i];
        }
        forms.count = 1;
    }
    platformDropPassphraseForms(&forms, 0);
    return secret;
}
