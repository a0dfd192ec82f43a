// The Windows platform layer and the helpers above it that depend on it:
// full paths (and names beyond MAX_PATH), separators in UTF-8 names, the
// same-name and same-file checks, the command line and the trace as text, moves without
// replacing, deletes that spare devices, sizes past 4 GiB, the message box's
// owner and styles, the random provider and its failure report, and the
// console event handler.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/CryptoRand.h"
#include "platform/platform_windows.h"
#include "system/File.h"
#include "system/FileStream.h"
#include "system/Line.h"
#include "system/System.h"
#include "support/callexit.h"
#include "windows/support.h"

namespace {

std::string fullPath(const char* path) {
    char* full = platformFullPath(path);
    std::string result = full != nullptr ? full : "<none>";
    free(full);
    return result;
}

std::string currentDirectory() {
    char* cwd = platformGetCwd();
    std::string result = cwd;
    free(cwd);
    return result;
}

// 表 and ソ end in the byte 0x5C, the code of '\', in code page 932; inside
// the program they are UTF-8, where no byte of theirs is.
const char HYOU[] = "表";
const char SO[] = "ソ";

// Where a death test's child leaves what it saw, for the parent to read. The
// child runs the test body anew, so it takes the parent's directory from the
// environment instead of making one of its own.
std::string childLogDir() {
    const char* inherited = getenv("CIPHER_TEST_CHILD_DIR");
    if (inherited != nullptr) return inherited;
    static TempDir dir;
    _putenv_s("CIPHER_TEST_CHILD_DIR", dir.path.c_str());
    return dir.path;
}

std::string childLog(const char* name) {
    std::string path = childLogDir() + "\\" + name;
    DeleteFileA(path.c_str());
    return path;
}

TEST(WindowsPaths, FullPathFoldsDotsAndTakesBothSeparators) {
    TempDir dir;
    std::string saved = currentDirectory();
    ASSERT_EQ(platformSetCwd(dir.path.c_str()), 0);
    std::string cwd = currentDirectory();
    EXPECT_EQ(fullPath("a.txt"), cwd + "\\a.txt");
    EXPECT_EQ(fullPath("sub/../b.txt"), cwd + "\\b.txt");
    EXPECT_EQ(fullPath(".\\sub\\.\\c.txt"), cwd + "\\sub\\c.txt");
    EXPECT_EQ(fullPath("C:\\x\\y\\..\\z"), "C:\\x\\z");
    ASSERT_EQ(platformSetCwd(saved.c_str()), 0);

    // getFullPath against ".", and the directory is the same afterwards.
    char* full = getFullPath("q/r.txt", ".");
    EXPECT_EQ(std::string(full), saved + "\\q\\r.txt");
    free(full);
    EXPECT_EQ(currentDirectory(), saved);
}

// A path of more than MAX_PATH bytes: its full form, and a file there that
// is made, measured, moved and deleted through the ANSI names.
TEST(WindowsPaths, NamesBeyondMaxPath) {
    TempDir dir;
    std::string path = dir.path;
    while (path.size() < 300) {
        path += "\\" + std::string(40, 'd');
        std::wstring wide(path.begin(), path.end());
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr));
    }
    std::string name = path + "\\file.txt";
    ASSERT_GT(name.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(fullPath((name + "\\..\\file.txt").c_str()), name);
    {
        std::wstring wide(name.begin(), name.end());
        HANDLE file = CreateFileW((L"\\\\?\\" + wide).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(file, "abc", 3, &put, nullptr));
        CloseHandle(file);
    }
    EXPECT_EQ(platformPathExists(name.c_str()), 1);
    EXPECT_EQ(platformIsDirectory(name.c_str()), 0);
    EXPECT_EQ(platformIsRegularFile(name.c_str()), 1);
    EXPECT_EQ(fileExists(name.c_str()), 1);
    EXPECT_EQ(platformIsDirectory(path.c_str()), 1);
    std::string moved = path + "\\moved.txt";
    EXPECT_EQ(platformMoveFile(name.c_str(), moved.c_str()), 0);
    EXPECT_EQ(platformPathExists(name.c_str()), 0);
    EXPECT_EQ(platformSameFile(moved.c_str(), moved.c_str()), 1);
    EXPECT_EQ(platformDeleteFile(moved.c_str()), 0);
    EXPECT_EQ(platformPathExists(moved.c_str()), 0);
}

TEST(WindowsPaths, SeparatorsAndExtensionsInUtf8Names) {
    struct Case {
        std::string path;
        std::string extension;
        int slashAt;  // findSlash's position, or -1
    };
    const Case cases[] = {
        {"C:\\w\\a.txt", "txt", 2},
        {"C:/w/a.txt", "txt", 2},
        {"a.cphr", "cphr", -1},
        {"C:\\w.d\\a", "", 2},
        {"C:\\w.d/a", "", 2},
        // The second byte 0x5C of 表 is no separator: the extension is 表.
        {std::string("x.") + HYOU, HYOU, -1},
        {std::string("C:\\") + SO + ".d\\a", "", 2},
        {std::string(SO) + ".d\\a", "", 5},
        {std::string(SO) + HYOU + ".t", "t", -1},
        {"caf\xc3\xa9\\x.\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(std::string(getExtension(c.path.c_str())), c.extension);
        const char* slash = findSlash(c.path.c_str());
        EXPECT_EQ(slash == nullptr ? -1 : static_cast<int>(slash - c.path.c_str()), c.slashAt);
    }
}

TEST(WindowsPaths, NoDoubleByteCharactersInUtf8) {
    for (int byte = 0; byte < 256; ++byte) EXPECT_FALSE(platformIsLeadByte(static_cast<unsigned char>(byte))) << byte;
    EXPECT_EQ(platformCharacterLength(HYOU), 1);
    EXPECT_EQ(platformCharacterLength("a"), 1);
    EXPECT_EQ(platformCharacterLength(""), 0);
}

TEST(WindowsPaths, SameNameIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(platformNamesIgnoreCase());
    EXPECT_EQ(mbs_stricmp("C:\\W\\A.TXT", "c:\\w\\a.txt"), 0);
    EXPECT_NE(mbs_stricmp("a.txt", "a.txt2"), 0);
    // As NTFS folds names: any script, full-width letters too; never a
    // letter and its look-alike without the accent.
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"C:\\W\\A.TXT", "c:\\w\\a.txt", true},
        {"CAFÉ.txt", "café.txt", true},
        {"ПРИВЕТ", "привет", true},
        {"ΑΒΓ", "αβγ", true},
        {"ＡＢＣ", "ａｂｃ", true},
        {"café.txt", "cafe.txt", false},
        {"表.txt", "表.TXT", true},
        {"한국어", "한국어", true},
        {"a.txt", "a.txt2", false},
        {"\xf0\x9f\x94\x91", "\xf0\x9f\x94\x92", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platformSameName(c.first, c.second), c.same) << c.first << " " << c.second;
}

