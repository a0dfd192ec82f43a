// The reason lines, chosen by the report or the event they explain, in the
// words of the reader's language.
#include "system/Reasons.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "system/Call.h"
#include "system/Line.h"
#include "system/Progress.h"
#include "system/System.h"
#include "system/Words.h"

// The fatal report and an interrupt say their line through these; set once,
// as the program starts.
[[maybe_unused]] static const bool reasonsHooked =
    (fatalReason = reasonFatal, interruptReason = reasonInterrupted, true);

// Each call reaches the one ReasonsState held in the SLOT_REASONS slot of callState, so the names
// and failure noted by earlier calls are there when a later report picks its line.
ReasonsState& reasons() { return callState<ReasonsState>(SLOT_REASONS); }

// Only the strings this state copied are freed: the shown output, the last closed stream's name
// and the names of the open streams. The absolute names, the given input and the work name are
// held as pointers and belong to their callers.
ReasonsState::~ReasonsState() {
    free(shownOutput);
    free(closedName);
    for (auto& slot : openStreams) free(slot.name);
}

// The last separator of a name ('/', and '\\' on Windows), or null.
static const char* lastSeparator(const char* name) {
    // findSlash is called again from just past each hit, so the last hit is kept. For
    // "docs/sub/a.txt" it stops at the slash before "a.txt"; a name with no separator gives null.
    const char* last = nullptr;
    for (const char* p = findSlash(name); p != nullptr; p = findSlash(p + 1)) last = p;
    return last;
}

// The absolute names and the given input are kept as pointers, so they must live as long as the
// reports may use them. The shown output is always a copy owned here. When no output was written
// but both names are known, it is the input's folder as written plus the output's own file name:
// given "docs/a.txt" and output "/work/docs/a.txt.enc", it becomes "docs/a.txt.enc".
void reasonNames(const char* inputName, const char* givenInput, const char* outputName,
                 const char* givenOutput) {
    reasons().absoluteInput = inputName;
    reasons().absoluteOutput = outputName;
    // Cleared so that a work name noted for an earlier run is not taken for this run's output.
    reasons().workingOutput = nullptr;
    reasons().shownInput = givenInput;
    // The earlier copy is owned here and would be lost by the reset below.
    free(reasons().shownOutput);
    reasons().shownOutput = nullptr;
    if (givenOutput != nullptr) {
        reasons().shownOutput = strDup(givenOutput);
    } else if (givenInput != nullptr && outputName != nullptr) {
        const char* slash = lastSeparator(givenInput);
        const char* own = lastSeparator(outputName);
        // This is the count of bytes up to and including the last separator, or 0 when there is
        // none, so "%.*s" prints none of the input. For "docs/a.txt" the slash is at index 4,
        // which gives 5 and the prefix "docs/".
        int directory = slash == nullptr ? 0 : static_cast<int>(slash - givenInput + 1);
        reasons().shownOutput = strFormat("%.*s%s", directory, givenInput, own == nullptr ? outputName : own + 1);
    }
}

// The name as the user wrote it, when it is one of the run's names.
static const char* shown(const char* name) {
    // Null becomes the empty string, so callers can pass the result straight into word arguments.
    if (name == nullptr) return "";
    // The input is tested first: when the input and output have the same absolute name, the
    // input's written form is the one shown. Matches are exact byte comparisons.
    if (reasons().absoluteInput != nullptr && reasons().shownInput != nullptr && strcmp(name, reasons().absoluteInput) == 0) return reasons().shownInput;
    if (reasons().absoluteOutput != nullptr && reasons().shownOutput != nullptr && strcmp(name, reasons().absoluteOutput) == 0) return reasons().shownOutput;
    // The hidden work file is shown under the output's written name, since the user never wrote
    // the work name.
    if (reasons().workingOutput != nullptr && reasons().shownOutput != nullptr && strcmp(name, reasons().workingOutput) == 0) return reasons().shownOutput;
    return name;
}

// Only the pointer is kept; the caller keeps the text alive.
void reasonWorkName(const char* workName) { reasons().workingOutput = workName; }

