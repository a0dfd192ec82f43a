// The table of the program's words to a person, in English and Japanese, and
// the filling of their placeholders.
#include "system/Words.h"

#include <cstdint>
#include <cstring>

#include "system/MemAlloc.h"
#include "system/System.h"

namespace {

// Each entry pairs a word with its text in each language, indexed by language number. Lookups in
// this file go by the entry's position in the table, and only tableInOrder reads the word field,
// to prove that position and word agree. The texts are string literals, so the pointers that
// wordIn and systemText hand out stay valid for the whole run and are never freed.
struct Entry {
    Word word;
    const char* text[LANGUAGE_COUNT];
};

// Every word once, English then Japanese, in the order of the enum. A
// placeholder is a name in braces; both texts of an entry have the same ones
// (words_test checks it), so that each language puts them where its word
// order wants them. Names stand as the user wrote them, quoted with '...'.
constexpr Entry table[] = {
    {W_HELP,
     {"Usage: cipher [switches] input [output]\n"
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
      "               {visible}\n"
      "  /PF file     the passphrase or key is the first line of file; {stdin}\n"
      "  /PT          type the passphrase on {typedOn}, without echo\n"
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
      "{language}\n"
      "\n"
      "{examples}",
      "使い方: cipher [スイッチ] 入力 [出力]\n"
      "        cipher /M [スイッチ] 名前...\n"
      "ファイルを .cphr コンテナーに暗号化します (Camellia-256、SHA-512)。\n"
      "コンテナーは復号します。\n"
      "\n"
      "モード: 名前が *.cphr の入力は .cphr を除いた名前に復号し、それ以外の入力は\n"
      "入力.cphr に暗号化します。入力の後に出力の名前を指定できます。\n"
      "入力の - は標準入力を読みます (モードは /E か /D で指定、なければ暗号化)。\n"
      "出力の - は標準出力に書きます。入力が - で出力の名前がなければ標準出力です。\n"
      "\n"
      "スイッチ (ファイル名の前に指定。大文字小文字は区別せず、-- で終わり):\n"
      "  /P テキスト  パスフレーズ。16 進数 128 桁なら鍵そのもの\n"
      "               {visible}\n"
      "  /PF ファイル ファイルの 1 行目がパスフレーズか鍵。{stdin}\n"
      "  /PT          パスフレーズを{typedOn}からエコーなしで入力\n"
      "  /PE chr ext  パスフレーズを chr の 2^ext バイトで拡張 (ext は 10～40)\n"
      "  /E, /D       拡張子にかかわらず暗号化、復号\n"
      "  /R           入力をコピーせず、出力に移動\n"
      "  /B           バッチ: 確認しない。既存の出力は上書き\n"
      "  /N           上書きしない: 出力が既にあれば中止 (終了コード 2)\n"
      "  /M           複数のファイル: すべての名前が入力、フォルダーは中まで、\n"
      "               全コアを使用。ファイルごとに 1 行 (作ったもの、または\n"
      "               作れなかった理由) と集計\n"
      "  /V           /M と一緒に: 各ファイルのトレースもすべて表示\n"
      "  /S           サイレント: トレース、進行状況、警告を出さない。失敗の\n"
      "               理由 1 行は標準エラー出力に残る (/B がなければダイアログも)\n"
      "  /H           トレースでパスフレーズと鍵を隠す\n"
      "  /MP [長さ]   ランダムなパスワード (既定は 22 文字) を表示して終了\n"
      "  /MK          ランダムな鍵を表示して終了\n"
      "  --help, -h, /?   この説明、  --version   バージョン\n"
      "\n"
      "終了コード: 0 完了、1 エラー、2 キャンセル (既存の出力を上書きしなかった)、\n"
      "3 復号を拒否 (パスフレーズか鍵の誤り、/PE の値の違い、ファイルの破損。\n"
      "何も書き込まない)。\n"
      "\n"
      "/H、/PF、/PT のどれもなければ、標準出力のトレースにパスフレーズと鍵が\n"
      "表示されます。理由と進行状況は標準エラー出力に出ます。\n"
      "{language}\n"
      "\n"
      "{examples}"}},
    {W_HELP_VISIBLE_LINUX,
     {"(visible to other users in ps: prefer /PF or /PT)", "(ps でほかのユーザーに見えます: /PF か /PT を推奨)"}},
    {W_HELP_VISIBLE_WINDOWS,
     {"(other programs can read the command line: prefer /PF or /PT)",
      "(コマンドラインはほかのプログラムから読めます: /PF か /PT を推奨)"}},
    {W_HELP_TYPED_ON_LINUX, {"the terminal", "端末"}},
    {W_HELP_TYPED_ON_WINDOWS, {"the console", "コンソール"}},
    {W_HELP_STDIN_LINUX, {"- reads stdin", "- なら標準入力"}},
    {W_HELP_STDIN_WINDOWS, {"- reads standard input", "- なら標準入力"}},
    {W_HELP_EXAMPLES_LINUX,
     {"Example:\n"
      "  cipher /PT notes.txt        # asks twice, writes notes.txt.cphr\n"
      "  cipher /PT notes.txt.cphr   # asks once, writes notes.txt back\n"
      "  tar c docs | cipher /B /PF key.txt - - > docs.tar.cphr\n"
      "\n"
      "Manual: man cipher (in the source tree: man -l man/cipher.1)\n",
      "例:\n"
      "  cipher /PT notes.txt        # 2 回入力、notes.txt.cphr を作成\n"
      "  cipher /PT notes.txt.cphr   # 1 回入力、notes.txt に戻す\n"
      "  tar c docs | cipher /B /PF key.txt - - > docs.tar.cphr\n"
      "\n"
      "マニュアル: man cipher (ソースツリーでは man -l man/cipher.1)\n"}},
    {W_HELP_EXAMPLES_WINDOWS,
     {"Examples (cmd; in PowerShell the same, or .\\cipher.exe in its folder):\n"
      "  cipher /PT notes.txt          asks twice, writes notes.txt.cphr\n"
      "  cipher /PT notes.txt.cphr     asks once, writes notes.txt back\n"
      "  echo %ERRORLEVEL%             the exit code (PowerShell: $LASTEXITCODE)\n"
      "A file dropped on cipher.exe is encrypted or decrypted after the passphrase is\n"
      "asked for; the window stays open until Enter.\n"
      "\n"
      "More: README.txt beside cipher.exe\n",
      "例 (cmd。PowerShell でも同じ。そのフォルダーでは .\\cipher.exe):\n"
      "  cipher /PT notes.txt          2 回入力、notes.txt.cphr を作成\n"
      "  cipher /PT notes.txt.cphr     1 回入力、notes.txt に戻す\n"
      "  echo %ERRORLEVEL%             終了コード (PowerShell では $LASTEXITCODE)\n"
      "cipher.exe にファイルをドロップすると、パスフレーズを入力した後で暗号化か\n"
      "復号をします。ウィンドウは Enter キーを押すまで開いたままです。\n"
      "\n"
      "詳しくは: cipher.exe と同じフォルダーの README.txt\n"}},

    {W_HELP_LANGUAGE_LINUX,
     {"Language: CIPHER_LANG=ja or en; else the system's (LC_ALL, LC_MESSAGES, LANG).",
      "言語: CIPHER_LANG=ja または en。なければシステムの設定 (LC_ALL、\nLC_MESSAGES、LANG) に従います。"}},
    {W_HELP_LANGUAGE_WINDOWS,
     {"Language: CIPHER_LANG=ja or en; else the language of Windows.",
      "言語: CIPHER_LANG=ja または en。なければ Windows の表示言語に従います。"}},

    {W_PROMPT_PASSPHRASE, {"Passphrase: ", "パスフレーズ: "}},
    {W_PROMPT_REPEAT, {"Repeat the passphrase: ", "パスフレーズ (確認): "}},
    {W_PROMPT_DIFFER, {"The two entries differ; try again.\n", "2 回の入力が一致しません。もう一度入力してください。\n"}},
    {W_BOX_ASK, {"[OK / Cancel] (yes = OK): ", "[OK / キャンセル] (はい = OK): "}},
    // The answers that say yes, separated by '|', compared without case;
    // anything else is no.
    {W_BOX_YES, {"y|yes|ok", "y|yes|ok|はい"}},
    {W_PAUSE_ENTER, {"\nPress Enter to close this window.", "\nEnter キーを押すとこのウィンドウを閉じます。"}},

    {W_PROGRESS_ENCRYPTING, {"encrypting", "暗号化中"}},
    {W_PROGRESS_DECRYPTING, {"decrypting", "復号中"}},
    {W_PROGRESS_RESTORING, {"restoring", "復元中"}},
    {W_PROGRESS_HASHING, {"hashing", "ハッシュ計算中"}},
    {W_PROGRESS_STRETCHING, {"stretching", "パスフレーズ拡張中"}},
    {W_PROGRESS_COPYING, {"copying", "コピー中"}},
    {W_PROGRESS_ENCRYPTING_FILES, {"encrypting {count} files", "{count} 個のファイルを暗号化中"}},
    {W_PROGRESS_DECRYPTING_FILES, {"decrypting {count} files", "{count} 個のファイルを復号中"}},
    {W_PROGRESS_PASS, {"{label} (pass {step} of {steps})", "{label} (パス {step}/{steps})"}},
    {W_PROGRESS_LINE,
     {"{label} {percent}%  {done} of {total}  {speed}/s  {left} left",
      "{label} {percent}%  {done}/{total}  {speed}/s  残り {left}"}},

    {W_NO_INPUT_GIVEN, {"no input file given (see cipher --help)", "入力ファイルが指定されていません (cipher --help を参照)"}},
    {W_NO_MATCH, {"no file matches '{name}'", "'{name}' に一致するファイルがありません"}},
    {W_READ_NOT_SWITCH,
     {"cannot read '{file}'{because}; it is no switch of cipher: switches begin with / and come before the file "
      "names (see cipher --help; -- ends the switches)",
      "'{file}' を読み込めません{because}。cipher のスイッチでもありません: スイッチは / で始まり、ファイル名の前に"
      "指定します (cipher --help を参照。-- でスイッチは終わります)"}},
    {W_CANNOT_READ, {"cannot read '{file}'{because}", "'{file}' を読み込めません{because}"}},
    {W_READ_DIRECTORY, {"cannot read '{file}': it is a directory, not a file", "'{file}' を読み込めません: ファイルではなくフォルダーです"}},
    {W_READ_PIPE, {"cannot read '{file}': it is a pipe, not a file", "'{file}' を読み込めません: ファイルではなくパイプです"}},
    {W_READ_DEVICE, {"cannot read '{file}': it is a device, not a file", "'{file}' を読み込めません: ファイルではなくデバイスです"}},
    {W_READ_SOCKET, {"cannot read '{file}': it is a socket, not a file", "'{file}' を読み込めません: ファイルではなくソケットです"}},
    {W_READ_NOT_REGULAR, {"cannot read '{file}': it is not a regular file", "'{file}' を読み込めません: 通常のファイルではありません"}},
    {W_CANNOT_OPEN, {"cannot open '{file}'{because}", "'{file}' を開けません{because}"}},
    {W_WRITE_DIRECTORY, {"cannot write '{file}': it is a directory, not a file", "'{file}' に書き込めません: ファイルではなくフォルダーです"}},
    {W_WRITE_PIPE, {"cannot write '{file}': it is a pipe, not a file", "'{file}' に書き込めません: ファイルではなくパイプです"}},
    {W_WRITE_DEVICE, {"cannot write '{file}': it is a device, not a file", "'{file}' に書き込めません: ファイルではなくデバイスです"}},
    {W_WRITE_SOCKET, {"cannot write '{file}': it is a socket, not a file", "'{file}' に書き込めません: ファイルではなくソケットです"}},
    {W_CANNOT_WRITE, {"cannot write '{file}'{because}", "'{file}' に書き込めません{because}"}},
    {W_WRITE_NOT_REGULAR, {"cannot write '{file}': it is no regular file", "'{file}' に書き込めません: 通常のファイルではありません"}},

    {W_TOO_MANY_ARGUMENTS,
     {"too many arguments: '{argument}' is left over (the switches come first, then the input file and at most one "
      "output file)",
      "引数が多すぎます: '{argument}' が余っています (スイッチが先、次に入力ファイル、出力ファイルは 1 つまで)"}},
    {W_NOTHING_TO_DO,
     {"nothing to do: give a passphrase and a file (see cipher --help)",
      "何もすることがありません: パスフレーズとファイルを指定してください (cipher --help を参照)"}},
    {W_NO_PASSPHRASE,
     {"no passphrase or key: give one with /P, /PF or /PT (see cipher --help)",
      "パスフレーズも鍵もありません: /P、/PF、/PT のどれかで指定してください (cipher --help を参照)"}},
    {W_R_SYMBOLIC_LINK,
     {"/R: '{file}' is a symbolic link; name the file it leads to",
      "/R: '{file}' はシンボリックリンクです。リンク先のファイルを指定してください"}},
    {W_R_NOT_WRITABLE,
     {"/R: '{file}' or its folder, or the output's folder, cannot be written: the file could not be put back after a "
      "failure",
      "/R: '{file}' かそのフォルダー、または出力先のフォルダーに書き込めません: 失敗したときにファイルを元に戻せ"
      "ません"}},
    {W_R_IN_USE, {"/R: '{file}' is in use by another run of cipher", "/R: '{file}' はほかの cipher が処理中です"}},
    {W_SAME_FILE, {"'{input}' and '{output}' are the same file", "'{input}' と '{output}' は同じファイルです"}},
    {W_JOURNAL_OTHER_COMMAND,
     {"'{journal}' was not left by this command (it is the journal of a run on other names or in the other "
      "direction); nothing was changed: if a run of yours was cut short, run that same command again; otherwise check "
      "the file and remove it",
      "'{journal}' はこのコマンドが残したものではありません (別の名前か逆方向の処理のジャーナルです)。何も変更して"
      "いません: 中断した処理があれば、そのコマンドをもう一度実行してください。なければファイルを確認して削除して"
      "ください"}},
    {W_OUTPUT_LIKE_SWITCH,
     {"'{output}' looks like a switch, not an output file; switches come first: cipher {output} /P ... file (write "
      "'./{bare}' for a file of that name here); nothing was written",
      "'{output}' は出力ファイルではなくスイッチのようです。スイッチは先に指定します: cipher {output} /P ... file "
      "(その名前のファイルなら './{bare}' と書いてください)。何も書き込んでいません"}},
    {W_JOURNAL_UNREADABLE,
     {"'{journal}' is the journal of an /R run that was cut short, and it cannot be read (damaged or truncated): the "
      "run can be neither finished nor undone from it, and the file it worked on may be half done under '{output}' "
      "(or '{input}'); nothing was changed: keep that file and the journal, and remove the journal only once you have "
      "the file back whole (from a backup, or if it decrypts without /R)",
      "'{journal}' は中断した /R の処理のジャーナルですが、読み込めません (壊れているか途中で切れています): "
      "処理を完了することも元に戻すこともできず、対象のファイルは '{output}' (または '{input}') で処理の途中かも"
      "しれません。何も変更していません: そのファイルとジャーナルは残し、ファイルが完全に戻ってから (バックアップ"
      "から、または /R なしで復号できたら) ジャーナルを削除してください"}},
    {W_OUTPUT_OTHER_SWITCH,
     {"'{output}' looks like another program's switch, not an output file: switches of cipher begin with / and come "
      "before the file names, and the output is simply the second name (cipher /P ... in out); write './{output}' or "
      "put -- before the names for a file of that name; nothing was written",
      "'{output}' は出力ファイルではなく、ほかのプログラムのスイッチのようです: cipher のスイッチは / で始まり、"
      "ファイル名の前に指定します。出力は 2 つ目の名前です (cipher /P ... in out)。その名前のファイルなら "
      "'./{output}' と書くか、名前の前に -- を置いてください。何も書き込んでいません"}},
    {W_JOURNAL_UNTRUSTED,
     {"'{journal}' cannot be trusted as the journal of an interrupted run: it is not a plain file with one name, owned "
      "by you and readable or writable by no one else, or it does not prove itself with this passphrase or key; nothing was "
      "changed: check it and remove it if it is not yours, or run as its owner",
      "'{journal}' は中断した処理のジャーナルとして信用できません: 名前が 1 つだけで、あなたが所有し、ほかの誰も"
      "読み書きできない通常のファイルではないか、このパスフレーズか鍵で正しさを確かめられません。何も変更していません:"
      " 確認して自分のものでなければ削除するか、所有者として実行してください"}},
    {W_M_NO_NAMES,
     {"/M: no input file or folder given (see cipher --help)",
      "/M: 入力ファイルもフォルダーも指定されていません (cipher --help を参照)"}},
    {W_M_MIXED,
     {"/M: the names mix containers (.cphr) and other files: give /E to encrypt them all or /D to decrypt them all; "
      "nothing was touched",
      "/M: コンテナー (.cphr) とほかのファイルが混在しています: すべて暗号化するなら /E、すべて復号するなら /D を"
      "指定してください。何も変更していません"}},
    {W_M_NOTHING_TO_ENCRYPT,
     {"/M: nothing to encrypt: the names hold only containers (.cphr), {count} found, and the containers in a folder "
      "are not encrypted again; give /D to decrypt them; nothing was touched",
      "/M: 暗号化するものがありません: 指定した名前にはコンテナー (.cphr) しかなく ({count} 個)、フォルダーの中の"
      "コンテナーは暗号化し直しません。復号するなら /D を指定してください。何も変更していません"}},
    {W_M_NOTHING_TO_DECRYPT_ONE,
     {"/M /D: nothing to decrypt: the names hold no container (.cphr), only {count} other file; give /E to encrypt "
      "it; nothing was touched",
      "/M /D: 復号するものがありません: 指定した名前にコンテナー (.cphr) はなく、ほかのファイルが {count} 個ある"
      "だけです。暗号化するなら /E を指定してください。何も変更していません"}},
    {W_M_NOTHING_TO_DECRYPT,
     {"/M /D: nothing to decrypt: the names hold no container (.cphr), only {count} other files; give /E to encrypt "
      "them; nothing was touched",
      "/M /D: 復号するものがありません: 指定した名前にコンテナー (.cphr) はなく、ほかのファイルが {count} 個ある"
      "だけです。暗号化するなら /E を指定してください。何も変更していません"}},
    {W_M_PE_LINE,
     {"/M with /PE: each file's run gets the passphrase as one line, so it cannot be empty, hold a line break, end in "
      "a carriage return or be longer than 65536 bytes; give it with /PF or /PT",
      "/M と /PE: 各ファイルの処理にはパスフレーズを 1 行として渡すため、空、改行を含む、CR で終わる、65536 バイト"
      "より長い、のどれも使えません。/PF か /PT で指定してください"}},
    {W_LONE_SURROGATE,
     {"an argument holds a character that cannot be kept exactly (a lone UTF-16 surrogate); no name is ever changed "
      "to a near one: nothing was touched",
      "引数に正確に保てない文字 (対のない UTF-16 サロゲート) があります。名前を似た名前に変えることはしません: "
      "何も変更していません"}},
    {W_R_WITH_STREAM,
     {"/R works on a file in place and cannot be used with '-' (standard input or output); nothing was read or "
      "written",
      "/R はファイルをその場で処理するため、'-' (標準入力、標準出力) とは一緒に使えません。何も読み書きしていません"}},
    {W_PF_STDIN_TWICE,
     {"/PF - and '-' as the input would both read standard input: give the passphrase with /P, /PF and a file, or "
      "/PT; nothing was read",
      "/PF - と入力の '-' がどちらも標準入力を読むことになります: パスフレーズは /P、/PF とファイル、/PT の"
      "どれかで指定してください。何も読み込んでいません"}},
    {W_STDOUT_TERMINAL,
     {"standard output is a terminal: the container is not written to the screen; redirect it to a file or a pipe "
      "(cipher ... - - > file.cphr); nothing was read",
      "標準出力が端末です: コンテナーは画面には出しません。ファイルかパイプにリダイレクトしてください "
      "(cipher ... - - > file.cphr)。何も読み込んでいません"}},
    {W_SPOOL_CLOSED_STANDARD,
     {"cannot make the spool: it would take the place of standard input, output or error, which is closed and could "
      "not be opened on the null device; nothing was changed",
      "スプールを作れません: 閉じている標準入力、標準出力、標準エラー出力の代わりになってしまい、それを null "
      "デバイスで開くこともできませんでした。何も変更していません"}},
    {W_JOURNAL_CLOSED_STANDARD,
     {"cannot make the journal: it would take the place of standard input, output or error, which is closed and "
      "could not be opened on the null device; nothing was changed",
      "ジャーナルを作れません: 閉じている標準入力、標準出力、標準エラー出力の代わりになってしまい、それを null "
      "デバイスで開くこともできませんでした。何も変更していません"}},
    {W_SPOOL_FAILED,
     {"cannot make the spool, an unnamed temporary file in '{folder}'{because}: set TMPDIR to a folder you can write "
      "with room for the container; nothing was written",
      "'{folder}' にスプール (名前のない一時ファイル) を作れません{because}: 書き込めてコンテナーが入る空きのある"
      "フォルダーを TMPDIR に設定してください。何も書き込んでいません"}},
    {W_CLOSED_PIPE,
     {"cannot write '{file}': the program reading it closed it (a closed pipe); the output is incomplete",
      "'{file}' に書き込めません: 読み取る側のプログラムが閉じました (閉じたパイプ)。出力は不完全です"}},
    {W_WRITE_INCOMPLETE,
     {"cannot write '{file}'{because}; the output is incomplete", "'{file}' に書き込めません{because}。出力は不完全です"}},
    {W_JOURNAL_OTHER_KEY,
     {"the passphrase or key is not the one of the interrupted run that left '{journal}'; nothing was changed: run "
      "the same command again with the passphrase or key (and /PE values) of the interrupted run",
      "パスフレーズか鍵が、'{journal}' を残した中断した処理のものと違います。何も変更していません: 中断した処理の"
      "パスフレーズか鍵 (と /PE の値) で同じコマンドをもう一度実行してください"}},
    {W_JOURNAL_MISMATCH,
     {"'{file}' cannot be taken up from its journal: a part of it is neither what the journal knew nor what the run "
      "made of it; the file and its journal are left as they are",
      "'{file}' をジャーナルから再開できません: 一部がジャーナルの記録とも処理の結果とも合いません。ファイルと"
      "ジャーナルはそのままにしています"}},
    {W_JOURNAL_STATE,
     {"'{file}' is not in the state its journal describes (another file put at its name, or changed since the run "
      "was cut short); nothing was changed: check the file, then remove its journal '{journal}'",
      "'{file}' がジャーナルの記録と違う状態です (同じ名前に別のファイルが置かれたか、処理の中断後に変更されま"
      "した)。何も変更していません: ファイルを確認してから、ジャーナル '{journal}' を削除してください"}},
    {W_JOURNAL_REPLACED,
     {"the journal '{journal}' was replaced by something else after it was read; nothing was changed: check it, then "
      "run the same command again",
      "ジャーナル '{journal}' が読み込んだ後で別のものに置き換えられました。何も変更していません: 確認してから"
      "同じコマンドをもう一度実行してください"}},
    {W_CANNOT_SYNC, {"cannot write '{file}' to disk{because}", "'{file}' をディスクに書き込めません{because}"}},
    {W_JOURNAL_CANNOT_MAKE,
     {"/R: cannot make the journal '{journal}' beside the output{because}; nothing was changed",
      "/R: 出力の隣にジャーナル '{journal}' を作れません{because}。何も変更していません"}},
    {W_JOURNAL_CANNOT_WRITE,
     {"cannot write the journal '{journal}'{because}", "ジャーナル '{journal}' に書き込めません{because}"}},
    {W_MP_LENGTH, {"/MP: the password length must be 3 to 1000", "/MP: パスワードの長さは 3～1000 にしてください"}},
    {W_PE_FILLER, {"/PE: the filler byte must be 00 to ff", "/PE: 拡張に使うバイトは 00～ff にしてください"}},
    {W_PE_EXPONENT, {"/PE: the exponent must be 10 to 40", "/PE: 指数は 10～40 にしてください"}},
    {W_SWITCH_NEEDS_VALUE, {"{switch} needs a value", "{switch} には値が必要です"}},
    {W_LAST_SWITCH, {"the last switch", "最後のスイッチ"}},
    {W_TRACE_UNWRITABLE,
     {"cannot write the trace to standard output{because}", "標準出力にトレースを書き込めません{because}"}},
    {W_EMPTY_NAME, {"an empty file name was given", "空のファイル名が指定されました"}},
    {W_MOVE_GONE,
     {"cannot move '{from}' to '{to}': it is gone", "'{from}' を '{to}' に移動できません: ファイルがなくなっています"}},
    {W_MOVE_FAILED, {"cannot move '{from}' to '{to}'{because}", "'{from}' を '{to}' に移動できません{because}"}},
    {W_REPLACE_FAILED,
     {"cannot put the finished file in place of '{file}'{because}",
      "完成したファイルを '{file}' と置き換えられません{because}"}},
    {W_FOLDER_SYNC,
     {"cannot write the folder of '{file}' to disk{because}",
      "'{file}' のフォルダーをディスクに書き込めません{because}"}},
    {W_CURRENT_DIRECTORY, {"cannot use the current directory{because}", "カレントディレクトリを使えません{because}"}},
    {W_FILE_REPLACED,
     {"'{file}' was replaced by something else while the run worked on it; stopped",
      "処理中に '{file}' が別のものに置き換えられました。中止しました"}},
    {W_WORK_NAME_TAKEN,
     {"cannot create '{work}', the hidden file in which '{output}' is made: something that is no plain file (a folder "
      "or a pipe, say) is in its way{because}",
      "'{output}' を作るための隠しファイル '{work}' を作成できません: 通常のファイルではないもの (フォルダーや"
      "パイプなど) がその名前にあります{because}"}},
    {W_CANNOT_CREATE, {"cannot create '{file}'{because}", "'{file}' を作成できません{because}"}},
    {W_CANNOT_CHMOD,
     {"cannot set the permissions of '{file}'{because}", "'{file}' のアクセス許可を設定できません{because}"}},
    {W_TRAILER_SHORT,
     {"cannot decrypt '{file}': it is shorter than its /PE trailer (a damaged or truncated file); nothing was written",
      "'{file}' を復号できません: /PE のトレーラーより短いファイルです (壊れているか途中で切れています)。何も書き"
      "込んでいません"}},
    {W_ENDED_EARLY,
     {"cannot read '{file}': it ended early (did it change during the run?)",
      "'{file}' を読み込めません: 途中で終わっています (処理中に変更されましたか?)"}},
    {W_CANNOT_TRUNCATE, {"cannot change the length of '{file}'{because}", "'{file}' の長さを変更できません{because}"}},
    {W_CANNOT_WORK_ON, {"cannot work on '{file}'{because}", "'{file}' を処理できません{because}"}},
    {W_OUT_OF_MEMORY, {"out of memory", "メモリーが足りません"}},
    {W_NO_RANDOM, {"cannot get random bytes from the system", "システムから乱数を取得できません"}},
    {W_OUTPUT_CHANGED,
     {"'{output}' changed after the overwrite question, or appeared during the run: it was not replaced, and nothing "
      "was written",
      "'{output}' が上書きの確認の後で変わったか、処理中に現れました: 置き換えず、何も書き込んでいません"}},
    {W_INPUT_SWAPPED,
     {"/R: '{file}' is no longer the file that was locked for the run: another file was put at its name (a hard link "
      "to another file, or the file renamed and a new one made); nothing was moved or written: check the folder, then "
      "run again",
      "/R: '{file}' は処理のためにロックしたファイルではなくなりました: 同じ名前に別のファイルが置かれました (別の"
      "ファイルへのハードリンク、または名前を変えて新しく作られたファイル)。何も移動も書き込みもしていません: "
      "フォルダーを確認してから、もう一度実行してください"}},
    {W_PADDING_DAMAGED,
     {"cannot decrypt '{file}': its padding is damaged; nothing was written",
      "'{file}' を復号できません: パディングが壊れています。何も書き込んでいません"}},
    {W_PASSFILE_UNREADABLE,
     {"cannot read the passphrase file '{file}'{because}", "パスフレーズのファイル '{file}' を読み込めません{because}"}},
    {W_PF_STDIN_IS_INPUT,
     {"/PF -: standard input is '{file}', the file to work on, not a passphrase; nothing was read (give the "
      "passphrase with /P, /PF file or /PT)",
      "/PF -: 標準入力はパスフレーズではなく、処理するファイル '{file}' です。何も読み込んでいません (パスフレーズは"
      " /P、/PF ファイル、/PT のどれかで指定してください)"}},
    {W_PASSPHRASE_TOO_LONG,
     {"the passphrase is too long (more than 65536 bytes)", "パスフレーズが長すぎます (65536 バイトを超えています)"}},
    {W_PASSFILE_NUL,
     {"the first line of '{file}' holds a NUL byte: it is no text passphrase",
      "'{file}' の 1 行目に NUL バイトがあります: テキストのパスフレーズではありません"}},
    {W_PASSFILE_EMPTY,
     {"the first line of '{file}' is empty: an empty passphrase is refused; nothing was written",
      "'{file}' の 1 行目が空です: 空のパスフレーズは使えません。何も書き込んでいません"}},
    {W_PT_EMPTY,
     {"/PT: an empty passphrase is refused; nothing was written", "/PT: 空のパスフレーズは使えません。何も書き込んでいません"}},
    {W_PT_NO_HIDING,
     {"/PT: the terminal's echo cannot be turned off, so the passphrase would show; nothing was read (use /PF)",
      "/PT: 端末のエコーを止められないため、パスフレーズが見えてしまいます。何も読み込んでいません (/PF を使って"
      "ください)"}},
    {W_PT_NO_TERMINAL,
     {"/PT: there is no terminal to type the passphrase on (use /PF in scripts)",
      "/PT: パスフレーズを入力する端末がありません (スクリプトでは /PF を使ってください)"}},
    {W_PT_MISMATCH,
     {"/PT: the passphrase was not typed the same twice, three times; nothing was written",
      "/PT: 3 回とも 2 回の入力が一致しませんでした。何も書き込んでいません"}},
    {W_INTERNAL_ERROR, {"internal error ({report})", "内部エラー ({report})"}},

    {W_STANDARD_INPUT, {"standard input", "標準入力"}},
    {W_THE_CONTAINER, {"the container", "コンテナー"}},
    {W_REFUSED_EMPTY,
     {"cannot decrypt {stream}: it is empty, and an empty input is no container; nothing was written",
      "{stream}を復号できません: 空です。空の入力はコンテナーではありません。何も書き込んでいません"}},
    {W_REFUSED_STREAM,
     {"cannot decrypt {stream}: wrong passphrase or key, different /PE values, or a damaged or truncated container; "
      "nothing was written",
      "{stream}を復号できません: パスフレーズか鍵が違うか、/PE の値が違うか、コンテナーが壊れているか途中で切れて"
      "います。何も書き込んでいません"}},
    {W_REFUSED,
     {"cannot decrypt '{file}': wrong passphrase or key, different /PE values, or a damaged or truncated file; nothing "
      "was written and '{file}' is unchanged",
      "'{file}' を復号できません: パスフレーズか鍵が違うか、/PE の値が違うか、ファイルが壊れているか途中で切れて"
      "います。何も書き込んでおらず、'{file}' はそのままです"}},
    {W_NEVER_OVERWRITE,
     {"'{output}' exists and /N never overwrites: nothing was written",
      "'{output}' は既にあり、/N では上書きしません: 何も書き込んでいません"}},
    {W_ANSWERED_NO,
     {"'{output}' exists and was not overwritten: nothing was written",
      "'{output}' は既にあり、上書きしませんでした: 何も書き込んでいません"}},
    {W_NOT_ASKED,
     {"'{output}' exists and there is no terminal to ask whether to overwrite it: nothing was written (/B overwrites, "
      "/N never does)",
      "'{output}' は既にあり、上書きするか確認する端末がありません: 何も書き込んでいません (/B なら上書きし、/N "
      "なら上書きしません)"}},
    {W_PROMPT_CANCELLED,
     {"no passphrase was typed: nothing was written", "パスフレーズが入力されませんでした: 何も書き込んでいません"}},
    {W_INTERRUPTED,
     {"interrupted by signal {signal}: the run is undone", "シグナル {signal} で中断しました: 処理は元に戻しました"}},
    {W_EMPTY_PASSPHRASE, {"warning: the passphrase is empty", "警告: パスフレーズが空です"}},
    {W_SECRETS_UNLOCKED,
     {"warning: could not lock memory for secrets ({because}): the key and passphrase may reach swap",
      "警告: 秘密のためのメモリーをロックできませんでした ({because})。鍵とパスフレーズがスワップに書かれることがあります"}},
    {W_PASSPHRASE_NAMES_FILE,
     {"warning: the passphrase is also the name of an existing file; if that was meant as a file, the file name was "
      "taken as the passphrase (/P takes the next argument)",
      "警告: パスフレーズが既存のファイルの名前と同じです。ファイルのつもりなら、そのファイル名がパスフレーズに"
      "なっています (/P は次の引数を取ります)"}},
    {W_HARD_LINKS_CONTAINER,
     {"warning: '{file}' has {count} other hard link(s); they will lead to the container too",
      "警告: '{file}' にはほかに {count} 個のハードリンクがあります。それらもコンテナーを指すようになります"}},
    {W_HARD_LINKS_RESULT,
     {"warning: '{file}' has {count} other hard link(s); they will lead to the result too",
      "警告: '{file}' にはほかに {count} 個のハードリンクがあります。それらも復号した結果を指すようになります"}},
    {W_SECOND_NAME_CONTAINER,
     {"warning: the second name '{output}' is the output, not another input: the run writes the container of "
      "'{input}' there (with /M every name is an input; /N never replaces a file)",
      "警告: 2 つ目の名前 '{output}' は入力ではなく出力です: '{input}' のコンテナーをそこに書き込みます (/M なら"
      "すべての名前が入力になります。/N ならファイルを置き換えません)"}},
    {W_SECOND_NAME_PLAIN,
     {"warning: the second name '{output}' is the output, not another input: the run writes the plain text of "
      "'{input}' there (with /M every name is an input; /N never replaces a file)",
      "警告: 2 つ目の名前 '{output}' は入力ではなく出力です: '{input}' を復号した平文をそこに書き込みます (/M なら"
      "すべての名前が入力になります。/N ならファイルを置き換えません)"}},
    {W_OPENED_AS_FORM,
     {"the passphrase opened '{file}' as its {form} bytes, as the {system} build takes it",
      "パスフレーズを {system} 版と同じく {form} のバイト列として扱い、'{file}' を開きました"}},
    {W_CODE_PAGE, {"code page {page}", "コードページ {page}"}},

    {W_JOURNAL_REMOVED,
     {"removed '{journal}', the unfinished journal of a run that was cut short before it changed anything",
      "何も変更する前に中断した処理の、書きかけのジャーナル '{journal}' を削除しました"}},
    {W_JOURNAL_FINISHED,
     {"'{file}' was finished from the journal of a run that was cut short",
      "中断した処理のジャーナルから '{file}' を完成させました"}},
    {W_JOURNAL_PUT_BACK,
     {"'{file}' was put back as it was before a run that was cut short; the run starts again",
      "中断した処理の前の状態に '{file}' を戻しました。処理をやり直します"}},
    {W_JOURNAL_NEEDS_R,
     {"'{journal}' is the journal of an /R run on these names that was cut short: give /R to take it up",
      "'{journal}' はこれらの名前で中断した /R の処理のジャーナルです: 再開するには /R を指定してください"}},
    {W_LEFT_MIDWAY,
     {"'{file}' was left in the middle of its work; run the same command again to finish it",
      "'{file}' は処理の途中のままです。同じコマンドをもう一度実行すると完了します"}},

    {W_M_FOLDER_UNREADABLE,
     {"cannot read the folder '{folder}'{because}", "フォルダー '{folder}' を読み込めません{because}"}},
    {W_M_EXISTS,
     {"'{output}' exists already (the output of '{input}')", "'{output}' は既にあります ('{input}' の出力)"}},
    {W_M_DONE, {"{input} -> {output}", "{input} -> {output}"}},
    {W_M_NOT_DECRYPTED,
     {"'{file}' was not decrypted: wrong passphrase or key, or a damaged container",
      "'{file}' は復号していません: パスフレーズか鍵が違うか、コンテナーが壊れています"}},
    {W_M_NOT_REPLACED,
     {"'{file}' was not done: its output exists and was not replaced",
      "'{file}' は処理していません: 出力が既にあり、置き換えませんでした"}},
    {W_M_FAILED, {"'{file}' failed (exit code {code})", "'{file}' は失敗しました (終了コード {code})"}},
    {W_M_OTHER_NAME_DONE,
     {"'{other}' is another name of '{file}': done under that name",
      "'{other}' は '{file}' の別名です: そちらの名前で処理しました"}},
    {W_M_OTHER_NAME_NOT_DONE,
     {"'{other}' is another name of '{file}', which was not done",
      "'{other}' は '{file}' の別名で、'{file}' は処理していません"}},
    {W_M_NO_FILES_TO_ENCRYPT,
     {"no files to encrypt in the names given", "指定した名前に暗号化するファイルがありません"}},
    {W_M_NO_FILES_TO_DECRYPT, {"no files to decrypt in the names given", "指定した名前に復号するファイルがありません"}},
    {W_M_INTERRUPTED,
     {"interrupted by signal {signal}: {done} of {count} files done; the runs under way were undone, the rest not "
      "started",
      "シグナル {signal} で中断しました: {count} 個中 {done} 個のファイルを処理しました。処理中だったものは元に戻し、"
      "残りは始めていません"}},
    {W_M_DONE_ONE, {"{done} file done", "{done} 個のファイルを処理しました"}},
    {W_M_DONE_COUNT, {"{done} files done", "{done} 個のファイルを処理しました"}},
    {W_M_SOME_FAILED,
     {"{done} of {count} files done, {failed} failed",
      "{count} 個中 {done} 個のファイルを処理し、{failed} 個は失敗しました"}},
    {W_M_CASE_CLASH,
     {"'{file}' was not started: it is another file than '{first}', whose name differs only in case, and this program "
      "takes the two names for one (rename one of them)",
      "'{file}' は始めていません: 名前が大文字小文字だけ違う '{first}' とは別のファイルですが、このプログラムは 2 つ"
      "の名前を同じものとして扱います (どちらかの名前を変えてください)"}},
    {W_M_NAME_OVERLAP,
     {"'{file}' was not started: its output or input is also a name of '{other}' in this run",
      "'{file}' は始めていません: その出力か入力が、この処理の '{other}' の名前でもあります"}},
    {W_M_JOURNAL_OTHER_NAMES,
     {"'{journal}' was not taken up: it is the journal of a run on other names ('{output}')",
      "'{journal}' は再開していません: 別の名前 ('{output}') の処理のジャーナルです"}},
    {W_M_JOURNAL_OF_ENCRYPTION,
     {"'{journal}' was not taken up: it is the journal of an encryption that was cut short (/M /R /E takes it up)",
      "'{journal}' は再開していません: 中断した暗号化のジャーナルです (/M /R /E で再開します)"}},
    {W_M_JOURNAL_OF_DECRYPTION,
     {"'{journal}' was not taken up: it is the journal of a decryption that was cut short (/M /R /D takes it up)",
      "'{journal}' は再開していません: 中断した復号のジャーナルです (/M /R /D で再開します)"}},
    {W_M_JOURNAL_UNTRUSTED,
     {"'{journal}' was not taken up: it is no journal that this run can read and trust; nothing was changed (check "
      "it, and remove it if no run of yours was cut short)",
      "'{journal}' は再開していません: この処理が読み込んで信用できるジャーナルではありません。何も変更していません "
      "(確認して、自分の処理が中断したのでなければ削除してください)"}},
    {W_M_NOT_ASKED,
     {"'{output}' exists and there is no terminal to ask whether to overwrite it: '{file}' was not done (/B "
      "overwrites, /N never does)",
      "'{output}' は既にあり、上書きするか確認する端末がありません: '{file}' は処理していません (/B なら上書きし、"
      "/N なら上書きしません)"}},
    {W_M_ANSWERED_NO,
     {"'{output}' exists and was not overwritten: '{file}' was not done",
      "'{output}' は既にあり、上書きしませんでした: '{file}' は処理していません"}},
    {W_M_STANDARD_INPUT,
     {"'-' was not started: standard input cannot be one of the files of /M (write ./- for a file of that name)",
      "'-' は始めていません: 標準入力は /M のファイルにはできません (その名前のファイルなら ./- と書いてください)"}},

    {W_SYSTEM_ENOENT, {"No such file or directory", "ファイルまたはディレクトリがありません"}},
    {W_SYSTEM_EACCES, {"Permission denied", "アクセスが拒否されました"}},
    {W_SYSTEM_EPERM, {"Operation not permitted", "操作は許可されていません"}},
    {W_SYSTEM_EEXIST, {"File exists", "ファイルが既にあります"}},
    {W_SYSTEM_EISDIR, {"Is a directory", "ディレクトリです"}},
    {W_SYSTEM_ENOTDIR, {"Not a directory", "ディレクトリではありません"}},
    {W_SYSTEM_ENOSPC, {"No space left on device", "デバイスに空き領域がありません"}},
    {W_SYSTEM_EROFS, {"Read-only file system", "読み取り専用のファイルシステムです"}},
    {W_SYSTEM_EIO, {"Input/output error", "入出力エラーです"}},
    {W_SYSTEM_ENAMETOOLONG, {"File name too long", "ファイル名が長すぎます"}},
    {W_SYSTEM_ELOOP, {"Too many levels of symbolic links", "シンボリックリンクの階層が多すぎます"}},
    {W_SYSTEM_EBUSY, {"Device or resource busy", "デバイスかリソースが使用中です"}},
    {W_SYSTEM_EDQUOT, {"Disk quota exceeded", "ディスク クォータを超えました"}},
    {W_SYSTEM_EFBIG, {"File too large", "ファイルが大きすぎます"}},
    {W_SYSTEM_EMFILE, {"Too many open files", "開いているファイルが多すぎます"}},
    {W_SYSTEM_ENOMEM, {"Cannot allocate memory", "メモリーを確保できません"}},
    {W_SYSTEM_EPIPE, {"Broken pipe", "パイプが閉じられました"}},
    {W_SYSTEM_EXDEV, {"Invalid cross-device link", "デバイスをまたぐリンクはできません"}},
    {W_SYSTEM_ETXTBSY, {"Text file busy", "実行中のファイルです"}},
    {W_SYSTEM_EINVAL, {"Invalid argument", "引数が無効です"}},
    {W_SYSTEM_EBADF, {"Bad file descriptor", "ファイル記述子が無効です"}},
    {W_SYSTEM_ENXIO, {"No such device or address", "デバイスまたはアドレスがありません"}},
    // The texts of platform_windows.cpp's platformErrorText, which Windows'
    // own would not make plain.
    {W_SYSTEM_WINDOWS_NAME,
     {"the name is not one Windows allows (no * ? \" < > | in a name, no ':' but a drive's, and no reserved device "
      "name)",
      "Windows で使えない名前です (* ? \" < > | は使えず、':' はドライブにだけ、予約されたデバイス名も使えません)"}},
    {W_SYSTEM_WINDOWS_SHARING,
     {"another program holds the file open (a sharing or lock violation); close it and try again",
      "ほかのプログラムがファイルを開いています (共有違反かロック違反)。閉じてからもう一度試してください"}},
    {W_SYSTEM_WINDOWS_CHARACTER,
     {"the name holds a character that cannot be kept exactly", "名前に正確に保てない文字があります"}},
    {W_SYSTEM_WINDOWS_TOO_LONG,
     {"the name is too long (a file system allows 255 characters in each part of a path)",
      "名前が長すぎます (ファイルシステムではパスの各部分は 255 文字までです)"}},
};

// Each entry stands at the place of its word, and every word has one.
constexpr bool tableInOrder() {
    // The count is checked before the loop. A table shorter than WORD_COUNT then gives false and
    // the assert's own message, instead of the loop reading past the end of the array while the
    // compiler evaluates it. One entry too many, such as a pasted duplicate, also fails here.
    if (sizeof table / sizeof table[0] != WORD_COUNT) return false;
    // Visiting every index catches an entry that is present but misplaced. If two neighbours are
    // swapped, the first of them holds the other's word, and the function returns false at that
    // index.
    for (int i = 0; i < WORD_COUNT; ++i) {
        if (table[i].word != i) return false;
    }
    return true;
}
// The check runs while compiling. Adding a word to enum Word without an entry, or putting an entry
// anywhere but at its word's place, stops the build. This is what lets wordIn and systemText index
// the table by a word's value without searching for it.
static_assert(tableInOrder(), "the table of words is not in the order of enum Word");

// Whether the byte begins a UTF-8 character (or is a byte of its own).
bool startsCharacter(unsigned char byte) { return (byte & 0xC0) != 0x80; }

}  // namespace

