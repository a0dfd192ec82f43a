// The table of the boxes' Japanese texts and their English meanings.
#include "system/Messages.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "system/System.h"
#include "system/Words.h"

// Every Japanese text that a box shows, with what it means; the manual page
// lists the same translations beside each report.
static const struct {
    // The text exactly as a box is given it; strcmp matches it byte for byte, so its line breaks
    // and punctuation must be the caller's own.
    const char* japanese;
    // Passed to the platform box beside the Japanese for a reader of English.
    const char* english;
} meanings[] = {
    {"上書きの確認", "Overwrite?"},
    {"出力ファイルは既に存在します。\n上書きしますか?", "The output file exists already. Overwrite it?"},
    {"復号失敗", "Decryption failed"},
    {"復号できませんでした。\n鍵またはパスフレーズが違うかファイルが壊れています。",
     "Could not decrypt: the key or passphrase is wrong, or the file is damaged."},
    {"不明なコマンド引数が指定されました。", "An unknown argument was given."},
    {"パスフレーズ(または鍵)が指定されませんでした。", "No passphrase (or key) was given."},
    {"入力ファイルにアクセスできません。", "The input file cannot be read."},
    {"入力ファイルはシンボリックリンクです。リンク先のファイルを指定してください。",
     "The input file is a symbolic link. Name the file it leads to."},
    {"入力ファイルまたはそのフォルダに書き込めません。", "The input file or its folder cannot be written."},
    {"入力ファイルは別の処理が使用中です。", "The input file is in use by another run."},
    {"入力ファイルと出力ファイルが同じです。", "The input and output files are the same."},
    {"出力ファイル名に通常のファイルではないものがあります。", "The output name is not a regular file."},
    {"出力ファイル名がスイッチと同じです。スイッチはファイル名の前に指定してください。",
     "The output name is a switch. Switches come before the file names."},
    {"出力ファイル名が - で始まっています。スイッチは / で始まり、ファイル名の前に指定します。",
     "The output name begins with -. Switches begin with / and come before the file names."},
    {"出力ファイルが上書きの確認の後で変わりました。", "The output file changed after the overwrite question."},
    {"入力ファイルが別のファイルに置き換えられました。ファイルは変更していません。",
     "The input file was replaced by another file. No file was changed."},
    {"/R は標準入出力(-)と一緒に使えません。", "/R cannot be used with standard input or output (-)."},
    {"標準入力からパスフレーズとデータの両方を読むことはできません。",
     "The passphrase and the data cannot both be read from standard input."},
    {"暗号文を端末に出力することはできません。出力先を指定してください。",
     "Cipher text cannot be written to a terminal. Redirect the output."},
    {"中断された処理の記録がこのコマンドのものではありません。",
     "The record of an interrupted run does not belong to this command."},
    {"中断された処理の記録を信用できません。ファイルは変更していません。",
     "The record of an interrupted run cannot be trusted. No file was changed."},
    {"暗号化するファイルと復号するファイルが混在しています。/E または /D を指定してください。",
     "The names mix files to encrypt and files to decrypt. Give /E or /D."},
    {"このパスフレーズは /M と /PE では使えません。", "This passphrase cannot be used with /M and /PE."},
    {"処理するファイルがありません。暗号化は /E、復号は /D を指定してください。",
     "There is no file to work on. Give /E to encrypt, /D to decrypt."},
    {"鍵が中断された処理のものと違います。ファイルは変更していません。",
     "The key is not the one of the interrupted run. No file was changed: run again with the passphrase or key of "
     "the interrupted run."},
    {"要求されたパスフレーズの長さに問題があります。", "The password length asked for is not possible."},
    {"パスフレーズの拡張に問題があります。(X-CHR=0x00～0xff)", "Bad stretching value (X-CHR=0x00 to 0xff)."},
    {"パスフレーズの拡張に問題があります。(X-EXT=10～40)", "Bad stretching value (X-EXT=10 to 40)."},
    {"パスフレーズのファイルを読み込めません。", "The passphrase file cannot be read."},
    {"パスフレーズが長すぎます。", "The passphrase is too long."},
    {"パスフレーズが空です。", "The passphrase is empty."},
    {"端末がないため、パスフレーズを入力できません。", "There is no terminal to type the passphrase on."},
    {"入力を隠せないため、パスフレーズを入力できません。",
     "The typing cannot be hidden, so the passphrase cannot be typed."},
    {"パスフレーズが一致しません。", "The passphrases differ."},
    {"コマンド引数を正確に読み取れません。", "An argument of the command line cannot be read exactly."},
};

// A linear search of the table for the first entry equal to the text; the box then shows the
// English found, or no meaning at all.
const char* messageMeaning(const char* japanese) {
    // A null text has no meaning and is never handed to strcmp.
    if (japanese == nullptr) return nullptr;
    for (const auto& entry : meanings) {
        if (strcmp(entry.japanese, japanese) == 0) return entry.english;
    }
    // A text the table lacks also gives null, so an unlisted box still shows, only without its
    // English.
    return nullptr;
}

// Returns whatever platformMessageBox answers for the box with the given style; the last two words
// passed to it come from the word table.
int messageBox(const char* text, const char* title, unsigned style, const char* name) {
    // The meanings for a reader of English alone: a reader of Japanese reads
    // the box as it stands.
    const bool english = sys().language != LANGUAGE_JAPANESE;
    // The meaning is looked up for the fixed text alone, before the name is joined to it, so a
    // file name never keeps a text from being found.
    const char* textMeaning = english ? messageMeaning(text) : nullptr;
    // The title is looked up the same way and never has the name added.
    const char* titleMeaning = english ? messageMeaning(title) : nullptr;
    // The fixed text as it stands, the name on a line of its own below it.
    const std::string named = name == nullptr || name[0] == '\0' ? std::string(text) : std::string(text) + "\n" + name;
    // The Japanese text and title go to the box unchanged, their meanings alongside them, each
    // null when the table has none or the reader reads Japanese.
    return platformMessageBox(named.c_str(), title, style, textMeaning, titleMeaning, wordText(W_BOX_ASK),
                              wordText(W_BOX_YES));
}