// This notes the failure for the next reasonFatal, which chooses a line from it and then clears
// it. name and other are borrowed pointers.
void reasonFile(const char* name, const char* other, int error) {
    reasons().failedName = name;
    reasons().failedOther = other;
    reasons().failedError = error;
}

// The name comes from the table that reasonStreamOpened fills. A null stream, or one that was
// never noted, leaves the name null, and the line then names no file.
void reasonStream(FILE* stream, int error) {
    reasons().failedName = nullptr;
    for (auto& slot : reasons().openStreams) {
        if (slot.stream == stream && stream != nullptr) reasons().failedName = slot.name;
    }
    reasons().failedOther = nullptr;
    reasons().failedError = error;
}

// The first pass drops any earlier entry for the same stream, so a FILE pointer that is reused
// after a close gets its new name. The second pass takes the first free slot. When every slot is
// taken, the name is not kept, and failures on that stream name no file.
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

// The name is moved out of its slot into closedName rather than freed, so the returned pointer
// stays valid until the next call here, which frees it.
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

// "cipher: " and the text as one line: to the call's sayLine, kept for a
// library call's caller, or on standard error. line holds the text after
// its first used bytes, which take "cipher: ".
static void sayOut(char* line, int used) {
    // Only the prefix's bytes are copied, without a terminator, because the text after them was
    // already written and terminated by the caller.
    memcpy(line, "cipher: ", static_cast<size_t>(used));
    SystemState& state = sys();
    // There are three outlets, in this order: the caller's sayLine gets the whole line with its
    // newline; a library call keeps only the text; otherwise the line goes to standard error.
    if (state.sayLine != nullptr) {
        // There is room for this because the callers stop the text one byte short of the block's
        // end.
        strcat(line, "\n");
        state.sayLine(state.user, line);
        return;
    }
    if (state.keepSaid) {
        // A library call keeps the line for its caller, without the name in
        // front.
        snprintf(state.said, sizeof state.said, "%.*s", static_cast<int>(sizeof state.said - 1), line + used);
        return;
    }
    strcat(line, "\n");
    // The progress line is erased first, so the message does not land in the middle of a drawn
    // line. The line is drawn again at the next tick.
    progressClear();
    platformWriteText(2, line, strlen(line));
}

// This must equal the byte length of the prefix that sayOut copies in front of the text.
static const int prefix = 8;  // "cipher: "

// Every line is built in the one sayBlock after the prefix's room. The minus one leaves the byte
// that sayOut's newline needs.
static void say(Word word, WordArgs args) {
    char* line = reasons().sayBlock;
    wordsInto(line + prefix, sizeof reasons().sayBlock - prefix - 1, word, args);
    sayOut(line, prefix);
}

void reasonSay(Word word, WordArgs args) {
    // Under silence no reason line is said at all.
    if (!reasons().reasonsShown) return;
    say(word, args);
}

// The text is used as given, not looked up as a word, within the same block and limits.
void reasonSayText(const char* text) {
    if (!reasons().reasonsShown) return;
    char* line = reasons().sayBlock;
    snprintf(line + prefix, sizeof reasons().sayBlock - prefix - 1, "%s", text);
    sayOut(line, prefix);
}

void reasonNote(Word word, WordArgs args) {
    // A note needs both flags, so a run can show reasons without notes.
    if (!reasons().reasonsShown || !reasons().notesShown) return;
    say(word, args);
}

// This follows the trace target rather than reasonsShown, so a done line goes away with /S even
// when reasons are shown.
void reasonDone(Word word, WordArgs args) {
    // Nothing under /S, and nothing of a library call, which prints nothing.
    SystemState& state = sys();
    if (state.trace == xcoutNull || state.keepSaid) return;
    say(word, args);
}

const char* reasonInputShown() {
    // "-" stands for standard input, which has no file name to show, so null is returned.
    if (reasons().shownInput == nullptr || strcmp(reasons().shownInput, "-") == 0) return nullptr;
    return reasons().shownInput;
}

