// The decryption sweep: both reverse-CBC layers of a container undone in one
// forward pass over the file, each chunk read once and written once, with
// the plain text hashed on a second thread; and its inverse, which puts a
// container back in one pass.
//
// Undoing a CBC layer needs, for each block, only the cipher block before it,
// and for the first block the layer's last plain block. So once the last
// blocks of both layers are known (they come from the container's last three
// blocks), the file can be decrypted from its start: outer layer, then inner
// layer, chunk by chunk, in memory.
//
// Both work through the chunk area of workBuffer, but for a decryption in
// place without a hash, which works a region (JOURNAL_REGION) at a time in a
// buffer of its own. Every file operation, and so every failure report, is
// made on the calling thread (a sync of the data file, whose result this
// thread reports, aside); a failure ends the process with the file under the
// output name part written.
#pragma once
#include <cstdint>
#include <cstdio>

struct CamelliaCtx;

// The bytes a sweep reads, decrypts and writes at a time: a multiple of 16
// and of the stream buffer sizes, so that whole chunks go straight to the
// file. Four of them share the chunk area.
enum { SWEEP_CHUNK = 3 * 131072 };

// Where a sweep starts: at 0, or further on (a run taken up again) with the
// chain values there. A sweep from 0 finds its own.
struct SweepFrom {
    int64_t offset;        // a multiple of SWEEP_CHUNK
    uint8_t chain[2][16];  // decrypting: the outer and the inner layer's cipher
                           // block before offset; encrypting: the inner and the
                           // outer layer's
};

// What a decryption sweep leaves for the checks after it.
struct SweepResult {
    uint8_t digest[64];        // SHA-512 of the plain bytes [0, length - 80) (length >= 80)
    uint8_t storedDigest[64];  // the plain bytes [length - 80, length - 16) (length >= 80)
    uint8_t innerLast[16];     // the inner layer's last block, which starts the outer
                               // chain when the sweep is undone
    uint8_t tail[400];         // the last min(length, 400) plain bytes, at the end
};

// Reads the first length bytes of containerName (a multiple of 16, at least
// 32), undoes the layer of outer and then the layer of inner, and writes the
// first writeLength bytes of the plain result (0 to length) to the existing
// file plainName from its start. The two names may be one file: every byte
// is read before it is overwritten. Checks for an interrupt after each chunk
// (each region in place). Without result the plain text is not hashed. With
// from the sweep starts there. Writing in place, each region is protected by
// the journal (when one is kept) before it is overwritten; only a sweep
// without result may write in place under a journal.
void sweepDecrypt(const char* containerName, const char* plainName, int64_t length, int64_t writeLength,
                  const CamelliaCtx* outer, const CamelliaCtx* inner, SweepResult* result,
                  const SweepFrom* from = nullptr);

// The same from open streams, from offset 0: reader, a container file that
// can be positioned, is read from its start after its last blocks; writer
// gets the first writeLength plain bytes in order and is never positioned
// (it may be a pipe), or with a null writer nothing is written: a sweep that
// only checks. Neither stream is closed.
void sweepStreams(FILE* reader, FILE* writer, int64_t length, int64_t writeLength, const CamelliaCtx* outer,
                  const CamelliaCtx* inner, SweepResult* result);

// The inverse, in place over the first length bytes of the file: the inner
// layer, chained from the file's last block, and the outer layer, chained
// from innerLast as sweepDecrypt gave it. Gives back byte for byte the
// container that sweepDecrypt read. With from it starts at its offset with
// its chain values instead (at offset 0: the plain container's last block
// and innerLast, for a file whose end is not yet plain again). Each region
// is protected by the journal (when one is kept) before it is overwritten.
void sweepEncrypt(const char* name, int64_t length, const CamelliaCtx* inner, const CamelliaCtx* outer,
                  const uint8_t* innerLast, const SweepFrom* from = nullptr);

// Gives the region [start, start + length) of a decryption in place that was
// cut short in it its cipher bytes back, from the journal's newest record
// (a JOURNAL_SWEEP one, with the chain values before start in from): each
// unit holds either its cipher bytes, which the record's checksums know, or
// the plain bytes the sweep made of them, which are encrypted again. False
// when a unit is neither (torn, or changed by someone else); then nothing is
// written, as every unit is checked before the first is put back.
bool sweepPutBack(const char* name, int64_t start, int64_t length, const CamelliaCtx* outer,
                  const CamelliaCtx* inner, const SweepFrom& from);
