// The password dialog: asked before a run while PasswordNeeded is set; the
// text confirmed with OK becomes PasswordText, which the decryption uses.
//
// Controls (ids of the stored template, in tab order):
//   401  STATIC  "This self-extracting Zip file is password protected. ..."
//   402  EDIT    password field, masked; first tab stop; takes DbcsFont
//     1  BUTTON  OK       (IDOK, default)
//     2  BUTTON  Cancel   (IDCANCEL; also Escape and the system menu's Close)
//
// The template is stored deflated and expanded anew for each showing, into a
// zero-filled area of PasswordTemplateSize bytes that is freed afterwards.
#include "ui/password_dialog.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/state.h"
#include "container/messages.h"
#include "extract/feed.h"
#include "inflate/inflate.h"
#include "ui/main_dialog.h"

namespace {

constexpr int PasswordFieldId = 402;
// 255 bytes read: at most 254 characters and the terminator.
constexpr int PasswordReadLimit = 255;
static_assert(PasswordTemplateSize == 600, "the template expands into 600 zero-filled bytes");

void ReleasePasswordText() {
  if (PasswordText == nullptr) return;
  HGLOBAL handle = GlobalHandle(PasswordText);
  GlobalUnlock(handle);
  GlobalFree(handle);
  PasswordText = nullptr;
}

// The stored template, decoded in memory mode into area. Output beyond the
// area's end is dropped by the sink; the decoder's result is not consulted.
void ExpandPasswordTemplate(unsigned char* area) {
  ReadPos = StoredPasswordTemplate;
  Available = StoredPasswordTemplateSize;
  CompressedLeft = 0;
  WritePos = area;
  MemoryEnd = area + PasswordTemplateSize;
  StagedCount = 0;
  MemoryMode = 1;
  InflateStream();
  MemoryMode = 0;
  ReadPos = nullptr;
  Available = 0;
}

BOOL OnInitDialog(HWND dialog) {
  if (DbcsFont != nullptr) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
  CentreOnScreen(dialog);
  return TRUE;
}

// Only the password field takes the double-byte font.
BOOL OnSetFont(HWND dialog) {
  HWND field = GetDlgItem(dialog, PasswordFieldId);
  if (DbcsFont != nullptr && field != nullptr)
    SendMessageA(field, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
  return FALSE;
}

// An empty field keeps the dialog open. The old password is released before
// the new one is stored; without memory for it, there is none and the dialog
// stays open for another try.
void OnOk(HWND dialog) {
  char text[PasswordReadLimit] = {};
  int n = GetDlgItemTextA(dialog, PasswordFieldId, text, PasswordReadLimit);
  if (n > 0) {
    ReleasePasswordText();
    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, n + 1);
    char* copy = handle ? static_cast<char*>(GlobalLock(handle)) : nullptr;
    if (copy != nullptr) {
      memcpy(copy, text, n);
      PasswordText = copy;
      EndDialog(dialog, 1);
    } else if (handle != nullptr) {
      GlobalFree(handle);
    }
  }
  SecureZeroMemory(text, sizeof text);
}

}  // namespace

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_SETFONT:
      return OnSetFont(dialog);
    case WM_COMMAND:
      if (wparam == IDOK) {
        OnOk(dialog);
        return TRUE;
      }
      if (wparam == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

bool AskPassword(HWND owner) {
  if (!PasswordNeeded) return true;
  unsigned char* area = static_cast<unsigned char*>(LocalAlloc(LPTR, PasswordTemplateSize));
  if (area == nullptr) FatalError("no memory for resources", ExitRefused);
  ExpandPasswordTemplate(area);
  // The dialog manager is given a movable global copy of the template.
  INT_PTR result = 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PasswordTemplateSize);
  void* copy = block ? GlobalLock(block) : nullptr;
  if (copy != nullptr) {
    memcpy(copy, area, PasswordTemplateSize);
    result = DialogBoxIndirectParamA(InstanceHandle, static_cast<LPCDLGTEMPLATEA>(copy), owner, PasswordDialogProc, 0);
    GlobalUnlock(block);
  }
  if (block != nullptr) GlobalFree(block);
  LocalFree(area);
  // 1 (OK) and -1 (no dialog could be made) go on; 0 (Cancel) stops.
  return (result & 0xFF) != 0;
}