const char* reasonOutputShown() { return reasons().shownOutput; }

static bool is(const char* source, int line, const char* wantedSource, int wantedLine) {
    // The cheap integer test comes first and skips most of the strcmp calls in reasonFatal's long
    // chain.
    return line == wantedLine && strcmp(source, wantedSource) == 0;
}

// The buffer is per thread, and each call overwrites the last result on that thread. Zero gives
// the empty text, so a line reads with no reason; any other error gives ": " and the platform's
// text for it.
const char* reasonBecause(int error) {
    static thread_local char text[512];
    text[0] = '\0';
    if (error != 0) snprintf(text, sizeof text, ": %s", systemText(platformErrorText(error)));
    return text;
}

static const char* because(int error) { return reasonBecause(error); }

// Whether a name that is no file looks like a switch as other programs
// write them (-d, --decrypt) or like a switch of this one that does not
// exist (/X).
static bool looksLikeSwitch(const char* name) {
    // A lone "-" is not a switch, since it means standard input. For a name that starts with '/',
    // only ASCII letters may follow: "/d" counts, while "/d2" and "/" do not.
    if (name[0] == '-') return name[1] != '\0';
    if (name[0] != '/' || name[1] == '\0') return false;
    for (const char* c = name + 1; *c != '\0'; ++c) {
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
    }
    return true;
}

// The line of _Main's check of the input.
static void sayInputRefused() {
    // With no noted name, no input was given at all.
    if (reasons().failedName == nullptr) {
        reasonSay(W_NO_INPUT_GIVEN);
        return;
    }
    const char* name = reasons().failedName;
    int error = 0;
    // On Windows a name with wildcards that matches no file stays as given.
    char** matches = nullptr;
    // Expansion is done here only to count matches; the names are freed at once. -1 means the name
    // holds no wildcard, so only the file-kind test below applies.
    const int count = strpbrk(name, "*?") != nullptr ? platformExpandWildcards(name, &matches) : -1;
    for (int i = 0; i < count; ++i) free(matches[i]);
    free(matches);
    // With no match, the pattern itself is named. With one or more matches, its kind is tested as
    // for any other name.
    if (count == 0) {
        reasonSay(W_NO_MATCH, {{"name", name}});
        return;
    }
    // The kind test brings its own error. Only the regular-file case uses the written name and the
    // reason noted with the failure.
    switch (platformFileKind(name, &error)) {
        case FILE_KIND_MISSING:
            // A missing name shaped like a switch gets a line saying that it was read as a file
            // name.
            reasonSay(looksLikeSwitch(name) ? W_READ_NOT_SWITCH : W_CANNOT_READ,
                      {{"file", name}, {"because", because(error)}});
            break;
        case FILE_KIND_DIRECTORY: reasonSay(W_READ_DIRECTORY, {{"file", name}}); break;
        case FILE_KIND_PIPE: reasonSay(W_READ_PIPE, {{"file", name}}); break;
        case FILE_KIND_DEVICE: reasonSay(W_READ_DEVICE, {{"file", name}}); break;
        case FILE_KIND_SOCKET: reasonSay(W_READ_SOCKET, {{"file", name}}); break;
        case FILE_KIND_REGULAR:
            reasonSay(W_CANNOT_OPEN, {{"file", shown(name)}, {"because", because(reasons().failedError)}});
            break;
        default: reasonSay(W_READ_NOT_REGULAR, {{"file", name}}); break;
    }
}

