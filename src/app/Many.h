// Many files in one run (/M): every name an input, folders walked, the files
// run side by side on threads of this process.
#pragma once

// Takes every argument from first on as an input: a folder's plain files
// (and its folders', links not followed) of the run's kind, a container
// when decrypting and anything else when encrypting, the program's own work
// files never. Under /R every journal a folder holds is taken up first, by a
// run on the names it gives, before any new work starts. A file named twice
// is done once and its other names said; two files whose names would meet
// (even through a link to a folder) are found before any run starts; a file
// whose name differs from another's only in case (a Windows folder that
// tells case apart) is named and counted as a failure (ManyNames.h).
// cphrMode 0 takes the mode from the names. Asks before any
// existing output is replaced (unless /B or neverOverwrite, /N), reads the
// passphrase once, derives the key once where it does not depend on the
// file, then runs each file as an ordinary single run of this program with
// the same switches and /B, on every processor at once, and shows, in the
// order of the set, one line for each file (what was made from what, or why
// it failed) and, when traces is set (/V), each file's whole trace. Ends the
// process with the worst exit code of the files (3 over 2 over 1 over 0).
[[noreturn]] void runMany(int first, int cphrMode, const char* passphrase, int neverOverwrite, int traces);
