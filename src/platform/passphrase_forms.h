// The list of a passphrase's forms that both platforms fill: adding a form
// once, in memory kept out of swap, and dropping forms wiped.
#pragma once

#include <string>

#include "platform/platform.h"

// Adds bytes as the next form, tagged with its code page (65001 for UTF-8),
// unless it is empty (no such form; only the first may be) or is there
// already. Wipes bytes either way. False when memory runs out.
bool passphraseFormAdd(PassphraseForms* forms, std::string& bytes, unsigned codePage);