// ---- the command line, the trace and the passphrase as text ----

TEST(WindowsText, ArgumentsAreKeptExactlyOrRefused) {
    wchar_t cafe[] = L"caf\u00e9.txt";
    wchar_t korean[] = L"\ud55c\uad6d\uc5b4";
    wchar_t emoji[] = L"\U0001F511";
    wchar_t lone[] = L"a\xd800" L"b";
    wchar_t* good[] = {cafe, korean, emoji};
    char** kept = nullptr;
    ASSERT_TRUE(windowsArgumentsFromWide(3, good, &kept));
    EXPECT_EQ(std::string(kept[0]), "café.txt");
    EXPECT_EQ(std::string(kept[1]), "한국어");
    EXPECT_EQ(std::string(kept[2]), "\xf0\x9f\x94\x91");
    EXPECT_EQ(kept[3], nullptr);
    wchar_t* bad[] = {cafe, lone};
    EXPECT_FALSE(windowsArgumentsFromWide(2, bad, &kept));
    EXPECT_EQ(std::string(kept[1]), "");
    EXPECT_EQ(windowsUtf8FromWide(lone), nullptr);
    std::wstring wide;
    EXPECT_FALSE(windowsWideFromUtf8("\xc3", wide));
    EXPECT_TRUE(windowsWideFromUtf8("ソ", wide));
    EXPECT_EQ(wide, L"\u30bd");
}

// A file or pipe gets code page 932, '?' for what it cannot show (never a
// near letter); bytes that are no UTF-8 (a passphrase in the code page) go
// out as they are.
TEST(WindowsText, RedirectedTraceIsCodePage932) {
    struct Case {
        std::string text, bytes;
    };
    const Case cases[] = {
        {"< C:\\a.txt\n", "< C:\\a.txt\n"},
        {"入力\n", "\x93\xfc\x97\xcd\n"},
        {"表\\ソ", "\x95\x5c\\\x83\x5c"},
        {"café", "caf?"},
        {"한국어", "???"},
        {"\xf0\x9f\x94\x91", "?"},
        {"pwd: \x83\x70\x83\x58", "pwd: \x83\x70\x83\x58"},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsTraceBytes(c.text.data(), c.text.size()), c.bytes) << c.text;
    EXPECT_FALSE(windowsIsConsole(INVALID_HANDLE_VALUE));
}

