// The small layer over the operating system. Everything outside this folder
// reaches the system only through here or the standard C/C++ library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads the locale once at start (the character set decides the lead bytes)
// and ignores SIGPIPE and SIGXFSZ, so a closed standard output or a file-size
// limit is a write error that the program reports and cleans up after, not a
// sudden end. It also keeps the process's memory, which holds the
// passphrase and keys, out of crash dumps: on Linux no core file is written
// and no other process of the user may read the memory (the process is not
// dumpable). Windows writes no core files; a crash dump is made only where
// Windows Error Reporting is set up to collect one, which a program cannot
// refuse for itself.
void platformInit();
// Opens each standard descriptor (0, 1, 2) that is closed on the null device
// (/dev/null on Linux, read and write and never created; NUL for the C
// runtime's descriptors and the standard handles on Windows), so that no
// file, spool or journal opened later can take one of those numbers and get
// the trace, the reasons or a passphrase read meant for a standard stream.
// Called first thing, before anything else is opened. False when one of them
// could not be opened.
bool platformOpenStandardStreams();
// Memory for secrets (keys, passphrases, their hash states): at least size
// bytes, zeroed, in pages of their own that share nothing with the heap,
// left out of core files (Linux) and locked so that they never reach swap
// (mlock, VirtualLock). Null when no memory can be had. *lockError is 0 when
// the pages are locked, else an errno value (mlock's; ENOMEM where Windows'
// working set is too small): the pages are given all the same, unlocked, and
// the caller says so (a limit on locked memory, 64 KiB on some systems, is a
// setting, not a failure).
void* platformSecretPages(size_t size, int* lockError);
// Wipes the pages of platformSecretPages (size as asked) and gives them back.
void platformSecretRelease(void* pages, size_t size);
bool platformIsLeadByte(unsigned char byte);

// The length of the character that starts at the text: 2 for a lead byte
// followed by a byte the system reads as its second byte, else 1 (0 at the
// terminator). Linux splits names at every '/' whatever byte comes before it,
// so a lead byte before '/' stands alone there; on Windows every character
// of a UTF-8 name is walked byte by byte (no byte after the first is '\').
int platformCharacterLength(const char* text);
// True for a byte that separates the names of a path: '/' on Linux; '\' and
// '/' on Windows.
bool platformIsSeparator(char byte);
// True where the file system ignores the case of ASCII letters in names
// (Windows): there "a.txt" and "A.TXT" are one name.
bool platformNamesIgnoreCase();
// Whether two names are one name to the file system: byte for byte on Linux;
// on Windows without regard to case, as NTFS folds it (any script, not ASCII
// alone), compared on their wide forms.
bool platformSameName(const char* first, const char* second);

