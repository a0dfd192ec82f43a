// Windows implementation of the platform layer. Names and texts are UTF-8
// inside the program: the command line is read as wide text and every call
// that takes a name gets its wide form, so that any name Windows allows is
// kept exactly (never best-fitted to the code page), and a name longer than
// MAX_PATH can be given the \\?\ form that lifts the limit.
#include "platform/platform.h"
#include "platform/passphrase_forms.h"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_windows.h"

MessageBoxFunc windowsMessageBox = MessageBoxW;
GenRandomFunc windowsGenRandom = BCryptGenRandom;
ReadConsoleFunc windowsReadConsole = ReadConsoleW;

// Windows ends a console program by Ctrl-C or Ctrl-Break with this status.
static const UINT STATUS_CONTROL_C_EXIT_CODE = 0xC000013AU;
// The C runtime's numbers for the console events.
enum { SIGNAL_INT = 2, SIGNAL_TERM = 15, SIGNAL_BREAK = 21 };

void platformInit() {
    // A drive without a medium gives an error, not a box that asks for a disk.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool platformOpenStandardStreams() {
    bool allOpen = true;
    static const DWORD handles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        // The C runtime gives -2 for a descriptor with no handle behind it.
        const intptr_t present = _get_osfhandle(fd);
        if (present == -1 || present == -2) {
            int opened = _open("NUL", _O_RDWR | _O_BINARY);
            if (opened < 0) {
                allOpen = false;
                continue;
            }
            if (opened != fd) {
                if (_dup2(opened, fd) != 0) allOpen = false;
                _close(opened);
            }
        }
        HANDLE standard = GetStdHandle(handles[fd]);
        if (standard == nullptr || standard == INVALID_HANDLE_VALUE) {
            const intptr_t handle = _get_osfhandle(fd);
            if (handle != -1 && handle != -2) SetStdHandle(handles[fd], reinterpret_cast<HANDLE>(handle));
        }
    }
    return allOpen;
}

void* platformSecretPages(size_t size, int* lockError) {
    *lockError = 0;
    void* pages = VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return nullptr;
    // Locked within the process's working set, whose minimum may be too
    // small: said as the C runtime's ENOMEM, which platformErrorText reads.
    if (!VirtualLock(pages, size == 0 ? 1 : size)) *lockError = ENOMEM;
    return pages;
}

void platformSecretRelease(void* pages, size_t size) {
    if (pages == nullptr) return;
    SecureZeroMemory(pages, size == 0 ? 1 : size);
    VirtualUnlock(pages, size == 0 ? 1 : size);
    VirtualFree(pages, 0, MEM_RELEASE);
}

// UTF-8 has no double-byte characters: no byte of a character after its
// first is ever '\\' or '/', nor an ASCII letter.
bool platformIsLeadByte(unsigned char) { return false; }

int platformCharacterLength(const char* text) { return text[0] == '\0' ? 0 : 1; }

bool platformIsSeparator(char byte) { return byte == '\\' || byte == '/'; }

bool platformNamesIgnoreCase() { return true; }

// ---- text: UTF-8 inside, wide text at the system's calls ----

bool windowsWideFromUtf8(const char* text, std::wstring& wide) {
    if (text[0] == '\0') {
        wide.clear();
        return true;
    }
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return false;
    wide.assign(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], length) != length) return false;
    wide.resize(static_cast<size_t>(length) - 1);
    return true;
}

char* windowsUtf8FromWide(const wchar_t* wide) {
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return nullptr;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length)));
    if (text == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, length, nullptr, nullptr) != length) {
        free(text);
        return nullptr;
    }
    return text;
}

// The text in a code page, or empty when it has no such form; what the
// code page cannot show becomes '?' (never a look-alike letter).
static std::string inCodePage(UINT codePage, const std::wstring& given) {
    if (given.empty()) return std::string();
    // No code page but UTF-8 has a character beyond the first 65536: one
    // '?' stands for the pair of wide units that make one.
    std::wstring wide;
    for (size_t i = 0; i < given.size(); ++i) {
        bool pair = codePage != CP_UTF8 && i + 1 < given.size() && IS_HIGH_SURROGATE(given[i]) &&
                    IS_LOW_SURROGATE(given[i + 1]);
        wide += pair ? L'?' : given[i];
        if (pair) ++i;
    }
    BOOL lossy = FALSE;
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(codePage, flags, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                     codePage == CP_UTF8 ? nullptr : "?", codePage == CP_UTF8 ? nullptr : &lossy);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, wide.c_str(), static_cast<int>(wide.size()), &text[0], length,
                        codePage == CP_UTF8 ? nullptr : "?", codePage == CP_UTF8 ? nullptr : &lossy);
    return text;
}

static std::wstring fromCodePage(UINT codePage, const char* text, size_t length) {
    if (length == 0) return std::wstring();
    int wideLength = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), nullptr, 0);
    if (wideLength <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), &wide[0], wideLength);
    return wide;
}

bool platformSameName(const char* first, const char* second) {
    std::wstring a, b;
    if (!windowsWideFromUtf8(first, a) || !windowsWideFromUtf8(second, b)) return strcmp(first, second) == 0;
    // NTFS's own folding: ordinal, any script, no locale's rules.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

bool windowsArgumentsFromWide(int count, wchar_t** wide, char*** arguments) {
    char** kept = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (kept == nullptr) return false;
    bool exact = true;
    for (int i = 0; i < count; ++i) {
        kept[i] = windowsUtf8FromWide(wide[i]);
        if (kept[i] == nullptr) {
            // Never a near form of it: an empty argument that the run refuses.
            exact = false;
            kept[i] = static_cast<char*>(calloc(1, 1));
            if (kept[i] == nullptr) return false;
        }
    }
    *arguments = kept;
    return exact;
}

// The C runtime's own split of the wide command line: the same rules of
// quotes and backslashes as the arguments it gave main, and no wildcards.
struct RuntimeStartInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              RuntimeStartInfo* startInfo);

bool platformArguments(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo startInfo = {0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) < 0 || wide == nullptr) return false;
    char** kept = nullptr;
    bool exact = windowsArgumentsFromWide(count, wide, &kept);
    if (kept == nullptr) return false;
    // Kept until the process ends, as the runtime's own are.
    *argc = count;
    *argv = kept;
    return exact;
}

// Whether the bytes are UTF-8 (and so text of this program, not bytes of a
// code page such as a passphrase's).
static bool isUtf8(const char* text, size_t length) {
    return length == 0 ||
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0) > 0;
}