// Standard error to a file or pipe is UTF-8: every name kept, whatever the
// code page; bytes that are no UTF-8 are the ANSI code page's text (932
// under the tests' wine) and become its UTF-8.
TEST(WindowsText, RedirectedErrorIsUtf8) {
    struct Case {
        std::string text, bytes;
    };
    const Case cases[] = {
        {"cipher: 'C:\\a.txt'\n", "cipher: 'C:\\a.txt'\n"},
        {"한국어.txt 表\\ソ café \xf0\x9f\x94\x91", "한국어.txt 表\\ソ café \xf0\x9f\x94\x91"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsErrorBytes(c.text.data(), c.text.size()), c.bytes) << c.text;
    if (GetACP() == 932) {
        const std::string given = "pwd: \x83\x70\x83\x58";
        EXPECT_EQ(windowsErrorBytes(given.data(), given.size()), "pwd: パス");
    }
}

// The forms of one passphrase, for each ANSI code page it may meet: the
// key's first (the code page's bytes where they hold the text exactly, else
// its UTF-8), then each other form that differs. Never a '?' or a best-fit
// look-alike for a character: パスワード and 한국어비번 on a Western system
// are two keys, not one of "?????"; 'ā' is never 'a'. Where a code page
// takes no flags in the conversion, the round trip alone decides.
std::string hexOf(const std::string& bytes) {
    return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(WindowsText, PassphraseFormsForEachCodePage) {
    const std::string japanese = "パスワード";
    const std::string japanese932 = "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68";
    const std::string signs = "±×÷";
    struct Case {
        unsigned codePage;
        std::string given;
        bool text;
        std::vector<std::pair<unsigned, std::string>> forms;
        unsigned console;  // the console's code page, 0 for none
    };
    const Case cases[] = {
        {932, japanese, true, {{932, japanese932}, {65001, japanese}}, 0},
        {1252, japanese, true, {{65001, japanese}, {932, japanese932}}, 0},
        {1252, "한국어비번", true, {{65001, "한국어비번"}}, 0},
        {1252, "café", true, {{1252, "caf\xE9"}, {65001, "café"}}, 0},
        {932, "café", true, {{65001, "café"}, {1252, "caf\xE9"}}, 0},
        {1252, signs, true, {{1252, "\xB1\xD7\xF7"}, {65001, signs}, {932, "\x81\x7D\x81\x7E\x81\x80"}}, 0},
        {1252, "ā", true, {{65001, "ā"}}, 0},
        {1252, "café パス", true, {{65001, "café パス"}}, 0},
        {1252, "?????", true, {{1252, "?????"}}, 0},
        {65001, "café", true, {{65001, "café"}, {1252, "caf\xE9"}}, 0},
        // UTF-7 takes no flags, in either direction.
        {65000, "café", true, {{65000, "caf+AOk-"}, {65001, "café"}, {1252, "caf\xE9"}}, 0},
        // A /PF file without a byte-order mark: its bytes as they are, then
        // the text they spell (UTF-8 where they are UTF-8, else the code
        // page's) as the others take it.
        {1252, "caf\xE9", false, {{1252, "caf\xE9"}, {65001, "café"}}, 0},
        {1252, "café", false, {{65001, "café"}, {1252, "caf\xE9"}}, 0},
        {932, japanese932, false, {{932, japanese932}, {65001, japanese}}, 0},
        // A file with a mark whose text is no UTF-8: bytes all the same.
        {1252, "caf\xE9", true, {{1252, "caf\xE9"}, {65001, "café"}}, 0},
        // Earlier versions read /PT in the console's code page (850 beside
        // 1252 on a Western system): that form is tried last.
        {1252, "café", true, {{1252, "caf\xE9"}, {65001, "café"}, {850, "caf\x82"}}, 850},
        {932, japanese, true, {{932, japanese932}, {65001, japanese}}, 932},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + hexOf(c.given) + (c.text ? " text" : " bytes"));
        PassphraseForms forms;
        ASSERT_TRUE(windowsPassphraseForms(c.given.c_str(), c.text, c.codePage, c.console, &forms));
        std::vector<std::pair<unsigned, std::string>> got;
        for (int i = 0; i < forms.count; ++i) got.push_back({forms.codePage[i], hexOf(forms.bytes[i])});
        std::vector<std::pair<unsigned, std::string>> expected;
        for (const auto& form : c.forms) expected.push_back({form.first, hexOf(form.second)});
        EXPECT_EQ(got, expected);
        platformDropPassphraseForms(&forms, 0);
        EXPECT_EQ(forms.count, 0);
    }
    // The system's own code page decides the first form.
    PassphraseForms forms;
    ASSERT_TRUE(platformPassphraseForms("café", true, &forms));
    std::string exact;
    EXPECT_EQ(forms.codePage[0], windowsExactInCodePage(GetACP(), L"caf\u00e9", exact) ? GetACP() : 65001u);
    platformDropPassphraseForms(&forms, 0);
}

// /PT reads the console as wide text, whatever its code page: a line typed
// in any script comes as its UTF-8, and one too long for the block is read
// to its end and refused.
std::wstring typedLine;
size_t typedAt = 0;
BOOL WINAPI typeLine(HANDLE, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID) {
    if (toRead < 1 || typedAt >= typedLine.size()) {
        *read = 0;
        return TRUE;
    }
    *static_cast<wchar_t*>(buffer) = typedLine[typedAt++];
    *read = 1;
    return TRUE;
}

TEST(WindowsText, ConsoleSecretIsReadAsWideText) {
    struct Case {
        std::wstring typed;
        int32_t size;
        int32_t result;
        std::string line;
        size_t left;  // units of the typed text not read
    };
    const Case cases[] = {
        {L"\u30d1\u30b9\u30ef\u30fc\u30c9\r\nnext", 64, 15, "パスワード", 4},
        {L"\ud55c\uad6d\uc5b4\ube44\ubc88\r\n", 64, 15, "한국어비번", 0},
        {L"caf\u00e9\r\n", 64, 5, "café", 0},
        {L"\U0001F511 key\r\n", 64, 8, "\xf0\x9f\x94\x91 key", 0},
        // Five characters fit in 6 units but not their 15 bytes in 6.
        {L"\u30d1\u30b9\u30ef\u30fc\u30c9\r\nnext", 6, -3, "", 4},
        {L"abcdefgh\r\nnext", 6, -3, "", 4},
        {L"no line end", 64, -2, "", 0},
    };
    ReadConsoleFunc saved = windowsReadConsole;
    windowsReadConsole = typeLine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " " + std::to_string(c.size));
        typedLine = c.typed;
        typedAt = 0;
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(windowsReadSecretLine(INVALID_HANDLE_VALUE, buffer, c.size), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(std::string(buffer), c.line);
        }
        EXPECT_EQ(typedLine.size() - typedAt, c.left);
    }
    windowsReadConsole = saved;
}

// What wine cannot show: a box for a reader of another language, and the
// wait for Enter of a window that Explorer opened.
TEST(WindowsText, BoxMeaningsAndThePauseOfAnExplorerWindow) {
    EXPECT_EQ(windowsBoxText("復号失敗", "Decryption failed", true, true), L"\u5fa9\u53f7\u5931\u6557");
    EXPECT_EQ(windowsBoxText("復号失敗", "Decryption failed", false, true),
              L"\u5fa9\u53f7\u5931\u6557 / Decryption failed");
    EXPECT_EQ(windowsBoxText("上書き", "Overwrite", false, false), L"\u4e0a\u66f8\u304d\n\nOverwrite");
    EXPECT_EQ(windowsBoxText("An error", nullptr, false, false), L"An error");
    struct Pause {
        bool batch;
        DWORD processes;
        bool inputIsConsole;
        bool waits;
    };
    const Pause pauses[] = {
        {false, 1, true, true},    // alone on the console Explorer made
        {true, 1, true, false},    // /B alone on its console: a scheduled task, `start`
        {false, 2, true, false},   // cmd or PowerShell shares the console
        {true, 2, true, false},
        {false, 0, false, false},  // no console at all
        {false, 1, false, false},  // input from a file or pipe
        {true, 1, false, false},
    };
    for (const Pause& p : pauses) {
        EXPECT_EQ(windowsPausesBeforeExit(p.batch, p.processes, p.inputIsConsole), p.waits)
            << "batch " << p.batch << ", " << p.processes << " on the console, input a console " << p.inputIsConsole;
    }
}