// ---- Text: names, the trace and passphrases ----
// Names and texts inside the program are the bytes the system gives on
// Linux (the locale's, UTF-8 as a rule) and UTF-8 on Windows, where every
// call that takes a name converts it to the wide form.
//
// Replaces the arguments with the command line as the user typed it: on
// Windows read as wide text and kept as UTF-8 (nothing is best-fitted to the
// code page); on Linux they stay as they are. False when an argument holds
// what UTF-8 cannot keep exactly (a lone UTF-16 surrogate): the caller
// refuses the run.
bool platformArguments(int* argc, char*** argv);
// The files a name with wildcards (* and ?) in its last part stands for, as
// Windows programs expand them: each matching file of the name's folder (no
// folder), in order, written with the name's own folder part; their count
// (0 when none matches) and the list in *matches, which the caller frees
// with each name. -1 for a name without wildcards, and always on Linux,
// where the shell expands them.
int platformExpandWildcards(const char* name, char*** matches);
// Writes a piece of text to standard output (stream 1: the trace) or
// standard error (stream 2: the reasons) and flushes it; 0 on success. On
// Windows a console is given the text through the wide call. A file or
// pipe gets the trace in code page 932 (a character it cannot show becomes
// '?'; bytes that are no UTF-8, a passphrase in the code page, go out as
// they are) and standard error in UTF-8 (such bytes read as the ANSI code
// page's text), which keeps every name. A character split between two calls
// is joined.
int platformWriteText(int stream, const char* text, size_t length);
// The message of the C runtime's error number, with the clearer words of
// the system's own errors where the runtime has none (a name Windows does
// not allow, a file another program holds open).
const char* platformErrorText(int error);
// The forms of one passphrase that a key may come from, in the order a
// decryption tries them: the first is the key's (an encryption uses it
// alone), each other one the same text's bytes as another system takes
// them, where they differ from those before. Never a lossy form: a form that
// would need a '?' or a look-alike for a character is left out.
//   Linux: the bytes given; for UTF-8 text then its code page 932 and code
//   page 1252 bytes, for other bytes the UTF-8 of their code page 932 text.
//   Windows: text (the command line, the console, a /PF file with a
//   byte-order mark; given as UTF-8) is hashed as its bytes in the ANSI code
//   page where that holds every character exactly, as earlier versions did
//   (code page 932 on a Japanese system), else as its UTF-8 bytes, as the
//   Linux build takes it; then its UTF-8, code page 932 and code page 1252
//   bytes, and those of the console's code page (in which earlier versions
//   read /PT). The bytes of a /PF file without one (not text) are hashed as
//   they are; then the other forms of the text they spell: UTF-8 when they
//   are UTF-8, else the ANSI code page's.
enum { PASSPHRASE_FORMS_MAX = 6 };
struct PassphraseForms {
    int count;
    // New zero-terminated blocks of platformSecretPages (locked where the
    // limit allows); release them with platformDropPassphraseForms.
    char* bytes[PASSPHRASE_FORMS_MAX];
    // The size each block was asked with.
    size_t size[PASSPHRASE_FORMS_MAX];
    // Which form each is: 65001 for UTF-8, else the code page's number.
    unsigned codePage[PASSPHRASE_FORMS_MAX];
};
// False when memory runs out (nothing is kept then).
bool platformPassphraseForms(const char* given, bool text, PassphraseForms* forms);
// Wipes and releases the forms from the first on (0 for all).
void platformDropPassphraseForms(PassphraseForms* forms, int first);
// True for a name that no plain file can bear, on Windows: one in the
// device namespace (NUL, CON, AUX, COM1, COM¹ in any folder, with any
// extension) or with a stream part (a ':' but in a drive's "C:"), which
// every file call refuses as a name Windows does not allow; none on Linux,
// where a device is a file's kind. platformEntryKind gives ENTRY_OTHER for
// both.
bool platformIsDeviceName(const char* path);
// Ends the process with the code, as exit does; on Windows, when this was
// the only program on its console (Explorer opened the window for it, on a
// double-click or a file dropped on it), first waits for Enter, so that the
// trace can be read before the window closes. Never waits under batch (/B),
// even alone on its console: a scheduled task or a program that gives it a
// console of its own has nobody to press Enter.
// prompt is the line that asks for Enter (UTF-8).
[[noreturn]] void platformExitAfterPause(int code, bool batch, const char* prompt);

// Message boxes. Styles and answers use the values of the Windows API so that
// callers can pass the documented constants.
// (windows.h defines the same names as macros.)
#ifndef MB_OK
enum {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ICONERROR = 0x10, MB_ICONEXCLAMATION = 0x30,
    MB_TOPMOST = 0x40000,
    IDOK = 1, IDCANCEL = 2
};
#endif
// Shows the box on the controlling terminal, or on standard error without
// one. Gives IDOK only for an explicit yes; 0 when the box could not be shown.
// On a terminal only a question waits for its answer: any other box is
// printed and the run goes on (there is no window to close). The meanings of
// the text and title, when given (the caller gives them to a reader of
// English), stand beside them; a question on a terminal ends with ask, and
// the answers in yes (separated by '|', compared without case) say yes, any
// other no. Windows shows a real box, which waits and shows the text as it
// is, with its meanings when given.
int platformMessageBox(const char* text, const char* title, unsigned style, const char* textMeaning = nullptr,
                       const char* titleMeaning = nullptr, const char* ask = nullptr, const char* yes = nullptr);

// Whether the user reads Japanese, as the system says: on Linux the language
// of the first of LC_ALL, LC_MESSAGES and LANG that is set, on Windows the
// user's UI language.
bool platformJapaneseReader();

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT are only recorded, for the program
// to act on at a safe point; platformDefaultInterrupts undoes that.
void platformCatchInterrupts();
void platformDefaultInterrupts();
// The signal recorded since platformCatchInterrupts, or 0.
int platformPendingInterrupt();
// Ends the process by the signal's default action, so the parent sees the
// conventional status (128 + signal in a shell).
[[noreturn]] void platformDieBySignal(int signal);

