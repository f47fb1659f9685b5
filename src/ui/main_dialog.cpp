// The main dialog, run modally by start-up from the template of entry 52.
//
// Controls (ids of the template, in tab order):
//   101  STATIC  intro text: message 22 with the own file name
//   105  STATIC  "Unzip to &folder: "
//   106  EDIT    folder field, at most 260 characters; first tab stop
//   115  BUTTON  &Browse...   destroyed when the shell cannot browse
//   102  BUTTON  &Overwrite files without prompting (auto checkbox)
//     1  BUTTON  &Unzip       (IDOK; default until the first Unzip)
//   113  BUTTON  Run &Vorlix
//     2  BUTTON  &Close       (IDCANCEL; default from the first Unzip on)
//   112  BUTTON  &About
//   104  BUTTON  &Help
//   109  STATIC  status line: "Unzipping <name>", then the outcome
//   201  Meter   progress meter; shares the bottom strip with the status line
//
// The run (RunUnzip) executes inside the Unzip command. While it runs, this
// procedure is entered again only for what the abort poll and the run's
// message boxes dispatch: paint messages and the meter decision timer.
#include "ui/main_dialog.h"

#include <windows.h>
#include <shlobj.h>

#include "common/fatal.h"
#include "common/meter_messages.h"
#include "common/state.h"
#include "common/ui_hooks.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/names.h"
#include "extract/paths.h"
#include "extract/walker.h"
#include "ui/password_dialog.h"

HMODULE Shell32Module;
FARPROC ShellBrowseForFolder;
FARPROC ShellGetMalloc;
FARPROC ShellGetPathFromIdList;
FARPROC ShellGetPathFromIdListW;
UINT_PTR MeterTimer;

namespace {

constexpr int IntroTextId = 101;
constexpr int OverwriteCheckId = 102;
constexpr int HelpButtonId = 104;
constexpr int FolderFieldId = 106;
constexpr int AboutButtonId = 112;
constexpr int RunVorlixButtonId = 113;
constexpr int BrowseButtonId = 115;

constexpr UINT_PTR MeterTimerId = 69;
constexpr UINT MeterTimerPeriod = 500;       // ms before the meter decision
constexpr DWORD LargeArchiveOffset = 0x80000;  // an end record from 512 KiB on: meter at once
constexpr int FolderFieldLimit = 260;
constexpr int HelpTextSize = 500;
// The title is the caption (21 characters), " - " and a file name of at most
// 260 characters.
constexpr int TitleSize = 300;
// The archiver command: a registry value of at most 260 characters, a space,
// OwnPath (at most 260) in quotes, the terminator. Nothing is ever cut from a
// command: a cut command would start something else.
constexpr int RegistryValueLimit = 261;
constexpr int CommandSize = PathBufferSize + 1 + 1 + PathBufferSize + 1 + 1;
static_assert(CommandSize >= RegistryValueLimit + 1 + 2 + (MAX_PATH + 1), "command holds value, space, quoted path");

const char FolderRefusedText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";
const char ArchiverKey[] = "vorlix\\shell\\open\\command";

typedef LPITEMIDLIST(WINAPI* BrowseForFolderFn)(LPBROWSEINFOA);
typedef HRESULT(WINAPI* GetMallocFn)(LPMALLOC*);
typedef BOOL(WINAPI* GetPathFromIdListFn)(LPCITEMIDLIST, LPSTR);
typedef BOOL(WINAPI* GetPathFromIdListWFn)(LPCITEMIDLIST, LPWSTR);

template <typename Fn>
Fn ShellEntry(FARPROC entry) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(entry));
}

// Formats a text with one %s into out (size bytes). The name is cut at a
// character boundary so that the whole result fits: the format's other text
// is never lost, and no double-byte character is split.
void FormatWithName(char* out, int size, const char* format, const char* name) {
  char cut[PathBufferSize] = {};
  int room = size - 1 - (lstrlenA(format) - 2);
  if (room > PathBufferSize - 1) room = PathBufferSize - 1;
  const char* end = name;
  while (*end) {
    const char* next = CharNextA(end);
    if (next - name > room) break;
    end = next;
  }
  if (end > name) lstrcpynA(cut, name, static_cast<int>(end - name) + 1);
  wsprintfA(out, format, cut);
}