// A last part of 255 UTF-16 units is the longest a file system takes; the
// folders before it do not count.
TEST(WindowsText, NameTooLongCountsTheLastPart) {
    const std::wstring longest(255, L'\u65e5');
    EXPECT_FALSE(windowsNameTooLong(L"C:\\d\\" + longest));
    EXPECT_TRUE(windowsNameTooLong(L"C:\\d\\" + longest + L"x"));
    EXPECT_TRUE(windowsNameTooLong(L"C:/d/" + longest + L".cphr"));
    EXPECT_FALSE(windowsNameTooLong(longest + L"\\short.txt"));
    EXPECT_TRUE(windowsNameTooLong(longest + L"x"));
}

// The file system finds a.txt under A.TXT: one file, by volume serial and
// file index; two files with equal contents are not the same.
TEST(WindowsFiles, SameFileByVolumeAndIndex) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "same");
    writeFile(dir.file("b.txt"), "same");
    EXPECT_EQ(platformSameFile(dir.file("a.txt").c_str(), dir.file("A.TXT").c_str()), 1);
    EXPECT_EQ(platformSameFile(dir.file("a.txt").c_str(), dir.file("b.txt").c_str()), 0);
    EXPECT_EQ(platformSameFile(dir.file("a.txt").c_str(), dir.file("missing").c_str()), 0);
}

TEST(WindowsFiles, MoveNeverReplaces) {
    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("sub\\c");
    writeFile(a, "first");
    writeFile(b, "second");
    EXPECT_NE(platformMoveFile(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(readFile(a), "first");
    EXPECT_EQ(readFile(b), "second");
    ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), nullptr));
    // The identity given back is that of the file under the new name.
    FileIdentity before, moved, after;
    ASSERT_EQ(platformEntryIdentity(a.c_str(), &before), 0);
    EXPECT_EQ(platformMoveFile(a.c_str(), c.c_str(), nullptr, &moved), 0);
    ASSERT_EQ(platformEntryIdentity(c.c_str(), &after), 0);
    EXPECT_TRUE(sameIdentity(moved, after));
    EXPECT_TRUE(sameIdentity(moved, before));
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(readFile(c), "first");
    EXPECT_NE(platformMoveFile(dir.file("missing").c_str(), dir.file("d").c_str()), 0);
}

TEST(WindowsFiles, DeleteSparesDirectoriesAndDevices) {
    TempDir dir;
    std::string file = dir.file("f");
    writeFile(file, "x");
    EXPECT_EQ(platformDeleteFile(file.c_str()), 0);
    EXPECT_FALSE(exists(file));
    EXPECT_NE(platformDeleteFile(file.c_str()), 0);
    ASSERT_TRUE(CreateDirectoryA(dir.file("d").c_str(), nullptr));
    EXPECT_NE(platformDeleteFile(dir.file("d").c_str()), 0);
    EXPECT_TRUE(exists(dir.file("d")));
    // The devices NUL and CON, also under a directory's name: never plain
    // files, never deleted.
    const std::string devices[] = {"NUL", "CON", dir.file("NUL"), "\\\\.\\NUL"};
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        EXPECT_EQ(platformIsRegularFile(device.c_str()), 0);
        EXPECT_NE(platformDeleteFile(device.c_str()), 0);
    }
    EXPECT_EQ(platformIsRegularFile(dir.file("d").c_str()), 0);
}

// Sizes and positions past 4 GiB (the file is sparse where the system allows).
TEST(WindowsFiles, SizesPast4GiB) {
    TempDir dir;
    std::string name = dir.file("big");
    writeFile(name, "head");
    const int64_t big = (int64_t{5} << 30) + 3;
    setFileSize(name.c_str(), big);
    EXPECT_EQ(getFileSizeByName(name.c_str()), big);
    setFileSize(name.c_str(), (int64_t{4} << 30) + 1);
    EXPECT_EQ(getFileSizeByName(name.c_str()), (int64_t{4} << 30) + 1);
    FILE* stream = fileOpen(name.c_str(), "r+b");
    fileSeek(stream, int64_t{4} << 30);
    EXPECT_EQ(platformTell(stream), int64_t{4} << 30);
    EXPECT_EQ(readChar(stream), 0);
    EXPECT_EQ(readChar(stream), -1);
    fileSeek(stream, (int64_t{4} << 30) + 1);
    writeChar(stream, 0x5A);
    fileClose(stream);
    EXPECT_EQ(getFileSizeByName(name.c_str()), (int64_t{4} << 30) + 2);
    stream = fileOpen(name.c_str(), "rb");
    char head[4];
    fileRead(stream, head, 4);
    EXPECT_EQ(std::string(head, 4), "head");
    fileSeek(stream, (int64_t{4} << 30) + 1);
    EXPECT_EQ(readChar(stream), 0x5A);
    fileClose(stream);
    setFileSize(name.c_str(), 0);
    EXPECT_EQ(getFileSizeByName(name.c_str()), 0);
}

// ---- opening, creating, identities, locks ----

FileIdentity entryIdentity(const std::string& path) {
    FileIdentity identity = {0, 0};
    EXPECT_EQ(platformEntryIdentity(path.c_str(), &identity), 0) << path;
    return identity;
}

