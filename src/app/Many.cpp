// Many files in one run (/M): every name an input and every folder walked,
// each file an ordinary run of this program in a child process, as many at
// once as there are processors, each file's trace kept whole.
#include "app/Many.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Secret.h"
#include "app/_Main.h"
#include "crypto/_Tools.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Messages.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/System.h"

namespace {

// Where a file of the set is: not started, running, or ended (its exit code
// known, its output waiting to be shown), and shown.
enum { WAITING = 0, RUNNING, ENDED, SHOWN };

// One file of the set.
struct ManyFile {
    char* name;        // as the user wrote it, or as the walk made it (folder/name)
    char* inputName;   // absolute
    char* outputName;  // absolute: the output a single run would make
    char* shownOutput; // the same beside the name as written, for the lines
    int64_t size;
    FileIdentity identity;  // of the entry itself, when known
    bool identified;
    int state;
    int exitCode;
    char* note;  // why it was not started (a line for standard error), or null
    bool replace;  // an existing output may be replaced (/B, or the user said yes)
    PlatformChildHandle child;
};

// The set, in the order the names were given and the folders read. Changed
// by addFile only.
ManyFile* files = nullptr;
int fileCount = 0;
int fileCapacity = 0;
// The run's mode: 1 encrypting, 2 decrypting; set by runMany.
int manyMode = 0;

// The set's own files and folders that could not be read: counted as failed.
int unreadable = 0;

bool isContainerName(const char* name) { return mbs_stricmp(getExtension(name), "cphr") == 0; }

// The program's own hidden work files and journals are never inputs: a
// journal waits for the run that left it, a part file is removed by it.
bool isWorkFile(const char* name) {
    const char* base = getBaseName(name);
    return strncmp(base, ".cipher-part.", 13) == 0 || strncmp(base, ".cipher-journal.", 16) == 0;
}

ManyFile* addFile(char* name) {
    if (fileCount == fileCapacity) {
        fileCapacity = fileCapacity * 2 + 16;
        files = static_cast<ManyFile*>(memRealloc(files, sizeof(ManyFile) * static_cast<size_t>(fileCapacity)));
    }
    ManyFile* file = &files[fileCount++];
    *file = {};
    file->name = name;
    return file;
}

bool isSeparatorAtEnd(const char* path) {
    size_t length = strlen(path);
    return length > 0 && platformIsSeparator(path[length - 1]);
}

// The system's own separator: '\\' where it takes both.
const char* separator() { return platformIsSeparator('\\') ? "\\" : "/"; }

int compareNames(const void* first, const void* second) {
    return strcmp(*static_cast<char* const*>(first), *static_cast<char* const*>(second));
}

// Adds the plain files of the folder and of the folders in it, in name order;
// links are not followed, and only the files of the run's kind are taken.
void walk(const char* folder) {
    int count = 0;
    int error = 0;
    char** names = platformListDirectory(folder, &count, &error);
    if (names == nullptr) {
        reasonSay("cannot read the folder '%s'%s%s", folder, error != 0 ? ": " : "", error != 0 ? strerror(error) : "");
        ++unreadable;
        return;
    }
    qsort(names, static_cast<size_t>(count), sizeof(char*), compareNames);
    for (int i = 0; i < count; ++i) {
        char* path = strFormat("%s%s%s", folder, isSeparatorAtEnd(folder) ? "" : separator(), names[i]);
        int kind = platformEntryKind(path);
        int followed = 0;
        if (kind == ENTRY_OTHER && platformFileKind(path, &followed) == FILE_KIND_DIRECTORY) {
            walk(path);
            free(path);
        } else if (kind == ENTRY_FILE && !isWorkFile(path) && isContainerName(path) == (manyMode == 2)) {
            addFile(path);
        } else {
            free(path);
        }
    }
    platformFreeNames(names, count);
}

// Without /E or /D the names decide: containers alone are decrypted, plain
// files (and folders alone) encrypted; a mix of the two is refused, since
// either way some files would be worked on the wrong way round.
int modeOfNames(int first) {
    bool containers = false;
    bool plain = false;
    for (int i = first; i < argCount; ++i) {
        int error = 0;
        if (platformFileKind(argValues[i], &error) == FILE_KIND_DIRECTORY) continue;
        (isContainerName(argValues[i]) ? containers : plain) = true;
    }
    if (containers && plain) {
        fatalErrorMsg("Many", 20, "runMany", "暗号化するファイルと復号するファイルが混在しています。/E または /D を指定してください。");
    }
    return containers ? 2 : 1;
}

bool sameName(const char* first, const char* second) {
    return platformNamesIgnoreCase() ? mbs_stricmp(first, second) == 0 : strcmp(first, second) == 0;
}

// Two runs must never meet on one name: a file named twice is taken once;
// one whose output is another's input or output is not started.
void checkClashes() {
    int kept = 0;
    for (int i = 0; i < fileCount; ++i) {
        ManyFile& file = files[i];
        // The same file by two paths (a folder named twice, or through a link
        // to it) counts as named twice.
        bool twice = false;
        for (int j = 0; j < kept && !twice; ++j) {
            twice = sameName(files[j].inputName, file.inputName) ||
                    (files[j].identified && file.identified && sameIdentity(files[j].identity, file.identity));
        }
        if (twice) {
            free(file.name);
            free(file.inputName);
            free(file.outputName);
            free(file.shownOutput);
            continue;
        }
        for (int j = 0; j < kept && file.note == nullptr; ++j) {
            if (sameName(files[j].outputName, file.outputName) || sameName(files[j].inputName, file.outputName) ||
                sameName(files[j].outputName, file.inputName)) {
                file.note = strFormat("'%s' was not started: its output or input is also a name of '%s' in this run",
                                      file.name, files[j].name);
                file.exitCode = 1;
            }
        }
        files[kept++] = file;
    }
    fileCount = kept;
}

// The overwrite question, asked here for every file before any run starts
// (the runs themselves never ask: they run side by side). A file whose
// output exists is replaced only after a yes, or under /B; under /N its run
// refuses by itself. An output that did not exist now is not replaced by its
// run either, should something appear there meanwhile.
void askBeforeReplacing(int neverOverwrite) {
    for (int i = 0; i < fileCount; ++i) {
        ManyFile& file = files[i];
        if (file.note != nullptr || neverOverwrite) continue;
        if (!fileExists(file.outputName) && platformEntryKind(file.outputName) != ENTRY_LINK) continue;
        if (batchMode) {
            file.replace = true;
            continue;
        }
        reasonSay("'%s' exists already (the output of '%s')", file.shownOutput, file.name);
        int answer = messageBox("出力ファイルは既に存在します。\n上書きしますか?", "上書きの確認",
                                MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL);
        if (answer == IDOK) {
            file.replace = true;
            continue;
        }
        file.exitCode = 2;
        file.note = answer == 0 ? strFormat("'%s' exists and there is no terminal to ask whether to overwrite it: "
                                            "'%s' was not done (/B overwrites, /N never does)",
                                            file.shownOutput, file.name)
                                : strFormat("'%s' exists and was not overwritten: '%s' was not done",
                                            file.shownOutput, file.name);
    }
}

// The secret each run gets on its standard input, as a /PF file's first line.
// The key is derived once here when it does not depend on the file, and the
// runs get it as its 128 hexadecimal digits (a raw key). With /PE each
// container has its own trailer (drawn for each new container, read from
// each old one), so each run derives its own key from the passphrase.
char* handedSecret(const char* passphrase) {
    char* secret = takeSecret(passphrase, manyMode);
    passphrase = secret;
    if (passphrase[0] == '\0') reasonEmptyPassphrase();
    char* handed = static_cast<char*>(memAlloc(SECRET_MAX + 2));
    platformLockSecret(handed, SECRET_MAX + 2);
    if (!xExFlag || isRawKeyHex(passphrase)) {
        // Derived quietly: each run's trace shows the key hidden, as a key
        // from /PF always is.
        XcoutFunc trace = xcout;
        xcout = xcoutNull;
        GetRawKey(passphrase, manyMode, files[0].inputName);
        xcout = trace;
        for (int i = 0; i < 64; ++i) snprintf(handed + 2 * i, 3, "%02x", cipherKey[i]);
        strcpy(handed + 128, "\n");
        platformWipe(cipherKey, sizeof cipherKey);
    } else {
        size_t length = strlen(passphrase);
        // What a first line cannot carry: an empty line is no passphrase, a
        // line end would cut it, a carriage return at its end is dropped.
        if (length == 0 || length > SECRET_MAX || strchr(passphrase, '\n') != nullptr ||
            passphrase[length - 1] == '\r') {
            dropSecret(secret);
            fatalErrorMsg("Many", 40, "runMany", "このパスフレーズは /M と /PE では使えません。");
        }
        memcpy(handed, passphrase, length);
        strcpy(handed + length, "\n");
    }
    dropSecret(secret);
    return handed;
}

// The switches of the command line that each run repeats: all but the
// file set's own (/M), the secret (handed over on standard input instead),
// the mode and the overwrite rule (given for each run).
int copySwitches(int first, const char** arguments) {
    int count = 0;
    for (int i = 1; i < first; ++i) {
        const char* argument = argValues[i];
        int values = 0;
        bool dropped = false;
        if (mbs_stricmp(argument, "/P") == 0 || mbs_stricmp(argument, "/PF") == 0) {
            values = 1;
            dropped = true;
        } else if (mbs_stricmp(argument, "/PE") == 0) {
            values = 2;
        } else {
            dropped = mbs_stricmp(argument, "/M") == 0 || mbs_stricmp(argument, "/PT") == 0 ||
                      mbs_stricmp(argument, "/N") == 0 || mbs_stricmp(argument, "/B") == 0 ||
                      mbs_stricmp(argument, "/E") == 0 || mbs_stricmp(argument, "/D") == 0 ||
                      strcmp(argument, "--") == 0;
        }
        for (int k = 0; k <= values && i + k < first; ++k) {
            if (!dropped) arguments[count++] = argValues[i + k];
        }
        i += values;
    }
    return count;
}

// Every file's lines go out together, in the order of the set: its trace on
// standard output, what it wrote on standard error, and a line when it
// failed.
void show(ManyFile& file) {
    if (file.child != nullptr) {
        size_t length = 0;
        const char* out = platformChildOutput(file.child, 1, &length);
        if (length > 0) xcout("%s", out);
        const char* err = platformChildOutput(file.child, 2, &length);
        if (length > 0) {
            progressClear();
            fflush(stdout);
            fwrite(err, 1, length, stderr);
            fflush(stderr);
        }
        platformReleaseChild(file.child);
        file.child = nullptr;
    }
    if (file.note != nullptr) reasonSay("%s", file.note);
    if (file.exitCode == 3) {
        reasonSay("'%s' was not decrypted: wrong passphrase or key, or a damaged container", file.name);
    } else if (file.exitCode == 2) {
        reasonSay("'%s' was not done: its output exists and was not replaced", file.name);
    } else if (file.exitCode != 0) {
        reasonSay("'%s' failed (exit code %d)", file.name, file.exitCode);
    }
    file.state = SHOWN;
}

// 3 over 2 over 1 over 0; an end by a signal or a code of no run counts as 1.
int rank(int code) { return code >= 0 && code <= 3 ? code : 1; }

}  // namespace

