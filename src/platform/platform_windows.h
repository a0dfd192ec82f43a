// The Windows calls of the platform layer that its tests replace or call
// directly: what cannot be made to fail, or be watched, any other way under
// test (a message box's owner and style, a random provider that refuses).
// Only platform_windows.cpp and the Windows tests include this.
#pragma once
#include <windows.h>
#include <wincrypt.h>

typedef int(WINAPI* MessageBoxFunc)(HWND owner, LPCSTR text, LPCSTR title, UINT style);
typedef BOOL(WINAPI* AcquireContextFunc)(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                                         DWORD providerType, DWORD flags);
typedef BOOL(WINAPI* GenRandomFunc)(HCRYPTPROV provider, DWORD length, BYTE* buffer);

// MessageBoxA, CryptAcquireContextA and CryptGenRandom; replaced by tests only.
extern MessageBoxFunc windowsMessageBox;
extern AcquireContextFunc windowsAcquireContext;
extern GenRandomFunc windowsGenRandom;

// The console control handler that platformCatchInterrupts installs.
BOOL WINAPI windowsConsoleEvent(DWORD event);