TEST(WindowsOpen, OnlyPlainFilesAndTheGuardedFileItself) {
    TempDir dir;
    std::string file = dir.file("f"), missing = dir.file("missing");
    writeFile(file, "content");
    ASSERT_TRUE(CreateDirectoryA(dir.file("d").c_str(), nullptr));
    int status = -1;
    // What can never be opened as a file is refused at once, not tried again.
    const std::string refused[] = {dir.file("d"), "NUL", "CON", dir.file("CON"), "\\\\.\\NUL"};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        for (const char* mode : {"rb", "r+b", "ab", "wb"}) {
            EXPECT_EQ(platformOpenFile(name.c_str(), mode, nullptr, &status), nullptr) << mode;
            EXPECT_EQ(status, OPEN_REFUSED) << mode;
        }
    }
    EXPECT_EQ(platformOpenFile(missing.c_str(), "rb", nullptr, &status), nullptr);
    EXPECT_EQ(status, OPEN_FAILED);
    EXPECT_FALSE(exists(missing));

    // A reader and a writer at once; the file stays free to be renamed.
    FILE* reader = platformOpenFile(file.c_str(), "rb", nullptr, &status);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(status, OPEN_DONE);
    FILE* writer = platformOpenFile(file.c_str(), "r+b", nullptr, &status);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(fwrite("C", 1, 1, writer), 1u);
    ASSERT_EQ(fflush(writer), 0);
    EXPECT_EQ(fgetc(reader), 'C');
    FileIdentity a, b;
    ASSERT_EQ(platformStreamIdentity(reader, &a), 0);
    ASSERT_EQ(platformStreamIdentity(writer, &b), 0);
    EXPECT_TRUE(sameIdentity(a, b));
    EXPECT_TRUE(sameIdentity(a, entryIdentity(file)));
    EXPECT_EQ(platformMoveFile(file.c_str(), dir.file("g").c_str()), 0);
    fclose(reader);
    fclose(writer);
    EXPECT_EQ(readFile(dir.file("g")), "Content");

    // "ab" creates and appends; "wb" empties.
    FILE* append = platformOpenFile(missing.c_str(), "ab", nullptr, &status);
    ASSERT_NE(append, nullptr);
    fputs("12", append);
    fclose(append);
    append = platformOpenFile(missing.c_str(), "ab", nullptr, &status);
    fseek(append, 0, SEEK_SET);
    fputs("34", append);
    fclose(append);
    EXPECT_EQ(readFile(missing), "1234");
    FILE* empty = platformOpenFile(missing.c_str(), "wb", nullptr, &status);
    ASSERT_NE(empty, nullptr);
    fclose(empty);
    EXPECT_EQ(readFile(missing), "");

    // With an identity: only that very file, and nothing is created.
    FileIdentity g = entryIdentity(dir.file("g"));
    FILE* guarded = platformOpenFile(dir.file("g").c_str(), "wb", &g, &status);
    ASSERT_NE(guarded, nullptr);
    fclose(guarded);
    EXPECT_EQ(readFile(dir.file("g")), "");
    writeFile(dir.file("g"), "kept");
    FileIdentity other = entryIdentity(missing);
    EXPECT_EQ(platformOpenFile(dir.file("g").c_str(), "wb", &other, &status), nullptr);
    EXPECT_EQ(status, OPEN_REPLACED);
    EXPECT_EQ(readFile(dir.file("g")), "kept");
    EXPECT_EQ(platformOpenFile(dir.file("new").c_str(), "ab", &other, &status), nullptr);
    EXPECT_FALSE(exists(dir.file("new")));
}

TEST(WindowsOpen, CreateIsExclusiveAndTheFileStaysFreeToGo) {
    TempDir dir;
    std::string name = dir.file("out");
    FileIdentity created;
    int status = -1;
    FILE* stream = platformCreateFile(name.c_str(), dir.file("model").c_str(), &created, &status);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(status, OPEN_DONE);
    EXPECT_TRUE(sameIdentity(created, entryIdentity(name)));
    fputs("made", stream);
    EXPECT_EQ(platformSyncStream(stream), 0);
    EXPECT_EQ(platformFinishPermissions(stream, name.c_str()), 0);
    fclose(stream);
    EXPECT_EQ(readFile(name), "made");
    // A reading stream is made durable too (it needs write access to flush).
    FILE* reader = platformOpenFile(name.c_str(), "rb", nullptr, &status);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(platformSyncStream(reader), 0);
    fclose(reader);
    // Anything at the name: no second creation.
    EXPECT_EQ(platformCreateFile(name.c_str(), name.c_str(), &created, &status), nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir.file("d").c_str(), nullptr));
    EXPECT_EQ(platformCreateFile(dir.file("d").c_str(), name.c_str(), &created, &status), nullptr);
    EXPECT_EQ(platformCreateFile("NUL", name.c_str(), &created, &status), nullptr);
    EXPECT_EQ(readFile(name), "made");
    // The handle kept on the created file does not stop a replace or a delete.
    writeFile(dir.file("next"), "next");
    EXPECT_EQ(platformReplaceFile(name.c_str(), dir.file("next").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("next")), "made");
    EXPECT_FALSE(exists(name));
    EXPECT_EQ(platformDeleteFile(dir.file("next").c_str()), 0);
    // A deleted file that is still open goes when its last handle does: here
    // when the next creation lets go of it.
    FILE* later = platformCreateFile(dir.file("later").c_str(), name.c_str(), &created, &status);
    ASSERT_NE(later, nullptr);
    fclose(later);
    EXPECT_FALSE(exists(dir.file("next")));
}

