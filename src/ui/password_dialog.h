// The password dialog, shown before a run of a password-protected archive.
#pragma once

#include <windows.h>

// Shows the dialog, owned by owner, when PasswordNeeded is set. True when the
// run may go on (OK, no dialog needed, or the dialog could not be created),
// false when the user cancelled or no memory could be had for the template.
bool AskPassword(HWND owner);

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