// The folder field shows UnzipFolder, which is UTF-8 like every path of a
// run; an ASCII folder goes through the ANSI call as before.
void SetFolderField(HWND dialog) {
  if (IsAsciiText(UnzipFolder)) {
    SetDlgItemTextA(dialog, FolderFieldId, UnzipFolder);
    return;
  }
  WCHAR wide[WidePathUnits];
  Utf8ToUtf16(UnzipFolder, wide, WidePathUnits);
  SetDlgItemTextW(dialog, FolderFieldId, wide);
}

void ShowBox(HWND dialog, const char* text, UINT type) { MessageBoxA(dialog, text, ProductCaption, type); }

void SetStatus(HWND dialog, const char* text) { SetDlgItemTextA(dialog, StatusLineId, text); }

void ShowControl(HWND dialog, int id, int show) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) ShowWindow(control, show);
}

void EnableUnzip(HWND dialog, BOOL enable) { EnableWindow(GetDlgItem(dialog, IDOK), enable); }

void SetIntroText(HWND dialog) {
  char text[FormatBufferSize] = {};
  const char* name = LastComponent(OwnPath);
  if (lstrlenA(name) > 24) name = MessageText(51);
  FormatWithName(text, sizeof text, MessageText(22), name);
  SetDlgItemTextA(dialog, IntroTextId, text);
}

void SetTitle(HWND dialog) {
  char title[TitleSize] = {};
  wsprintfA(title, "%s - %s", ProductCaption, LastComponent(OwnPath));
  SetWindowTextA(dialog, title);
  if (!HasFlag(FlagCaptionTitle)) return;
  if (HeaderCaption[0] && HasFlag(FlagUtf8Strings)) {
    WCHAR wide[HeaderCaptionSize];
    Utf8ToUtf16(HeaderCaption, wide, HeaderCaptionSize);
    SetWindowTextW(dialog, wide);  // the dialog is a Unicode window with these strings
    return;
  }
  SetWindowTextA(dialog, HeaderCaption[0] ? HeaderCaption : MessageText(8));
}

// An empty folder takes the default; "." at start-up stands for the current
// directory (a "." typed later is used as it is).
void SetInitialFolder(HWND dialog) {
  if (UnzipFolder[0] == 0) {
    char ansi[PathBufferSize] = {};
    if (GetDefaultFolder(ansi)) AnsiToUtf8(ansi, UnzipFolder, Utf8PathBufferSize);
  } else if (lstrcmpA(UnzipFolder, ".") == 0) {
    WCHAR wide[MAX_PATH + 1] = {};
    if (GetCurrentDirectoryW(MAX_PATH + 1, wide) != 0) Utf16ToUtf8(wide, UnzipFolder, Utf8PathBufferSize);
  }
  SetFolderField(dialog);
}

BOOL OnInitDialog(HWND dialog) {
  if (DbcsFont != nullptr) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
  CentreOnScreen(dialog);
  if (ShellBrowseForFolder == nullptr || ShellGetMalloc == nullptr || ShellGetPathFromIdList == nullptr ||
      !ShellIsVersion4) {
    HWND browse = GetDlgItem(dialog, BrowseButtonId);
    if (browse != nullptr) DestroyWindow(browse);
  }
  SendDlgItemMessageA(dialog, OverwriteCheckId, BM_SETCHECK, OverwriteAll, 0);
  ShowControl(dialog, MeterControlId, SW_HIDE);
  RunInProgress = 0;
  SetIntroText(dialog);
  SetTitle(dialog);
  SendDlgItemMessageA(dialog, FolderFieldId, EM_LIMITTEXT, FolderFieldLimit, 0);
  SetInitialFolder(dialog);
  DialogWindow = dialog;
  SetStatus(dialog, "");
  if (Unattended) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
  return TRUE;
}

