// The program's words to a person, in English and Japanese: one table that
// holds every such text once per language, and the filling of its named
// placeholders. The trace and the boxes' Japanese texts are not words of
// this table: they read the same in every language.
#pragma once
#include <cstddef>
#include <initializer_list>

// The languages of the table; a call's is sys().language.
enum Language { LANGUAGE_ENGLISH = 0, LANGUAGE_JAPANESE = 1, LANGUAGE_COUNT = 2 };

// Every text of the table, in its order (the table is checked against this
// order when it is compiled). Grouped by who says it.
enum Word : int {
    // The help (--help, /?) and the parts of it that differ by system.
    W_HELP,
    W_HELP_VISIBLE_LINUX,
    W_HELP_VISIBLE_WINDOWS,
    W_HELP_TYPED_ON_LINUX,
    W_HELP_TYPED_ON_WINDOWS,
    W_HELP_STDIN_LINUX,
    W_HELP_STDIN_WINDOWS,
    W_HELP_EXAMPLES_LINUX,
    W_HELP_EXAMPLES_WINDOWS,
    W_HELP_LANGUAGE_LINUX,
    W_HELP_LANGUAGE_WINDOWS,

    // The passphrase prompt, a terminal's overwrite question, the window's
    // last line on Windows.
    W_PROMPT_PASSPHRASE,
    W_PROMPT_REPEAT,
    W_PROMPT_DIFFER,
    W_BOX_ASK,
    W_BOX_YES,
    W_PAUSE_ENTER,

    // The progress line.
    W_PROGRESS_ENCRYPTING,
    W_PROGRESS_DECRYPTING,
    W_PROGRESS_RESTORING,
    W_PROGRESS_HASHING,
    W_PROGRESS_STRETCHING,
    W_PROGRESS_COPYING,
    W_PROGRESS_ENCRYPTING_FILES,
    W_PROGRESS_DECRYPTING_FILES,
    W_PROGRESS_PASS,
    W_PROGRESS_LINE,

    // The reasons of a refused input or output name.
    W_NO_INPUT_GIVEN,
    W_NO_MATCH,
    W_READ_NOT_SWITCH,
    W_CANNOT_READ,
    W_READ_DIRECTORY,
    W_READ_PIPE,
    W_READ_DEVICE,
    W_READ_SOCKET,
    W_READ_NOT_REGULAR,
    W_CANNOT_OPEN,
    W_WRITE_DIRECTORY,
    W_WRITE_PIPE,
    W_WRITE_DEVICE,
    W_WRITE_SOCKET,
    W_CANNOT_WRITE,
    W_WRITE_NOT_REGULAR,

    // The reasons of the fatal reports.
    W_TOO_MANY_ARGUMENTS,
    W_NOTHING_TO_DO,
    W_NO_PASSPHRASE,
    W_R_SYMBOLIC_LINK,
    W_R_NOT_WRITABLE,
    W_R_IN_USE,
    W_SAME_FILE,
    W_JOURNAL_OTHER_COMMAND,
    W_OUTPUT_LIKE_SWITCH,
    W_JOURNAL_UNREADABLE,
    W_OUTPUT_OTHER_SWITCH,
    W_JOURNAL_UNTRUSTED,
    W_M_NO_NAMES,
    W_M_MIXED,
    W_M_NOTHING_TO_ENCRYPT,
    W_M_NOTHING_TO_DECRYPT_ONE,
    W_M_NOTHING_TO_DECRYPT,
    W_M_PE_LINE,
    W_LONE_SURROGATE,
    W_R_WITH_STREAM,
    W_PF_STDIN_TWICE,
    W_STDOUT_TERMINAL,
    W_SPOOL_CLOSED_STANDARD,
    W_JOURNAL_CLOSED_STANDARD,
    W_SPOOL_FAILED,
    W_CLOSED_PIPE,
    W_WRITE_INCOMPLETE,
    W_JOURNAL_OTHER_KEY,
    W_JOURNAL_MISMATCH,
    W_JOURNAL_STATE,
    W_JOURNAL_REPLACED,
    W_CANNOT_SYNC,
    W_JOURNAL_CANNOT_MAKE,
    W_JOURNAL_CANNOT_WRITE,
    W_MP_LENGTH,
    W_PE_FILLER,
    W_PE_EXPONENT,
    W_SWITCH_NEEDS_VALUE,
    W_LAST_SWITCH,
    W_TRACE_UNWRITABLE,
    W_EMPTY_NAME,
    W_MOVE_GONE,
    W_MOVE_FAILED,
    W_REPLACE_FAILED,
    W_FOLDER_SYNC,
    W_CURRENT_DIRECTORY,
    W_FILE_REPLACED,
    W_WORK_NAME_TAKEN,
    W_CANNOT_CREATE,
    W_CANNOT_CHMOD,
    W_TRAILER_SHORT,
    W_ENDED_EARLY,
    W_CANNOT_TRUNCATE,
    W_CANNOT_WORK_ON,
    W_OUT_OF_MEMORY,
    W_NO_RANDOM,
    W_OUTPUT_CHANGED,
    W_INPUT_SWAPPED,
    W_PADDING_DAMAGED,
    W_PASSFILE_UNREADABLE,
    W_PF_STDIN_IS_INPUT,
    W_PASSPHRASE_TOO_LONG,
    W_PASSFILE_NUL,
    W_PASSFILE_EMPTY,
    W_PT_EMPTY,
    W_PT_NO_HIDING,
    W_PT_NO_TERMINAL,
    W_PT_MISMATCH,
    W_INTERNAL_ERROR,

