// The key's bytes from a passphrase, and the wiping of a secret's block.
#include "cipher/passphrase.h"

#include <cstdlib>
#include <cstring>

#include "system/Secrets.h"
#include "system/System.h"

// The arena knows each block's length and wipes all of it.
void dropSecret(char* secret) { secretFree(secret); }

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
    char* secret = nullptr;
    try {
        secret = static_cast<char*>(secretAlloc(length + 1));
    } catch (...) {
        platformDropPassphraseForms(&forms, 0);
        throw;
    }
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