void platformSleepMs(unsigned milliseconds);
// A monotonic millisecond count that wraps at 2^32.
uint32_t platformTickCount();

// Runs work(argument) on a new thread; 0 on success, nonzero when no thread
// can be started (the caller then does the work itself).
typedef struct PlatformThread* PlatformThreadHandle;
int platformStartThread(void (*work)(void*), void* argument, PlatformThreadHandle* thread);
void platformJoinThread(PlatformThreadHandle thread);

// 64-bit positioning of a standard stream.
int platformSeek(FILE* stream, int64_t offset, int whence);
int64_t platformTell(FILE* stream);
// Cuts or zero-extends the file under an open stream; 0 on success.
int platformTruncate(FILE* stream, int64_t size);

// Gives the stream's file room for size bytes from its start, zero-filled,
// so that writes within them never run out of space; 0 on success.
int platformReserveSpace(FILE* stream, int64_t size);

// Which file a name leads to: device and inode.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
};
inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// What platformOpenFile and platformCreateFile give besides the stream.
enum {
    OPEN_DONE = 0,
    OPEN_FAILED = 1,    // may succeed on another try (a sharing violation, say)
    OPEN_REFUSED = 2,   // cannot succeed however often it is tried: a name too
                        // long, a loop of links, a path through a non-directory,
                        // a directory or another non-plain file at the name
    OPEN_REPLACED = 3   // the name is a link, or leads to another file than
                        // the one expected
};
// Opens the plain file at the path as a stream with the fopen mode ("rb",
// "r+b", "ab" or "wb"). Never blocks (a FIFO put in the file's place is
// refused, not waited for) and never opens anything but a plain file. With
// expected, the name must lead straight (not through a link) to that very
// file, which must exist; "wb" then truncates only once that is checked.
FILE* platformOpenFile(const char* path, const char* mode, const FileIdentity* expected,
                       int* status);
// Creates a new plain file for writing ("wb"), never through a link and never
// over anything that exists. Its access is never wider than like's: its
// permission bits are those of the file at like, without execute, setuid,
// setgid and sticky bits, narrowed by the umask; on Linux it gets like's
// group where the user may (root, or a member of it), else no group bits,
// and like's POSIX access ACL, else (where the ACL cannot be set) only the
// owner's bits; without an ACL on like it has none either. On Windows the new
// file gets the security descriptor that its folder hands down, as any new
// file there does, not like's. A null like makes the file private on Linux:
// the owner's read and write bits alone, no ACL. The owner may read and
// write it besides, to work on it, until platformFinishPermissions (which
// only takes bits away: no one else can open it meanwhile). *created gets
// its identity, which stays that file's alone: the file is held open until
// the next creation, so that its inode is never reused for another file
// meanwhile.
FILE* platformCreateFile(const char* path, const char* like, FileIdentity* created, int* status);
// Gives the stream's file its final access: that of like as
// platformCreateFile describes it, without the owner's working bits. 0 on
// success.
int platformFinishPermissions(FILE* stream, const char* like);
// Makes what was written to the stream's file durable: its data and its size
// reach stable storage. 0 on success.
int platformSyncStream(FILE* stream);
// The same for the data alone: the file's bytes, and its size only when it
// changed (not its times). Cheaper where the system makes the difference.
int platformSyncData(FILE* stream);
// Asks the system to start writing length bytes of the stream's file from
// offset to stable storage, and returns without waiting: a later sync then
// has little left to do. Nothing where the system takes no such request.
void platformStartWriteback(FILE* stream, int64_t offset, int64_t length);
// Makes the directory's entries (a rename, a new or removed name) durable.
// 0 on success; a file system that cannot sync a directory counts as done.
int platformSyncDirectory(const char* path);
// The identity of the file the stream reads or writes.
int platformStreamIdentity(FILE* stream, FileIdentity* identity);
// True when the stream's descriptor is standard input, output or error (0, 1
// or 2): a file made for the program's own use must never be one of them.
bool platformIsStandardDescriptor(FILE* stream);
// True when standard input is the file at path (a final link followed): the
// same device and inode, or on Windows the same volume and file index.
bool platformStandardInputIsFile(const char* path);
// 1 when the stream's file is private to this process's user: a plain file
// with one name, owned by the effective user, that neither its group nor
// others may read, write or run. Where the system keeps owners and rights in access
// lists instead of bits (Windows), a plain file with one name, not a link.
int platformPrivateFile(FILE* stream);

