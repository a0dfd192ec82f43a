// The texts of --help and --version, the help in the reader's language.
#include "app/Usage.h"

#include <cstring>

#include "system/Words.h"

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
enum { VISIBLE_TO_OTHERS = W_HELP_VISIBLE_WINDOWS, TYPED_ON = W_HELP_TYPED_ON_WINDOWS,
       PASSPHRASE_FILE_STDIN = W_HELP_STDIN_WINDOWS, EXAMPLES = W_HELP_EXAMPLES_WINDOWS,
       LANGUAGE = W_HELP_LANGUAGE_WINDOWS };
#else
enum { VISIBLE_TO_OTHERS = W_HELP_VISIBLE_LINUX, TYPED_ON = W_HELP_TYPED_ON_LINUX,
       PASSPHRASE_FILE_STDIN = W_HELP_STDIN_LINUX, EXAMPLES = W_HELP_EXAMPLES_LINUX,
       LANGUAGE = W_HELP_LANGUAGE_LINUX };
#endif

char* usageText() {
    return wordsFormat(W_HELP, {{"visible", wordText(static_cast<Word>(VISIBLE_TO_OTHERS))},
                                {"typedOn", wordText(static_cast<Word>(TYPED_ON))},
                                {"stdin", wordText(static_cast<Word>(PASSPHRASE_FILE_STDIN))},
                                {"language", wordText(static_cast<Word>(LANGUAGE))},
                                {"examples", wordText(static_cast<Word>(EXAMPLES))}});
}

const char* versionText() { return "cipher " CIPHER_VERSION "\n"; }