// Returns the text of a word in the given language, and never returns null. An unknown word gives
// the empty string literal, and an unknown language falls back to English, so callers can print
// the result without checking it. For example, language -1 with W_PROMPT_PASSPHRASE gives
// "Passphrase: ".
const char* wordIn(Word word, int language) {
    // The word is checked first because it is used as an array index. A value cast in from outside
    // the enum would otherwise read outside the table.
    if (word < 0 || word >= WORD_COUNT) return "";
    // Only the language is repaired here. Instead of failing, the lookup goes on with the English
    // text.
    if (language < 0 || language >= LANGUAGE_COUNT) language = LANGUAGE_ENGLISH;
    return table[word].text[language];
}

// Reads the run's language from sys() on every call, so a change to that setting shows in every
// text fetched afterwards. wordIn still turns an out-of-range value there into English.
const char* wordText(Word word) { return wordIn(word, sys().language); }

// Fills out, which holds size bytes, with the word's text in the current language, replacing each
// {name} with the value of the arg of that name. A placeholder that no arg names, or a '{' with no
// later '}', is copied as it stands, braces included. An arg whose value is null removes its
// placeholder. If the result does not fit, it is cut at a UTF-8 character boundary. The output is
// always terminated unless size is zero.
void wordsInto(char* out, size_t size, Word word, WordArgs args) {
    // With no room at all, not even the terminator fits, so out is left untouched. Every later
    // step may assume that one byte is kept back for the '\0'.
    if (size == 0) return;
    // used counts the bytes already written and never exceeds size - 1, so size - 1 - used below
    // cannot wrap around. Once cut is set, every later put does nothing, so nothing is appended
    // after a truncated piece, not even a short value that would still fit.
    size_t used = 0;
    bool cut = false;
    // Appends length bytes of text, or as many whole characters of them as fit in the room left.
    // Example with room 4 and the bytes of "ab日c", where 日 takes three bytes: text[4] and text[3]
    // are continuation bytes, so length drops to 2 and only "ab" is copied. The split character is
    // dropped whole.
    auto put = [&](const char* text, size_t length) {
        if (cut) return;
        // After shortening, length is below the piece's own length, so reading text[length] stays
        // inside the piece.
        if (length > size - 1 - used) {
            // Cut before the character that would be split.
            length = size - 1 - used;
            while (length > 0 && !startsCharacter(static_cast<unsigned char>(text[length]))) --length;
            // cut is set even when length fell to zero, so the output ends at this point for good.
            cut = true;
        }
        // This cannot overflow out, because length is now at most size - 1 - used.
        memcpy(out + used, text, length);
        used += length;
    };
    // Walks the template once. Each step consumes either a whole placeholder that some arg names,
    // or a run of literal text that ends before the next '{'. The loop keeps going after a cut,
    // but put ignores the rest.
    for (const char* p = wordText(word); *p != '\0';) {
        // The placeholder ends at the first '}' after the '{', so a name cannot hold '}'. Take
        // "{a{b}": the name read is "a{b". Unless an arg bears exactly that name, the text is
        // treated as literal, and the scan picks up again at the second '{'.
        const char* close = *p == '{' ? strchr(p, '}') : nullptr;
        const WordArg* value = nullptr;
        if (close != nullptr) {
            // length is the number of bytes between the braces. At "{count} files", close lies six
            // bytes after p, so length is 5, and an arg named "count" matches in both length and
            // bytes.
            const size_t length = static_cast<size_t>(close - p - 1);
            // The loop does not stop at the first match, so if two args share a name, the last of
            // them in args is used.
            for (const WordArg& arg : args) {
                if (strlen(arg.name) == length && memcmp(arg.name, p + 1, length) == 0) value = &arg;
            }
        }
        // Only a matched placeholder is skipped up to its '}'. A null value writes nothing, so the
        // placeholder simply vanishes from the output.
        if (value != nullptr) {
            if (value->value != nullptr) put(value->value, strlen(value->value));
            // p moves past the '}', so a value is copied but never scanned again. Braces inside a
            // value are not taken as placeholders.
            p = close + 1;
        } else {
            // The text up to the next placeholder, whole: a cut falls between
            // two of its characters.
            const char* next = strchr(p + 1, '{');
            // The search starts at p + 1 so that an unmatched '{' at p is copied as text.
            // Searching from p would find p itself, give a length of zero and never advance.
            // Without a later '{', the rest of the template is one run.
            const size_t length = next != nullptr ? static_cast<size_t>(next - p) : strlen(p);
            put(p, length);
            // length is at least one byte here, because *p is neither '\0' nor a matched
            // placeholder, so every pass of the loop moves forward and the loop ends at the
            // terminator.
            p += length;
        }
    }
    // The room check in put keeps used at most size - 1, so the terminator always lands inside
    // out.
    out[used] = '\0';
}

