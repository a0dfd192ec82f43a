// The secret reader: the passphrase or raw key from a file, standard input or
// the terminal, so that it never stands on the command line.
#pragma once
#include <cstdint>

#include "cipher/passphrase.h"
#include "platform/platform.h"

// Where the secret comes from: the last of /P, /PF and /PT wins.
enum { SECRET_NONE = 0, SECRET_ARGUMENT, SECRET_FILE, SECRET_TERMINAL };
// Set by the driver's switch loop.
extern int secretSource;
// The file of /PF ("-" for standard input); set by the driver with it.
extern const char* secretFileName;
// The file the run works on, which standard input must not be when it
// carries the secret (/PF -); set by the driver before the secret is taken.
extern const char* secretInputName;

// Reads the secret from the /PF file (its first line, without the line end)
// or from the terminal without echo (typed twice when cphrMode is 1, up to
// three tries). Gives a new block; release it with dropSecret. *text says
// whether it is text (UTF-8: typed, or a file with a byte-order mark, which
// is dropped) or the bytes of a file without one. Ends the process when the
// secret cannot be had: a report and exit code 1, or, when no passphrase was
// typed at all (end of input, Ctrl-C), a cancellation with exit code 2.
char* readSecret(int cphrMode, bool* text);
// The bytes that give the key, as a new block (release it with dropSecret):
// the secret read now from /PF or /PT (which hides secrets from then on), or
// the passphrase given as an argument, in the form this build hashes it
// (platformPassphraseForms). With others, the passphrase's other forms go
// there, for a decryption to try after a refusal (release them with
// platformDropPassphraseForms).
char* takeSecret(const char* passphrase, int cphrMode, PassphraseForms* others = nullptr);
