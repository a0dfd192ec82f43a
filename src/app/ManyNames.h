// Whether two names of a /M set are one file, to be done once.
#pragma once

// How two names of a /M set meet: the same name, or one entry (identified:
// both entries' identities are known; oneFile: they are the same), is one
// file, done once. Names alike only without regard to case (ignoreCase, as
// Windows reads names) are one file, unless both are known to be two files:
// a folder that tells case apart holds both, and NAMES_ONLY_CASE_APART says
// that the later one is to be passed over as a failure, since every check
// here takes the two names for one. Other names are apart.
enum { NAMES_APART = 0, NAMES_ONE_FILE, NAMES_ONLY_CASE_APART };
int manyNamesMeet(const char* first, const char* second, bool ignoreCase, bool identified, bool oneFile);
