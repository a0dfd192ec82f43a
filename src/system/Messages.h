// The English meaning of each Japanese text that the program shows in a box,
// for a terminal whose user reads no Japanese.
#pragma once

// The English meaning of a Japanese message or box title, or null when the
// text has none in the table (it is shown as it stands).
const char* messageMeaning(const char* japanese);

// Shows a box (platformMessageBox) with the meanings of its text and title
// beside them, for a reader who reads no Japanese. A name, when given, is the
// file the box is about, as the user wrote it: it stands on a line of its own
// below the text.
int messageBox(const char* text, const char* title, unsigned style, const char* name = nullptr);
