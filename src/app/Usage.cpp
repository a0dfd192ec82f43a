// The texts of --help and --version.
#include "app/Usage.h"

#include <cstring>

#ifndef CIPHER_VERSION
#define CIPHER_VERSION "unknown"
#endif

bool isHelpArgument(const char* argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 || strcmp(argument, "/?") == 0;
}

bool isVersionArgument(const char* argument) { return strcmp(argument, "--version") == 0; }

// The switches are the same everywhere; what the text says of the system
// around them is in the terms of the one it was built for.
#ifdef _WIN32
#define VISIBLE_TO_OTHERS "(other programs can read the command line: prefer /PF or /PT)"
#define TYPED_ON "the console"
#define PASSPHRASE_FILE_STDIN "- reads standard input"
#define EXAMPLES                                                                     \
    "Examples (cmd; in PowerShell the same, or .\\cipher.exe in its folder):\n"      \
    "  cipher /PT notes.txt          asks twice, writes notes.txt.cphr\n"             \
    "  cipher /PT notes.txt.cphr     asks once, writes notes.txt back\n"              \
    "  echo %ERRORLEVEL%             the exit code (PowerShell: $LASTEXITCODE)\n"     \
    "A file dropped on cipher.exe is encrypted or decrypted after the passphrase is\n" \
    "asked for; the window stays open until Enter.\n"                                \
    "\n"                                                                             \
    "More: README.txt beside cipher.exe\n"
#else
#define VISIBLE_TO_OTHERS "(visible to other users in ps: prefer /PF or /PT)"
#define TYPED_ON "the terminal"
#define PASSPHRASE_FILE_STDIN "- reads stdin"
#define EXAMPLES                                                   \
    "Example:\n"                                                   \
    "  cipher /PT notes.txt        # asks twice, writes notes.txt.cphr\n" \
    "  cipher /PT notes.txt.cphr   # asks once, writes notes.txt back\n"  \
    "  tar c docs | cipher /B /PF key.txt - - > docs.tar.cphr\n"         \
    "\n"                                                           \
    "Manual: man cipher (in the source tree: man -l man/cipher.1)\n"
#endif

const char* usageText() {
    return "Usage: cipher [switches] input [output]\n"
           "       cipher /M [switches] name...\n"
           "Encrypts a file into a .cphr container (Camellia-256, SHA-512), or decrypts one.\n"
           "\n"
           "Modes: an input named *.cphr is decrypted into the name without .cphr; any\n"
           "other input is encrypted into input.cphr. An output name may follow the input.\n"
           "- as the input reads standard input (/E or /D gives the mode; encrypting\n"
           "without either), - as the output writes standard output; with - as the input\n"
           "and no output name, the output is standard output.\n"
           "\n"
           "Switches (before the file names, letters in any case; -- ends them):\n"
           "  /P text      the passphrase, or 128 hex digits taken as the raw key\n"
           "               " VISIBLE_TO_OTHERS "\n"
           "  /PF file     the passphrase or key is the first line of file; " PASSPHRASE_FILE_STDIN "\n"
           "  /PT          type the passphrase on " TYPED_ON ", without echo\n"
           "  /PE chr ext  stretch the passphrase with 2^ext bytes of chr (ext 10 to 40)\n"
           "  /E, /D       encrypt, decrypt, whatever the extension\n"
           "  /R           move the input to the output instead of copying it\n"
           "  /B           batch: no questions; an existing output is overwritten\n"
           "  /N           never overwrite: an existing output cancels the run (exit 2)\n"
           "  /M           many files: every name an input, folders walked, all cores;\n"
           "               one line per file (what was made, or why not) and a summary\n"
           "  /V           with /M: each file's whole trace too\n"
           "  /S           silent: no trace, progress or warnings; a failure's one reason\n"
           "               line stays on standard error (and the dialogs without /B)\n"
           "  /H           hide the passphrase and keys in the trace\n"
           "  /MP [len]    print a random password (22 characters by default) and stop\n"
           "  /MK          print a random raw key and stop\n"
           "  --help, -h, /?   this text;  --version   the version\n"
           "\n"
           "Exit codes: 0 done; 1 error; 2 cancelled (an existing output was not\n"
           "overwritten); 3 decryption refused (wrong passphrase or key, other /PE values,\n"
           "or a damaged file; nothing is written).\n"
           "\n"
           "The trace on standard output shows the passphrase and the keys unless /H,\n"
           "/PF or /PT is given. Reasons and progress go to standard error.\n"
           "\n" EXAMPLES;
}

const char* versionText() { return "cipher " CIPHER_VERSION "\n"; }