// What is at a path, without following a final symbolic link.
enum { ENTRY_NONE = 0, ENTRY_FILE = 1, ENTRY_LINK = 2, ENTRY_OTHER = 3 };
int platformEntryKind(const char* path);
// The identity of the entry itself (a final link not followed); 0 on success.
int platformEntryIdentity(const char* path, FileIdentity* identity);
// The identity of the entry itself, as platformEntryIdentity gives it, taken
// from a reference that this process then holds until it ends: while the
// entry is held its identity cannot pass to another file, even when the
// entry is removed (a file system reuses a freed inode number at once). On
// Windows the identity carries the file record's sequence number, which a
// new file never shares, so nothing needs holding there. 0 on success.
int platformHoldEntry(const char* path, FileIdentity* identity);
// 1 when this process may write to the file or, for a directory, create and
// remove names in it.
int platformCanWrite(const char* path);
// The number of names the file has (hard links), or 0 when it cannot be read.
int64_t platformLinkCount(const char* path);
// Takes an advisory exclusive lock on the plain file, held (with the file
// open) until the thread's next lock or platformReleaseHeldFiles (the end of
// the process otherwise), whatever name the file gets meanwhile. 0 when
// locked, 1 when another process holds it, -1 when the file cannot be opened.
// *identity gets the identity of the file locked.
int platformLockFile(const char* path, FileIdentity* identity);

// Closes what platformCreateFile, platformLockFile and platformHoldEntry keep
// open for the calling thread (the pin, the lock and the held entry); the end
// of the process does it otherwise. A run that ends while its process goes on
// (a library call, the fuzz harness) needs it: its lock would keep other runs
// off the file.
void platformReleaseHeldFiles();

// 1 when something exists at the path (any kind of entry).
int platformPathExists(const char* path);
// 1 when the path is a directory or its attributes cannot be read.
int platformIsDirectory(const char* path);
// The identity and size in bytes of what the path leads to (a final link
// followed), taken from its attributes without opening it for reading: a
// file this user may not read has both. 0 on success.
int platformPathStat(const char* path, FileIdentity* identity, int64_t* size);
// 1 when the path (a symbolic link followed) is a plain file: not a FIFO,
// device or socket, whose reads could block forever or never end.
int platformIsRegularFile(const char* path);
// 1 when both paths exist and name the same file (device and inode).
int platformSameFile(const char* first, const char* second);
// A malloc'd current directory, or null.
char* platformGetCwd();
// 0 on success.
int platformSetCwd(const char* directory);
// A malloc'd absolute path with "." and ".." folded and repeated separators
// collapsed, or null. The file need not exist.
char* platformFullPath(const char* path);
// Renames without ever replacing an existing destination. Across file
// systems it copies: to the staging name when one is given (a plain file or
// link there is removed first; it must lie beside the destination), which
// then takes the destination name, else straight to the destination; the
// copy is durable before the source is deleted (and goes again when the
// source cannot be deleted). With moved, *moved gets the identity of the file
// that bears the destination name afterwards: the source's own after a
// rename, the copy's (taken from the descriptor that wrote it) after a copy.
// With expected, only that very file is moved: 2, with nothing moved, when
// another file (or a link) bears the source name, or took it in the instant
// before the rename (which is then turned back). 0 on success.
int platformMoveFile(const char* source, const char* destination, const char* staging = nullptr,
                     FileIdentity* moved = nullptr, const FileIdentity* expected = nullptr);
// Renames in one step, replacing whatever entry bears the destination name
// (a link there is replaced, never followed). 0 on success.
int platformReplaceFile(const char* source, const char* destination);
// 0 on success. Removes only a plain file or a symbolic link: a device or
// FIFO that bears an output name (/dev/null, say) is never unlinked.
int platformDeleteFile(const char* path);
// Writes a line to standard error; nothing when it cannot.
void platformWriteError(const char* text);

