// The key's bytes from a passphrase, and the wiping of a secret's block.
#include "cipher/passphrase.h"

#include <cstdlib>
#include <cstring>

#include "system/Secrecy.h"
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

// Whether the text has a byte past ASCII, looking at every byte.
static bool pastAscii(const char* text) {
    const size_t length = ctPublicLength(text);
    uint8_t high = 0;
    for (size_t i = 0; i < length; ++i) high |= static_cast<uint8_t>(text[i]);
    high >>= 7;
    // Public: it picks whether the text has other forms, which are made
    // by conversions that take their own time.
    ctPublic(&high, 1);
    return high != 0;
}

char* passphraseKeyBytes(const char* passphrase, bool text, PassphraseForms* others) {
    // ASCII is the same bytes on every system and in every code page: its
    // one form is the text itself.
    PassphraseForms forms = {};
    const char* form = passphrase;
    if (pastAscii(passphrase)) {
        if (!platformPassphraseForms(passphrase, text, &forms)) fatalError("MemAlloc", 5, "memAlloc");
        form = forms.bytes[0];
    }
    const size_t length = ctPublicLength(form);
    char* secret = nullptr;
    try {
        secret = static_cast<char*>(secretAlloc(length + 1));
    } catch (...) {
        platformDropPassphraseForms(&forms, 0);
        throw;
    }
    memcpy(secret, form, length + 1);
    if (others != nullptr) {
        // The other forms go to the caller; the key's stays here alone.
        others->count = 0;
        for (int i = 1; i < forms.count; ++i) {
            others->bytes[others->count] = forms.bytes[i];
            others->codePage[others->count++] = forms.codePage[i];
        }
        if (forms.count > 1) forms.count = 1;
    }
    platformDropPassphraseForms(&forms, 0);
    return secret;
}
