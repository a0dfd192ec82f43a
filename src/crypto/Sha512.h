// The SHA-512 layer: contexts, a digest that leaves its context untouched,
// and the hash of a file's first bytes. The hashing itself is the system's:
// libcrypto's EVP on Linux (Sha512Openssl.cpp), whose context is libcrypto's
// own allocation, cleansed when released; CNG on Windows (Sha512Cng.cpp),
// whose hash objects live in the call's arena of secrets.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha512Ctx;

// A new initialised context (memAlloc rules); release it with sha512Release.
Sha512Ctx* sha512New();
// Feeds length bytes; a length of 0 changes nothing.
void sha512Update(Sha512Ctx* ctx, const void* bytes, size_t length);
// Writes the digest of everything fed so far to digest (64 bytes: a key's
// own block in the arena of secrets, when it is one). The context is left
// as it was, so it can be fed on or finished again.
void sha512Final(const Sha512Ctx* ctx, uint8_t digest[64]);
// The same into sha512Digest(), for digests that are no secret (a file's).
const uint8_t* sha512Final(const Sha512Ctx* ctx);
// Feeds the first size bytes of the named file, in 1,000,000-byte chunks;
// a size of 0 or less feeds nothing but the file is still opened and closed.
void sha512File(Sha512Ctx* ctx, const char* name, int64_t size);
// Clears what the context holds of the message (its partial block may be
// plain text or passphrase bytes) and lets go of what the system holds for
// it; the context can then only be released.
void sha512Wipe(Sha512Ctx* ctx);
// Wipes the context and frees it. With libcrypto a plain free() would do;
// a CNG hash must be destroyed, so every context ends here.
void sha512Release(Sha512Ctx* ctx);

// The digest of the running call's latest sha512Final without a digest of
// the caller's; overwritten by the next one, in the arena of secrets, wiped
// when the call ends.
uint8_t* sha512Digest();