void runMany(int first, int cphrMode, const char* passphrase, int neverOverwrite) {
    if (first >= argCount) {
        fatalErrorMsg("Many", 10, "runMany", "入力ファイルにアクセスできません。");
    }
    manyMode = cphrMode != 0 ? cphrMode : modeOfNames(first);
    for (int i = first; i < argCount; ++i) {
        const char* name = argValues[i];
        int error = 0;
        if (strcmp(name, "-") == 0) {
            ManyFile* file = addFile(strDup(name));
            file->note = strFormat("'-' was not started: standard input cannot be one of the files of /M (write ./- "
                                   "for a file of that name)");
            file->exitCode = 1;
        } else if (platformFileKind(name, &error) == FILE_KIND_DIRECTORY) {
            // A folder named through a link is walked, as the user chose it;
            // links inside it are not followed.
            if (platformEntryKind(name) == ENTRY_LINK && !isSeparatorAtEnd(name)) {
                char* through = strFormat("%s%s", name, separator());
                walk(through);
                free(through);
            } else {
                walk(name);
            }
        } else {
            addFile(strDup(name));
        }
    }
    for (int i = 0; i < fileCount; ++i) {
        files[i].inputName = getFullPath(files[i].name, ".");
        files[i].outputName = defaultOutputName(files[i].inputName, manyMode);
        files[i].shownOutput = defaultOutputName(files[i].name, manyMode);
        int error = 0;
        bool plain = platformFileKind(files[i].name, &error) == FILE_KIND_REGULAR;
        files[i].size = plain ? getFileSizeByName(files[i].name) : 0;
        files[i].identified = platformEntryIdentity(files[i].name, &files[i].identity) == 0;
    }
    checkClashes();
    askBeforeReplacing(neverOverwrite);

    int worst = unreadable > 0 ? 1 : 0;
    int failed = unreadable;
    if (fileCount == 0) {
        xcerr("cipher: no files to %s in the names given", manyMode == 1 ? "encrypt" : "decrypt");
        exitWithCode(worst);
    }
    char* secret = handedSecret(passphrase);
    size_t secretLength = strlen(secret);

    // The arguments of each run: the switches, then its own.
    const char** arguments = static_cast<const char**>(memAlloc(sizeof(char*) * static_cast<size_t>(first + 8)));
    int shared = copySwitches(first, arguments);

    int slots = platformCpuCount();
    if (slots > 64) slots = 64;
    if (slots > fileCount) slots = fileCount;
    PlatformChildHandle running[64] = {};
    int runningFile[64];
    int busy = 0;

    int64_t total = 0;
    for (int i = 0; i < fileCount; ++i) total += files[i].size;
    static char label[64];
    snprintf(label, sizeof label, "%s %d files", manyMode == 1 ? "encrypting" : "decrypting", fileCount);
    progressBegin(label, total);
    platformCatchInterrupts();

    int next = 0;
    int shownUpTo = 0;
    int interrupted = 0;
    while (shownUpTo < fileCount) {
        // Start what the free slots take.
        while (busy < slots && next < fileCount && !interrupted) {
            ManyFile& file = files[next++];
            if (file.note != nullptr) {
                file.state = ENDED;
                continue;
            }
            int count = shared;
            arguments[count++] = "/B";
            if (neverOverwrite || !file.replace) arguments[count++] = "/N";
            arguments[count++] = manyMode == 1 ? "/E" : "/D";
            arguments[count++] = "/PF";
            arguments[count++] = "-";
            arguments[count++] = "--";
            arguments[count++] = file.name;
            int slot = 0;
            while (running[slot] != nullptr) ++slot;
            int error = platformStartChild(arguments, count, secret, secretLength, &running[slot]);
            if (error != 0) {
                running[slot] = nullptr;
                file.note = strFormat("cannot start the run for '%s': %s", file.name, strerror(error));
                file.exitCode = 1;
                file.state = ENDED;
                continue;
            }
            file.state = RUNNING;
            file.child = running[slot];
            runningFile[slot] = static_cast<int>(&file - files);
            ++busy;
        }
        // Show, in order, what has ended.
        while (shownUpTo < fileCount && files[shownUpTo].state == ENDED) {
            ManyFile& file = files[shownUpTo++];
            show(file);
            worst = rank(file.exitCode) > worst ? rank(file.exitCode) : worst;
            if (file.exitCode != 0) ++failed;
        }
        if (busy == 0 && (next == fileCount || interrupted)) break;
        int exitCode = 0;
        int slot = platformWaitChildren(running, slots, 250, &exitCode);
        if (slot >= 0) {
            ManyFile& file = files[runningFile[slot]];
            file.exitCode = exitCode;
            file.state = ENDED;
            running[slot] = nullptr;
            --busy;
            progressAdd(file.size);
        }
        int signal = platformPendingInterrupt();
        if (signal != 0 && !interrupted) {
            // The runs under way undo their work themselves; none starts now.
            interrupted = signal;
            for (int k = 0; k < slots; ++k) {
                if (running[k] != nullptr) platformSignalChild(running[k], signal);
            }
        }
    }
    // After an interrupt, what ended behind a file never started.
    for (int i = shownUpTo; i < fileCount; ++i) {
        if (files[i].state == ENDED) show(files[i]);
    }
    progressEnd();
    platformWipe(secret, SECRET_MAX + 2);
    free(secret);
    free(arguments);

    int done = 0;
    for (int i = 0; i < fileCount; ++i) done += files[i].state == SHOWN && files[i].exitCode == 0 ? 1 : 0;
    if (interrupted) {
        reasonSay("interrupted by signal %d: %d of %d files done; the runs under way were undone, the rest not started",
                  interrupted, done, fileCount);
        platformDieBySignal(interrupted);
    }
    if (failed == 0) {
        // Not a failure: /S keeps it off standard error.
        xcerr("cipher: %d file%s done", done, done == 1 ? "" : "s");
    } else {
        reasonSay("%d of %d files done, %d failed", done, fileCount + unreadable, failed);
    }
    exitWithCode(worst);
}
