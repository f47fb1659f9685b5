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
