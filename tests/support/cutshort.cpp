/*
 * Builds the command line of a run that was cut short, checks what the cut left in its directory,
 * then runs the same command again and checks what that leaves. checkLeft must run first, on the
 * directory as the cut left it, because the LeftState it returns tells checkRerun which exit code
 * and journal lines to expect. Both use expectFinished, which checks a file under the output name
 * according to the command's outcome. For an encryption, that check starts a second run of the
 * binary (opensTo) in a scratch directory of its own. The journal's name comes from the output
 * name alone.
 */
#include "support/cutshort.h"

#include <gtest/gtest.h>

#include <algorithm>

// Order is "/B", the key switches, "/R" only in place, then the input's full path; e.g. keyArgs
// {"/P","k"}, in place, input "a", dir "/d" gives {"/B","/P","k","/R","/d/a"}.
std::vector<std::string> commandArgs(const CutShortCommand& command, const std::string& dir) {
    std::vector<std::string> args = {"/B"};
    args.insert(args.end(), command.keyArgs.begin(), command.keyArgs.end());
    if (command.inPlace) args.push_back("/R");
    args.push_back(dir + "/" + command.input);
    return args;
}

bool opensTo(const std::string& path, const std::vector<std::string>& openArgs, const std::string& plain) {
    // The opened copy goes to a scratch directory, which is removed when this returns, so nothing
    // is added to the directory under test.
    TempDir scratch;
    std::vector<std::string> args = {"/B", "/S"};
    args.insert(args.end(), openArgs.begin(), openArgs.end());
    args.push_back(path);
    args.push_back(scratch.file("opened"));
    RunResult result = runCipher(args);
    // A non-zero exit or any byte of difference, including a shorter or longer file, counts as not
    // opening to plain.
    return result.exitCode == 0 && fileHolds(scratch.file("opened"), plain);
}

// The output name with a fixed prefix: output "a.enc" gives ".cipher-journal.a.enc".
static std::string journalOf(const CutShortCommand& command) { return ".cipher-journal." + command.output; }

// Whether the file under the output name is the finished output; says why not.
static void expectFinished(const CutShortCommand& command, const std::string& dir, const std::string& plain,
                           const char* when) {
    const std::string path = dir + "/" + command.output;
    switch (command.outcome) {
    case ENCRYPTS:
        EXPECT_TRUE(opensTo(path, command.openArgs, plain)) << when << ": the output is no container of the plain text";
        break;
    case DECRYPTS:
        EXPECT_TRUE(fileHolds(path, plain)) << when << ": plain text under the output name that is not the whole file";
        break;
    // Callers reach this only when a file exists under the output name, so for a refused container
    // that file alone is the failure.
    case REFUSES:
        ADD_FAILURE() << when << ": a container that does not open has an output";
        break;
    }
}

LeftState checkLeft(const CutShortCommand& command, const std::string& dir, const std::string& input,
                    const std::string& plain) {
    LeftState left;
    const std::string journal = journalOf(command);
    const std::string part = ".cipher-part." + command.output;
    // Only one side file is allowed: the journal under /R, the part otherwise. It may also be
    // absent, and any other name is reported as stray.
    for (const std::string& name : listDir(dir)) {
        const bool known = name == command.input || name == command.output ||
                           name == (command.inPlace ? journal : part);
        EXPECT_TRUE(known) << "a stray file " << name;
    }
    const bool hasInput = pathExists(dir + "/" + command.input);
    const bool hasOutput = pathExists(dir + "/" + command.output);
    left.journal = pathExists(dir + "/" + journal);
    // Without /R the input must stay as it was. A part may lie beside it, and an output, when
    // present, must already be finished.
    if (!command.inPlace) {
        EXPECT_TRUE(hasInput && fileHolds(dir + "/" + command.input, input)) << "the input changed";
        if (hasOutput) expectFinished(command, dir, plain, "left");
        return left;
    }
    // In place: the user's only copy is under one of the two names.
    EXPECT_TRUE(hasInput != hasOutput) << "input " << hasInput << ", output " << hasOutput;
    if (hasInput) {
        // Nothing changes the file before it is moved, and it is moved back
        // only as it was.
        EXPECT_TRUE(fileHolds(dir + "/" + command.input, input)) << "the file under the input name changed";
    }
    // A refused container moved to the output name while its journal is still there must still be
    // the input, byte for byte.
    if (hasOutput && left.journal && command.outcome == REFUSES) {
        // The check that refuses it only reads.
        EXPECT_TRUE(fileHolds(dir + "/" + command.output, input)) << "a refused container was changed";
    }
    // An output with a journal may be work in progress and is not checked. Without a journal it
    // must be finished, and the work counts as complete.
    if (hasOutput && !left.journal) {
        expectFinished(command, dir, plain, "left without a journal");
        left.complete = true;
    }
    return left;
}

