// The plain-English reason lines, chosen by the report or the event they explain.
#include "system/Reasons.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/Line.h"
#include "system/Progress.h"
#include "system/System.h"

// The fatal report and an interrupt say their line through these; set once,
// as the program starts.
[[maybe_unused]] static const bool reasonsHooked =
    (fatalReason = reasonFatal, interruptReason = reasonInterrupted, true);

ReasonsState& reasons() { return callState<ReasonsState>(SLOT_REASONS); }

ReasonsState::~ReasonsState() {
    free(shownOutput);
    free(closedName);
    for (auto& slot : openStreams) free(slot.name);
}

// The last separator of a name ('/', and '\\' on Windows), or null.
static const char* lastSeparator(const char* name) {
    const char* last = nullptr;
    for (const char* p = findSlash(name); p != nullptr; p = findSlash(p + 1)) last = p;
    return last;
}

void reasonNames(const char* inputName, const char* givenInput, const char* outputName,
                 const char* givenOutput) {
    reasons().absoluteInput = inputName;
    reasons().absoluteOutput = outputName;
    reasons().workingOutput = nullptr;
    reasons().shownInput = givenInput;
    free(reasons().shownOutput);
    reasons().shownOutput = nullptr;
    if (givenOutput != nullptr) {
        reasons().shownOutput = strDup(givenOutput);
    } else if (givenInput != nullptr && outputName != nullptr) {
        const char* slash = lastSeparator(givenInput);
        const char* own = lastSeparator(outputName);
        int directory = slash == nullptr ? 0 : static_cast<int>(slash - givenInput + 1);
        reasons().shownOutput = strFormat("%.*s%s", directory, givenInput, own == nullptr ? outputName : own + 1);
    }
}

// The name as the user wrote it, when it is one of the run's names.
static const char* shown(const char* name) {
    if (name == nullptr) return "";
    if (reasons().absoluteInput != nullptr && reasons().shownInput != nullptr && strcmp(name, reasons().absoluteInput) == 0) return reasons().shownInput;
    if (reasons().absoluteOutput != nullptr && reasons().shownOutput != nullptr && strcmp(name, reasons().absoluteOutput) == 0) return reasons().shownOutput;
    if (reasons().workingOutput != nullptr && reasons().shownOutput != nullptr && strcmp(name, reasons().workingOutput) == 0) return reasons().shownOutput;
    return name;
}

void reasonWorkName(const char* workName) { reasons().workingOutput = workName; }

void reasonFile(const char* name, const char* other, int error) {
    reasons().failedName = name;
    reasons().failedOther = other;
    reasons().failedError = error;
}

void reasonStream(FILE* stream, int error) {
    reasons().failedName = nullptr;
    for (auto& slot : reasons().openStreams) {
        if (slot.stream == stream && stream != nullptr) reasons().failedName = slot.name;
    }
    reasons().failedOther = nullptr;
    reasons().failedError = error;
}

void reasonStreamOpened(FILE* stream, const char* name) {
    for (auto& slot : reasons().openStreams) {
        if (slot.stream == stream) {
            free(slot.name);
            slot.stream = nullptr;
            slot.name = nullptr;
        }
    }
    for (auto& slot : reasons().openStreams) {
        if (slot.stream == nullptr) {
            slot.stream = stream;
            slot.name = strDup(name);
            return;
        }
    }
}

const char* reasonStreamClosed(FILE* stream) {
    free(reasons().closedName);
    reasons().closedName = nullptr;
    for (auto& slot : reasons().openStreams) {
        if (slot.stream == stream && stream != nullptr) {
            slot.stream = nullptr;
            reasons().closedName = slot.name;
            slot.name = nullptr;
        }
    }
    return reasons().closedName;
}

static void vsay(const char* format, va_list args) {
    // Formatted into a fixed block: the line of an exhausted heap must not
    // need the heap. Longer lines are cut.
    static thread_local char line[12288];
    int used = snprintf(line, sizeof line, "cipher: ");
    vsnprintf(line + used, sizeof line - static_cast<size_t>(used) - 1, format, args);
    SystemState& state = sys();
    if (state.sayLine != nullptr) {
        strcat(line, "\n");
        state.sayLine(state.user, line);
        return;
    }
    if (state.keepSaid) {
        // A library call keeps the line for its caller, without the name in
        // front.
        snprintf(state.said, sizeof state.said, "%s", line + used);
        return;
    }
    strcat(line, "\n");
    progressClear();
    platformWriteText(2, line, strlen(line));
}

