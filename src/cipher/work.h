// What every pass and sweep of a call works with: the block size, the call's
// work area and the pipeline's trace line.
#pragma once
#include <cstdint>

// One cipher block.
enum { BLOCK = 16 };

// The most a reverse-CBC pass holds at a time; a multiple of 16.
enum { CHUNK_SIZE = 1600000, WORK_BUFFER_SIZE = CHUNK_SIZE + 16 };
// The chunk area of the reverse-CBC passes and the decryption sweep, followed
// by the 16-byte chainBlock.
// Allocated by the call's first Cipher (tests may allocate it themselves,
// with memAlloc) and freed with the call.
uint8_t*& workBuffer();

// The pipeline's decision and progress line: "_Cipher (line) function".
void cipherTrace(const char* function, int line);