// What a path names, a symbolic link followed.
enum {
    FILE_KIND_MISSING = 0, FILE_KIND_REGULAR, FILE_KIND_DIRECTORY, FILE_KIND_PIPE, FILE_KIND_DEVICE,
    FILE_KIND_SOCKET, FILE_KIND_OTHER
};
// The kind of the path; FILE_KIND_MISSING when it cannot be looked at, with
// *error the system's error code (no such file, a component not a
// directory, no permission).
int platformFileKind(const char* path, int* error);

// ---- The user's terminal ----
// The width in columns of the terminal behind standard output (stream 1) or
// standard error (stream 2); 0 when that stream is not a terminal.
int platformTerminalColumns(int stream);
// Shows the prompt on the controlling terminal and reads one line there with
// the echo off, without its line end, into buffer (size bytes with the
// terminating zero). Gives the length; -1 without a controlling terminal; -2
// when the input ended or an interrupt (Ctrl-C) broke it off; -3 when the line
// does not fit (it is read to its end and dropped); -4 when the echo cannot
// be turned off (nothing is shown or read then). The echo is back on in
// every case; any other termination signal ends the process by that signal,
// once it is.
int32_t platformReadSecret(const char* prompt, char* buffer, int32_t size);
// Whether the process has a terminal (a console) to ask on.
bool platformHasTerminal();
// Reads the first line of the named file, or of standard input for "-",
// without its line end ("\n" or "\r\n"), into buffer (size bytes with the
// terminating zero); the file may be a pipe. Gives the length; -1 when the
// file cannot be read, with *error the system's error code; -3 when the line
// does not fit.
int32_t platformReadFirstLine(const char* name, char* buffer, int32_t size, int* error);
// Clears memory that held secrets; the compiler cannot drop it as a dead store.
void platformWipe(void* bytes, size_t size);

// Fills the buffer from the system's random generator (getrandom on Linux,
// BCryptGenRandom with the system-preferred generator on Windows). 0 on
// success; 1 when the generator cannot be used at all, 2 when generation
// failed; *error gets the errno (Windows: the failed call's status).
int platformRandomFill(void* buffer, size_t length, int* error);

// ---- Many files at once ----
// The number of processors this process may run on (at least 1).
int platformCpuCount();
// The names in a directory, without "." and "..", as a new array of new
// texts (release with platformFreeNames); null when the directory cannot be
// read, with *error the system's error code. Nothing is followed or opened.
char** platformListDirectory(const char* path, int* count, int* error);
void platformFreeNames(char** names, int count);
// ---- Standard input and output as the data streams, and their spool ----
// Makes standard input and output carry bytes unchanged (binary mode on
// Windows; nothing to do on Linux).
void platformBinaryStdio();
// True when the stream (0 standard input, 1 standard output) is a terminal
// (a console).
bool platformStreamIsTerminal(int stream);
// Opens an unnamed temporary file for reading and writing, private to this
// process: Linux makes it with O_TMPFILE in $TMPDIR (/tmp when unset), mode
// 0600; where the file system has no O_TMPFILE, a file of a random name is
// created exclusively there (never through a link, mode 0600) and unlinked at
// once. Windows creates it in the temporary folder, deleted on close and
// shared with no one. So no name leads to it while it is used, and nothing
// of it is left after the process ends, however it ends. Null on failure,
// with *error the system's error code and *folder the folder tried.
FILE* platformSpoolOpen(int* error, const char** folder);

// A stream over a caller's functions, for a library call on streams: what is
// read from it comes from read (bytes given, 0 at the end, -1 on an error,
// which the stream shows as a read error), what is written to it goes to
// write (0, or -1 on an error, shown as a write error). Closed with fclose,
// which for a writer first hands on what is buffered. Null when the system
// cannot make one (errno says why).
typedef long long (*StreamReadFunc)(void* reader, void* buffer, size_t size);
typedef int (*StreamWriteFunc)(void* writer, const void* data, size_t size);
FILE* platformReaderStream(StreamReadFunc read, void* reader);
FILE* platformWriterStream(StreamWriteFunc write, void* writer);
// Whether the caller's function of such a stream failed, where the stream can
// only show its end (on Windows the functions are called by a thread of the
// stream's own, through a pipe); false for any other stream.
bool platformCallerStreamFailed(FILE* stream);
// Closes such a stream: 0, or -1 when it or its caller's function failed.
int platformCloseCallerStream(FILE* stream);
