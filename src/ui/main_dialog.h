// The main dialog: folder, overwrite switch, Unzip, Run Vorlix, Close, About,
// Help, Browse; runs the extraction and reports its outcome.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Shell32 and the three entry points that folder browsing needs; start-up
// fills them, each possibly none.
extern HMODULE Shell32Module;
extern FARPROC ShellBrowseForFolder;
extern FARPROC ShellGetMalloc;
extern FARPROC ShellGetPathFromIdList;
// SHGetPathFromIDListW where the shell has it (a folder outside the ANSI
// code page); none otherwise.
extern FARPROC ShellGetPathFromIdListW;

// The decision timer of the meter policy, or 0 when none runs.
extern UINT_PTR MeterTimer;

// Message 34, "Unzipping %s", with the file name of CurrentOutputPath, into
// out (size bytes). A name too long for the buffer is cut at a character
// boundary, so the text always fits. The status line uses 292 bytes, the
// meter caption 100.
void FormatUnzippingText(char* out, int size);
constexpr int StatusTextSize = 292;
// The same in UTF-16 (out holds units), for a name that is not ASCII.
void FormatUnzippingTextW(WCHAR* out, int units);
constexpr int MeterCaptionSize = 100;

// Moves a window to the centre of the screen, size unchanged, not activated.
void CentreOnScreen(HWND window);

// True when text holds a double-byte character (ANSI code page) whose first or
// second byte is a slash or a backslash; false for none or an empty text.
bool FolderHasBadChars(const char* text);

// TMP, TEMP, or the Windows folder's TEMP (made when missing) into out, which
// holds PathBufferSize bytes: true when one was found, false (out unchanged)
// when none was.
bool GetDefaultFolder(char* out);