// The length of the UTF-8 character cut short at the end of the text, or 0.
static size_t cutCharacter(const char* text, size_t length) {
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        unsigned char c = static_cast<unsigned char>(text[length - back]);
        if ((c & 0xC0) == 0x80) continue;
        size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

bool windowsIsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

std::string windowsTraceBytes(const char* text, size_t length) {
    if (!isUtf8(text, length)) return std::string(text, length);
    return inCodePage(932, fromCodePage(CP_UTF8, text, length));
}

std::string windowsErrorBytes(const char* text, size_t length) {
    if (isUtf8(text, length)) return std::string(text, length);
    return inCodePage(CP_UTF8, fromCodePage(CP_ACP, text, length));
}

int platformWriteText(int stream, const char* text, size_t length) {
    // The start of a character that the last call cut short, per stream;
    // the streams are the process's, written from any thread, one at a time.
    static std::string pending[2];
    static std::mutex writing;
    std::lock_guard<std::mutex> hold(writing);
    std::string& held = pending[stream == 2 ? 1 : 0];
    std::string whole = held + std::string(text, length);
    size_t cut = cutCharacter(whole.data(), whole.size());
    held = whole.substr(whole.size() - cut);
    whole.resize(whole.size() - cut);
    FILE* out = stream == 2 ? stderr : stdout;
    if (fflush(stdout) != 0) return -1;
    HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (windowsIsConsole(handle)) {
        // Every character as it is, whatever the console's code page.
        std::wstring wide = isUtf8(whole.data(), whole.size()) ? fromCodePage(CP_UTF8, whole.data(), whole.size())
                                                              : fromCodePage(CP_ACP, whole.data(), whole.size());
        const wchar_t* at = wide.c_str();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, at, left, &written, nullptr) || written == 0) return -1;
            at += written;
            left -= written;
        }
        return 0;
    }
    // A file or a pipe. The trace keeps the bytes that a Japanese system has
    // always had there; the reasons go out in UTF-8, which keeps every name
    // and every text whatever the system's code page.
    std::string bytes = stream == 2 ? windowsErrorBytes(whole.data(), whole.size())
                                    : windowsTraceBytes(whole.data(), whole.size());
    if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return -1;
    return fflush(out) == 0 ? 0 : -1;
}

const char* platformErrorText(int error) {
    switch (error) {
    case EINVAL:
        return "the name is not one Windows allows (no * ? \" < > | in a name, no ':' but a drive's, and no reserved "
               "device name)";
    case EBUSY:
        return "another program holds the file open (a sharing or lock violation); close it and try again";
    case EILSEQ:
        return "the name holds a character that cannot be kept exactly";
    case ENAMETOOLONG:
        return "the name is too long (a file system allows 255 characters in each part of a path)";
    default:
        return strerror(error);
    }
}

bool windowsExactInCodePage(unsigned codePage, const std::wstring& wide, std::string& bytes) {
    bytes.clear();
    if (wide.empty()) return true;
    const int count = static_cast<int>(wide.size());
    // No best fit (never 'a' for 'ā') and no default character (never '?').
    // UTF-8 takes neither flag nor check, and some code pages (50220,
    // 54936...) take no flags: the round trip below alone decides there.
    BOOL usedDefault = FALSE;
    DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL* used = codePage == CP_UTF8 ? nullptr : &usedDefault;
    int length = WideCharToMultiByte(codePage, flags, wide.c_str(), count, nullptr, 0, nullptr, used);
    if (length <= 0 && codePage != CP_UTF8) {
        flags = 0;
        used = nullptr;
        length = WideCharToMultiByte(codePage, 0, wide.c_str(), count, nullptr, 0, nullptr, nullptr);
    }
    if (length <= 0 || usedDefault) return false;
    bytes.assign(static_cast<size_t>(length), '\0');
    bool exact = WideCharToMultiByte(codePage, flags, wide.c_str(), count, &bytes[0], length, nullptr, used) ==
                     length &&
                 !usedDefault && bytes.find('\0') == std::string::npos;
    // The bytes read back as the very text, or they are no form of it.
    std::wstring back = exact ? windowsWideFromCodePage(codePage, bytes) : std::wstring();
    exact = exact && back == wide;
    if (!back.empty()) platformWipe(&back[0], back.size() * sizeof(wchar_t));
    if (!exact) {
        platformWipe(&bytes[0], bytes.size());
        bytes.clear();
    }
    return exact;
}

std::wstring windowsWideFromCodePage(unsigned codePage, const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    const int count = static_cast<int>(bytes.size());
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = MultiByteToWideChar(codePage, flags, bytes.data(), count, nullptr, 0);
    if (length <= 0 && codePage != CP_UTF8) {
        flags = 0;
        length = MultiByteToWideChar(codePage, 0, bytes.data(), count, nullptr, 0);
    }
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, flags, bytes.data(), count, &wide[0], length) != length) {
        platformWipe(&wide[0], wide.size() * sizeof(wchar_t));
        return std::wstring();
    }
    return wide;
}

bool windowsPassphraseForms(const char* given, bool text, unsigned ansiCodePage, unsigned consoleCodePage,
                            PassphraseForms* forms) {
    forms->count = 0;
    std::wstring wide;
    std::string first;
    unsigned firstPage = ansiCodePage;
    if (text && windowsWideFromUtf8(given, wide)) {
        // The code page's bytes where they hold the text exactly, as every
        // earlier version hashed it on that system; else the Linux build's.
        if (!windowsExactInCodePage(ansiCodePage, wide, first)) {
            first = given;
            firstPage = CP_UTF8;
        }
    } else {
        // The bytes as they are; the text they spell, for the other forms:
        // UTF-8 where they are UTF-8, else the code page's where they read
        // back as the very bytes.
        first = given;
        if (windowsWideFromUtf8(given, wide)) {
            firstPage = CP_UTF8;
        } else {
            wide = windowsWideFromCodePage(ansiCodePage, first);
            std::string again;
            if (!windowsExactInCodePage(ansiCodePage, wide, again) || again != first) {
                if (!wide.empty()) platformWipe(&wide[0], wide.size() * sizeof(wchar_t));
                wide.clear();
            }
            if (!again.empty()) platformWipe(&again[0], again.size());
        }
    }
    bool made = passphraseFormAdd(forms, first, firstPage);
    // The same text as the other systems take it; and as the console gave
    // it to /PT of earlier versions, in its own code page (850 beside 1252
    // on a Western system).
    const unsigned pages[] = {ansiCodePage, CP_UTF8, 932, 1252, consoleCodePage};
    for (unsigned page : pages) {
        std::string bytes;
        if (made && page != 0 && !wide.empty() && windowsExactInCodePage(page, wide, bytes)) {
            made = passphraseFormAdd(forms, bytes, page);
        }
    }
    if (!wide.empty()) platformWipe(&wide[0], wide.size() * sizeof(wchar_t));
    if (!made) platformDropPassphraseForms(forms, 0);
    return made;
}

bool platformPassphraseForms(const char* given, bool text, PassphraseForms* forms) {
    // No console: GetConsoleCP gives 0, and there is no such form.
    return windowsPassphraseForms(given, text, GetACP(), GetConsoleCP(), forms);
}

bool windowsPausesBeforeExit(bool batch, DWORD processesOnConsole, bool inputIsConsole) {
    // A program started from cmd or PowerShell shares the console with it;
    // one that Explorer started is alone on the console made for it. So is
    // one that a scheduled task or another program started with a console
    // of its own, which /B says: nobody is there to press Enter.
    return !batch && processesOnConsole == 1 && inputIsConsole;
}