RunResult checkRerun(const CutShortCommand& command, const std::string& dir, const std::string& input,
                const std::string& plain, const LeftState& left) {
    RunResult again = runCipher(commandArgs(command, dir));
    const std::vector<std::string> lines = splitLines(again.out);
    const std::string journalLine = "journal: " + dir + "/" + journalOf(command);
    const std::string finishedLine = "journal: finished: " + dir + "/" + command.output;
    const std::string putBackLine = "journal: put back: " + dir + "/" + command.input;
    // Index of the first line equal to the given one, or lines.size() when there is none, so "<
    // lines.size()" tests presence and "<" between two results tests their order.
    const auto at = [&](const std::string& line) {
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    };
    const size_t journalAt = at(journalLine), pipelineAt = at("_Cipher (261) Cipher");
    if (left.complete) {
        // Nothing is left to do, and no input to do it on.
        EXPECT_EQ(again.exitCode, 1) << again.out;
    } else {
        EXPECT_EQ(again.exitCode, command.outcome == REFUSES ? 3 : 0) << again.out << again.err;
    }
    if (journalAt < lines.size()) {
        // Taken up: finished, or put back and done again from the start.
        EXPECT_TRUE(left.journal) << "a journal line with no journal left";
        // "(nothing)" matches neither expected line, so a journal line at the end fails the
        // put-back check below and shows what was missing.
        const std::string next = journalAt + 1 < lines.size() ? lines[journalAt + 1] : "(nothing)";
        if (next == finishedLine) {
            EXPECT_NE(command.outcome, REFUSES) << "a refused container was finished from its journal";
            // Finishing from the journal must not run the pipeline again: its line must be absent
            // altogether.
            EXPECT_EQ(pipelineAt, lines.size()) << "the pipeline ran after the journal finished the work\n"
                                                << again.out;
        } else {
            EXPECT_EQ(next, putBackLine) << again.out;
            EXPECT_LT(journalAt, pipelineAt) << "the run did not start again after the put back\n" << again.out;
            EXPECT_LT(pipelineAt, lines.size()) << again.out;
        }
        // Whichever way the journal was taken up, standard error must say that the earlier run was
        // cut short.
        EXPECT_NE(again.err.find("cut short"), std::string::npos) << "standard error says nothing: " << again.err;
    } else if (left.journal) {
        // A journal cut short while it was made, before anything else
        // changed: removed, and the run done as usual.
        EXPECT_NE(again.err.find("removed '" + dir + "/" + journalOf(command) + "'"), std::string::npos)
            << again.out << again.err;
        // After the half-made journal is removed, the pipeline line must appear, as in a run with
        // no journal.
        EXPECT_LT(pipelineAt, lines.size()) << again.out;
    } else {
        // With no journal left, the rerun must print no journal line of any kind.
        EXPECT_EQ(again.out.find("journal: "), std::string::npos) << again.out;
    }

    // Only the finished files are left.
    std::vector<std::string> expected;
    // A refusal leaves only the input. An encryption or decryption in place leaves only the
    // output, and a copy leaves both. The list is sorted to match listDir, which sorts its names.
    if (command.outcome == REFUSES) {
        expected = {command.input};
    } else if (command.inPlace) {
        expected = {command.output};
    } else {
        expected = {command.input, command.output};
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(dir), expected);
    if (command.outcome == REFUSES || !command.inPlace) {
        EXPECT_TRUE(fileHolds(dir + "/" + command.input, input)) << "the input is not byte for byte what it was";
    }
    if (command.outcome != REFUSES) expectFinished(command, dir, plain, "rerun");
    return again;
}
