// Whole files and path names.
#pragma once

// 1 when the path names an existing file that is not a directory.
int fileExists(const char* path);

void setCwd(const char* directory);
// A new string with the current directory.
char* getCwd();
// Saves the current directory (one level only) and enters the given one.
void addCwd(const char* directory);
// Returns to the saved directory.
void unaddCwd();
// Drops a directory that addCwd saved and no unaddCwd took back (a fatal
// error came between them). Only a process that outlives a run needs it.
void forgetSavedCwd();

// Renames the file; never replaces an existing destination. Across file
// systems the file is copied under the destination's hidden ".cipher-part."
// name, which takes the destination name once the copy is durable, and the
// source is deleted last. A guarded name passes its guard on to the
// destination, with the identity of the copy when there is one.
void fileMove(const char* source, const char* destination);
// As fileMove, for a guarded source that must still be its file: 0 when it
// was moved, 1 when another file (or a link) bears the source name instead,
// or took it in the instant before the rename, and nothing was moved.
int fileMoveGuarded(const char* source, const char* destination);
// Renames the file over whatever bears the destination name, in one step.
// A guarded name passes its guard on to the destination.
void fileReplace(const char* source, const char* destination);
// Makes the destination, which is created anew (an existing plain file or
// link there is deleted first), an exact copy of the source, with its read
// and write permission bits narrowed by the umask (and its owner's, to work
// on it, until fileFinish); the destination is guarded from then on.
void fileCopy(const char* source, const char* destination);
// Makes the names in the directory of the path durable (after a rename).
void syncDirectoryOf(const char* path);
// Deletes a plain file or a link, ignoring whether that worked. A guarded
// name is deleted only while it still leads to its file.
void fileDelete(const char* path);

// A new absolute, normalised path; relative paths are taken against the base
// directory. The file need not exist.
char* getFullPath(const char* path, const char* baseDirectory);
// A new string with the directory part of the path: everything before its
// last separator ("/" for a name in the root, "." for a bare name).
char* getDirectory(const char* path);
// The name of the path's last part: what follows its last separator (the
// whole path when it has none).
const char* getBaseName(const char* path);
// A hidden name beside the path for a file of the program's own: the prefix
// (".cipher-part.", say) and the path's last part. A name that would then
// outgrow the 255 bytes that file systems take for one name keeps its first
// 200 bytes and a hash of the whole instead, so that it stays the same from
// run to run and apart from the hidden names of other paths.
char* hiddenSiblingName(const char* path, const char* prefix);
// The text after the last '.' of the path, or the empty text at its end when
// there is no dot or the last dot belongs to a directory name.
const char* getExtension(const char* path);