void platformExitAfterPause(int code, bool batch, const char* prompt) {
    DWORD processes[2];
    DWORD count = GetConsoleProcessList(processes, 2);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (windowsPausesBeforeExit(batch, count, windowsIsConsole(input))) {
        fflush(stdout);
        fflush(stderr);
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!windowsIsConsole(output)) output = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring wide;
        if (!windowsWideFromUtf8(prompt, wide)) wide.clear();
        DWORD written = 0;
        if (windowsIsConsole(output) && !wide.empty()) {
            WriteConsoleW(output, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
        }
        DWORD mode = 0;
        GetConsoleMode(input, &mode);
        SetConsoleMode(input, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
        FlushConsoleInputBuffer(input);
        wchar_t line[64];
        DWORD got = 0;
        // A whole line, or whatever ends the reading (a closed window).
        while (ReadConsoleW(input, line, 64, &got, nullptr) && got > 0 && line[got - 1] != L'\n') {
        }
    }
    exit(code);
}

int platformExpandWildcards(const char* name, char*** matches) {
    *matches = nullptr;
    size_t last = 0;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '\\' || name[i] == '/' || (i == 1 && name[i] == ':')) last = i + 1;
    }
    // Wildcards in a folder's part are left to the name's own check.
    if (strpbrk(name + last, "*?") == nullptr || strcspn(name, "*?") < last) return -1;
    std::wstring wide;
    if (!windowsWideFromUtf8(name, wide)) return -1;
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            char* own = windowsUtf8FromWide(entry.cFileName);
            if (own == nullptr) continue;
            found.push_back(std::string(name, last) + own);
            free(own);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) return 0;
    *matches = static_cast<char**>(calloc(found.size(), sizeof(char*)));
    if (*matches == nullptr) return -1;
    for (size_t i = 0; i < found.size(); ++i) (*matches)[i] = strdup(found[i].c_str());
    return static_cast<int>(found.size());
}

static bool isDevicePath(const char* path);
static bool hasStreamPart(const std::wstring& wide);
bool platformIsDeviceName(const char* path) {
    std::wstring wide;
    return isDevicePath(path) || (windowsWideFromUtf8(path, wide) && hasStreamPart(wide));
}

bool windowsJapaneseReader() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

bool platformJapaneseReader() { return windowsJapaneseReader(); }

std::wstring windowsBoxText(const char* text, const char* meaning, bool japaneseReader, bool title) {
    std::wstring wide;
    if (!windowsWideFromUtf8(text, wide)) wide = fromCodePage(CP_ACP, text, strlen(text));
    std::wstring english;
    if (!japaneseReader && meaning != nullptr && windowsWideFromUtf8(meaning, english)) {
        wide += title ? L" / " + english : L"\n\n" + english;
    }
    return wide;
}

int platformMessageBox(const char* text, const char* title, unsigned style, const char* textMeaning,
                       const char* titleMeaning, const char*, const char*) {
    // The trace up to the box is on the console before the box shows.
    fflush(stdout);
    // The Japanese texts, readable on every code page; their English meaning
    // beside them when given (the caller gives it to a reader of English).
    std::wstring wideText = windowsBoxText(text, textMeaning, false, false);
    std::wstring wideTitle = windowsBoxText(title, titleMeaning, false, true);
    return windowsMessageBox(nullptr, wideText.c_str(), wideTitle.c_str(), style);
}

// ---- console events ----

// The event that arrived since platformCatchInterrupts, as a signal number,
// or 0; set by the handler (on a thread of its own), read by the program.
static volatile LONG pendingInterrupt = 0;

BOOL WINAPI windowsConsoleEvent(DWORD event) {
    LONG signal = event == CTRL_C_EVENT ? SIGNAL_INT : event == CTRL_BREAK_EVENT ? SIGNAL_BREAK : SIGNAL_TERM;
    InterlockedCompareExchange(&pendingInterrupt, signal, 0);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // A closed console, a log-off or a shutdown ends the process as soon as
    // this returns: wait here while the program cleans up and exits (the
    // system allows some seconds).
    Sleep(INFINITE);
    return TRUE;
}

void platformCatchInterrupts() { SetConsoleCtrlHandler(windowsConsoleEvent, TRUE); }

void platformDefaultInterrupts() { SetConsoleCtrlHandler(windowsConsoleEvent, FALSE); }

int platformPendingInterrupt() { return static_cast<int>(pendingInterrupt); }

void platformDieBySignal(int) {
    fflush(stdout);
    ExitProcess(STATUS_CONTROL_C_EXIT_CODE);
}

void platformSleepMs(unsigned milliseconds) { Sleep(milliseconds); }

uint32_t platformTickCount() { return GetTickCount(); }

struct PlatformThread {
    HANDLE thread;
    void (*work)(void*);
    void* argument;
};

static unsigned __stdcall runThread(void* start) {
    PlatformThread* thread = static_cast<PlatformThread*>(start);
    thread->work(thread->argument);
    return 0;
}

int platformStartThread(void (*work)(void*), void* argument, PlatformThreadHandle* thread) {
    PlatformThread* started = static_cast<PlatformThread*>(malloc(sizeof(PlatformThread)));
    if (started == nullptr) return -1;
    started->work = work;
    started->argument = argument;
    // Console events are handled on threads of their own; this one only computes.
    uintptr_t handle = _beginthreadex(nullptr, 0, runThread, started, 0, nullptr);
    if (handle == 0) {
        free(started);
        return -1;
    }
    started->thread = reinterpret_cast<HANDLE>(handle);
    *thread = started;
    return 0;
}

void platformJoinThread(PlatformThreadHandle thread) {
    WaitForSingleObject(thread->thread, INFINITE);
    CloseHandle(thread->thread);
    free(thread);
}

// ---- streams ----

int platformSeek(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence); }

int64_t platformTell(FILE* stream) { return _ftelli64(stream); }

static HANDLE streamHandle(FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// NTFS allocates what a file grows by: setting the length reserves the room.
int platformReserveSpace(FILE* stream, int64_t size) { return platformTruncate(stream, size); }

int platformTruncate(FILE* stream, int64_t size) {
    if (fflush(stream) != 0) return -1;
    HANDLE handle = streamHandle(stream);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    // Sets the length without moving the file pointer; growing adds zeros.
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info) ? 0 : -1;
}

// ---- names ----

static bool toWide(const char* text, std::wstring& wide) { return windowsWideFromUtf8(text, wide); }

// A malloc'd UTF-8 string, or null.
static char* toUtf8(const std::wstring& wide) { return windowsUtf8FromWide(wide.c_str()); }

static bool fullWidePath(const std::wstring& wide, std::wstring& full) {
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    full.assign(size, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) return false;
    full.resize(length);
    return true;
}