void reasonSay(const char* format, ...) {
    if (!reasons().reasonsShown) return;
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

void reasonNote(const char* format, ...) {
    if (!reasons().reasonsShown || !reasons().notesShown) return;
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

const char* reasonInputShown() {
    if (reasons().shownInput == nullptr || strcmp(reasons().shownInput, "-") == 0) return nullptr;
    return reasons().shownInput;
}

const char* reasonOutputShown() { return reasons().shownOutput; }

static bool is(const char* source, int line, const char* wantedSource, int wantedLine) {
    return line == wantedLine && strcmp(source, wantedSource) == 0;
}

// ": <the system's reason>", or nothing when there is none.
static const char* because(int error) {
    static char text[256];
    text[0] = '\0';
    if (error != 0) snprintf(text, sizeof text, ": %s", platformErrorText(error));
    return text;
}

// Whether a name that is no file looks like a switch as other programs
// write them (-d, --decrypt) or like a switch of this one that does not
// exist (/X).
static bool looksLikeSwitch(const char* name) {
    if (name[0] == '-') return name[1] != '\0';
    if (name[0] != '/' || name[1] == '\0') return false;
    for (const char* c = name + 1; *c != '\0'; ++c) {
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
    }
    return true;
}

// The line of _Main's check of the input.
static void sayInputRefused() {
    if (reasons().failedName == nullptr) {
        reasonSay("no input file given (see cipher --help)");
        return;
    }
    const char* name = reasons().failedName;
    int error = 0;
    // On Windows a name with wildcards that matches no file stays as given.
    char** matches = nullptr;
    const int count = strpbrk(name, "*?") != nullptr ? platformExpandWildcards(name, &matches) : -1;
    for (int i = 0; i < count; ++i) free(matches[i]);
    free(matches);
    if (count == 0) {
        reasonSay("no file matches '%s'", name);
        return;
    }
    switch (platformFileKind(name, &error)) {
        case FILE_KIND_MISSING:
            if (looksLikeSwitch(name)) {
                reasonSay("cannot read '%s'%s; it is no switch of cipher: switches begin with / and come before the "
                          "file names (see cipher --help; -- ends the switches)",
                          name, because(error));
            } else {
                reasonSay("cannot read '%s'%s", name, because(error));
            }
            break;
        case FILE_KIND_DIRECTORY: reasonSay("cannot read '%s': it is a directory, not a file", name); break;
        case FILE_KIND_PIPE: reasonSay("cannot read '%s': it is a pipe, not a file", name); break;
        case FILE_KIND_DEVICE: reasonSay("cannot read '%s': it is a device, not a file", name); break;
        case FILE_KIND_SOCKET: reasonSay("cannot read '%s': it is a socket, not a file", name); break;
        case FILE_KIND_REGULAR: reasonSay("cannot open '%s'%s", shown(name), because(reasons().failedError)); break;
        default: reasonSay("cannot read '%s': it is not a regular file", name); break;
    }
}

// The line of _Main's check of the output name: something there that is no
// file is never replaced.
static void sayOutputRefused() {
    const char* name = shown(reasons().absoluteOutput);
    int error = 0;
    switch (platformFileKind(reasons().absoluteOutput != nullptr ? reasons().absoluteOutput : "", &error)) {
        case FILE_KIND_DIRECTORY: reasonSay("cannot write '%s': it is a directory, not a file", name); break;
        case FILE_KIND_PIPE: reasonSay("cannot write '%s': it is a pipe, not a file", name); break;
        case FILE_KIND_DEVICE: reasonSay("cannot write '%s': it is a device, not a file", name); break;
        case FILE_KIND_SOCKET: reasonSay("cannot write '%s': it is a socket, not a file", name); break;
        // A name that no file can bear (on Windows, one with a stream part).
        case FILE_KIND_MISSING:
            if (error != 0) {
                reasonSay("cannot write '%s'%s", name, because(error));
                break;
            }
            [[fallthrough]];
        default: reasonSay("cannot write '%s': it is no regular file", name); break;
    }
}


// The file a fatal report is about, as the user wrote it, or null.
static const char* subjectOf(const char* source, int line) {
    const bool driver = strcmp(source, "_Main") == 0;
    if (driver && (line == 86 || line == 87 || line == 88)) return reasonInputShown();
    if (driver && (line == 116 || line == 117 || line == 120 || line == 122)) return reasonOutputShown();
    if (reasons().failedName != nullptr) return shown(reasons().failedName);
    if (is(source, line, "FileStream", 54) || is(source, line, "_Cipher", 45)) return reasonInputShown();
    if (is(source, line, "_Cipher", 264)) return reasonOutputShown();
    return nullptr;
}

const char* reasonFatal(const char* source, int line, const char* function, int error) {
    const char* subject = subjectOf(source, line);
    if (subject != nullptr && subject[0] != '\0') {
        snprintf(reasons().boxSubject, sizeof reasons().boxSubject, "%s", subject);
        subject = reasons().boxSubject;
    } else {
        subject = nullptr;
    }
    if (!reasons().reasonsShown) return subject;
    const char* name = shown(reasons().failedName);
    // A name noted with the failure carries its own reason; errno as the
    // report began may be older than the failure.
    const int reason = reasons().failedName != nullptr ? reasons().failedError : 0;
    if (is(source, line, "_Main", 81)) {
        reasonSay("too many arguments: '%s' is left over (the switches come first, then the input file and at most "
                  "one output file)",
                  argIndex < argCount ? argValues[argIndex] : "");
    } else if (is(source, line, "_Main", 84)) {
        if (argCount <= 1) {
            reasonSay("nothing to do: give a passphrase and a file (see cipher --help)");
        } else {
            reasonSay("no passphrase or key: give one with /P, /PF or /PT (see cipher --help)");
        }
    } else if (is(source, line, "_Main", 85)) {
        sayInputRefused();
    } else if (is(source, line, "_Main", 86)) {
        reasonSay("/R: '%s' is a symbolic link; name the file it leads to", shown(reasons().absoluteInput));
    } else if (is(source, line, "_Main", 87)) {
        reasonSay("/R: '%s' or its folder, or the output's folder, cannot be written: the file could not be put "
                  "back after a failure",
                  shown(reasons().absoluteInput));
    } else if (is(source, line, "_Main", 88)) {
        reasonSay("/R: '%s' is in use by another run of cipher", shown(reasons().absoluteInput));
    } else if (is(source, line, "_Main", 117)) {
        sayOutputRefused();
    } else if (is(source, line, "_Main", 116)) {
        // As written: the two absolute names may well be the same.
        reasonSay("'%s' and '%s' are the same file", reasons().shownInput != nullptr ? reasons().shownInput : "",
                  reasons().shownOutput != nullptr ? reasons().shownOutput : "");
    } else if (is(source, line, "_Main", 118)) {
        reasonSay("'%s' was not left by this command (it is the journal of a run on other names or in the other "
                  "direction); nothing was changed: if a run of yours was cut short, run that "
                  "same command again; otherwise check the file and remove it",
                  name);
    } else if (is(source, line, "_Main", 120)) {
        reasonSay("'%s' looks like a switch, not an output file; switches come first: cipher %s /P ... file (write "
                  "'./%s' for a file of that name here); nothing was written",
                  reasons().shownOutput != nullptr ? reasons().shownOutput : "", reasons().shownOutput != nullptr ? reasons().shownOutput : "",
                  reasons().shownOutput != nullptr ? reasons().shownOutput + 1 : "");
    } else if (is(source, line, "_Main", 121) && reasons().unreadableJournal) {
        reasonSay("'%s' is the journal of an /R run that was cut short, and it cannot be read (damaged or truncated): "
                  "the run can be neither finished nor undone from it, and the file it worked on may be half done "
                  "under '%s' (or '%s'); nothing was changed: keep that file and the journal, and remove the journal "
                  "only once you have the file back whole (from a backup, or if it decrypts without /R)",
                  name, shown(reasons().failedOther), shown(reasons().unreadableInput));
    } else if (is(source, line, "_Main", 122)) {
        reasonSay("'%s' looks like another program's switch, not an output file: switches of cipher begin with / and "
                  "come before the file names, and the output is simply the second name (cipher /P ... in out); "
                  "write './%s' or put -- before the names for a file of that name; nothing was written",
                  reasons().shownOutput != nullptr ? reasons().shownOutput : "", reasons().shownOutput != nullptr ? reasons().shownOutput : "");
    } else if (is(source, line, "_Main", 121)) {
        reasonSay("'%s' cannot be trusted as the journal of an interrupted run: it is not a plain file with one name, "
                  "owned by you and writable by no one else, or it does not prove itself with this passphrase or key; "
                  "nothing was changed: check it and remove it if it is not yours, or run as its owner",
                  name);
    } else if (is(source, line, "Many", 10)) {
        reasonSay("/M: no input file or folder given (see cipher --help)");
    } else if (is(source, line, "Many", 20)) {
        reasonSay("/M: the names mix containers (.cphr) and other files: give /E to encrypt them all or /D to decrypt "
                  "them all; nothing was touched");
    } else if (is(source, line, "Many", 30) && reasons().othersMode == 1) {
        reasonSay("/M: nothing to encrypt: the names hold only containers (.cphr), %d found, and the containers in a "
                  "folder are not encrypted again; give /D to decrypt them; nothing was touched",
                  reasons().othersFound);
    } else if (is(source, line, "Many", 30)) {
        reasonSay("/M /D: nothing to decrypt: the names hold no container (.cphr), only %d other file%s; give /E to "
                  "encrypt them; nothing was touched",
                  reasons().othersFound, reasons().othersFound == 1 ? "" : "s");
    } else if (is(source, line, "Many", 40)) {
        reasonSay("/M with /PE: each file's run gets the passphrase as one line, so it cannot be empty, hold a line "
                  "break, end in a carriage return or be longer than 65536 bytes; give it with /PF or /PT");
    } else if (is(source, line, "_Main", 170)) {
        reasonSay("an argument holds a character that cannot be kept exactly (a lone UTF-16 surrogate); no name is "
                  "ever changed to a near one: nothing was touched");
    } else if (is(source, line, "_Main", 150)) {
        reasonSay("/R works on a file in place and cannot be used with '-' (standard input or output); nothing was "
                  "read or written");
    } else if (is(source, line, "_Main", 151)) {
        reasonSay("/PF - and '-' as the input would both read standard input: give the passphrase with /P, /PF and a "
                  "file, or /PT; nothing was read");
    } else if (is(source, line, "_Main", 152)) {
        reasonSay("standard output is a terminal: the container is not written to the screen; redirect it to a file "
                  "or a pipe (cipher ... - - > file.cphr); nothing was read");
    } else if ((is(source, line, "pipe", 10) || is(source, line, "journal", 120)) && reason == EBADF) {
        reasonSay("cannot make %s: it would take the place of standard input, output or error, which is closed and "
                  "could not be opened on the null device; nothing was changed",
                  is(source, line, "pipe", 10) ? "the spool" : "the journal");
    } else if (is(source, line, "pipe", 10)) {
        reasonSay("cannot make the spool, an unnamed temporary file in '%s'%s: set TMPDIR to a folder you can write "
                  "with room for the container; nothing was written",
                  name, because(reason));
    } else if (is(source, line, "pipe", 20)) {
        reasonSay("cannot read '%s'%s", name, because(reason));
    } else if ((is(source, line, "pipe", 30) || is(source, line, "FileStream", 92) ||
                is(source, line, "FileStream", 93)) && reason == EPIPE) {
        reasonSay("cannot write '%s': the program reading it closed it (a closed pipe); the output is incomplete",
                  name);
    } else if (is(source, line, "pipe", 30)) {
        reasonSay("cannot write '%s'%s; the output is incomplete", name, because(reason));
    } else if (is(source, line, "_Main", 119)) {
        reasonSay("the passphrase or key is not the one of the interrupted run that left '%s'; nothing was changed: "
                  "run the same command again with the passphrase or key (and /PE values) of the interrupted run",
                  name);
    } else if (is(source, line, "journal", 302)) {
        reasonSay("'%s' cannot be taken up from its journal: a part of it is neither what the journal knew nor what "
                  "the run made of it; the file and its journal are left as they are",
                  name);
    } else if (is(source, line, "journal", 304)) {
        reasonSay("'%s' is not in the state its journal describes (another file put at its name, or changed since "
                  "the run was cut short); nothing was changed: check the file, then remove its journal '%s'",
                  name, shown(reasons().failedOther));
    } else if (is(source, line, "journal", 131)) {
        reasonSay("the journal '%s' was replaced by something else after it was read; nothing was changed: check "
                  "it, then run the same command again",
                  name);
    } else if (is(source, line, "journal", 149)) {
        reasonSay("cannot write '%s' to disk%s", name, because(reason));
    } else if (is(source, line, "journal", 120) || is(source, line, "journal", 123)) {
        reasonSay("/R: cannot make the journal '%s' beside the output%s; nothing was changed", name, because(reason));
    } else if (strcmp(source, "journal") == 0) {
        reasonSay("cannot write the journal '%s'%s", name, because(reason));
    } else if (is(source, line, "Tools", 5)) {
        reasonSay("/MP: the password length must be 3 to 1000");
    } else if (is(source, line, "_Tools", 122)) {
        reasonSay("/PE: the filler byte must be 00 to ff");
    } else if (is(source, line, "_Tools", 123)) {
        reasonSay("/PE: the exponent must be 10 to 40");
    } else if (is(source, line, "System", 158)) {
        reasonSay("%s needs a value", reasons().reasonSwitch != nullptr ? reasons().reasonSwitch : "the last switch");
    } else if (is(source, line, "System", 114)) {
        reasonSay("cannot write the trace to standard output%s", because(error));
    } else if (is(source, line, "File", 79)) {
        reasonSay("an empty file name was given");
    } else if (is(source, line, "File", 48) && reasons().failedName == nullptr) {
        reasonSay("cannot move '%s' to '%s': it is gone", shown(reasons().absoluteInput), shown(reasons().absoluteOutput));
    } else if (is(source, line, "File", 48)) {
        reasonSay("cannot move '%s' to '%s'%s", name, shown(reasons().failedOther), because(reason));
    } else if (is(source, line, "File", 52)) {
        reasonSay("cannot put the finished file in place of '%s'%s", shown(reasons().failedOther), because(reason));
    } else if (is(source, line, "File", 60)) {
        reasonSay("cannot write the folder of '%s' to disk%s", name, because(reason));
    } else if (strcmp(source, "File") == 0 && line != 80) {
        reasonSay("cannot use the current directory%s", because(error));
    } else if (is(source, line, "FileStream", 31)) {
        reasonSay("'%s' was replaced by something else while the run worked on it; stopped", name);
    } else if (is(source, line, "FileStream", 32) && reason == EEXIST && reasons().failedName != nullptr &&
               reasons().workingOutput != nullptr && strcmp(reasons().failedName, reasons().workingOutput) == 0) {
        // The hidden name was taken by something no run removes: say which.
        reasonSay("cannot create '%s', the hidden file in which '%s' is made: something that is no plain file (a "
                  "folder or a pipe, say) is in its way%s",
                  reasons().failedName, shown(reasons().absoluteOutput), because(reason));
    } else if (is(source, line, "FileStream", 32)) {
        reasonSay("cannot create '%s'%s", name, because(reason));
    } else if (is(source, line, "FileStream", 97) || is(source, line, "FileStream", 103)) {
        reasonSay("cannot write '%s' to disk%s", name, because(reason));
    } else if (is(source, line, "FileStream", 102)) {
        reasonSay("cannot set the permissions of '%s'%s", name, because(reason));
    } else if (is(source, line, "FileStream", 30)) {
        reasonSay("cannot open '%s'%s", name, because(reason));
    } else if (is(source, line, "FileStream", 54)) {
        reasonSay("cannot decrypt '%s': it is shorter than its /PE trailer (a damaged or truncated file); nothing was "
                  "written",
                  shown(reasons().absoluteInput));
    } else if (is(source, line, "FileStream", 84) && reason == 0) {
        reasonSay("cannot read '%s': it ended early (did it change during the run?)", name);
    } else if (is(source, line, "FileStream", 68) || is(source, line, "FileStream", 84) ||
               is(source, line, "FileStream", 85)) {
        reasonSay("cannot read '%s'%s", name, because(reason));
    } else if (is(source, line, "FileStream", 35) || is(source, line, "FileStream", 73) ||
               is(source, line, "FileStream", 92) || is(source, line, "FileStream", 93)) {
        reasonSay("cannot write '%s'%s", name, because(reason));
    } else if (is(source, line, "FileStream", 59)) {
        reasonSay("cannot change the length of '%s'%s", name, because(reason));
    } else if (strcmp(source, "FileStream") == 0) {
        reasonSay("cannot work on '%s'%s", name, because(reason));
    } else if (strcmp(source, "MemAlloc") == 0) {
        reasonSay("out of memory");
    } else if (strcmp(source, "CryptoRand") == 0) {
        reasonSay("cannot get random bytes from the system");
    } else if (is(source, line, "_Cipher", 264)) {
        reasonSay("'%s' changed after the overwrite question, or appeared during the run: it was not replaced, and "
                  "nothing was written",
                  shown(reasons().absoluteOutput));
    } else if (is(source, line, "output", 60)) {
        reasonSay("/R: '%s' is no longer the file that was locked for the run: another file was put at its name (a "
                  "hard link to another file, or the file renamed and a new one made); nothing was moved or "
                  "written: check the folder, then run again",
                  shown(reasons().absoluteInput));
    } else if (is(source, line, "_Cipher", 45)) {
        reasonSay("cannot decrypt '%s': its padding is damaged; nothing was written", shown(reasons().absoluteInput));
    } else if (is(source, line, "Secret", 31)) {
        reasonSay("cannot read the passphrase file '%s'%s", name, because(reason));
    } else if (is(source, line, "Secret", 39)) {
        reasonSay("/PF -: standard input is '%s', the file to work on, not a passphrase; nothing was read (give the "
                  "passphrase with /P, /PF file or /PT)",
                  name);
    } else if (is(source, line, "Secret", 33) || is(source, line, "Secret", 58)) {
        reasonSay("the passphrase is too long (more than 65536 bytes)");
    } else if (is(source, line, "Secret", 35)) {
        reasonSay("the first line of '%s' holds a NUL byte: it is no text passphrase", name);
    } else if (is(source, line, "Secret", 37)) {
        reasonSay("the first line of '%s' is empty: an empty passphrase is refused; nothing was written", name);
    } else if (is(source, line, "Secret", 60)) {
        reasonSay("/PT: an empty passphrase is refused; nothing was written");
    } else if (is(source, line, "Secret", 54)) {
        reasonSay("/PT: the terminal's echo cannot be turned off, so the passphrase would show; nothing was read "
                  "(use /PF)");
    } else if (is(source, line, "Secret", 52)) {
        reasonSay("/PT: there is no terminal to type the passphrase on (use /PF in scripts)");
    } else if (is(source, line, "Secret", 66)) {
        reasonSay("/PT: the passphrase was not typed the same twice, three times; nothing was written");
    } else {
        reasonSay("internal error (%s %d %s)", source, line, function);
    }
    reasons().failedName = nullptr;
    reasons().failedOther = nullptr;
    reasons().failedError = 0;
    reasons().unreadableJournal = false;
    return subject;
}

void reasonJournalUnreadable(const char* journalName, const char* inputName, const char* outputName) {
    reasons().unreadableJournal = true;
    reasons().unreadableInput = inputName;
    reasonFile(journalName, outputName, 0);
}

void reasonManyFoundOthers(int mode, int count) {
    reasons().othersMode = mode;
    reasons().othersFound = count;
}

void reasonRefusedEmpty() {
    reasonSay("cannot decrypt %s: it is empty, and an empty input is no container; nothing was written",
              reasons().streamInput);
}

void reasonRefused() {
    if (reasons().absoluteInput != nullptr && strcmp(reasons().absoluteInput, "-") == 0) {
        reasonSay("cannot decrypt %s: wrong passphrase or key, different /PE values, or a damaged or truncated "
                  "container; nothing was written",
                  reasons().streamInput);
        return;
    }
    reasonSay("cannot decrypt '%s': wrong passphrase or key, different /PE values, or a damaged or truncated file; "
              "nothing was written and '%s' is unchanged",
              shown(reasons().absoluteInput), shown(reasons().absoluteInput));
}

void reasonNotOverwritten(int how) {
    const char* output = shown(reasons().absoluteOutput);
    if (how == NEVER_OVERWRITE) {
        reasonSay("'%s' exists and /N never overwrites: nothing was written", output);
    } else if (how == ANSWERED_NO) {
        reasonSay("'%s' exists and was not overwritten: nothing was written", output);
    } else {
        reasonSay("'%s' exists and there is no terminal to ask whether to overwrite it: nothing was written (/B "
                  "overwrites, /N never does)",
                  output);
    }
}

void reasonPromptCancelled() { reasonSay("no passphrase was typed: nothing was written"); }

void reasonInterrupted(int signal) {
    reasonSay("interrupted by signal %d: the run is undone", signal);
}

void reasonEmptyPassphrase() { reasonNote("warning: the passphrase is empty"); }

void reasonPassphraseNamesFile() {
    reasonNote("warning: the passphrase is also the name of an existing file; if that was meant as a file, the "
              "file name was taken as the passphrase (/P takes the next argument)");
}