    // The regular ends other than success, and the warnings.
    W_STANDARD_INPUT,
    W_THE_CONTAINER,
    W_REFUSED_EMPTY,
    W_REFUSED_STREAM,
    W_REFUSED,
    W_NEVER_OVERWRITE,
    W_ANSWERED_NO,
    W_NOT_ASKED,
    W_PROMPT_CANCELLED,
    W_INTERRUPTED,
    W_EMPTY_PASSPHRASE,
    W_SECRETS_UNLOCKED,
    W_PASSPHRASE_NAMES_FILE,
    W_HARD_LINKS_CONTAINER,
    W_HARD_LINKS_RESULT,
    W_SECOND_NAME_CONTAINER,
    W_SECOND_NAME_PLAIN,
    W_OPENED_AS_FORM,
    W_CODE_PAGE,

    // The journal's lines.
    W_JOURNAL_REMOVED,
    W_JOURNAL_FINISHED,
    W_JOURNAL_PUT_BACK,
    W_JOURNAL_NEEDS_R,
    W_LEFT_MIDWAY,

    // /M: its lines for each file and its summary.
    W_M_FOLDER_UNREADABLE,
    W_M_EXISTS,
    W_M_DONE,
    W_M_NOT_DECRYPTED,
    W_M_NOT_REPLACED,
    W_M_FAILED,
    W_M_OTHER_NAME_DONE,
    W_M_OTHER_NAME_NOT_DONE,
    W_M_NO_FILES_TO_ENCRYPT,
    W_M_NO_FILES_TO_DECRYPT,
    W_M_INTERRUPTED,
    W_M_DONE_ONE,
    W_M_DONE_COUNT,
    W_M_SOME_FAILED,
    W_M_CASE_CLASH,
    W_M_NAME_OVERLAP,
    W_M_JOURNAL_OTHER_NAMES,
    W_M_JOURNAL_OF_ENCRYPTION,
    W_M_JOURNAL_OF_DECRYPTION,
    W_M_JOURNAL_UNTRUSTED,
    W_M_NOT_ASKED,
    W_M_ANSWERED_NO,
    W_M_STANDARD_INPUT,

    // The system's texts of its error codes, as Linux and Windows give them
    // in English (the key of the lookup, systemText), with their Japanese.
    W_SYSTEM_FIRST,
    W_SYSTEM_ENOENT = W_SYSTEM_FIRST,
    W_SYSTEM_EACCES,
    W_SYSTEM_EPERM,
    W_SYSTEM_EEXIST,
    W_SYSTEM_EISDIR,
    W_SYSTEM_ENOTDIR,
    W_SYSTEM_ENOSPC,
    W_SYSTEM_EROFS,
    W_SYSTEM_EIO,
    W_SYSTEM_ENAMETOOLONG,
    W_SYSTEM_ELOOP,
    W_SYSTEM_EBUSY,
    W_SYSTEM_EDQUOT,
    W_SYSTEM_EFBIG,
    W_SYSTEM_EMFILE,
    W_SYSTEM_ENOMEM,
    W_SYSTEM_EPIPE,
    W_SYSTEM_EXDEV,
    W_SYSTEM_ETXTBSY,
    W_SYSTEM_EINVAL,
    W_SYSTEM_EBADF,
    W_SYSTEM_ENXIO,
    W_SYSTEM_WINDOWS_NAME,
    W_SYSTEM_WINDOWS_SHARING,
    W_SYSTEM_WINDOWS_CHARACTER,
    W_SYSTEM_WINDOWS_TOO_LONG,

    WORD_COUNT
};

// The text of a word in the language (the table's text as it stands, its
// placeholders unfilled).
const char* wordIn(Word word, int language);
// The same in the running call's language.
const char* wordText(Word word);

// A placeholder's value: {name} in the text is replaced by value.
struct WordArg {
    const char* name;
    const char* value;
};
typedef std::initializer_list<WordArg> WordArgs;

// The word in the call's language with its placeholders filled, into out
// (size bytes with the terminating zero; a longer text is cut before a
// whole character). A placeholder without a value stays as written.
void wordsInto(char* out, size_t size, Word word, WordArgs args = {});
// The same into a new block (strFormat rules: the caller frees it).
char* wordsFormat(Word word, WordArgs args = {});

// The system's text of an error code in the call's language: its Japanese
// where the table has that English text, else the text as the system gave it.
const char* systemText(const char* english);