// Whether a ':' stands anywhere but in the drive part ("C:" at the start, or
// after the \\?\ prefix): NTFS would take the rest as the name of a stream
// of the file before it (x.txt:s is a hidden part of x.txt), not as a file.
static bool hasStreamPart(const std::wstring& wide) {
    size_t at = wide.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
    if (wide.size() >= at + 2 && wide[at + 1] == L':' &&
        ((wide[at] >= L'A' && wide[at] <= L'Z') || (wide[at] >= L'a' && wide[at] <= L'z'))) {
        at += 2;
    }
    return wide.find(L':', at) != std::wstring::npos;
}

// The name as the wide calls take it. A name whose absolute form reaches
// MAX_PATH gets the \\?\ form (which the system takes as it stands, so it
// must be absolute and folded); a shorter one stays as it was given, with
// all the system's usual readings (device names included).
static bool systemPath(const char* path, std::wstring& result) {
    std::wstring wide;
    if (!toWide(path, wide)) return false;
    if (hasStreamPart(wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (wide.compare(0, 4, L"\\\\?\\") == 0) {
        result = wide;
        return true;
    }
    std::wstring full;
    if (!fullWidePath(wide, full)) return false;
    if (full.size() < MAX_PATH) {
        result = wide;
    } else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        result = L"\\\\?\\" + full;
    } else if (full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\.\\") != 0) {
        result = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        result = full;
    }
    return true;
}

// A name in the device namespace: the system gives reserved names (NUL, CON,
// COM1...) in any directory this form, and pipes and volumes have it too.
static bool isDeviceName(const std::wstring& wide) { return wide.compare(0, 4, L"\\\\.\\") == 0; }

// COM¹, COM², COM³, LPT¹, LPT² and LPT³ (superscript digits) are reserved
// as COM1 is, with or without an extension and in any case, though not every
// system gives them the device form.
static bool isSuperscriptDevice(const std::wstring& wide) {
    size_t start = wide.find_last_of(L"\\/:");
    start = start == std::wstring::npos ? 0 : start + 1;
    size_t end = wide.find(L'.', start);
    if (end == std::wstring::npos) end = wide.size();
    while (end > start && wide[end - 1] == L' ') --end;
    if (end - start != 4) return false;
    std::wstring base = wide.substr(start, 3);
    for (wchar_t& c : base) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
    const wchar_t digit = wide[start + 3];
    return (base == L"COM" || base == L"LPT") && (digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3');
}

static bool isDevicePath(const char* path) {
    std::wstring wide, full;
    return toWide(path, wide) && (isSuperscriptDevice(wide) || (fullWidePath(wide, full) && isDeviceName(full)));
}

static DWORD attributesOf(const char* path) {
    std::wstring wide;
    if (!systemPath(path, wide)) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(wide.c_str());
}

// Opens the entry for reading its attributes only; any sharing, so it never
// stands in another's way. Follows a final link unless asked not to.
static HANDLE openForQuery(const char* path, bool followLink) {
    std::wstring wide;
    if (!systemPath(path, wide)) return INVALID_HANDLE_VALUE;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// Whether the handle is a file on a disk that is not a directory (a device
// such as NUL or CON, a pipe or a directory is not).
static bool isPlainFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return false;
    if (!GetFileInformationByHandle(handle, info)) return false;
    return (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// ---- opening and creating ----
//
// Every handle shares reading, writing and deleting with every other: the
// passes keep a reader and a writer open on one file, and a file still open
// must stay free to be renamed (the finished output, a /R file put back) or
// deleted (the cleanup after a failure), as it is on Linux.
static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

static FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The C runtime's error number for a system error: callers that report
// errno read a failure here as they do on Linux.
static int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    // Another program holds the file: not a matter of rights.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    // A name with * ? " < > |, or a reserved name where a file is meant.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_NO_UNICODE_TRANSLATION:
        return EILSEQ;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Sets errno from the last system error and gives -1, for a failed call.
static int failed() {
    errno = errnoOf(GetLastError());
    return -1;
}

bool windowsNameTooLong(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    return path.size() - start > 255;
}

// A move refused where the new name's last part is longer than a file
// system allows is said to be that, whatever error the file system gave
// (a path not found, a name not valid).
static int failedNaming(const std::wstring& to) {
    failed();
    if (windowsNameTooLong(to)) errno = ENAMETOOLONG;
    return -1;
}

// Errors after which another try cannot succeed: a name too long or not
// valid, a loop of links, a path through something that is not a directory.
static int refusedOrFailed(DWORD error) {
    errno = errnoOf(error);
    switch (error) {
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_BAD_PATHNAME:
        return OPEN_REFUSED;
    default:
        return OPEN_FAILED;
    }
}

// A stream over an open handle of a checked plain file; the handle is closed
// when that fails.
static FILE* streamOf(HANDLE handle, int flags, const char* mode, int* status) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        *status = OPEN_FAILED;
        return nullptr;
    }
    FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        _close(fd);
        *status = OPEN_FAILED;
        return nullptr;
    }
    *status = OPEN_DONE;
    return stream;
}

FILE* platformOpenFile(const char* path, const char* mode, const FileIdentity* expected, int* status) {
    DWORD access, disposition;
    int flags;
    bool truncate = false;
    if (strcmp(mode, "rb") == 0) {
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        flags = _O_RDONLY;
    } else if (strcmp(mode, "r+b") == 0) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        flags = 0;
    } else if (strcmp(mode, "ab") == 0) {
        // Writes go to the end (the runtime seeks there first); the length
        // can be changed through the handle.
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        flags = _O_APPEND;
    } else if (strcmp(mode, "wb") == 0) {
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        flags = 0;
        truncate = true;
    } else {
        *status = OPEN_REFUSED;
        return nullptr;
    }
    std::wstring wide;
    if (isDevicePath(path) || !systemPath(path, wide)) {
        errno = ENODEV;
        *status = OPEN_REFUSED;
        return nullptr;
    }
    // A directory cannot be opened as a file however often it is tried.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        *status = OPEN_REFUSED;
        return nullptr;
    }
    // A guarded name must lead to its file itself: a link there is opened as
    // the link, and so refused below; nothing is created under it.
    DWORD linkFlags = 0;
    if (expected != nullptr) {
        disposition = OPEN_EXISTING;
        linkFlags = FILE_FLAG_OPEN_REPARSE_POINT;
    }
    HANDLE handle = CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | linkFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *status = refusedOrFailed(GetLastError());
        return nullptr;
    }
    // Only a plain file on a disk: never a device (NUL, CON, a port) or a pipe.
    BY_HANDLE_FILE_INFORMATION info;
    if (!isPlainFile(handle, &info)) {
        CloseHandle(handle);
        errno = ENODEV;
        *status = OPEN_REFUSED;
        return nullptr;
    }
    if (expected != nullptr && ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                                !sameIdentity(identityOf(info), *expected))) {
        CloseHandle(handle);
        errno = EACCES;  // the runtime has no ESTALE
        *status = OPEN_REPLACED;
        return nullptr;
    }
    if (truncate) {
        FILE_END_OF_FILE_INFO end;
        end.EndOfFile.QuadPart = 0;
        if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
            CloseHandle(handle);
            *status = OPEN_FAILED;
            return nullptr;
        }
    }
    return streamOf(handle, flags, mode, status);
}

