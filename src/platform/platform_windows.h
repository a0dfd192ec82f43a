// The Windows calls of the platform layer that its tests replace or call
// directly: what cannot be made to fail, or be watched, any other way under
// test (a message box's owner and style, a random provider that refuses),
// and the decisions that wine cannot show (a console's wide text, a reader of
// another language, a command line with a lone surrogate, a program started
// from Explorer).
// Only platform_windows.cpp and the Windows tests include this.
#pragma once
#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "platform/platform.h"

typedef int(WINAPI* MessageBoxFunc)(HWND owner, LPCWSTR text, LPCWSTR title, UINT style);
typedef NTSTATUS(WINAPI* GenRandomFunc)(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags);
typedef BOOL(WINAPI* ReadConsoleFunc)(HANDLE console, LPVOID buffer, DWORD toRead, LPDWORD read,
                                      LPVOID control);

// MessageBoxW, BCryptGenRandom and ReadConsoleW; replaced by tests only.
extern MessageBoxFunc windowsMessageBox;
extern GenRandomFunc windowsGenRandom;
extern ReadConsoleFunc windowsReadConsole;

// The console control handler that platformCatchInterrupts installs.
BOOL WINAPI windowsConsoleEvent(DWORD event);

// UTF-8 to wide text; false for bytes that are no UTF-8.
bool windowsWideFromUtf8(const char* text, std::wstring& wide);
// Wide text to a malloc'd UTF-8 string; null for a lone surrogate, which
// UTF-8 cannot keep.
char* windowsUtf8FromWide(const wchar_t* wide);
// The wide arguments as a new array of UTF-8 strings; false when one of them
// cannot be kept exactly (it is then empty).
bool windowsArgumentsFromWide(int count, wchar_t** wide, char*** arguments);
// What a file or pipe gets of the trace: UTF-8 text in code page 932, with
// '?' for what it cannot show; other bytes as they are.
std::string windowsTraceBytes(const char* text, size_t length);
// What a file or pipe gets on standard error: UTF-8 as it is, and other
// bytes (text of the ANSI code page) as UTF-8.
std::string windowsErrorBytes(const char* text, size_t length);
// The text in the code page, exactly: false (and no bytes) where a
// character has no form of its own there, where only a look-alike (best
// fit) or the default character ('?') would stand for it.
bool windowsExactInCodePage(unsigned codePage, const std::wstring& wide, std::string& bytes);
// The bytes of the code page as wide text; empty where they are no text of it.
std::wstring windowsWideFromCodePage(unsigned codePage, const std::string& bytes);
// platformPassphraseForms for the given ANSI code page and the console's
// input code page (0 without a console).
bool windowsPassphraseForms(const char* given, bool text, unsigned ansiCodePage, unsigned consoleCodePage,
                            PassphraseForms* forms);
// Whether the handle is a console (the wide call writes to it).
bool windowsIsConsole(HANDLE handle);
// Whether the user's Windows speaks Japanese (its UI language).
bool windowsJapaneseReader();
// A box's text or title as shown: the English meaning beside it for a reader
// of another language.
std::wstring windowsBoxText(const char* text, const char* meaning, bool japaneseReader, bool title);
// Reads a line typed on the console as wide text, up to its line end, and
// gives it as UTF-8 in buffer (size bytes with the terminating zero): its
// length, -2 at the end of input or an interrupt, -3 when its UTF-8 does
// not fit (the line is read to its end all the same).
int32_t windowsReadSecretLine(HANDLE console, char* buffer, int32_t size);
// Whether the last part of the path is longer than a file system allows
// (255 UTF-16 units on NTFS, FAT and exFAT).
bool windowsNameTooLong(const std::wstring& path);
// Whether the end waits for Enter: not under batch (/B), and the program is
// alone on its console (Explorer started it) and reads from that console.
bool windowsPausesBeforeExit(bool batch, DWORD processesOnConsole, bool inputIsConsole);
