// The bytes a passphrase gives the key: its form for this build and its other
// forms, in blocks kept out of swap and wiped when dropped.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// The longest secret that /PF and /PT take, in bytes.
enum { SECRET_MAX = 65536 };

// The bytes that give the key, as a new block of the call's arena of
// secrets (release it with dropSecret):
// the passphrase in the form this build hashes it (platformPassphraseForms;
// text says it is text, as typed, rather than a file's bytes). With others,
// its other forms go there, for a decryption to try after a refusal (release
// them with platformDropPassphraseForms).
char* passphraseKeyBytes(const char* passphrase, bool text, PassphraseForms* others);
// The same from a secret held in block (read into a block of SECRET_MAX + 1
// bytes), which is wiped and released however the call goes.
char* passphraseKeyBytesFrom(char* block, bool text, PassphraseForms* others);
// Wipes and releases a block from passphraseKeyBytes or a secret read into
// a block of the arena (secretAlloc), the whole block whatever its length.
void dropSecret(char* secret);
