/*
 * Simulates a power cut during a run of the binary. The run is stopped by the fault library at a
 * chosen call, or left to finish, while the power-cut library records what became durable in a
 * shadow directory. powerCutImage turns that record into files in the PowerCut's image. placeImage
 * then moves those files into a directory, so the same command can run again on what was left. The
 * PowerCut must stay alive until placeImage has run, since its TempDir holds the image.
 */
#include "support/powercut.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

void powerCutImage(const std::string& shadow, const std::string& target) {
    const std::string listing = shadow + "/listing";
    if (!pathExists(listing)) {
        ADD_FAILURE() << "the power-cut library recorded nothing in " << shadow;
        return;
    }
    // Each listing line is "<content file> <visible name>". The name is everything after the first
    // space, so a name that contains spaces stays whole.
    for (const std::string& line : splitLines(readFile(listing))) {
        size_t space = line.find(' ');
        const std::string content = shadow + "/files/" + line.substr(0, space);
        const std::string name = line.substr(space + 1);
        // A name with no content file becomes an empty file: its data was never synced.
        const std::string bytes = pathExists(content) ? readFile(content) : std::string();
        // A journal keeps the bits it was made with (its owner's alone),
        // which the cut does not change.
        if (name.find(".cipher-journal.") != std::string::npos) {
            writePrivateFile(target + "/" + name, bytes);
        } else {
            writeFile(target + "/" + name, bytes);
        }
    }
}

std::unique_ptr<PowerCut> cutPower(const std::vector<std::string>& args, const std::string& dir,
                                   const CutPoint& point) {
    std::unique_ptr<PowerCut> cut(new PowerCut());
    TempDir shadow;
    std::vector<std::string> env = {"POWERCUT_DIR=" + dir, "POWERCUT_SHADOW=" + shadow.path};
    // With no op, the run ends on its own under the power-cut library alone, and the cut comes
    // after it, so the point always counts as reached.
    if (point.op.empty()) {
        RunOptions options;
        options.cwd = dir;
        options.env = env;
        options.env.push_back(std::string("LD_PRELOAD=") + POWERCUT_LIB);
        cut->run = runCipher(args, options);
        cut->reached = true;
    } else {
        // The fault library comes first: the run stops before the chosen
        // call reaches the recording, so a sync it is cut before makes
        // nothing durable.
        env.push_back(std::string("LD_PRELOAD=") + FAULTINJECT_LIB + ":" + POWERCUT_LIB);
        env.push_back("FAULT_OP=" + point.op);
        env.push_back("FAULT_NTH=" + std::to_string(point.nth));
        if (!point.path.empty()) env.push_back("FAULT_PATH=" + point.path);
        StoppedRun run(args, env, dir);
        cut->reached = run.stopped;
        // A stopped process is killed outright, so it never carries out the chosen call. finish
        // then reaps it, and the exit code is 128 + SIGKILL. If the run ended before reaching the
        // call, it is only reaped.
        if (run.stopped) kill(run.pid, SIGKILL);
        cut->run = run.finish();
    }
    // The image has to be built here, before the shadow directory is removed when this function
    // returns.
    powerCutImage(shadow.path, cut->image.path);
    return cut;
}

void placeImage(PowerCut& cut, const std::string& dir) {
    for (const std::string& name : listDir(dir)) unlink((dir + "/" + name).c_str());
    for (const std::string& name : listDir(cut.image.path)) {
        // The files are moved with rename, not copied, which leaves the image empty; a move that
        // fails is reported as a test failure.
        if (rename(cut.image.file(name).c_str(), (dir + "/" + name).c_str()) != 0) {
            ADD_FAILURE() << "cannot move " << name << " out of the image";
        }
    }
}