// The line of _Main's check of the output name: something there that is no
// file is never replaced.
static void sayOutputRefused() {
    const char* name = shown(reasons().absoluteOutput);
    int error = 0;
    // The empty string stands in for a missing output name, so the kind test always gets a text.
    switch (platformFileKind(reasons().absoluteOutput != nullptr ? reasons().absoluteOutput : "", &error)) {
        case FILE_KIND_DIRECTORY: reasonSay(W_WRITE_DIRECTORY, {{"file", name}}); break;
        case FILE_KIND_PIPE: reasonSay(W_WRITE_PIPE, {{"file", name}}); break;
        case FILE_KIND_DEVICE: reasonSay(W_WRITE_DEVICE, {{"file", name}}); break;
        case FILE_KIND_SOCKET: reasonSay(W_WRITE_SOCKET, {{"file", name}}); break;
        // A name that no file can bear (on Windows, one with a stream part).
        case FILE_KIND_MISSING:
            // A missing name that the test could not even look up is one no file can bear, so its
            // error is shown. A plainly missing name falls through to the general line.
            if (error != 0) {
                reasonSay(W_CANNOT_WRITE, {{"file", name}, {"because", because(error)}});
                break;
            }
            [[fallthrough]];
        default: reasonSay(W_WRITE_NOT_REGULAR, {{"file", name}}); break;
    }
}


// The file a fatal report is about, as the user wrote it, or null.
static const char* subjectOf(const char* source, int line) {
    // The driver's input and output checks name the file as the user wrote it. After them comes
    // any name noted with the failure, and then the reports about the input's or output's
    // contents.
    const bool driver = strcmp(source, "_Main") == 0;
    if (driver && (line == 86 || line == 87 || line == 88)) return reasonInputShown();
    if (driver && (line == 116 || line == 117 || line == 120 || line == 122)) return reasonOutputShown();
    if (reasons().failedName != nullptr) return shown(reasons().failedName);
    if (is(source, line, "FileStream", 54) || is(source, line, "_Cipher", 45)) return reasonInputShown();
    if (is(source, line, "_Cipher", 264)) return reasonOutputShown();
    return nullptr;
}

