// Buffered binary file streams with 64-bit sizes. Every operation does all it
// was asked or ends the process with a FileStream report.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// Opens, retrying 20 times 100 ms apart; null when every try failed, or at
// once when no try can succeed (a name too long, a loop of links, a path
// through a file, a directory or another non-plain file at the name, or the
// guarded name leading elsewhere). Only plain files are ever opened.
FILE* openRetry(const char* name, const char* mode);
// As openRetry, or the process ends: a guarded name that no longer leads to
// its file is a report of its own.
FILE* fileOpen(const char* name, const char* mode);
// As fileOpen, for a stream that carries plain text: unbuffered, so that its
// bytes go straight between the file and the caller's memory and no stdio
// buffer that outlives them (a stream that a failure leaves open among them)
// keeps a copy. Its reads and writes are whole chunks, so this costs nothing.
FILE* fileOpenPlain(const char* name, const char* mode);
// Creates a new file for writing, exclusively and never through a link, with
// no wider access than the file like: its read and write bits (narrowed by
// the umask), its group or no group bits, its ACL or the owner's bits alone
// (platformCreateFile); null like: the owner's bits alone. Guards the name
// from then on. An existing entry at the name is fatal.
FILE* fileCreate(const char* name, const char* like);

// Makes the named file's data and size durable (on stable storage).
void fileSync(const char* name);
// Gives the file made by fileCreate its final access (that of like, as
// fileCreate says) and makes it durable.
void fileFinish(const char* name, const char* like);

// The one guarded name: every later open of it must reach, without a link,
// the file it was given for, or fails. The pipeline guards its output so that
// nothing put under that name meanwhile (a link to another file, say) is ever
// written. Null name: nothing is guarded.
void guardFile(const char* name, const FileIdentity& identity);
void unguardFile();
// The identity the name is guarded with, or null.
const FileIdentity* guardedIdentity(const char* name);
// Closes, writing out buffered data; a failed close is fatal.
void fileClose(FILE* stream);
// Hands a stream from fileOpen or fileCreate over to a holder that closes it
// itself: the end of the call no longer closes it.
void fileHandOver(FILE* stream);
// Size of the file; leaves the stream at its end.
int64_t getFileSize(FILE* stream);
int64_t getFileSizeByName(const char* name);
// Cuts or zero-extends the named file (created when missing) to size bytes.
void setFileSize(const char* name, int64_t size);
// The next byte 0..255, or -1 at the end of the file.
int readChar(FILE* stream);
void writeChar(FILE* stream, int byte);
// Absolute position from the start of the file.
void fileSeek(FILE* stream, int64_t offset);
// Exactly count bytes, or a fatal error.
void fileRead(FILE* stream, void* buffer, int32_t count);
void fileWrite(FILE* stream, const void* buffer, int32_t count);
