// The call's one place for secrets: keys, their schedules, the hash states
// and HMAC keys made from them, passphrases read or given, in memory that
// is locked, kept out of core files and wiped on every way the call ends.
#pragma once
#include <cstddef>

// A new zeroed block of size bytes in the running call's arena; a fatal
// error when no memory can be had ("MemAlloc 7 memAlloc", as for the heap). Blocks of up
// to 2 KiB share locked pages; a larger one has pages of its own. Release it
// with secretFree; whatever is still held when the call ends (a return, a
// report's CallEnd, an interrupt) is wiped and given back with the call.
void* secretAlloc(size_t size);
// Wipes the whole block (its own length, whatever it held) and releases it.
// Null is nothing; a block of another call's arena is left to that call.
void secretFree(void* block);
// The system's error of the first page of the call's arena that could not
// be locked (it is used unlocked), or 0 while every page is locked.
int secretsLockError();

// Called on the call's thread the first time in a call that the arena's
// pages cannot be locked, with the system's error. Filled once at start by
// the program, which warns on standard error; null in the library, whose
// calls only keep the error (secretsLockError).
typedef void (*SecretsUnlockedFunc)(int error);
extern SecretsUnlockedFunc secretsUnlocked;