// Only the two controls that show file names take the double-byte font. The
// dialog manager sends this before the controls exist; initialisation sends
// it again once they do.
BOOL OnSetFont(HWND dialog) {
  if (DbcsFont == nullptr) return FALSE;
  const int ids[] = {IntroTextId, StatusLineId};
  for (int id : ids) {
    HWND control = GetDlgItem(dialog, id);
    if (control != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
  }
  return FALSE;
}

// The status line gives way to the meter for the rest of the run.
void RevealMeter(HWND dialog) {
  ShowControl(dialog, StatusLineId, SW_HIDE);
  ShowControl(dialog, MeterControlId, SW_SHOW);
  MeterVisible = 1;
}

// Small archives get a 500 ms timer that decides whether the meter is worth
// showing; large or spanned ones (or no timer) show it at once.
void PrepareMeter(HWND dialog) {
  MeterVisible = 0;
  HWND meter = GetDlgItem(dialog, MeterControlId);
  if (meter == nullptr) return;
  SendMessageA(meter, MTR_SETPOS, 0, 0);
  SendMessageA(meter, MTR_SETRANGE, 100, 0);
  if (EocdOffset() < LargeArchiveOffset && !HasFlag(FlagSpanned))
    MeterTimer = SetTimer(dialog, MeterTimerId, MeterTimerPeriod, nullptr);
  if (MeterTimer == 0) RevealMeter(dialog);
}

void StopMeterTimer(HWND dialog) {
  if (MeterTimer != 0) KillTimer(dialog, MeterTimerId);
  MeterTimer = 0;
}

// The meter is seen full, then the status line comes back.
void RetireMeter(HWND dialog) {
  SendDlgItemMessageA(dialog, MeterControlId, MTR_SETPOS, 100, 0);
  InvalidateRect(dialog, nullptr, FALSE);
  UpdateWindow(dialog);
  if (MeterVisible) {
    ShowControl(dialog, MeterControlId, SW_HIDE);
    ShowControl(dialog, StatusLineId, SW_SHOW);
  }
  InvalidateRect(dialog, nullptr, FALSE);
  UpdateWindow(dialog);
}

void ReportRun(HWND dialog, int code) {
  SetStatus(dialog, "");
  if (code != 0) {
    SetStatus(dialog, MessageText(13));
    EndDialog(dialog, 1);
    return;
  }
  // Message 21 is a fixed text; the count adds at most 11 characters.
  char text[StatusTextSize] = {};
  wsprintfA(text, MessageText(21), static_cast<int>(FilesUnzipped));
  SetStatus(dialog, text);
  if (Unattended)
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  else
    ShowBox(dialog, text, MB_OK);
}

// Folder checks, password, meter policy, the run, its outcome.
void UnzipCommand(HWND dialog) {
  SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
  SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EnableUnzip(dialog, FALSE);
  OverwriteAll = SendDlgItemMessageA(dialog, OverwriteCheckId, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  // The folder is taken in UTF-16, so that characters outside the ANSI code
  // page reach the file system; the double-byte check looks at its ANSI form.
  char ansi[PathBufferSize] = {};
  GetDlgItemTextA(dialog, FolderFieldId, ansi, MAX_PATH + 1);
  WCHAR wide[MAX_PATH + 1] = {};
  if (GetDlgItemTextW(dialog, FolderFieldId, wide, MAX_PATH + 1) != 0)
    Utf16ToUtf8(wide, UnzipFolder, Utf8PathBufferSize);
  else
    AnsiToUtf8(ansi, UnzipFolder, Utf8PathBufferSize);
  // A refused folder or a cancelled password is the outcome of this Unzip
  // command until another one runs: Close then exits with it.
  if (UnzipFolder[0] == 0) {
    ProcessOutcome = ExitFailed;
    ShowBox(dialog, MessageText(17), MB_ICONERROR);
  } else if (FolderHasBadChars(ansi)) {
    ProcessOutcome = ExitFailed;
    ShowBox(dialog, FolderRefusedText, MB_ICONERROR);
  } else {
    SetStatus(dialog, "");
    if (!AskPassword(dialog)) {
      ProcessOutcome = ExitDeclined;
      EnableUnzip(dialog, TRUE);
      return;
    }
    PrepareMeter(dialog);
    BytesDone = 0;
    LastProgressMark = 0;
    FilesUnzipped = 0;
    int code = RunUnzip();
    StopMeterTimer(dialog);
    RetireMeter(dialog);
    ReportRun(dialog, code);
  }
  EnableUnzip(dialog, TRUE);
}

// The meter is shown only when, at the first tick with no box of ours up, a
// run is going on and less than a third of the data has been written.
void OnTimer(HWND dialog, WPARAM id) {
  if (id != MeterTimerId) return;
  if (GetLastActivePopup(dialog) != dialog) return;
  StopMeterTimer(dialog);
  HWND meter = GetDlgItem(dialog, MeterControlId);
  if (meter == nullptr || !RunInProgress || BytesDone >= TotalSize() / 3) return;
  RevealMeter(dialog);
  InvalidateRect(meter, nullptr, FALSE);
}

void BrowseForFolder(HWND dialog) {
  LPMALLOC allocator = nullptr;
  if (ShellEntry<GetMallocFn>(ShellGetMalloc)(&allocator) != NOERROR || allocator == nullptr) return;
  char display[MAX_PATH + 4] = {};
  BROWSEINFOA info = {};
  info.hwndOwner = dialog;
  info.pszDisplayName = display;
  info.lpszTitle = MessageText(48);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  LPITEMIDLIST list = ShellEntry<BrowseForFolderFn>(ShellBrowseForFolder)(&info);
  if (list != nullptr) {
    // The wide form keeps a folder whose name is outside the ANSI code page.
    WCHAR wide[MAX_PATH + 1] = {};
    char ansi[MAX_PATH + 1] = {};
    if (ShellGetPathFromIdListW != nullptr && ShellEntry<GetPathFromIdListWFn>(ShellGetPathFromIdListW)(list, wide)) {
      Utf16ToUtf8(wide, UnzipFolder, Utf8PathBufferSize);
      SetFolderField(dialog);
    } else if (ShellEntry<GetPathFromIdListFn>(ShellGetPathFromIdList)(list, ansi)) {
      AnsiToUtf8(ansi, UnzipFolder, Utf8PathBufferSize);
      SetFolderField(dialog);
    }
    allocator->Free(list);
  }
  allocator->Release();
}

// The registered archiver, given the running file (or, for a spanned set
// whose disks hold the .ZIP, that file) as one quoted argument. True when
// WinExec accepted the command.
bool RunArchiver(HWND dialog) {
  char value[PathBufferSize] = {};
  LONG size = RegistryValueLimit;
  if (GetKeyState(VK_SHIFT) < 0 || RegQueryValueA(HKEY_CLASSES_ROOT, ArchiverKey, value, &size) != ERROR_SUCCESS) {
    ShowBox(dialog, MessageText(27), MB_OK);
    return false;
  }
  // The archiver's path is the value's first word: up to its first space, or,
  // when it begins with a quote, through the closing quote, so that a quoted
  // path with spaces stays whole. What follows ("%1" and the like) is dropped.
  char* end = value;
  if (*end == '"') {
    end++;
    while (*end && *end != '"') end++;
    if (*end) end++;
  }
  while (*end && *end != ' ') end++;
  *end = 0;
  char command[CommandSize] = {};
  wsprintfA(command, "%s \"%s\"", value, OwnPath);
  if (HasFlag(FlagSpanned) && !HasFlag(FlagFirstDiskExe)) {
    int n = lstrlenA(command);
    if (n >= 4) lstrcpyA(command + n - 4, "zip\"");
  }
  return WinExec(command, SW_SHOWNORMAL) != 0;
}

void ShowHelp(HWND dialog) {
  char text[HelpTextSize] = {};
  FormatWithName(text, sizeof text, MessageText(38), LastComponent(OwnPath));
  ShowBox(dialog, text, MB_OK);
}

// The whole wParam is compared, so only plain clicks (notification 0) act.
// While a run executes only Close is taken: a command posted from outside
// must neither start a second run nor change the folder under the first.
BOOL OnCommand(HWND dialog, WPARAM command) {
  if (RunInProgress && command != IDCANCEL) return FALSE;
  switch (command) {
    case IDOK:
      UnzipCommand(dialog);
      return FALSE;
    case IDCANCEL:
      EndDialog(dialog, 1);
      return TRUE;
    case BrowseButtonId:
      BrowseForFolder(dialog);
      return FALSE;
    case RunVorlixButtonId:
      if (RunArchiver(dialog)) EndDialog(dialog, 1);
      return FALSE;
    case HelpButtonId:
      ShowHelp(dialog);
      return FALSE;
    case AboutButtonId:
      ShowBox(dialog, MessageText(43), MB_OK);
      return FALSE;
  }
  return FALSE;
}

}  // namespace

void CentreOnScreen(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  int left = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

bool FolderHasBadChars(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p;) {
    const char* next = CharNextA(p);
    if (next - p > 1 && (p[0] == '/' || p[0] == '\\' || p[1] == '/' || p[1] == '\\')) return true;
    p = next;
  }
  return false;
}

bool GetDefaultFolder(char* out) {
  char work[PathBufferSize] = {};
  bool found = false;
  const char* names[] = {"TMP", "TEMP"};
  for (const char* name : names) {
    // A value longer than the buffer comes back as its size, never as text:
    // it is passed over rather than cut.
    DWORD n = GetEnvironmentVariableA(name, work, MAX_PATH + 1);
    if (n != 0 && n <= MAX_PATH && work[0] != 0 && !FolderHasBadChars(work)) {
      found = true;
      break;
    }
    work[0] = 0;
  }
  if (!found) {
    UINT n = GetWindowsDirectoryA(work, 250);
    if (n != 0 && n < 250) {
      AppendSeparator(work);
      lstrcatA(work, MessageText(49));
      WIN32_FIND_DATAA entry;
      HANDLE search = FindFirstFileA(work, &entry);
      if (search != INVALID_HANDLE_VALUE) {
        found = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        FindClose(search);
      } else {
        found = CreateDirectoryA(work, nullptr) != 0;
      }
      found = found && !FolderHasBadChars(work);
    }
  }
  if (!found) return false;
  // A drive root keeps its backslash; any other folder loses a final one.
  int n = lstrlenA(work);
  if (n > 2 && work[n - 1] == '\\' && work[n - 2] != '\\' && work[n - 2] != ':') work[n - 1] = 0;
  lstrcpyA(out, work);
  return true;
}

void FormatUnzippingText(char* out, int size) { FormatWithName(out, size, MessageText(34), LastComponent(CurrentOutputPath)); }

// Message 34 ends with the name: cutting the text's end cuts the name.
void FormatUnzippingTextW(WCHAR* out, int units) {
  FormatNameMessage(34, LastComponent(CurrentOutputPath), out, units);
}

// Called as each entry's data begins. Only invalidated: the abort poll's
// dispatch repaints it, with no extra paint per file.
void ShowCurrentFile() {
  if (MeterVisible) return;
  if (IsAsciiText(CurrentOutputPath)) {
    char text[StatusTextSize] = {};
    FormatUnzippingText(text, sizeof text);
    SetDlgItemTextA(DialogWindow, StatusLineId, text);
  } else {
    WCHAR text[StatusTextSize] = {};
    FormatUnzippingTextW(text, StatusTextSize);
    SetDlgItemTextW(DialogWindow, StatusLineId, text);
  }
  InvalidateRect(GetDlgItem(DialogWindow, StatusLineId), nullptr, FALSE);
}

// TRUE for WM_INITDIALOG (the focus goes to the first tab stop, the folder
// field) and for Close; FALSE otherwise, leaving the rest to the dialog manager.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_SETFONT:
      return OnSetFont(dialog);
    case WM_COMMAND:
      return OnCommand(dialog, wparam);
    case WM_TIMER:
      OnTimer(dialog, wparam);
      return FALSE;
  }
  return FALSE;
}
