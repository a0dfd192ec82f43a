// The short usage text and the version, for --help and --version.
#pragma once

// Whether the argument asks for the usage text: --help, -h or /?.
bool isHelpArgument(const char* argument);
// Whether the argument is --version.
bool isVersionArgument(const char* argument);
// The usage text and the version line, each ending in a line end.
const char* usageText();
const char* versionText();