// A handle of the file platformCreateFile made last, open until the next
// creation or the end of the process, so that its file index cannot pass to
// another file meanwhile. It shares everything: the file can still be
// renamed and deleted.
static thread_local HANDLE pinnedFile = INVALID_HANDLE_VALUE;

// Whether the path's last name is one of the program's work files, which
// the dot hides on Linux and the hidden attribute hides here.
static bool isWorkName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    }
    return strncmp(base, ".cipher-part.", 13) == 0 || strncmp(base, ".cipher-journal.", 16) == 0;
}

// A work file that takes a user's name is hidden no more.
static void showUnderUserName(const char* source, const char* destination, const std::wstring& to) {
    if (!isWorkName(source) || isWorkName(destination)) return;
    DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN) == 0) return;
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(to.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// There are no permission bits to give the new file: it takes the access
// rules its directory passes on to new files.
FILE* platformCreateFile(const char* path, const char*, FileIdentity* created, int* status) {
    std::wstring wide;
    if (isDevicePath(path) || !systemPath(path, wide)) {
        *status = OPEN_REFUSED;
        return nullptr;
    }
    // CREATE_NEW fails on anything at the name, a link included.
    const DWORD shown = isWorkName(path) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                                shown | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *status = refusedOrFailed(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE pin = INVALID_HANDLE_VALUE;
    if (!isPlainFile(handle, &info) ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &pin, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(handle);
        DeleteFileW(wide.c_str());
        *status = OPEN_FAILED;
        return nullptr;
    }
    *created = identityOf(info);
    FILE* stream = streamOf(handle, 0, "wb", status);
    if (stream == nullptr) {
        CloseHandle(pin);
        DeleteFileW(wide.c_str());
        return nullptr;
    }
    if (pinnedFile != INVALID_HANDLE_VALUE) CloseHandle(pinnedFile);
    pinnedFile = pin;
    return stream;
}

// The new file took its access rules from its directory when it was made:
// nothing to take away now.
// Nothing to narrow: the new file has the security descriptor that its folder
// hands down (its inheritable ACEs), as every new file there does; the
// input's own DACL is not copied. A folder that others may read passes that
// on to the output, whatever the input allowed.
int platformFinishPermissions(FILE*, const char*) { return 0; }

// Windows takes no request to start writing back part of a file; the sync
// before the rename does it all.
void platformStartWriteback(FILE*, int64_t, int64_t) {}

int platformSyncData(FILE* stream) { return platformSyncStream(stream); }

int platformSyncStream(FILE* stream) {
    if (fflush(stream) != 0) return -1;
    HANDLE handle = streamHandle(stream);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (FlushFileBuffers(handle)) return 0;
    if (GetLastError() != ERROR_ACCESS_DENIED) return -1;
    // Flushing needs write access, which a reading stream's handle lacks: a
    // second handle of the same file has it.
    HANDLE writable = ReOpenFile(handle, GENERIC_WRITE, SHARE_ALL, 0);
    if (writable == INVALID_HANDLE_VALUE) return -1;
    bool flushed = FlushFileBuffers(writable) != FALSE;
    CloseHandle(writable);
    return flushed ? 0 : -1;
}

// A directory cannot be flushed here as a file can; the renames that need to
// last are made with MOVEFILE_WRITE_THROUGH, which returns only once the
// change is on the disk.
int platformSyncDirectory(const char*) { return 0; }

int platformStreamIdentity(FILE* stream, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = streamHandle(stream);
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return -1;
    *identity = identityOf(info);
    return 0;
}

bool platformIsStandardDescriptor(FILE* stream) {
    const int fd = _fileno(stream);
    return fd >= 0 && fd <= 2;
}

bool platformStandardInputIsFile(const char* path) {
    BY_HANDLE_FILE_INFORMATION input, file;
    HANDLE standard = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    if (standard == INVALID_HANDLE_VALUE || GetFileType(standard) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(standard, &input)) {
        return false;
    }
    HANDLE handle = openForQuery(path, true);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(handle, &file) != FALSE;
    CloseHandle(handle);
    return got && input.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
           input.nFileIndexHigh == file.nFileIndexHigh && input.nFileIndexLow == file.nFileIndexLow;
}

// The owner and the access list are not read: a journal is made in the
// user's folder with the rules it passes on, and what proves it is its
// authentication code. A second name or a reparse point is refused.
int platformPrivateFile(FILE* stream) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE handle = streamHandle(stream);
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return 0;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (info.dwFileAttributes & notPlain) == 0 && info.nNumberOfLinks == 1 ? 1 : 0;
}

int platformEntryKind(const char* path) {
    if (platformIsDeviceName(path)) return ENTRY_OTHER;
    HANDLE handle = openForQuery(path, false);
    if (handle == INVALID_HANDLE_VALUE) return ENTRY_NONE;
    int kind = ENTRY_OTHER;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
        // A symbolic link or a junction, to a file or a directory.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            kind = ENTRY_LINK;
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            kind = ENTRY_FILE;
        }
    }
    CloseHandle(handle);
    return kind;
}

// What the system says of the entry, opened for its attributes alone (which
// needs no right to read it); follow says whether a final link is followed.
static bool queryEntry(const char* path, bool follow, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE handle = openForQuery(path, follow);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool got = GetFileInformationByHandle(handle, info) != FALSE;
    CloseHandle(handle);
    return got;
}

int platformEntryIdentity(const char* path, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!queryEntry(path, false, &info)) return -1;
    *identity = identityOf(info);
    return 0;
}

int platformHoldEntry(const char* path, FileIdentity* identity) { return platformEntryIdentity(path, identity); }

int platformCanWrite(const char* path) {
    std::string name = path;
    // "C:" alone is the drive's current directory; its root is meant.
    if (name.size() == 2 && name[1] == ':') name += '\\';
    DWORD attributes = attributesOf(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    std::wstring wide;
    if (!systemPath(name.c_str(), wide)) return 0;
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!directory && (attributes & FILE_ATTRIBUTE_READONLY)) return 0;
    // Asking for the access is the check: opening changes nothing.
    DWORD access = directory ? FILE_ADD_FILE | FILE_DELETE_CHILD : FILE_WRITE_DATA;
    HANDLE handle = CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Held open by another program: the rights are there, and the open
        // that follows reports who is in the way.
        DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? 1 : 0;
    }
    CloseHandle(handle);
    return 1;
}

int platformPathStat(const char* path, FileIdentity* identity, int64_t* size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!queryEntry(path, true, &info)) return -1;
    *identity = identityOf(info);
    *size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return 0;
}