// Returns a new buffer from memAlloc holding the filled word, sized so that wordsInto never has to
// cut. The buffer goes to the caller. The template is read twice: once here to size the buffer,
// and once in wordsInto to fill it.
char* wordsFormat(Word word, WordArgs args) {
    // Room for the longest value at every placeholder.
    const char* text = wordText(word);
    // longest is taken over every arg, whether or not the template names it. A null value counts
    // as zero length, just as wordsInto writes nothing for it.
    size_t longest = 0, placeholders = 0;
    for (const WordArg& arg : args) {
        if (arg.value != nullptr && strlen(arg.value) > longest) longest = strlen(arg.value);
    }
    // Every '{' is counted, including those that open no matched placeholder, so the bound can
    // only be larger than needed. Each replaced placeholder also gives up the two or more bytes of
    // its braces and name.
    for (const char* p = text; *p != '\0'; ++p) placeholders += *p == '{' ? 1 : 0;
    // Example: "decrypting {count} files" is 24 bytes with one '{'. With count "125", the bound is
    // 24 + 1 * 3 + 1 = 28 bytes, while the result "decrypting 125 files" needs 21 bytes with its
    // terminator.
    const size_t length = strlen(text) + placeholders * longest + 1;
    char* out = static_cast<char*>(memAlloc(static_cast<int32_t>(length)));
    // Because the same length is passed as size, the room check in put always passes and no text
    // is lost.
    wordsInto(out, length, word, args);
    return out;
}

// Translates an English system error text into the run's language. It finds the entry whose
// English text is equal byte for byte under strcmp, so any difference in case, spacing or
// punctuation leaves the text untranslated. The result is either the argument itself or a table
// literal, so it needs no freeing.
const char* systemText(const char* english) {
    // Null comes back as null. In English, the argument is returned as it is without a search,
    // since the table could only map it to an equal string.
    if (english == nullptr || sys().language == LANGUAGE_ENGLISH) return english;
    // Only entries from W_SYSTEM_FIRST to the end of the table are searched, so a system text that
    // happens to equal the English of an earlier word is not translated by that word. The search
    // is linear, with one strcmp per entry in that range.
    for (int i = W_SYSTEM_FIRST; i < WORD_COUNT; ++i) {
        // The first equal entry wins. With Japanese chosen, "Permission denied" comes back as
        // "アクセスが拒否されました".
        if (strcmp(table[i].text[LANGUAGE_ENGLISH], english) == 0) return table[i].text[sys().language];
    }
    // A text found in no entry comes back unchanged, so the message still appears, in English.
    return english;
}
