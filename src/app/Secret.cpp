// Reading the secret from a file, standard input or the terminal.
#include "app/Secret.h"


#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "system/MemAlloc.h"
#include "system/Reasons.h"
#include "system/Secrets.h"
#include "system/System.h"
#include "system/Words.h"

int secretSource = SECRET_NONE;
const char* secretFileName = nullptr;
const char* secretInputName = nullptr;

enum { TRIES = 3 };

static const char* const tooLong = "パスフレーズが長すぎます。";

static const char* const empty = "パスフレーズが空です。";

// In the call's arena: locked, out of dumps, wiped however the call ends.
static char* newSecretBlock() { return static_cast<char*>(secretAlloc(SECRET_MAX + 1)); }

// Each failure releases the block first: the process ends, but a harness
// that runs the driver again and again would count it as lost.
static char* readSecretFile(const char* name, bool* text) {
    // Standard input may be the very file the run works on (the shell's
    // "< file"): its first line is no passphrase, and to take it as one
    // would make the file its own key.
    if (strcmp(name, "-") == 0 && secretInputName != nullptr && platformStandardInputIsFile(secretInputName)) {
        reasonFile(secretInputName, nullptr, 0);
        fatalErrorMsg("Secret", 39, "readSecret", "パスフレーズのファイルを読み込めません。");
    }
    char* secret = newSecretBlock();
    int error = 0;
    int32_t length = platformReadFirstLine(name, secret, SECRET_MAX + 1, &error);
    if (length == -1) {
        dropSecret(secret);
        reasonFile(name, nullptr, error);
        fatalErrorMsg("Secret", 31, "readSecret", "パスフレーズのファイルを読み込めません。");
    }
    if (length == -3) {
        dropSecret(secret);
        fatalErrorMsg("Secret", 33, "readSecret", tooLong);
    }
    // A UTF-8 byte-order mark (Notepad writes one) is no part of the
    // passphrase: it says that the text after it is UTF-8, which is then
    // taken as the same text typed on the command line is. Without one the
    // line is bytes, hashed as they are.
    const bool utf8Text = length >= 3 && memcmp(secret, "\xEF\xBB\xBF", 3) == 0;
    *text = utf8Text;
    if (utf8Text) {
        memmove(secret, secret + 3, static_cast<size_t>(length) - 2);
        length -= 3;
    }
    // A NUL byte would cut the passphrase short without a word: a binary
    // file is no passphrase.
    if (strlen(secret) != static_cast<size_t>(length)) {
        dropSecret(secret);
        reasonFile(name, nullptr, 0);
        fatalErrorMsg("Secret", 35, "readSecret", "パスフレーズのファイルを読み込めません。");
    }
    // An empty first line is a mistake (an empty file, a line end first), not
    // a passphrase: a key of nothing would be no key. /P "" still takes one.
    if (length == 0) {
        dropSecret(secret);
        reasonFile(name, nullptr, 0);
        fatalErrorMsg("Secret", 37, "readSecret", empty);
    }
    return secret;
}

// One line typed on the terminal; a failure ends the process, after the
// blocks given are wiped.
static void readTyped(const char* prompt, char* secret, char* other) {
    int32_t length = platformReadSecret(prompt, secret, SECRET_MAX + 1);
    if (length >= 0) return;
    dropSecret(secret);
    dropSecret(other);
    if (length == -1) fatalErrorMsg("Secret", 52, "readSecret", "端末がないため、パスフレーズを入力できません。");
    if (length == -3) fatalErrorMsg("Secret", 58, "readSecret", tooLong);
    if (length == -4) fatalErrorMsg("Secret", 54, "readSecret", "入力を隠せないため、パスフレーズを入力できません。");
    xcout("キャンセルしました。\n");
    reasonPromptCancelled();
    exitWithCode(2);
}

// A typed passphrase that is empty (Enter alone) ends the run, after the
// blocks given are wiped.
static void refuseEmpty(char* secret, char* other) {
    if (secret[0] != '\0') return;
    dropSecret(secret);
    dropSecret(other);
    fatalErrorMsg("Secret", 60, "readSecret", empty);
}

static char* readSecretTerminal(int cphrMode) {
    char* secret = newSecretBlock();
    if (cphrMode != 1) {
        readTyped(wordText(W_PROMPT_PASSPHRASE), secret, nullptr);
        refuseEmpty(secret, nullptr);
        return secret;
    }
    char* again = newSecretBlock();
    const std::string retry = std::string(wordText(W_PROMPT_DIFFER)) + wordText(W_PROMPT_PASSPHRASE);
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        readTyped(attempt == 0 ? wordText(W_PROMPT_PASSPHRASE) : retry.c_str(), secret, again);
        refuseEmpty(secret, again);
        readTyped(wordText(W_PROMPT_REPEAT), again, secret);
        if (strcmp(secret, again) == 0) {
            dropSecret(again);
            return secret;
        }
    }
    dropSecret(again);
    dropSecret(secret);
    fatalErrorMsg("Secret", 66, "readSecret", "パスフレーズが一致しません。");
}

char* readSecret(int cphrMode, bool* text) {
    *text = true;
    if (secretSource == SECRET_FILE) return readSecretFile(secretFileName, text);
    return readSecretTerminal(cphrMode);
}

char* takeSecret(const char* passphrase, int cphrMode, PassphraseForms* others) {
    char* read = nullptr;
    bool text = true;
    if (secretSource != SECRET_ARGUMENT) {
        sys().hideSecrets = 1;
        read = readSecret(cphrMode, &text);
        passphrase = read;
    }
    // A secret that cannot be read has ended the call already; one read is
    // wiped once its forms are made.
    return read != nullptr ? passphraseKeyBytesFrom(read, text, others) : passphraseKeyBytes(passphrase, text, others);
}
