// Many files in one run (/M): every name an input and every folder walked,
// each file a run on a thread of its own, as many at once as there are
// processors, each file said in one line (its whole trace under /V).
#include "app/Many.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/ManyNames.h"
#include "app/Secret.h"
#include "cipher/_Main.h"
#include "cipher/journal.h"
#include "cipher/passphrase.h"
#include "crypto/_Tools.h"
#include "platform/platform.h"
#include "system/File.h"
#include "system/Call.h"
#include "system/Line.h"
#include "system/MemAlloc.h"
#include "system/Messages.h"
#include "system/Progress.h"
#include "system/Reasons.h"
#include "system/Secrets.h"
#include "system/System.h"
#include "system/Words.h"

namespace {

// Where a file of the set is: not started, running, or ended (its exit code
// known, its output waiting to be shown), and shown.
enum { WAITING = 0, RUNNING, ENDED, SHOWN };

// Where a name lies: the folder it is in, known by its identity (so that two
// paths to one folder, through a link, are one place), and its last part.
struct Place {
    FileIdentity folder;
    bool known;
    const char* base;  // points into the name
};

// Text that a run writes, kept until its file is shown.
struct Text {
    char* bytes;
    size_t length;
    size_t capacity;
};

void append(Text& text, const char* more) {
    const size_t length = strlen(more);
    if (text.length + length + 1 > text.capacity) {
        text.capacity = (text.length + length + 1) * 2;
        text.bytes = static_cast<char*>(memRealloc(text.bytes, static_cast<int32_t>(text.capacity)));
    }
    memcpy(text.bytes + text.length, more, length + 1);
    text.length += length;
}

void release(Text& text) {
    free(text.bytes);
    text = {};
}

// One file of the set.
struct ManyFile {
    char* name;        // as the user wrote it, or as the walk made it (folder/name)
    char* inputName;   // absolute
    char* outputName;  // absolute: the output a single run would make
    char* shownOutput; // the same beside the name as written, for the lines
    int64_t size;
    FileIdentity identity;  // of the entry itself, when known
    bool identified;
    Place inputPlace;
    Place outputPlace;
    // A journal that an /R run cut short left, taken up by a run on the
    // names its header gives (name is then the journal's).
    bool journal;
    int state;
    int exitCode;
    char* note;  // why it was not started (a line for standard error), or null
    bool replace;  // an existing output may be replaced (/B, or the user said yes)
    // What its run wrote: its trace (kept under /V) and its lines to the
    // user, shown when its turn comes.
    Text trace;
    Text said;
    // The other names of this same file in the set, done by its run.
    char** otherNames;
    int otherCount;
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

// The plain files of the other kind that the walk passed over (containers
// when encrypting, other files when decrypting), for the line that says so
// when there is nothing else to do.
int otherKind = 0;

// Under /R the journals that the walk met, by their walked names, each taken
// up before any new work starts; the first journalCount files of the set
// are their runs. Changed by walk and takeJournals.
char** walkedJournals = nullptr;
int walkedJournalCount = 0;
int journalCount = 0;
// Whether the runs work in place (/R); set by runMany.
bool manyInPlace = false;
// Whether each run's whole trace is shown (/V); set by runMany.
bool manyTraces = false;

bool isContainerName(const char* name) { return mbs_stricmp(getExtension(name), "cphr") == 0; }

bool isJournalName(const char* name) { return strncmp(getBaseName(name), ".cipher-journal.", 16) == 0; }

// The program's own hidden work files and journals are never inputs: a
// journal waits for the run that left it, a part file is removed by it.
bool isWorkFile(const char* name) {
    return strncmp(getBaseName(name), ".cipher-part.", 13) == 0 || isJournalName(name);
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
        reasonSay(W_M_FOLDER_UNREADABLE, {{"folder", folder}, {"because", reasonBecause(error)}});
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
        } else if (kind == ENTRY_FILE && manyInPlace && isJournalName(path)) {
            walkedJournals = static_cast<char**>(
                memRealloc(walkedJournals, sizeof(char*) * static_cast<size_t>(walkedJournalCount + 1)));
            walkedJournals[walkedJournalCount++] = path;
        } else if (kind == ENTRY_FILE && !isWorkFile(path) && isContainerName(path) == (manyMode == 2)) {
            addFile(path);
        } else {
            if (kind == ENTRY_FILE && !isWorkFile(path)) ++otherKind;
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

// The place of an absolute name; its folder need not exist (then it is
// compared by name alone).
Place placeOf(const char* name) {
    Place place = {};
    char* folder = getDirectory(name);
    int64_t size = 0;
    place.known = platformPathStat(folder, &place.folder, &size) == 0;
    free(folder);
    place.base = getBaseName(name);
    return place;
}

bool sameFolder(const Place& first, const Place& second) {
    return first.known && second.known && sameIdentity(first.folder, second.folder);
}

bool samePlace(const Place& first, const Place& second) {
    return sameFolder(first, second) && sameName(first.base, second.base);
}

// Whether two absolute names are one name: alike as the file system reads
// them, or the same last part in one folder reached by two paths.
bool oneName(const char* first, const Place& firstPlace, const char* second, const Place& secondPlace) {
    return sameName(first, second) || samePlace(firstPlace, secondPlace);
}

void dropFile(ManyFile& file) {
    free(file.name);
    free(file.inputName);
    free(file.outputName);
    free(file.shownOutput);
    free(file.note);
}

// How a file of the set meets one kept before it: by its absolute name, or
// by its last part in one folder reached by two paths (manyNamesMeet). A
// journal's run has no identity of its own.
int meeting(const ManyFile& kept, const ManyFile& file) {
    bool identified = !kept.journal && kept.identified && file.identified;
    bool oneFile = identified && sameIdentity(kept.identity, file.identity);
    bool ignoreCase = platformNamesIgnoreCase();
    int meet = manyNamesMeet(kept.inputName, file.inputName, ignoreCase, identified, oneFile);
    if (meet == NAMES_APART && sameFolder(kept.inputPlace, file.inputPlace)) {
        meet = manyNamesMeet(kept.inputPlace.base, file.inputPlace.base, ignoreCase, identified, oneFile);
    }
    return meet;
}

// Two runs must never meet on one name: a file named twice is done once,
// and its other names said when it is shown; one whose output is another's
// input or output is not started. A file whose own journal is taken up is
// done by that journal's run. Another file whose name differs only in case
// (a folder that tells case apart) is passed over as a failure of its own.
void checkClashes() {
    int kept = 0;
    for (int i = 0; i < fileCount; ++i) {
        ManyFile& file = files[i];
        // The same file by two paths (a folder named twice, through a link
        // to it, or a second hard link) counts as named twice.
        int first = -1;
        int meet = NAMES_APART;
        for (int j = 0; j < kept && first < 0; ++j) {
            if (files[j].journal && files[j].note != nullptr) continue;
            meet = meeting(files[j], file);
            if (meet != NAMES_APART) first = j;
        }
        if (meet == NAMES_ONLY_CASE_APART) {
            file.note = wordsFormat(W_M_CASE_CLASH, {{"file", file.name}, {"first", files[first].name}});
            file.exitCode = 1;
        } else if (first >= 0) {
            ManyFile& done = files[first];
            if (!done.journal && strcmp(done.name, file.name) != 0) {
                done.otherNames = static_cast<char**>(
                    memRealloc(done.otherNames, sizeof(char*) * static_cast<size_t>(done.otherCount + 1)));
                done.otherNames[done.otherCount++] = file.name;
                file.name = nullptr;
            }
            dropFile(file);
            continue;
        }
        for (int j = 0; j < kept && file.note == nullptr; ++j) {
            if (oneName(files[j].outputName, files[j].outputPlace, file.outputName, file.outputPlace) ||
                oneName(files[j].inputName, files[j].inputPlace, file.outputName, file.outputPlace) ||
                oneName(files[j].outputName, files[j].outputPlace, file.inputName, file.inputPlace)) {
                file.note = wordsFormat(W_M_NAME_OVERLAP, {{"file", file.name}, {"other", files[j].name}});
                file.exitCode = 1;
            }
        }
        files[kept++] = file;
    }
    fileCount = kept;
}

// The size of the file at the name, for the progress line, looked at
// without opening it (a file this user cannot read has one too; its run
// then fails on its own); 0 when it cannot be looked at.
int64_t sizeOf(const char* name) {
    FileIdentity identity;
    int64_t size = 0;
    return platformPathStat(name, &identity, &size) == 0 ? size : 0;
}

// A run of the set for each journal the walk met, put before the files: on
// the names and in the mode its header gives, as the single command run
// again on those names takes it up (finishes the work, or puts the file
// back and does it again). A journal that does not lie beside the output
// its header names, is of the other mode, or cannot be read or trusted is
// not taken up: it is a failure of its own, and the names it stands for are
// kept from new work. One that cannot be read and is the journal of a file
// of the set is left to that file's run, which meets it as a single run does.
void takeJournals() {
    ManyFile* walked = files;
    int walkedCount = fileCount;
    files = nullptr;
    fileCount = 0;
    fileCapacity = 0;
    for (int i = 0; i < walkedJournalCount; ++i) {
        char* journalName = walkedJournals[i];
        char* fullName = getFullPath(journalName, ".");
        Place place = placeOf(fullName);
        JournalHeader header = {};
        JournalRecord newest;
        int found = journalOpen(journalName, &header, &newest);
        journalLeave();
        if (found != 1) {
            bool owned = false;
            for (int k = 0; k < walkedCount && !owned; ++k) {
                char* own = journalNameFor(walked[k].outputName);
                owned = oneName(own, placeOf(own), fullName, place);
                free(own);
            }
            free(header.inputName);
            free(header.outputName);
            if (owned) {
                free(fullName);
                free(journalName);
                continue;
            }
        }
        ManyFile* file = addFile(journalName);
        file->journal = true;
        file->exitCode = 1;
        if (found == 1) {
            file->inputName = header.inputName;
            file->outputName = header.outputName;
            char* expected = journalNameFor(file->outputName);
            bool beside = oneName(expected, placeOf(expected), fullName, place);
            free(expected);
            if (!beside) {
                file->note = wordsFormat(W_M_JOURNAL_OTHER_NAMES, {{"journal", journalName}, {"output", file->outputName}});
            } else if (header.operation != manyMode) {
                file->note = wordsFormat(header.operation == 1 ? W_M_JOURNAL_OF_ENCRYPTION : W_M_JOURNAL_OF_DECRYPTION,
                                         {{"journal", journalName}});
            } else {
                file->exitCode = 0;
            }
        } else {
            // The output it was kept for, as far as its name tells.
            char* folder = getDirectory(fullName);
            file->inputName = strDup(fullName);
            file->outputName = strFormat("%s%s%s", folder, isSeparatorAtEnd(folder) ? "" : separator(),
                                         getBaseName(fullName) + 16);
            free(folder);
            file->note = wordsFormat(W_M_JOURNAL_UNTRUSTED, {{"journal", journalName}});
        }
        free(fullName);
        file->shownOutput = strDup(file->outputName);
        file->inputPlace = placeOf(file->inputName);
        file->outputPlace = placeOf(file->outputName);
        int64_t size = sizeOf(file->outputName);
        file->size = size > 0 ? size : sizeOf(file->inputName);
    }
    free(walkedJournals);
    walkedJournals = nullptr;
    walkedJournalCount = 0;
    journalCount = fileCount;
    for (int k = 0; k < walkedCount; ++k) *addFile(nullptr) = walked[k];
    free(walked);
}

// The overwrite question, asked here for every file before any run starts
// (the runs themselves never ask: they run side by side). A file whose
// output exists is replaced only after a yes, or under /B; under /N its run
// refuses by itself. An output that did not exist now is not replaced by its
// run either, should something appear there meanwhile.
void askBeforeReplacing(int neverOverwrite) {
    for (int i = 0; i < fileCount; ++i) {
        ManyFile& file = files[i];
        // A journal's output name holds the file it left: its run replaces
        // an output only under /B.
        if (file.journal) file.replace = sys().batchMode && !neverOverwrite;
        if (file.note != nullptr || neverOverwrite || file.journal) continue;
        if (!fileExists(file.outputName) && platformEntryKind(file.outputName) != ENTRY_LINK) continue;
        if (sys().batchMode) {
            file.replace = true;
            continue;
        }
        reasonSay(W_M_EXISTS, {{"output", file.shownOutput}, {"input", file.name}});
        // The question names the output, as a single run's does: one box
        // for each such file, each telling which it is.
        int answer = messageBox("出力ファイルは既に存在します。\n上書きしますか?", "上書きの確認",
                                MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL, file.shownOutput);
        if (answer == IDOK) {
            file.replace = true;
            continue;
        }
        file.exitCode = 2;
        file.note = wordsFormat(answer == 0 ? W_M_NOT_ASKED : W_M_ANSWERED_NO,
                                {{"output", file.shownOutput}, {"file", file.name}});
    }
}

// The secret each run gets, as a /PF file's first line would give it (the
// line the runs once read on their standard input; /PE keeps its rule of
// one line). The key is derived once here when it does not depend on the file, and the
// runs get it as its 128 hexadecimal digits (a raw key). With /PE each
// container has its own trailer (drawn for each new container, read from
// each old one), so each run derives its own key from the passphrase.
char* handedSecret(const char* passphrase) {
    char* secret = takeSecret(passphrase, manyMode);
    passphrase = secret;
    if (passphrase[0] == '\0') reasonEmptyPassphrase();
    char* handed = static_cast<char*>(secretAlloc(SECRET_MAX + 2));
    if (!keyState().xExFlag || isRawKeyHex(passphrase)) {
        // Derived quietly: each run's trace shows the key hidden, as a key
        // from /PF always is.
        XcoutFunc trace = sys().trace;
        sys().trace = xcoutNull;
        GetRawKey(passphrase, manyMode, files[0].inputName);
        sys().trace = trace;
        for (int i = 0; i < 64; ++i) snprintf(handed + 2 * i, 3, "%02x", keyState().cipherKey[i]);
        strcpy(handed + 128, "\n");
        platformWipe(keyState().cipherKey, 64);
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

// Whether /R is among the switches before first (a switch's values, a
// passphrase "/R" say, are passed over).
bool givenInPlace(int first) {
    for (int i = 1; i < first; ++i) {
        const char* argument = argValues[i];
        if (mbs_stricmp(argument, "/R") == 0) return true;
        if (mbs_stricmp(argument, "/P") == 0 || mbs_stricmp(argument, "/PF") == 0) i += 1;
        if (mbs_stricmp(argument, "/PE") == 0) i += 2;
        if (strcmp(argument, "--") == 0) break;
    }
    return false;
}

// Whether a journal's run is still under way: new work waits for them all.
bool journalsUnderWay() {
    for (int i = 0; i < journalCount; ++i) {
        if (files[i].state == RUNNING) return true;
    }
    return false;
}

// Every file's lines go out together, in the order of the set: under /V its
// trace on standard output, what it wrote on standard error (the reason of
// a failure, a note on a journal), and one line: what was made from what,
// or why it failed.
void show(ManyFile& file) {
    if (file.trace.length > 0) xcout("%s", file.trace.bytes);
    if (file.said.length > 0) {
        // As this process's own lines: a console gets them whole, a file or
        // pipe in UTF-8.
        progressClear();
        platformWriteText(2, file.said.bytes, file.said.length);
    }
    release(file.trace);
    release(file.said);
    if (file.note != nullptr) reasonSayText(file.note);
    if (file.exitCode == 0) {
        // Not a failure: /S keeps it off standard error. A journal's run
        // names the files as its journal does.
        progressClear();
        fflush(stdout);
        reasonDone(W_M_DONE, {{"input", file.journal ? file.inputName : file.name}, {"output", file.shownOutput}});
    } else if (file.exitCode == 3) {
        reasonSay(W_M_NOT_DECRYPTED, {{"file", file.name}});
    } else if (file.exitCode == 2) {
        reasonSay(W_M_NOT_REPLACED, {{"file", file.name}});
    } else if (file.exitCode != 0) {
        const std::string code = std::to_string(file.exitCode);
        reasonSay(W_M_FAILED, {{"file", file.name}, {"code", code.c_str()}});
    }
    for (int k = 0; k < file.otherCount; ++k) {
        if (file.exitCode == 0) {
            // Not a failure: /S keeps it off standard error.
            reasonDone(W_M_OTHER_NAME_DONE, {{"other", file.otherNames[k]}, {"file", file.name}});
        } else {
            reasonSay(W_M_OTHER_NAME_NOT_DONE, {{"other", file.otherNames[k]}, {"file", file.name}});
        }
    }
    file.state = SHOWN;
}

// What the runs of a set share.
struct Shared {
    const char* secret;  // the passphrase, or the key as 128 hexadecimal digits
    bool neverOverwrite;
    bool traced;  // each run's trace is kept (/V)
    bool quiet;   // /S: no trace, no notes
    int language;  // the words' language, the program's own
    int notes;
    int hideSecrets;
    bool camelliaTables;
    int xExFlag;
    int32_t xChr, xExp;
    std::atomic<int> stop;  // the signal that stops every run, or 0
    // A run that ends says so here.
    std::mutex lock;
    std::condition_variable ended;
    int endings;
};

// A run on a thread of its own.
struct Worked {
    ManyFile* file;
    Shared* shared;
    PlatformThreadHandle thread;
    std::atomic<bool> ended;
};

void keepTrace(void* user, const char* line) { append(static_cast<Worked*>(user)->file->trace, line); }

void keepSaid(void* user, const char* line) { append(static_cast<Worked*>(user)->file->said, line); }

// The secret of the set, as a /PF file's bytes.
char* takeSharedSecret(void* user, int, const char*, PassphraseForms* others) {
    return passphraseKeyBytes(static_cast<Worked*>(user)->shared->secret, false, others);
}

// The question was asked before any run started.
int answeredBefore(void*, const char*) { return IDOK; }

// One file's run, as a single run of the program would make it with the set's
// switches and /B, in a context of its own: its trace and its lines are kept
// for the file's turn, and the set's stop ends it as the signal would end a
// single run (which undoes its work).
void runOne(void* argument) {
    Worked* worked = static_cast<Worked*>(argument);
    ManyFile& file = *worked->file;
    const Shared& shared = *worked->shared;
    CallContext context;
    CallContext* previous = callEnter(&context);
    SystemState& state = sys();
    state.batchMode = 1;
    state.user = worked;
    state.trace = shared.traced ? xcoutCallback : xcoutNull;
    state.traceLine = keepTrace;
    state.sayLine = keepSaid;
    state.stopSignal = &worked->shared->stop;
    state.hideSecrets = 1;
    state.camelliaTables = shared.camelliaTables;
    state.language = shared.language;
    reasons().reasonsShown = 1;
    reasons().notesShown = shared.quiet ? 0 : shared.notes;
    KeyState& key = keyState();
    key.xExFlag = shared.xExFlag;
    key.xChr = shared.xChr;
    key.xExp = shared.xExp;
    FileRun run = {};
    run.cphrMode = manyMode;
    run.inPlace = manyInPlace;
    run.neverOverwrite = shared.neverOverwrite || !file.replace;
    run.takeSecret = takeSharedSecret;
    run.askReplace = answeredBefore;
    run.user = worked;
    if (file.journal) {
        run.inputName = run.givenInput = file.inputName;
        run.outputName = run.givenOutput = file.outputName;
    } else {
        run.inputName = file.inputName;
        run.givenInput = file.name;
    }
    try {
        runFile(run);
    } catch (const CallEnd& end) {
        // A run ended by the stop ends as a signal ends a program.
        file.exitCode = end.signal != 0 ? 1 : end.code;
    }
    callLeave(&context, previous);
    worked->ended.store(true);
    Shared& told = *worked->shared;
    {
        std::lock_guard<std::mutex> guard(told.lock);
        ++told.endings;
    }
    told.ended.notify_all();
}

// Waits until a run ends, or for timeout milliseconds.
void waitForAnEnd(Shared& shared, unsigned timeout) {
    std::unique_lock<std::mutex> guard(shared.lock);
    if (shared.endings == 0) shared.ended.wait_for(guard, std::chrono::milliseconds(timeout));
    shared.endings = 0;
}

// 3 over 2 over 1 over 0; an end by a signal or a code of no run counts as 1.
int rank(int code) { return code >= 0 && code <= 3 ? code : 1; }

}  // namespace

void runMany(int first, int cphrMode, const char* passphrase, int neverOverwrite, int traces) {
    if (first >= argCount) {
        fatalErrorMsg("Many", 10, "runMany", "入力ファイルにアクセスできません。");
    }
    manyTraces = traces != 0;
    manyMode = cphrMode != 0 ? cphrMode : modeOfNames(first);
    manyInPlace = givenInPlace(first);
    for (int i = first; i < argCount; ++i) {
        const char* name = argValues[i];
        int error = 0;
        if (strcmp(name, "-") == 0) {
            ManyFile* file = addFile(strDup(name));
            file->note = wordsFormat(W_M_STANDARD_INPUT);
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
        files[i].inputPlace = placeOf(files[i].inputName);
        files[i].outputPlace = placeOf(files[i].outputName);
        int error = 0;
        bool plain = platformFileKind(files[i].name, &error) == FILE_KIND_REGULAR;
        files[i].size = plain ? sizeOf(files[i].name) : 0;
        files[i].identified = platformEntryIdentity(files[i].name, &files[i].identity) == 0;
    }
    takeJournals();
    checkClashes();
    // Two journals of one run are taken up once.
    journalCount = 0;
    while (journalCount < fileCount && files[journalCount].journal) ++journalCount;
    askBeforeReplacing(neverOverwrite);

    int worst = unreadable > 0 ? 1 : 0;
    int failed = unreadable;
    if (fileCount == 0 && otherKind > 0) {
        // Only files of the other kind: a mode the user did not mean, which
        // an exit code of 0 would hide.
        reasonManyFoundOthers(manyMode, otherKind);
        fatalErrorMsg("Many", 30, "runMany", "処理するファイルがありません。暗号化は /E、復号は /D を指定してください。");
    }
    if (fileCount == 0) {
        reasonDone(manyMode == 1 ? W_M_NO_FILES_TO_ENCRYPT : W_M_NO_FILES_TO_DECRYPT);
        exitWithCode(worst);
    }
    char* secret = handedSecret(passphrase);
    // Each run's secret: the handed line without its end.
    secret[strlen(secret) - 1] = '\0';

    int slots = platformCpuCount();
    if (slots > 64) slots = 64;
    if (slots > fileCount) slots = fileCount;

    int64_t total = 0;
    for (int i = 0; i < fileCount; ++i) total += files[i].size;
    static char label[128];
    const std::string count = std::to_string(fileCount);
    wordsInto(label, sizeof label, manyMode == 1 ? W_PROGRESS_ENCRYPTING_FILES : W_PROGRESS_DECRYPTING_FILES,
              {{"count", count.c_str()}});
    progressBegin(label, total);
    platformCatchInterrupts();

    // What every run shares: the secret, the settings of the command line,
    // the signal that stops them all, and where they say they have ended.
    Shared shared = {};
    shared.secret = secret;
    shared.neverOverwrite = neverOverwrite != 0;
    shared.traced = manyTraces && sys().trace != xcoutNull;
    shared.language = sys().language;
    shared.quiet = sys().trace == xcoutNull;
    shared.notes = reasons().notesShown;
    shared.hideSecrets = sys().hideSecrets;
    shared.camelliaTables = sys().camelliaTables;
    shared.xExFlag = keyState().xExFlag;
    shared.xChr = keyState().xChr;
    shared.xExp = keyState().xExp;
    Worked* worked = new Worked[slots]();

    int next = 0;
    int busy = 0;
    int shownUpTo = 0;
    int interrupted = 0;
    while (shownUpTo < fileCount) {
        // Take in the runs that have ended.
        for (int k = 0; k < slots; ++k) {
            if (worked[k].file == nullptr || !worked[k].ended.load()) continue;
            if (worked[k].thread != nullptr) platformJoinThread(worked[k].thread);
            ManyFile& file = *worked[k].file;
            file.state = ENDED;
            worked[k].file = nullptr;
            worked[k].thread = nullptr;
            worked[k].ended.store(false);
            --busy;
            progressAdd(file.size);
        }
        // Start what the free slots take.
        while (busy < slots && next < fileCount && !interrupted) {
            if (next >= journalCount && journalsUnderWay()) break;
            ManyFile& file = files[next++];
            if (file.note != nullptr) {
                file.state = ENDED;
                continue;
            }
            int slot = 0;
            while (worked[slot].file != nullptr) ++slot;
            worked[slot].file = &file;
            worked[slot].shared = &shared;
            file.state = RUNNING;
            if (platformStartThread(runOne, &worked[slot], &worked[slot].thread) != 0) {
                // No thread to spare: the run is made here, in line.
                runOne(&worked[slot]);
                worked[slot].thread = nullptr;
            }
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
        waitForAnEnd(shared, 250);
        int signal = platformPendingInterrupt();
        if (signal != 0 && !interrupted) {
            // The runs under way undo their work themselves; none starts now.
            interrupted = signal;
            shared.stop.store(signal);
        }
    }
    // After an interrupt, what ended behind a file never started.
    for (int i = shownUpTo; i < fileCount; ++i) {
        if (files[i].state == ENDED) show(files[i]);
    }
    progressEnd();
    delete[] worked;
    secretFree(secret);

    int done = 0;
    for (int i = 0; i < fileCount; ++i) done += files[i].state == SHOWN && files[i].exitCode == 0 ? 1 : 0;
    if (interrupted) {
        const std::string signal = std::to_string(interrupted), count = std::to_string(fileCount),
                          doneCount = std::to_string(done);
        reasonSay(W_M_INTERRUPTED, {{"signal", signal.c_str()}, {"done", doneCount.c_str()}, {"count", count.c_str()}});
        platformDieBySignal(interrupted);
    }
    if (failed == 0) {
        // Not a failure: /S keeps it off standard error.
        reasonDone(done == 1 ? W_M_DONE_ONE : W_M_DONE_COUNT, {{"done", std::to_string(done).c_str()}});
    } else {
        const std::string doneCount = std::to_string(done), count = std::to_string(fileCount + unreadable),
                          failedCount = std::to_string(failed);
        reasonSay(W_M_SOME_FAILED,
                  {{"done", doneCount.c_str()}, {"count", count.c_str()}, {"failed", failedCount.c_str()}});
    }
    exitWithCode(worst);
}
