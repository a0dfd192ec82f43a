// The reverse-CBC passes over a file in place, as the layers and the paths
// run them: encryption on the chain engine, decryption chunk by chunk from
// the file's end. Either can start part way (a run taken up again) and has
// each region recorded by the journal, when one is kept, before it is
// overwritten; the first pass of an in-place encryption also seals: it
// hashes the file as it reads it and appends the digest.
#pragma once
#include <cstdint>

struct CamelliaCtx;
struct Sha512Ctx;

// The state of the running call's passes.
struct PassesState {
    // The Camellia context of the running pass; null between passes.
    CamelliaCtx* cipherCtx = nullptr;
    // Set while a run is taken up again from its journal: the passes and
    // sweeps print no key lines then. Set by the recovery.
    bool recovering = false;
    ~PassesState();
};
PassesState& passes();

// Makes cipherCtx for a pass, and releases it. A quiet one (for a restore)
// keeps the key line out of the trace; the trace is silenced for this call
// alone, so that any failure around it is still reported.
void createPassContext(const uint8_t* key, bool quiet);
void releasePassContext();

// The contexts of both layers of a 64-byte key: the inner layer's half first
// in the key, the outer layer's made (and its key line printed) first.
struct Layers {
    CamelliaCtx* outer;
    CamelliaCtx* inner;
};
Layers makeLayers(const uint8_t* key, bool quiet);
void releaseLayers(const Layers& layers);

// What the first pass of an /R encryption does besides: it hashes the file
// as it reads it and, once it has read all that the digest covers (the file
// ends there), appends the digest and the last random part, drawn before
// the pass, whose last block chains the pass's first. So the file is read
// once for the hash and the pass, as a copy-mode encryption reads it.
struct SealJob {
    int64_t hashedLength;     // the bytes the digest covers
    const uint8_t* lastPart;  // the 16 random bytes after the digest
    const uint8_t* key;       // the pass's key, traced once the digest is
};

// Appends bytes drawn beforehand, one at a time as the adding layers do.
void appendDrawn(const char* name, const uint8_t* bytes, int32_t count);
// Appends the digest of what a sealing pass has hashed, then the last part,
// as the hash layer and the random part would append them, with the hash
// line and the pass's key line (none while a run is taken up again).
void appendDigest(const char* name, Sha512Ctx* hash, const SealJob& seal);

// Encrypts the first length bytes of the file in place; bytes after them (a
// trailer) are left alone. With from, starts there (a multiple of SLOT_SIZE)
// with chain, the cipher block before it. Each region is protected by the
// journal, when one is kept, before it is overwritten. With seal, the first
// pass of an /R encryption (see SealJob), from the start; a first pass taken
// up again has no seal but records its lastPart all the same, for a crash in
// it to find. The outer pass (last) writes the container's final bytes.
void encryptPass(const char* name, const uint8_t* key, int64_t length, bool last, int64_t from = 0,
                 const uint8_t* chain = nullptr, const SealJob* seal = nullptr,
                 const uint8_t* lastPart = nullptr);

// Whether a decryption pass can run over a file of this length; says why not.
bool passFits(int64_t length);
// Decrypts the chunk area's count blocks in place with cipherCtx; chain is
// the cipher block before the first one (or, for the file's first block,
// P(n-1)).
void decryptChunk(int32_t count, const uint8_t* chain);
// Decrypts the first length bytes of the file in place; bytes after them (a
// trailer) are left alone. With end below length, goes on from there with
// lastPlainKnown, the plain text of the last block, as a run that stopped
// there left it. Each chunk is protected by the journal, when one is kept,
// before it is overwritten. 0 (file unchanged) when the length is unfit.
int decryptPass(const char* name, const uint8_t* key, bool quiet, int64_t length, int64_t end = -1,
                const uint8_t* lastPlainKnown = nullptr);
