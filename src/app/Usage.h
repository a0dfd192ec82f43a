// The short usage text and the version, for --help and --version.
#pragma once

// Whether the argument asks for the usage text: --help, -h or /?.
bool isHelpArgument(const char* argument);
// Whether the argument is --version.
bool isVersionArgument(const char* argument);
// The usage text in the call's language, a new block the caller frees; the
// version line. Each ends in a line end.
char* usageText();
const char* versionText();