// The subject is copied into boxSubject so that it outlives the clearing at the end, and it is
// returned even under silence for the caller's box. An empty subject becomes null. One line is
// chosen by source and line number. Pairs that have a narrower condition are tested before the
// plain form of the same pair, and an unknown pair gives the internal-error line.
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
    const char* input = shown(reasons().absoluteInput);
    const char* output = shown(reasons().absoluteOutput);
    // With no output written, this is empty, so the "bare" argument below is taken from a valid
    // text.
    const char* givenOutput = reasons().shownOutput != nullptr ? reasons().shownOutput : "";
    const char* other = shown(reasons().failedOther);
    const char* why = because(reason);
    if (is(source, line, "_Main", 81)) {
        // The index is checked against argCount before argValues is read.
        reasonSay(W_TOO_MANY_ARGUMENTS, {{"argument", argIndex < argCount ? argValues[argIndex] : ""}});
    } else if (is(source, line, "_Main", 84)) {
        // With no argument beyond the program's own name there is nothing to do; otherwise the
        // passphrase is the missing part.
        reasonSay(argCount <= 1 ? W_NOTHING_TO_DO : W_NO_PASSPHRASE);
    } else if (is(source, line, "_Main", 85)) {
        sayInputRefused();
    } else if (is(source, line, "_Main", 86)) {
        reasonSay(W_R_SYMBOLIC_LINK, {{"file", input}});
    } else if (is(source, line, "_Main", 87)) {
        reasonSay(W_R_NOT_WRITABLE, {{"file", input}});
    } else if (is(source, line, "_Main", 88)) {
        reasonSay(W_R_IN_USE, {{"file", input}});
    } else if (is(source, line, "_Main", 117)) {
        sayOutputRefused();
    } else if (is(source, line, "_Main", 116)) {
        // As written: the two absolute names may well be the same.
        reasonSay(W_SAME_FILE,
                  {{"input", reasons().shownInput != nullptr ? reasons().shownInput : ""}, {"output", givenOutput}});
    } else if (is(source, line, "_Main", 118)) {
        reasonSay(W_JOURNAL_OTHER_COMMAND, {{"journal", name}});
    } else if (is(source, line, "_Main", 120)) {
        // bare is the written output without its first character: "/d" gives "d".
        reasonSay(W_OUTPUT_LIKE_SWITCH, {{"output", givenOutput}, {"bare", givenOutput[0] != '\0' ? givenOutput + 1 : ""}});
    } else if (is(source, line, "_Main", 121) && reasons().unreadableJournal) {
        reasonSay(W_JOURNAL_UNREADABLE,
                  {{"journal", name}, {"output", other}, {"input", shown(reasons().unreadableInput)}});
    } else if (is(source, line, "_Main", 122)) {
        reasonSay(W_OUTPUT_OTHER_SWITCH, {{"output", givenOutput}});
    } else if (is(source, line, "_Main", 121)) {
        reasonSay(W_JOURNAL_UNTRUSTED, {{"journal", name}});
    } else if (is(source, line, "Many", 10)) {
        reasonSay(W_M_NO_NAMES);
    } else if (is(source, line, "Many", 20)) {
        reasonSay(W_M_MIXED);
    } else if (is(source, line, "Many", 30)) {
        const std::string found = std::to_string(reasons().othersFound);
        // Mode 1 means encrypting. Otherwise the decrypt line is chosen by count, with its own
        // wording for exactly one file.
        reasonSay(reasons().othersMode == 1      ? W_M_NOTHING_TO_ENCRYPT
                  : reasons().othersFound == 1 ? W_M_NOTHING_TO_DECRYPT_ONE
                                               : W_M_NOTHING_TO_DECRYPT,
                  {{"count", found.c_str()}});
    } else if (is(source, line, "Many", 40)) {
        reasonSay(W_M_PE_LINE);
    } else if (is(source, line, "_Main", 170)) {
        reasonSay(W_LONE_SURROGATE);
    } else if (is(source, line, "_Main", 150)) {
        reasonSay(W_R_WITH_STREAM);
    } else if (is(source, line, "_Main", 151)) {
        reasonSay(W_PF_STDIN_TWICE);
    } else if (is(source, line, "_Main", 152)) {
        reasonSay(W_STDOUT_TERMINAL);
    } else if ((is(source, line, "pipe", 10) || is(source, line, "journal", 120)) && reason == EBADF) {
        reasonSay(is(source, line, "pipe", 10) ? W_SPOOL_CLOSED_STANDARD : W_JOURNAL_CLOSED_STANDARD);
    } else if (is(source, line, "pipe", 10)) {
        reasonSay(W_SPOOL_FAILED, {{"folder", name}, {"because", why}});
    } else if (is(source, line, "pipe", 20)) {
        reasonSay(W_CANNOT_READ, {{"file", name}, {"because", why}});
    } else if ((is(source, line, "pipe", 30) || is(source, line, "FileStream", 92) ||
                is(source, line, "FileStream", 93)) && reason == EPIPE) {
        reasonSay(W_CLOSED_PIPE, {{"file", name}});
    } else if (is(source, line, "pipe", 30)) {
        reasonSay(W_WRITE_INCOMPLETE, {{"file", name}, {"because", why}});
    } else if (is(source, line, "_Main", 119)) {
        reasonSay(W_JOURNAL_OTHER_KEY, {{"journal", name}});
    } else if (is(source, line, "journal", 302)) {
        reasonSay(W_JOURNAL_MISMATCH, {{"file", name}});
    } else if (is(source, line, "journal", 304)) {
        reasonSay(W_JOURNAL_STATE, {{"file", name}, {"journal", other}});
    } else if (is(source, line, "journal", 131)) {
        reasonSay(W_JOURNAL_REPLACED, {{"journal", name}});
    } else if (is(source, line, "journal", 149)) {
        reasonSay(W_CANNOT_SYNC, {{"file", name}, {"because", why}});
    } else if (is(source, line, "journal", 120) || is(source, line, "journal", 123)) {
        reasonSay(W_JOURNAL_CANNOT_MAKE, {{"journal", name}, {"because", why}});
    } else if (strcmp(source, "journal") == 0) {
        reasonSay(W_JOURNAL_CANNOT_WRITE, {{"journal", name}, {"because", why}});
    } else if (is(source, line, "Tools", 5)) {
        reasonSay(W_MP_LENGTH);
    } else if (is(source, line, "_Tools", 122)) {
        reasonSay(W_PE_FILLER);
    } else if (is(source, line, "_Tools", 123)) {
        reasonSay(W_PE_EXPONENT);
    } else if (is(source, line, "System", 158)) {
        reasonSay(W_SWITCH_NEEDS_VALUE,
                  {{"switch", reasons().reasonSwitch != nullptr ? reasons().reasonSwitch : wordText(W_LAST_SWITCH)}});
    } else if (is(source, line, "System", 114)) {
        reasonSay(W_TRACE_UNWRITABLE, {{"because", because(error)}});
    } else if (is(source, line, "File", 79)) {
        reasonSay(W_EMPTY_NAME);
    } else if (is(source, line, "File", 48) && reasons().failedName == nullptr) {
        reasonSay(W_MOVE_GONE, {{"from", input}, {"to", output}});
    } else if (is(source, line, "File", 48)) {
        reasonSay(W_MOVE_FAILED, {{"from", name}, {"to", other}, {"because", why}});
    } else if (is(source, line, "File", 52)) {
        reasonSay(W_REPLACE_FAILED, {{"file", other}, {"because", why}});
    } else if (is(source, line, "File", 60)) {
        reasonSay(W_FOLDER_SYNC, {{"file", name}, {"because", why}});
    } else if (strcmp(source, "File") == 0 && line != 80) {
        reasonSay(W_CURRENT_DIRECTORY, {{"because", because(error)}});
    } else if (is(source, line, "FileStream", 31)) {
        reasonSay(W_FILE_REPLACED, {{"file", name}});
    } else if (is(source, line, "FileStream", 32) && reason == EEXIST && reasons().failedName != nullptr &&
               reasons().workingOutput != nullptr && strcmp(reasons().failedName, reasons().workingOutput) == 0) {
        // The hidden name was taken by something no run removes: say which.
        reasonSay(W_WORK_NAME_TAKEN, {{"work", reasons().failedName}, {"output", output}, {"because", why}});
    } else if (is(source, line, "FileStream", 32)) {
        reasonSay(W_CANNOT_CREATE, {{"file", name}, {"because", why}});
    } else if (is(source, line, "FileStream", 97) || is(source, line, "FileStream", 103)) {
        reasonSay(W_CANNOT_SYNC, {{"file", name}, {"because", why}});
    } else if (is(source, line, "FileStream", 102)) {
        reasonSay(W_CANNOT_CHMOD, {{"file", name}, {"because", why}});
    } else if (is(source, line, "FileStream", 30)) {
        reasonSay(W_CANNOT_OPEN, {{"file", name}, {"because", why}});
    } else if (is(source, line, "FileStream", 54)) {
        reasonSay(W_TRAILER_SHORT, {{"file", input}});
    } else if (is(source, line, "FileStream", 84) && reason == 0) {
        reasonSay(W_ENDED_EARLY, {{"file", name}});
    } else if (is(source, line, "FileStream", 68) || is(source, line, "FileStream", 84) ||
               is(source, line, "FileStream", 85)) {
        reasonSay(W_CANNOT_READ, {{"file", name}, {"because", why}});
    } else if (is(source, line, "FileStream", 35) || is(source, line, "FileStream", 73) ||
               is(source, line, "FileStream", 92) || is(source, line, "FileStream", 93)) {
        reasonSay(W_CANNOT_WRITE, {{"file", name}, {"because", why}});
    } else if (is(source, line, "FileStream", 59)) {
        reasonSay(W_CANNOT_TRUNCATE, {{"file", name}, {"because", why}});
    } else if (strcmp(source, "FileStream") == 0) {
        reasonSay(W_CANNOT_WORK_ON, {{"file", name}, {"because", why}});
    } else if (strcmp(source, "MemAlloc") == 0) {
        reasonSay(W_OUT_OF_MEMORY);
    } else if (strcmp(source, "CryptoRand") == 0) {
        reasonSay(W_NO_RANDOM);
    } else if (is(source, line, "_Cipher", 264)) {
        reasonSay(W_OUTPUT_CHANGED, {{"output", output}});
    } else if (is(source, line, "output", 60)) {
        reasonSay(W_INPUT_SWAPPED, {{"file", input}});
    } else if (is(source, line, "_Cipher", 45)) {
        reasonSay(W_PADDING_DAMAGED, {{"file", input}});
    } else if (is(source, line, "Secret", 31)) {
        reasonSay(W_PASSFILE_UNREADABLE, {{"file", name}, {"because", why}});
    } else if (is(source, line, "Secret", 39)) {
        reasonSay(W_PF_STDIN_IS_INPUT, {{"file", name}});
    } else if (is(source, line, "Secret", 33) || is(source, line, "Secret", 58)) {
        reasonSay(W_PASSPHRASE_TOO_LONG);
    } else if (is(source, line, "Secret", 35)) {
        reasonSay(W_PASSFILE_NUL, {{"file", name}});
    } else if (is(source, line, "Secret", 37)) {
        reasonSay(W_PASSFILE_EMPTY, {{"file", name}});
    } else if (is(source, line, "Secret", 60)) {
        reasonSay(W_PT_EMPTY);
    } else if (is(source, line, "Secret", 54)) {
        reasonSay(W_PT_NO_HIDING);
    } else if (is(source, line, "Secret", 52)) {
        reasonSay(W_PT_NO_TERMINAL);
    } else if (is(source, line, "Secret", 66)) {
        reasonSay(W_PT_MISMATCH);
    } else {
        char report[256];
        // The fallback names the report's source, line and function, cut to fit 256 bytes.
        snprintf(report, sizeof report, "%s %d %s", source, line, function);
        reasonSay(W_INTERNAL_ERROR, {{"report", report}});
    }
    // The failure is cleared so that the next report does not reuse this one's name, second name
    // or error.
    reasons().failedName = nullptr;
    reasons().failedOther = nullptr;
    reasons().failedError = 0;
    reasons().unreadableJournal = false;
    return subject;
}