// A file another program holds open without sharing: its rights are there,
// and every open says who is in the way, in words (not "permission denied").
// A name Windows does not allow says so too.
TEST(WindowsOpen, HeldFilesAndInvalidNamesHaveTheirReasons) {
    TempDir dir;
    writeFile(dir.file("held"), "held");
    HANDLE holder = CreateFileA(dir.file("held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platformCanWrite(dir.file("held").c_str()), 1);
    FileIdentity locked;
    errno = 0;
    EXPECT_EQ(platformLockFile(dir.file("held").c_str(), &locked), -1);
    EXPECT_EQ(errno, EBUSY);
    int status = -1;
    errno = 0;
    EXPECT_EQ(platformOpenFile(dir.file("held").c_str(), "rb", nullptr, &status), nullptr);
    EXPECT_EQ(status, OPEN_FAILED);
    EXPECT_EQ(errno, EBUSY);
    CloseHandle(holder);
    EXPECT_NE(std::string(platformErrorText(EBUSY)).find("another program holds the file open"), std::string::npos);
    FileIdentity created;
    errno = 0;
    EXPECT_EQ(platformCreateFile(dir.file("o<e>.txt").c_str(), nullptr, &created, &status), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(std::string(platformErrorText(EINVAL)).find("not one Windows allows"), std::string::npos);
}

// The work files are hidden, as their dot hides them on Linux; the one that
// takes the user's name is shown again. A work file deleted goes with its
// name at once: a second try can make it anew.
TEST(WindowsOpen, WorkFilesAreHiddenUntilPublished) {
    TempDir dir;
    struct Case {
        std::string name, published;
        bool replace;
    };
    const Case cases[] = {
        {".cipher-part.a.txt.cphr", "a.txt.cphr", true},
        {".cipher-part.b.txt", "b.txt", false},
        {".cipher-journal.c.txt", ".cipher-part.c.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileIdentity created;
        int status = -1;
        FILE* stream = platformCreateFile(dir.file(c.name).c_str(), nullptr, &created, &status);
        ASSERT_NE(stream, nullptr);
        fclose(stream);
        EXPECT_NE(GetFileAttributesA(dir.file(c.name).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        EXPECT_EQ(platformDeleteFile(dir.file(c.name).c_str()), 0);
        stream = platformCreateFile(dir.file(c.name).c_str(), nullptr, &created, &status);
        ASSERT_NE(stream, nullptr) << "the name of a deleted work file is still taken";
        fclose(stream);
        int moved = c.replace ? platformReplaceFile(dir.file(c.name).c_str(), dir.file(c.published).c_str())
                              : platformMoveFile(dir.file(c.name).c_str(), dir.file(c.published).c_str());
        ASSERT_EQ(moved, 0);
        bool hidden = (GetFileAttributesA(dir.file(c.published).c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
        EXPECT_EQ(hidden, c.published[0] == '.');
    }
}

TEST(WindowsOpen, EntriesLinksAndWriteAccess) {
    TempDir dir;
    std::string file = dir.file("f");
    writeFile(file, "x");
    ASSERT_TRUE(CreateDirectoryA(dir.file("d").c_str(), nullptr));
    EXPECT_EQ(platformEntryKind(file.c_str()), ENTRY_FILE);
    EXPECT_EQ(platformEntryKind(dir.file("missing").c_str()), ENTRY_NONE);
    EXPECT_EQ(platformEntryKind(dir.file("d").c_str()), ENTRY_OTHER);
    EXPECT_EQ(platformEntryKind("NUL"), ENTRY_OTHER);
    EXPECT_EQ(platformEntryKind(dir.file("CON").c_str()), ENTRY_OTHER);

    EXPECT_EQ(platformLinkCount(file.c_str()), 1);
    ASSERT_TRUE(CreateHardLinkA(dir.file("second").c_str(), file.c_str(), nullptr));
    EXPECT_EQ(platformLinkCount(file.c_str()), 2);
    EXPECT_EQ(platformSameFile(file.c_str(), dir.file("second").c_str()), 1);
    EXPECT_EQ(platformLinkCount(dir.file("missing").c_str()), 0);

    EXPECT_EQ(platformCanWrite(file.c_str()), 1);
    EXPECT_EQ(platformCanWrite(dir.path.c_str()), 1);
    EXPECT_EQ(platformCanWrite(dir.file("missing").c_str()), 0);
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(platformCanWrite(file.c_str()), 0);
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    // A drive alone means its root.
    char drive[3] = {dir.path[0], ':', '\0'};
    EXPECT_EQ(platformCanWrite(drive), platformCanWrite((std::string(drive) + "\\").c_str()));
}

// The lock refuses a second holder, while the file's bytes stay free to be
// read and written by the run through its other handles.
TEST(WindowsOpen, LockRefusesASecondHolderOnly) {
    TempDir dir;
    std::string file = dir.file("f");
    writeFile(file, "0123456789");
    FileIdentity locked;
    EXPECT_EQ(platformLockFile(file.c_str(), &locked), 0);
    EXPECT_TRUE(sameIdentity(locked, entryIdentity(file)));
    FileIdentity again;
    EXPECT_EQ(platformLockFile(file.c_str(), &again), 1);
    int status;
    FILE* writer = platformOpenFile(file.c_str(), "r+b", nullptr, &status);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(fwrite("ab", 1, 2, writer), 2u);
    fclose(writer);
    setFileSize(file.c_str(), 5);
    EXPECT_EQ(readFile(file), "ab234");
    // The locked file can still be moved, as /R moves it.
    EXPECT_EQ(platformMoveFile(file.c_str(), dir.file("moved").c_str()), 0);
    EXPECT_EQ(platformLockFile(dir.file("moved").c_str(), &again), 1);
    // Let go, the file can be locked again.
    platformReleaseHeldFiles();
    EXPECT_EQ(platformLockFile(dir.file("moved").c_str(), &again), 0);
    platformReleaseHeldFiles();
    EXPECT_EQ(platformLockFile(dir.file("missing").c_str(), &again), -1);
    ASSERT_TRUE(CreateDirectoryA(dir.file("d").c_str(), nullptr));
    EXPECT_EQ(platformLockFile(dir.file("d").c_str(), &again), -1);
}

// ---- kinds of names, the terminal, secrets and first lines ----

TEST(WindowsKinds, WhatANameIs) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    ASSERT_TRUE(CreateDirectoryA(dir.file("d").c_str(), nullptr));
    int error = -1;
    EXPECT_EQ(platformFileKind(dir.file("f").c_str(), &error), FILE_KIND_REGULAR);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(platformFileKind(dir.file("d").c_str(), &error), FILE_KIND_DIRECTORY);
    EXPECT_EQ(platformFileKind("NUL", &error), FILE_KIND_DEVICE);
    EXPECT_EQ(platformFileKind(dir.file("con").c_str(), &error), FILE_KIND_DEVICE);
    EXPECT_EQ(platformFileKind(dir.file("missing").c_str(), &error), FILE_KIND_MISSING);
    EXPECT_EQ(error, ENOENT);
    EXPECT_STREQ(strerror(error), strerror(ENOENT));
}

// No plain file bears a name with a stream part (NTFS would write into a
// hidden stream of x.txt) or a device's with a superscript digit; a drive's
// colon is no stream part.
TEST(WindowsKinds, StreamPartsAndSuperscriptDevicesAreNoFileNames) {
    TempDir dir;
    writeFile(dir.file("x.txt"), "x");
    const std::string refused[] = {
        dir.file("x.txt") + ":s", dir.file("x.txt") + "::$DATA", "x.txt:s", "C:x.txt:s", "\\\\?\\" + dir.file("x.txt") + ":s",
        "COM¹", "com²", "LPT³", "lpt¹.txt", "Com³.tar.gz", "COM² .log", dir.file("LPT²"), "C:\\x\\COM¹.txt",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(platformIsDeviceName(name.c_str()));
        EXPECT_EQ(platformEntryKind(name.c_str()), ENTRY_OTHER);
        EXPECT_EQ(platformIsRegularFile(name.c_str()), 0);
        int status = 0;
        FileIdentity made;
        EXPECT_EQ(platformCreateFile(name.c_str(), nullptr, &made, &status), nullptr);
        EXPECT_EQ(status, OPEN_REFUSED);
        EXPECT_EQ(platformOpenFile(name.c_str(), "rb", nullptr, &status), nullptr);
    }
    // Said as a name Windows does not allow.
    int error = 0;
    EXPECT_EQ(platformFileKind((dir.file("x.txt") + ":s").c_str(), &error), FILE_KIND_MISSING);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(readFile(dir.file("x.txt")), "x");
    const std::string allowed[] = {
        dir.file("x.txt"), "C:x.txt", "c:\\x\\y.txt", "\\\\?\\" + dir.file("x.txt"), "COM⁴", "COM¹x", "xCOM¹", "COM", "LPT¹0",
    };
    for (const std::string& name : allowed) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(platformIsDeviceName(name.c_str()));
    }
    EXPECT_EQ(platformEntryKind(dir.file("x.txt").c_str()), ENTRY_FILE);
}

// The tests run with their output in a pipe and no console: no terminal to
// draw progress on or to type a secret at.
TEST(WindowsTerminal, NoConsoleNoTerminal) {
    EXPECT_EQ(platformTerminalColumns(1), 0);
    EXPECT_EQ(platformTerminalColumns(2), 0);
    char secret[16] = "unchanged";
    if (GetConsoleWindow() == nullptr && CreateFileW(L"CONIN$", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                     0, nullptr) == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(platformReadSecret("Passphrase: ", secret, sizeof secret), -1);
        EXPECT_STREQ(secret, "unchanged");
    }
}

TEST(WindowsFirstLine, LineEndsLengthsAndFailures) {
    TempDir dir;
    struct Case {
        std::string content;
        int32_t result;
        std::string line;
    };
    const Case cases[] = {
        {"secret\r\nsecond\r\n", 6, "secret"},
        {"secret\nsecond", 6, "secret"},
        {"no line end", 11, "no line end"},
        {"", 0, ""},
        {"\r\n", 0, ""},
        {"0123456789abcdef", -3, "0123456789abcde"},
        // The '\r' counts before it is dropped: 14 bytes and "\r\n" fit.
        {"0123456789abcd\r\n", 14, "0123456789abcd"},
        {"\x95\x5c\x83\x5c\n", 4, "\x95\x5c\x83\x5c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(dir.file("line"), c.content);
        char buffer[16];
        int error = -1;
        EXPECT_EQ(platformReadFirstLine(dir.file("line").c_str(), buffer, sizeof buffer, &error), c.result);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(std::string(buffer), c.line);
    }
    char buffer[16];
    int error = 0;
    EXPECT_EQ(platformReadFirstLine(dir.file("missing").c_str(), buffer, sizeof buffer, &error), -1);
    EXPECT_EQ(error, ENOENT);
}

void addOne(void* counter) { InterlockedIncrement(static_cast<volatile LONG*>(counter)); }

TEST(WindowsThreads, StartAndJoin) {
    volatile LONG counter = 0;
    PlatformThreadHandle threads[4];
    for (PlatformThreadHandle& thread : threads) {
        ASSERT_EQ(platformStartThread(addOne, const_cast<LONG*>(&counter), &thread), 0);
    }
    for (PlatformThreadHandle thread : threads) platformJoinThread(thread);
    EXPECT_EQ(counter, 4);
}

// ---- message boxes ----

struct BoxCall {
    HWND owner;
    std::string text, title;
    UINT style;
};
std::vector<BoxCall> boxCalls;
int boxAnswer = IDOK;

std::string utf8(LPCWSTR wide) {
    char* text = windowsUtf8FromWide(wide);
    std::string result = text != nullptr ? text : "<none>";
    free(text);
    return result;
}

int WINAPI recordBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT style) {
    boxCalls.push_back({owner, utf8(text), utf8(title), style});
    return boxAnswer;
}

// What wine cannot show of a box (its topmost style, its icon) is what the
// program asks of MessageBoxW: no owner window, and the styles as given.
TEST(WindowsBoxes, NoOwnerAndTheStylesAsGiven) {
    MessageBoxFunc saved = windowsMessageBox;
    windowsMessageBox = recordBox;
    boxCalls.clear();
    boxAnswer = IDCANCEL;
    EXPECT_EQ(platformMessageBox("text", "title", MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL), IDCANCEL);
    boxAnswer = IDOK;
    EXPECT_EQ(platformMessageBox("t2", "e", MB_TOPMOST | MB_ICONERROR | MB_OK), IDOK);
    windowsMessageBox = saved;
    ASSERT_EQ(boxCalls.size(), 2u);
    EXPECT_EQ(boxCalls[0].owner, nullptr);
    EXPECT_EQ(boxCalls[0].style, 0x40031u);
    EXPECT_EQ(boxCalls[0].text, "text");
    EXPECT_EQ(boxCalls[0].title, "title");
    EXPECT_EQ(boxCalls[1].owner, nullptr);
    EXPECT_EQ(boxCalls[1].style, 0x40010u);
    // The values are Windows' own.
    EXPECT_EQ(MB_TOPMOST | MB_ICONEXCLAMATION | MB_OKCANCEL, 0x40031);
    EXPECT_EQ(MB_TOPMOST | MB_ICONERROR | MB_OK, 0x40010);
}

// A fatal error shows the error box: no owner, "Cipher Error", 0x40010, the
// generic text or the message. The child writes what it saw to a file.
std::string boxLog;

int WINAPI logBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT style) {
    FILE* log = fopen(boxLog.c_str(), "wb");
    fprintf(log, "owner=%p style=%08x title=%s text=%s", static_cast<void*>(owner), style, utf8(title).c_str(),
            utf8(text).c_str());
    fclose(log);
    return IDOK;
}

TEST(WindowsBoxesDeathTest, FatalErrorShowsTheErrorBox) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boxLog = childLog("box");
    EXPECT_CALL_EXIT(
        {
            windowsMessageBox = logBox;
            sys().trace = xcoutNull;
            fatalError("File", 48, "fileMove");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile(boxLog), "owner=0000000000000000 style=00040010 title=Cipher Error "
                                "text=An error occurred @ File 48 fileMove");
    boxLog = childLog("box");
    EXPECT_CALL_EXIT(
        {
            windowsMessageBox = logBox;
            sys().trace = xcoutNull;
            fatalErrorMsg("_Main", 85, "main", "入力");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile(boxLog), "owner=0000000000000000 style=00040010 title=Cipher Error text=入力");
}

// ---- random bytes ----

struct GenerateCall {
    bool algorithmNull;
    ULONG length, flags;
};
std::vector<GenerateCall> generateCalls;

NTSTATUS WINAPI watchGenerate(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags) {
    generateCalls.push_back({algorithm == nullptr, length, flags});
    return BCryptGenRandom(algorithm, buffer, length, flags);
}

NTSTATUS WINAPI failGenerate(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG) {
    return static_cast<NTSTATUS>(0xC0000017);  // STATUS_NO_MEMORY
}

TEST(WindowsRandom, SystemPreferredGenerator) {
    windowsGenRandom = watchGenerate;
    generateCalls.clear();
    std::vector<uint8_t> first(65536), second(65536);
    int error = -1;
    EXPECT_EQ(platformRandomFill(first.data(), first.size(), &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(platformRandomFill(second.data(), second.size(), &error), 0);
    windowsGenRandom = BCryptGenRandom;
    ASSERT_EQ(generateCalls.size(), 2u);
    EXPECT_TRUE(generateCalls[0].algorithmNull);
    EXPECT_EQ(generateCalls[0].length, 65536u);
    EXPECT_EQ(generateCalls[0].flags, static_cast<ULONG>(BCRYPT_USE_SYSTEM_PREFERRED_RNG));
    EXPECT_NE(first, second);
    // Not all one byte: 65,536 random bytes take every value.
    std::vector<int> seen(256);
    for (uint8_t b : first) seen[b] = 1;
    for (int v = 0; v < 256; ++v) EXPECT_EQ(seen[v], 1) << v;
}

// A failure ends the process with its report. The child's trace goes to a
// file.
std::string traceLog;

void xcoutToLog(const char* format, ...) {
    FILE* log = fopen(traceLog.c_str(), "ab");
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fclose(log);
}

TEST(WindowsRandomDeathTest, FailureEndsWithItsReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    traceLog = childLog("trace");
    EXPECT_CALL_EXIT(
        {
            sys().batchMode = 1;
            sys().trace = xcoutToLog;
            windowsGenRandom = failGenerate;
            nextRandomByte();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(readFile(traceLog), "ERROR CryptoRand 30 getCryptoBlock_MS\nexitcode: 1\n");
}

// ---- console events ----

// Ctrl-C is recorded as signal 2 and handled (the process goes on to a safe
// point); at that point the run is traced and ends with Windows' status for
// a program ended by Ctrl-C.
TEST(WindowsInterruptsDeathTest, CtrlCIsActedOnAtTheSafePoint) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    traceLog = childLog("trace");
    EXPECT_CALL_EXIT(
        {
            sys().trace = xcoutToLog;
            // The program's run: its interrupts are the process's console events.
            sys().ownsSignals = true;
            platformCatchInterrupts();
            if (platformPendingInterrupt() != 0) _exit(10);
            if (windowsConsoleEvent(CTRL_C_EVENT) != TRUE) _exit(11);
            if (windowsConsoleEvent(CTRL_BREAK_EVENT) != TRUE) _exit(12);
            if (platformPendingInterrupt() != 2) _exit(13);
            checkInterrupt();
            _exit(14);
        },
        testing::ExitedWithCode(static_cast<int>(0xC000013A)), "");
    EXPECT_EQ(readFile(traceLog), "interrupted by signal 2\n");
    traceLog = childLog("trace");
    EXPECT_CALL_EXIT(
        {
            sys().trace = xcoutToLog;
            // The program's run: its interrupts are the process's console events.
            sys().ownsSignals = true;
            windowsConsoleEvent(CTRL_BREAK_EVENT);
            checkInterrupt();
            _exit(14);
        },
        testing::ExitedWithCode(static_cast<int>(0xC000013A)), "");
    EXPECT_EQ(readFile(traceLog), "interrupted by signal 21\n");
}

}  // namespace
