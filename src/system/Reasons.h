// The lines on standard error: what went wrong, or what the user should
// know, in the user's terms and language (system/Words) and with the file's
// name. They come beside the trace and the Japanese boxes, never instead of
// them.
#pragma once
#include <cstdio>

#include "system/System.h"
#include "system/Words.h"

// What the lines of the running call know.
struct ReasonsState {
    // Whether the lines are written. The driver sets it when a run starts;
    // off otherwise, so that code used outside a run prints none.
    int reasonsShown = 0;
    // Whether the warnings and notes are written too (reasonNote): set with
    // reasonsShown, cleared by /S, which leaves only the line of a failure.
    int notesShown = 0;
    // The switch the driver's loop is taking, for the line of a switch whose
    // value is missing; set by that loop.
    const char* reasonSwitch = nullptr;
    // What the lines call the input of a run on a stream ("-").
    Word streamInput = W_STANDARD_INPUT;

    // The run's names, absolute and as written; set by reasonNames. The
    // shown output is the written one, or the input's directory as written
    // followed by the output's own name when the driver made it.
    const char* absoluteInput = nullptr;
    const char* absoluteOutput = nullptr;
    const char* shownInput = nullptr;
    char* shownOutput = nullptr;
    // The output's hidden working name, or null; set by reasonWorkName.
    const char* workingOutput = nullptr;

    // What the failing operation worked on; set by reasonFile and
    // reasonStream, used and cleared by the fatal report's line.
    const char* failedName = nullptr;
    const char* failedOther = nullptr;
    int failedError = 0;
    // Set by reasonJournalUnreadable for the refusal that follows it.
    bool unreadableJournal = false;
    const char* unreadableInput = nullptr;

    // Set by reasonManyFoundOthers for the refusal that follows it: the mode
    // of an /M run that found nothing to do, and the files of the other kind
    // it met.
    int othersMode = 0;
    int othersFound = 0;

    // The names of the open streams. A handful are open at a time; a full
    // table only costs the name in a later line.
    enum { STREAM_SLOTS = 16 };
    struct {
        FILE* stream;
        char* name;
    } openStreams[STREAM_SLOTS] = {};
    // The name of the stream closed last; kept until the next close.
    char* closedName = nullptr;
    // The name a report's box shows; kept here, since the cleanup that comes
    // between the line and the box may free the name it was taken from.
    char boxSubject[4096] = {};
    // The line being said, formatted here: the line of an exhausted heap
    // must not need the heap. Longer lines are cut.
    char sayBlock[12288] = {};

    ~ReasonsState();
};
ReasonsState& reasons();

// The run's absolute names and the names as the user wrote them (the given
// output may be null when the driver made it); lines show the written form.
// Set by the driver once it has made the names.
void reasonNames(const char* inputName, const char* givenInput, const char* outputName,
                 const char* givenOutput);

// The hidden name under which the output is made until it is finished;
// lines show it as the output. Set by the pipeline.
void reasonWorkName(const char* workName);

// Notes the file that a failing operation worked on (and a second one, or
// null) with the system's error code (0 when none applies), for the line of
// the fatal report that follows at once.
void reasonFile(const char* name, const char* other, int error);
// The same for a stream registered when it was opened.
void reasonStream(FILE* stream, int error);
// The name behind each open stream: registered by fileOpen, forgotten by
// fileClose just before it closes the stream. The name forgotten is given
// back, valid until the next call, for a close that fails.
void reasonStreamOpened(FILE* stream, const char* name);
const char* reasonStreamClosed(FILE* stream);

// The line of a fatal report, written first thing by fatalErrorMsg; error is
// errno as the report began. Gives the name of the file the report is about,
// as the user wrote it, for its box (null when there is none).
const char* reasonFatal(const char* source, int line, const char* function, int error);

// The run's input and output as the user wrote them (the output as the
// driver made it), for the boxes that name them; null for a stream or
// before reasonNames.
const char* reasonInputShown();
const char* reasonOutputShown();

// Notes, for the refusal that follows at once (_Main 121), that the journal
// of an /R run on the input and output could not be read.
void reasonJournalUnreadable(const char* journalName, const char* inputName, const char* outputName);

// Notes, for the refusal that follows at once (Many 30), that an /M run in
// mode (1 encrypting, 2 decrypting) found no file of its kind but count
// files of the other kind.
void reasonManyFoundOthers(int mode, int count);

// The lines of the regular ends other than success.
// Exit code 3: the container was refused.
void reasonRefused();
// The same when the container to decrypt was an empty standard input.
void reasonRefusedEmpty();
// Exit code 2 at an existing output: how is 0 when there was no terminal to
// ask on, 1 when the user did not answer yes, 2 under /N.
enum { NOT_ASKED = 0, ANSWERED_NO = 1, NEVER_OVERWRITE = 2 };
void reasonNotOverwritten(int how);
// Exit code 2 at the passphrase prompt.
void reasonPromptCancelled();
// An interrupt or termination signal ends the run.
void reasonInterrupted(int signal);

// Warnings: the run goes on.
void reasonEmptyPassphrase();
void reasonPassphraseNamesFile();

// "cipher: " and the word, its placeholders filled, as one line on standard
// error, when lines are shown.
void reasonSay(Word word, WordArgs args = {});
// The same for a line that is no failure's (a warning, a note on what was
// done): when notes are shown as well.
void reasonNote(Word word, WordArgs args = {});
// A text already in words (a line kept for later), said as reasonSay says.
void reasonSayText(const char* text);
// The same for a line on what was done (the lines of /M): shown unless the
// trace is off (/S) or the call is a library call.
void reasonDone(Word word, WordArgs args = {});

// ": " and the system's text of the error code in the reader's language, or
// nothing for 0; valid until the next call on the thread.
const char* reasonBecause(int error);
