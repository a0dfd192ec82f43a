// The English meaning of each Japanese text that the program shows in a box,
// for a terminal whose user reads no Japanese.
#pragma once

// The English meaning of a Japanese message or box title, or null when the
// text has none in the table (it is shown as it stands).
const char* messageMeaning(const char* japanese);

// Shows a box (platformMessageBox) with the meanings of its text and title
// beside them, for a terminal whose reader reads no Japanese.
int messageBox(const char* text, const char* title, unsigned style);
