// Whether two names of a /M set are one file, to be done once.
#include "app/ManyNames.h"

#include <cstring>

#include "system/Line.h"

int manyNamesMeet(const char* first, const char* second, bool ignoreCase, bool identified, bool oneFile) {
    if (oneFile || strcmp(first, second) == 0) return NAMES_ONE_FILE;
    if (!ignoreCase || mbs_stricmp(first, second) != 0) return NAMES_APART;
    // Alike but for case: one entry, unless both were looked at and are two.
    return identified ? NAMES_ONLY_CASE_APART : NAMES_ONE_FILE;
}
