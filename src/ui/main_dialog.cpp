// Placeholder until the main dialog lands: ends at once.
#include "ui/main_dialog.h"

HMODULE Shell32Module;
FARPROC ShellBrowseForFolder;
FARPROC ShellGetMalloc;
FARPROC ShellGetPathFromIdList;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    EndDialog(dialog, 1);
    return TRUE;
  }
  return FALSE;
}
