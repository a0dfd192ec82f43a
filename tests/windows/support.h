// Helpers of the Windows unit tests: a private directory, whole-file reads
// and writes, hex (the Linux tests' own). Names are ANSI strings in the
// process's code page.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/hex.h"

inline std::string readFile(const std::string& path) {
    std::string content;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return "<missing>";
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    fclose(file);
    return content;
}

inline void writeFile(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (!content.empty() && fwrite(content.data(), 1, content.size(), file) != content.size()) abort();
    if (fclose(file) != 0) abort();
}

inline bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Removes a tree given in the \\?\ form (so that names beyond MAX_PATH go too).
inline void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// A fresh directory under the temporary directory, removed with everything
// in it when it goes away.
struct TempDir {
    std::string path;
    TempDir() {
        char base[MAX_PATH + 1];
        DWORD length = GetTempPathA(sizeof base, base);
        if (length == 0 || length > MAX_PATH) abort();
        static unsigned counter = 0;
        for (;;) {
            path = std::string(base) + "cipher-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(++counter);
            if (CreateDirectoryA(path.c_str(), nullptr)) break;
            if (GetLastError() != ERROR_ALREADY_EXISTS) abort();
        }
    }
    ~TempDir() {
        wchar_t wide[MAX_PATH * 2];
        int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2);
        if (length > 0) removeTree(L"\\\\?\\" + std::wstring(wide));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "\\" + name; }
};