int64_t platformLinkCount(const char* path) {
    HANDLE handle = openForQuery(path, true);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    bool got = GetFileInformationByHandle(handle, &info) != FALSE;
    CloseHandle(handle);
    return got ? static_cast<int64_t>(info.nNumberOfLinks) : 0;
}

// The handle that holds the run's lock; open until the process ends.
static thread_local HANDLE lockHandle = INVALID_HANDLE_VALUE;
// Locks on Windows are mandatory: a locked byte cannot be read or written
// through any other handle. The lock is taken on one byte far beyond any
// file's end, where no read or write of the run ever goes; another run asks
// for the same byte and is refused.
static const uint64_t LOCK_OFFSET = 0x7FFFFFFFFFFFFFFEULL;

int platformLockFile(const char* path, FileIdentity* identity) {
    std::wstring wide;
    if (!systemPath(path, wide)) return -1;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed();
    BY_HANDLE_FILE_INFORMATION info;
    if (!isPlainFile(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        return -1;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(LOCK_OFFSET);
    at.OffsetHigh = static_cast<DWORD>(LOCK_OFFSET >> 32);
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ? 1 : -1;
    }
    if (lockHandle != INVALID_HANDLE_VALUE) CloseHandle(lockHandle);
    lockHandle = handle;
    *identity = identityOf(info);
    return 0;
}

void platformReleaseHeldFiles() {
    if (pinnedFile != INVALID_HANDLE_VALUE) CloseHandle(pinnedFile);
    pinnedFile = INVALID_HANDLE_VALUE;
    if (lockHandle != INVALID_HANDLE_VALUE) CloseHandle(lockHandle);
    lockHandle = INVALID_HANDLE_VALUE;
}

void platformWriteError(const char* text) {
    std::string line = std::string(text) + "\n";
    platformWriteText(2, line.c_str(), line.size());
}

int platformPathExists(const char* path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0; }

int platformIsDirectory(const char* path) {
    DWORD attributes = attributesOf(path);
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int platformIsRegularFile(const char* path) {
    if (isDevicePath(path)) return 0;
    HANDLE handle = openForQuery(path, true);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = isPlainFile(handle, &info);
    CloseHandle(handle);
    return plain ? 1 : 0;
}

// stat() gives every file the inode 0 here: a file is known by the serial
// number of its volume and its index on that volume.
int platformSameFile(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    HANDLE handle = openForQuery(first, true);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    bool gotFirst = GetFileInformationByHandle(handle, &a) != FALSE;
    CloseHandle(handle);
    if (!gotFirst) return 0;
    handle = openForQuery(second, true);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    bool gotSecond = GetFileInformationByHandle(handle, &b) != FALSE;
    CloseHandle(handle);
    if (!gotSecond) return 0;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                   a.nFileIndexLow == b.nFileIndexLow
               ? 1
               : 0;
}

char* platformGetCwd() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return nullptr;
    std::wstring wide(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, &wide[0]);
    if (length == 0 || length >= size) return nullptr;
    wide.resize(length);
    return toUtf8(wide);
}

int platformSetCwd(const char* directory) {
    std::wstring wide;
    if (!toWide(directory, wide)) return -1;
    return SetCurrentDirectoryW(wide.c_str()) ? 0 : failed();
}

char* platformFullPath(const char* path) {
    std::wstring wide, full;
    if (!toWide(path, wide) || !fullWidePath(wide, full)) return nullptr;
    return toUtf8(full);
}

int platformMoveFile(const char* source, const char* destination, const char*, FileIdentity* moved,
                     const FileIdentity* expected) {
    std::wstring from, to;
    if (!systemPath(source, from) || !systemPath(destination, to)) return -1;
    FileIdentity present;
    if (expected != nullptr && platformEntryIdentity(source, &present) == 0 && !sameIdentity(present, *expected)) {
        return 2;
    }
    // Never replaces; across volumes it copies, and deletes the source only
    // once the copy is on the disk. The copy is made under the destination
    // name itself (MoveFileEx has no staging name): a copy cut short by a
    // crash can bear it, beside the intact source.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        return failedNaming(to);
    }
    // The file under the destination name now: the same one after a rename,
    // the copy after a move across volumes.
    if (moved == nullptr && expected == nullptr) {
        showUnderUserName(source, destination, to);
        return 0;
    }
    FileIdentity now;
    if (platformEntryIdentity(destination, &now) != 0) return failed();
    // On the same volume a rename keeps the file: another one there took the
    // source name in the instant before the move, and goes back.
    if (expected != nullptr && now.device == expected->device && !sameIdentity(now, *expected)) {
        MoveFileExW(to.c_str(), from.c_str(), MOVEFILE_WRITE_THROUGH);
        return 2;
    }
    showUnderUserName(source, destination, to);
    if (moved != nullptr) *moved = now;
    return 0;
}

int platformReplaceFile(const char* source, const char* destination) {
    std::wstring from, to;
    if (!systemPath(source, from) || !systemPath(destination, to)) return -1;
    // A link at the destination is replaced itself, never followed.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failedNaming(to);
    }
    showUnderUserName(source, destination, to);
    return 0;
}

int platformDeleteFile(const char* path) {
    // Only a plain file, or a link itself: a device (NUL, CON) that bears an
    // output name is never touched.
    HANDLE handle = openForQuery(path, false);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = isPlainFile(handle, &info);
    CloseHandle(handle);
    if (!plain) return -1;
    std::wstring wide;
    if (!systemPath(path, wide)) return -1;
    // The file made last goes with its pin: an open handle would keep its
    // name taken until the process ends, and a new file under it refused.
    BY_HANDLE_FILE_INFORMATION pinned;
    if (pinnedFile != INVALID_HANDLE_VALUE && GetFileInformationByHandle(pinnedFile, &pinned) &&
        sameIdentity(identityOf(pinned), identityOf(info))) {
        CloseHandle(pinnedFile);
        pinnedFile = INVALID_HANDLE_VALUE;
    }
    return DeleteFileW(wide.c_str()) ? 0 : failed();
}

int platformFileKind(const char* path, int* error) {
    *error = 0;
    if (isDevicePath(path)) return FILE_KIND_DEVICE;
    HANDLE handle = openForQuery(path, true);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = errnoOf(GetLastError());
        return FILE_KIND_MISSING;
    }
    int kind = FILE_KIND_OTHER;
    BY_HANDLE_FILE_INFORMATION info;
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        kind = FILE_KIND_DEVICE;
        break;
    case FILE_TYPE_PIPE:
        kind = FILE_KIND_PIPE;
        break;
    case FILE_TYPE_DISK:
        if (GetFileInformationByHandle(handle, &info)) {
            kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_KIND_DIRECTORY : FILE_KIND_REGULAR;
        }
        break;
    }
    CloseHandle(handle);
    return kind;
}

