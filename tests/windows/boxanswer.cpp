// Test helper: waits for a message box with the given title (at most the
// given milliseconds, 20 s by default), writes its text to standard output
// byte for byte, and presses OK or Cancel. Exit code 0 when the box was
// found and answered, 1 when none came.
//   boxanswer TITLE ok|cancel [milliseconds]
// wine's desktop process ends a little after its last window, and a box that
// comes while it ends may wait seconds for a new one. A window held open for
// the length of the dialog tests keeps it:
//   boxanswer --hold TITLE     holds a hidden window (at most 5 minutes) and
//                              writes "holding" once it is there
//   boxanswer --close TITLE    closes it
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int hold(const char* title) {
    HWND window = nullptr;
    for (int tries = 0; tries < 300 && window == nullptr; ++tries) {
        window = CreateWindowA("STATIC", title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        if (window == nullptr) {
            printf("no window: error %lu\n", GetLastError());
            Sleep(200);
        }
    }
    if (window == nullptr) return 1;
    printf("holding\n");
    fflush(stdout);
    DWORD start = GetTickCount();
    while (IsWindow(window) && GetTickCount() - start < 300000) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(20);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (strcmp(argv[1], "--hold") == 0) return hold(argv[2]);
    if (strcmp(argv[1], "--close") == 0) {
        HWND window = FindWindowA("STATIC", argv[2]);
        return window != nullptr && PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    const char* title = argv[1];
    int button = strcmp(argv[2], "ok") == 0 ? IDOK : IDCANCEL;
    DWORD limit = argc > 3 ? static_cast<DWORD>(atoi(argv[3])) : 20000;
    DWORD start = GetTickCount();
    HWND box = nullptr;
    // #32770 is the class of dialog boxes, message boxes included.
    while ((box = FindWindowA("#32770", title)) == nullptr) {
        if (GetTickCount() - start > limit) return 1;
        Sleep(20);
    }
    // The text is the static control with the identifier 0xFFFF.
    char text[4096] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    fwrite(text, 1, strlen(text), stdout);
    fflush(stdout);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    return 0;
}
