// The list of a passphrase's forms, shared by both platforms' files: each form
// is its own locked block, wiped before it is given back.
#include <cstdlib>
#include <cstring>

#include "platform/passphrase_forms.h"

bool passphraseFormAdd(PassphraseForms* forms, std::string& bytes, unsigned codePage) {
    bool add = (forms->count == 0 || !bytes.empty()) && forms->count < PASSPHRASE_FORMS_MAX;
    for (int i = 0; i < forms->count && add; ++i) add = strcmp(forms->bytes[i], bytes.c_str()) != 0;
    // A refused lock is said by the call's arena, which takes the key's
    // form next; the form itself is used all the same.
    int lockError = 0;
    char* block = add ? static_cast<char*>(platformSecretPages(bytes.size() + 1, &lockError)) : nullptr;
    if (block != nullptr) {
        memcpy(block, bytes.c_str(), bytes.size() + 1);
        forms->size[forms->count] = bytes.size() + 1;
        forms->bytes[forms->count] = block;
        forms->codePage[forms->count++] = codePage;
    }
    if (!bytes.empty()) platformWipe(&bytes[0], bytes.size());
    return !add || block != nullptr;
}

void platformDropPassphraseForms(PassphraseForms* forms, int first) {
    for (int i = first; i < forms->count; ++i) {
        platformSecretRelease(forms->bytes[i], forms->size[i]);
        forms->bytes[i] = nullptr;
    }
    if (first < forms->count) forms->count = first;
}