int platformTerminalColumns(int stream) {
    HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Only a console has a screen buffer: a file or a pipe is no terminal.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

// The console event that broke off a secret's entry, as a signal number, or
// 0; set by its handler while the entry runs.
static volatile LONG secretBrokenOff = 0;

static BOOL WINAPI breakOffSecret(DWORD event) {
    LONG signal = event == CTRL_C_EVENT ? SIGNAL_INT : event == CTRL_BREAK_EVENT ? SIGNAL_BREAK : SIGNAL_TERM;
    InterlockedCompareExchange(&secretBrokenOff, signal, 0);
    // Ctrl-C and Ctrl-Break break off the read; a closed console ends the
    // process as it would (the echo belongs to that console).
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

static bool writeConsole(HANDLE console, const char* text) {
    DWORD written = 0;
    DWORD length = static_cast<DWORD>(strlen(text));
    return length == 0 || (WriteFile(console, text, length, &written, nullptr) && written == length);
}

// Wide text, whatever the console's code page: the passphrase is never
// narrowed to it on the way in. One character at a time, into a block that
// never moves (so no copy of it is left behind); each wide unit gives at
// least one byte of UTF-8, so a line of size units or more cannot fit.
int32_t windowsReadSecretLine(HANDLE console, char* buffer, int32_t size) {
    const size_t lineBytes = static_cast<size_t>(size) * sizeof(wchar_t);
    // Locked where it can be; the arena of the call warns of a lock refused.
    int lockError = 0;
    wchar_t* line = static_cast<wchar_t*>(platformSecretPages(lineBytes, &lockError));
    if (line == nullptr) return -2;
    int32_t length = 0;
    int32_t result = 0;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!windowsReadConsole(console, &c, 1, &got, nullptr) || got == 0 || secretBrokenOff) {
            result = -2;
            break;
        }
        if (c == L'\n') break;
        if (c == L'\r') continue;
        if (length < size - 1) {
            line[length++] = c;
        } else {
            result = -3;
        }
        c = 0;
    }
    buffer[0] = '\0';
    if (result == 0 && length > 0) {
        int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line, length, buffer, size - 1, nullptr,
                                        nullptr);
        if (bytes > 0) {
            buffer[bytes] = '\0';
            result = bytes;
        } else {
            // Too long as UTF-8; or a lone surrogate, which no keyboard
            // gives and which UTF-8 cannot keep: no passphrase either way.
            platformWipe(buffer, static_cast<size_t>(size));
            result = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? -3 : -2;
        }
    }
    platformSecretRelease(line, lineBytes);
    return result;
}

bool platformHasTerminal() {
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != FALSE;
    CloseHandle(input);
    return console;
}

int32_t platformReadSecret(const char* prompt, char* buffer, int32_t size) {
    // The console itself, whatever the standard streams are.
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return -1;
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) {
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        CloseHandle(input);
        return -1;
    }
    secretBrokenOff = 0;
    SetConsoleCtrlHandler(breakOffSecret, TRUE);
    // No echo; whole lines; Ctrl-C reaches the handler. Anything typed ahead
    // is dropped.
    DWORD now = 0;
    if (!SetConsoleMode(input, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                   ENABLE_PROCESSED_INPUT) ||
        !GetConsoleMode(input, &now) || (now & ENABLE_ECHO_INPUT) != 0) {
        SetConsoleMode(input, saved);
        SetConsoleCtrlHandler(breakOffSecret, FALSE);
        CloseHandle(output);
        CloseHandle(input);
        return -4;
    }
    FlushConsoleInputBuffer(input);
    int32_t result = writeConsole(output, prompt) ? windowsReadSecretLine(input, buffer, size) : -2;
    SetConsoleMode(input, saved);
    // The line end typed was not echoed: the next output starts on a line of
    // its own all the same.
    writeConsole(output, "\r\n");
    CloseHandle(output);
    CloseHandle(input);
    SetConsoleCtrlHandler(breakOffSecret, FALSE);
    return result;
}

int32_t platformReadFirstLine(const char* name, char* buffer, int32_t size, int* error) {
    *error = 0;
    bool standardInput = strcmp(name, "-") == 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (standardInput) {
        handle = GetStdHandle(STD_INPUT_HANDLE);
        if (handle == nullptr) handle = INVALID_HANDLE_VALUE;
        if (handle == INVALID_HANDLE_VALUE) *error = EBADF;
    } else {
        std::wstring wide;
        if (systemPath(name, wide)) {
            handle = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
        } else {
            SetLastError(ERROR_INVALID_NAME);
        }
        if (handle == INVALID_HANDLE_VALUE) *error = errnoOf(GetLastError());
    }
    if (handle == INVALID_HANDLE_VALUE) return -1;
    int32_t length = 0;
    bool tooLong = false;
    bool failed = false;
    // One byte at a time: nothing past the line end is taken from a pipe.
    // A line too long for the buffer is not read on.
    for (;;) {
        char c;
        DWORD got = 0;
        if (!ReadFile(handle, &c, 1, &got, nullptr)) {
            DWORD cause = GetLastError();
            // The writer of a pipe closed its end: that is the end of the input.
            if (cause == ERROR_BROKEN_PIPE || cause == ERROR_HANDLE_EOF) break;
            *error = errnoOf(cause);
            failed = true;
            break;
        }
        if (got == 0 || c == '\n') break;
        if (length == size - 1) {
            tooLong = true;
            break;
        }
        buffer[length++] = c;
    }
    if (!standardInput) CloseHandle(handle);
    if (length > 0 && buffer[length - 1] == '\r') --length;
    buffer[length] = '\0';
    if (failed) return -1;
    return tooLong ? -3 : length;
}

void platformWipe(void* bytes, size_t size) { SecureZeroMemory(bytes, size); }

int platformRandomFill(void* buffer, size_t length, int* error) {
    *error = 0;
    // The system's preferred generator: no provider to open, nothing kept.
    BYTE* bytes = static_cast<BYTE*>(buffer);
    while (length > 0) {
        ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        NTSTATUS status = windowsGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            *error = static_cast<int>(status);
            return 2;
        }
        bytes += piece;
        length -= piece;
    }
    return 0;
}

// ---- Runs of this program side by side ----

int platformCpuCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

char** platformListDirectory(const char* path, int* count, int* error) {
    *count = 0;
    *error = 0;
    std::wstring wide;
    if (!systemPath(path, wide)) {
        *error = ENOENT;
        return nullptr;
    }
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
    wide += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        *error = errnoOf(GetLastError());
        return nullptr;
    }
    int capacity = 16;
    char** names = static_cast<char**>(malloc(sizeof(char*) * capacity));
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        if (names != nullptr && *count == capacity) {
            capacity *= 2;
            char** grown = static_cast<char**>(realloc(names, sizeof(char*) * capacity));
            if (grown == nullptr) free(names);
            names = grown;
        }
        char* name = names != nullptr ? toUtf8(found.cFileName) : nullptr;
        if (name == nullptr) {
            *error = ENOMEM;
            break;
        }
        names[(*count)++] = name;
    } while (FindNextFileW(search, &found));
    if (*error == 0 && GetLastError() != ERROR_NO_MORE_FILES) *error = errnoOf(GetLastError());
    FindClose(search);
    if (*error != 0) {
        platformFreeNames(names, *count);
        *count = 0;
        return nullptr;
    }
    return names;
}

