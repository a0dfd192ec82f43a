// The list of a passphrase's forms, shared by both platforms' files: each form
// is its own locked block, wiped before it is freed.
#include <cstdlib>
#include <cstring>

#include "platform/passphrase_forms.h"

bool passphraseFormAdd(PassphraseForms* forms, std::string& bytes, unsigned codePage) {
    bool add = (forms->count == 0 || !bytes.empty()) && forms->count < PASSPHRASE_FORMS_MAX;
    for (int i = 0; i < forms->count && add; ++i) add = strcmp(forms->bytes[i], bytes.c_str()) != 0;
    char* block = add ? static_cast<char*>(malloc(bytes.size() + 1)) : nullptr;
    if (block != nullptr) {
        memcpy(block, bytes.c_str(), bytes.size() + 1);
        platformLockSecret(block, bytes.size() + 1);
        forms->bytes[forms->count] = block;
        forms->codePage[forms->count++] = codePage;
    }
    if (!bytes.empty()) platformWipe(&bytes[0], bytes.size());
    return !add || block != nullptr;
}

void platformDropPassphraseForms(PassphraseForms* forms, int first) {
    for (int i = first; i < forms->count; ++i) {
        platformWipe(forms->bytes[i], strlen(forms->bytes[i]));
        free(forms->bytes[i]);
        forms->bytes[i] = nullptr;
    }
    if (first < forms->count) forms->count = first;
}