void reasonJournalUnreadable(const char* journalName, const char* inputName, const char* outputName) {
    // The flag selects the unreadable-journal line at the next report. The journal is noted as the
    // failed name and the output as the second name, with no error.
    reasons().unreadableJournal = true;
    reasons().unreadableInput = inputName;
    reasonFile(journalName, outputName, 0);
}

void reasonManyFoundOthers(int mode, int count) {
    reasons().othersMode = mode;
    reasons().othersFound = count;
}

// streamInput is a Word, looked up in the reader's language, that names the stream.
void reasonRefusedEmpty() { reasonSay(W_REFUSED_EMPTY, {{"stream", wordText(reasons().streamInput)}}); }

void reasonRefused() {
    // An absolute input of "-" means standard input, which gets a line of its own.
    if (reasons().absoluteInput != nullptr && strcmp(reasons().absoluteInput, "-") == 0) {
        reasonSay(W_REFUSED_STREAM, {{"stream", wordText(reasons().streamInput)}});
        return;
    }
    reasonSay(W_REFUSED, {{"file", shown(reasons().absoluteInput)}});
}

void reasonNotOverwritten(int how) {
    const char* output = shown(reasons().absoluteOutput);
    // NEVER_OVERWRITE and ANSWERED_NO have their own lines; any other value gives the not-asked
    // line.
    reasonSay(how == NEVER_OVERWRITE ? W_NEVER_OVERWRITE : how == ANSWERED_NO ? W_ANSWERED_NO : W_NOT_ASKED,
              {{"output", output}});
}

void reasonPromptCancelled() { reasonSay(W_PROMPT_CANCELLED); }

void reasonInterrupted(int signal) {
    // The signal number is shown as decimal text.
    const std::string number = std::to_string(signal);
    reasonSay(W_INTERRUPTED, {{"signal", number.c_str()}});
}

// This is a note, so it is said only when both reasons and notes are shown.
void reasonEmptyPassphrase() { reasonNote(W_EMPTY_PASSPHRASE); }

// Like the note above, this is said only when notes are shown too.
void reasonPassphraseNamesFile() { reasonNote(W_PASSPHRASE_NAMES_FILE); }