void platformFreeNames(char** names, int count) {
    if (names == nullptr) return;
    for (int i = 0; i < count; ++i) free(names[i]);
    free(names);
}

// ---- Standard input and output as the data streams, and their spool ----

void platformBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The data streams carry plain text: no stdio buffer keeps a copy.
    setvbuf(stdin, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

bool platformStreamIsTerminal(int stream) {
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

FILE* platformSpoolOpen(int* error, const char** folder) {
    // The folder's name outlives the call as *folder; each thread its own.
    static thread_local char directory[MAX_PATH + 1];
    *error = 0;
    DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > MAX_PATH) {
        strcpy(directory, ".");
        *folder = directory;
        failed();
        *error = errno;
        return nullptr;
    }
    *folder = directory;
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[8];
        int randomError = 0;
        if (platformRandomFill(random, sizeof random, &randomError) != 0) {
            *error = EIO;
            return nullptr;
        }
        std::string name = std::string(directory) + ".cipher-spool.";
        for (uint8_t byte : random) {
            static const char digits[] = "0123456789abcdef";
            name += digits[byte >> 4];
            name += digits[byte & 15];
        }
        // Shared with no one, and gone with its last handle.
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            errno = errnoOf(code);
            *error = errno;
            return nullptr;
        }
        int status = OPEN_DONE;
        FILE* stream = streamOf(handle, _O_RDWR | _O_BINARY, "w+b", &status);
        if (stream == nullptr) *error = EIO;
        return stream;
    }
    *error = EEXIST;
    return nullptr;
}

// ---- streams over a caller's functions ----
//
// The C runtime has no stream over functions: each is one end of a pipe, and
// a thread of its own moves the bytes between the pipe's other end and the
// caller's function.

namespace {

struct CallerPump {
    StreamReadFunc read;
    StreamWriteFunc write;
    void* user;
    int fd;  // the thread's end of the pipe
    HANDLE thread;
    volatile LONG failed;  // the caller's function gave -1
    FILE* stream;          // the end the pipeline reads or writes
    CallerPump* next;
};

// The pumps of the streams open now, found by their stream.
CallerPump* pumps = nullptr;
std::mutex pumpsLock;

enum { PUMP_PIECE = 65536 };

// From the caller's reader into the pipe, until its end, an error, or the
// pipeline closing its end.
unsigned __stdcall pumpIn(void* argument) {
    CallerPump* pump = static_cast<CallerPump*>(argument);
    char* piece = static_cast<char*>(malloc(PUMP_PIECE));
    for (bool going = piece != nullptr; going;) {
        const long long got = pump->read(pump->user, piece, PUMP_PIECE);
        if (got < 0 || got > PUMP_PIECE) {
            InterlockedExchange(&pump->failed, 1);
            break;
        }
        if (got == 0) break;
        for (long long at = 0; at < got && going;) {
            const int written = _write(pump->fd, piece + at, static_cast<unsigned>(got - at));
            going = written > 0;
            at += written > 0 ? written : 0;
        }
    }
    if (piece == nullptr) InterlockedExchange(&pump->failed, 1);
    free(piece);
    _close(pump->fd);
    return 0;
}

// From the pipe to the caller's writer, until the pipeline closes its end.
// After a failed write the rest is read and dropped, so that the pipeline
// never waits on a full pipe.
unsigned __stdcall pumpOut(void* argument) {
    CallerPump* pump = static_cast<CallerPump*>(argument);
    char* piece = static_cast<char*>(malloc(PUMP_PIECE));
    if (piece == nullptr) InterlockedExchange(&pump->failed, 1);
    char drop[4096];
    for (;;) {
        const int got = piece != nullptr ? _read(pump->fd, piece, PUMP_PIECE) : _read(pump->fd, drop, sizeof drop);
        if (got <= 0) break;
        if (pump->failed == 0 && pump->write(pump->user, piece, static_cast<size_t>(got)) != 0) {
            InterlockedExchange(&pump->failed, 1);
        }
    }
    free(piece);
    _close(pump->fd);
    return 0;
}

FILE* callerStream(StreamReadFunc read, StreamWriteFunc write, void* user) {
    int ends[2];
    if (_pipe(ends, PUMP_PIECE, _O_BINARY | _O_NOINHERIT) != 0) return nullptr;
    CallerPump* pump = static_cast<CallerPump*>(calloc(1, sizeof(CallerPump)));
    if (pump == nullptr) {
        _close(ends[0]);
        _close(ends[1]);
        errno = ENOMEM;
        return nullptr;
    }
    pump->read = read;
    pump->write = write;
    pump->user = user;
    // A reader's stream is the pipe's reading end, a writer's its writing end.
    const int mine = read != nullptr ? ends[0] : ends[1];
    pump->fd = read != nullptr ? ends[1] : ends[0];
    pump->stream = _fdopen(mine, read != nullptr ? "rb" : "wb");
    if (pump->stream == nullptr) {
        _close(ends[0]);
        _close(ends[1]);
        free(pump);
        return nullptr;
    }
    const uintptr_t thread = _beginthreadex(nullptr, 0, read != nullptr ? pumpIn : pumpOut, pump, 0, nullptr);
    if (thread == 0) {
        fclose(pump->stream);
        _close(pump->fd);
        free(pump);
        errno = EAGAIN;
        return nullptr;
    }
    pump->thread = reinterpret_cast<HANDLE>(thread);
    std::lock_guard<std::mutex> hold(pumpsLock);
    pump->next = pumps;
    pumps = pump;
    return pump->stream;
}

CallerPump* pumpOf(FILE* stream) {
    std::lock_guard<std::mutex> hold(pumpsLock);
    for (CallerPump* pump = pumps; pump != nullptr; pump = pump->next) {
        if (pump->stream == stream) return pump;
    }
    return nullptr;
}

}  // namespace

FILE* platformReaderStream(StreamReadFunc read, void* reader) { return callerStream(read, nullptr, reader); }

FILE* platformWriterStream(StreamWriteFunc write, void* writer) { return callerStream(nullptr, write, writer); }

bool platformCallerStreamFailed(FILE* stream) {
    CallerPump* pump = pumpOf(stream);
    return pump != nullptr && pump->failed != 0;
}

int platformCloseCallerStream(FILE* stream) {
    CallerPump* pump = pumpOf(stream);
    int result = fclose(stream);
    if (pump == nullptr) return result;
    // With the pipeline's end closed the thread meets the pipe's end too.
    WaitForSingleObject(pump->thread, INFINITE);
    CloseHandle(pump->thread);
    if (pump->failed != 0) result = -1;
    {
        std::lock_guard<std::mutex> hold(pumpsLock);
        for (CallerPump** at = &pumps; *at != nullptr; at = &(*at)->next) {
            if (*at == pump) {
                *at = pump->next;
                break;
            }
        }
    }
    free(pump);
    return result;
}
