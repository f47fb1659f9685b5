// The process from its entry to its exit: the command line, the process-wide
// state, the container checks, the go / no-go tests, the settings, the main
// dialog, and teardown. Windows only; the portable steps live in container.cpp.
#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/state.h"
#include "container/container.h"
#include "container/dll_search.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/names.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"

namespace {

void CreateDbcsFont() {
  UINT codePage = GetACP();
  if (codePage != 874 && codePage != 932 && codePage != 936 && codePage != 949 && codePage != 950) return;
  LOGFONTA font = {};
  font.lfHeight = 14;
  font.lfCharSet = 128;
  font.lfClipPrecision = 0x12;
  font.lfQuality = 2;
  font.lfPitchAndFamily = 2;
  lstrcpyA(font.lfFaceName, "Helv");
  DbcsFont = CreateFontIndirectA(&font);
}

void* AllocateZeroed(UINT bytes) {
  HGLOBAL handle = GlobalAlloc(GHND, bytes);
  return handle ? GlobalLock(handle) : nullptr;
}

void ReleaseZeroed(void* memory) {
  if (memory == nullptr) return;
  HGLOBAL handle = GlobalHandle(memory);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// A box of the header block's texts: with FlagUtf8Strings they are UTF-8 and
// go through the wide call.
int ShowHeaderText(const char* text, const char* caption, UINT type) {
  if (!HasFlag(FlagUtf8Strings)) return MessageBoxA(nullptr, text, caption, type);
  WCHAR wideText[InitialMessageSize];
  WCHAR wideCaption[HeaderCaptionSize];
  Utf8ToUtf16(text, wideText, InitialMessageSize);
  Utf8ToUtf16(caption, wideCaption, HeaderCaptionSize);
  return MessageBoxW(nullptr, wideText, wideCaption, type);
}

// The command line in UTF-8 when its UTF-16 form holds anything beyond
// ASCII (its ANSI form may hold '?' for what the code page lacks), so that a
// folder after AUTO keeps those characters. The copy lives to the end of the
// process.
char* CommandLineText() {
  char* ansi = GetCommandLineA();
  const WCHAR* wide = GetCommandLineW();
  if (wide == nullptr) return ansi;
  int units = 0;
  bool beyondAscii = false;
  for (; wide[units] != 0; units++) beyondAscii = beyondAscii || wide[units] >= 0x80;
  if (!beyondAscii) return ansi;
  int size = 3 * units + 1;
  char* line = static_cast<char*>(GlobalLock(GlobalAlloc(GHND, size)));
  if (line == nullptr) return ansi;
  Utf16ToUtf8(wide, line, size);
  return line;
}

// The initial message: OK only, or a question (Yes/No, or OK/Cancel); false
// when the user declined.
bool ShowInitialMessage() {
  if (InitialMessage == nullptr) return true;
  const char* caption = HasFlag(FlagCaption) && HeaderCaption[0] ? HeaderCaption : ProductCaption;
  UINT type = MB_OK;
  if (HasFlag(FlagPromptButtons)) type = HasFlag(FlagPromptOkCancel) ? MB_OKCANCEL : MB_YESNO;
  int answer = ShowHeaderText(InitialMessage, caption, type | MB_TASKMODAL);
  if (answer == IDNO || answer == IDCANCEL) return false;
  GlobalFree(GlobalHandle(InitialMessage));
  InitialMessage = nullptr;
  return true;
}

// Without memory for the template copy no dialog is shown: a refusal.
void RunMainDialog() {
  HGLOBAL block = GlobalAlloc(GHND, DialogTemplateCopySize);
  if (block == nullptr) {
    ProcessOutcome = ExitRefused;
    return;
  }
  void* copy = GlobalLock(block);
  if (copy == nullptr) ProcessOutcome = ExitRefused;
  if (copy != nullptr) {
    memcpy(copy, MessageText(52), DialogTemplateCopySize);
    // With header strings in UTF-8 the dialog is a Unicode window, so that a
    // caption outside the ANSI code page is drawn as it is; the template is
    // the same either way.
    if (HasFlag(FlagUtf8Strings))
      DialogBoxIndirectParamW(InstanceHandle, static_cast<LPCDLGTEMPLATEW>(copy), nullptr, MainDialogProc, 0);
    else
      DialogBoxIndirectParamA(InstanceHandle, static_cast<LPCDLGTEMPLATEA>(copy), nullptr, MainDialogProc, 0);
    GlobalUnlock(block);
  }
  GlobalFree(block);
}

}  // namespace

// Returns the process's exit code (ExitCode): what the last Unzip command
// ended with, ExitSuccess when none ran, or the class of what stopped start-up.
int RunSelfExtractor(HINSTANCE instance, char* tail) {
  CreateDbcsFont();
  WaitCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32514));
  ArrowCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  char folder[512];
  if (GetModuleFileNameA(nullptr, folder, sizeof folder) != 0) {
    char* cut = strrchr(folder, '\\');
    if (cut != nullptr) {
      *cut = 0;
      SetCurrentDirectoryA(folder);
    }
  }
  InstanceHandle = instance;
  SetErrorMode(0x8001);
  DWORD version = GetVersion();
  Shell32Module = LoadShell32();
  if (Shell32Module != nullptr) {
    ShellBrowseForFolder = GetProcAddress(Shell32Module, "SHBrowseForFolder");
    ShellGetMalloc = GetProcAddress(Shell32Module, "SHGetMalloc");
    ShellGetPathFromIdList = GetProcAddress(Shell32Module, "SHGetPathFromIDList");
    ShellGetPathFromIdListW = GetProcAddress(Shell32Module, "SHGetPathFromIDListW");
  }
  HeaderCaption = static_cast<char*>(AllocateZeroed(HeaderCaptionSize));
  InfoText = static_cast<char*>(AllocateZeroed(InfoTextSize));
  FormatBuffer = static_cast<char*>(AllocateZeroed(FormatBufferSize));
  if (HeaderCaption == nullptr || InfoText == nullptr || FormatBuffer == nullptr) return ExitRefused;
  GetModuleFileNameA(nullptr, OwnPath, MAX_PATH + 1);
  UseLongModuleName(OwnPath);

  // From here on a fatal error ends the process with its class's exit code
  // (Unwind with no run active).
  OpenContainer();
  if (!CheckEntryPoint()) {
    MessageBoxA(DialogWindow, MessageText(39), ProductCaption, MB_ICONERROR);
    return ExitDamaged;
  }
  if (HasInfoSwitch(tail)) {
    ShowHeaderText(InfoText, ProductCaption, MB_OK);
    return ExitSuccess;
  }
  ShellIsVersion4 = 0;
  BYTE major = LOBYTE(LOWORD(version));
  if (version & 0x80000000u) {
    if (major < 4) {
      MessageBoxA(nullptr, MessageText(10), ProductCaption, MB_OK);
      return ExitRefused;
    }
    ShellIsVersion4 = 1;
  } else if (major >= 4) {
    ShellIsVersion4 = 1;
  }
  if (CompleteMark() == 0) {
    MessageBoxA(DialogWindow, MessageText(0), ProductCaption, MB_ICONERROR);
    return ExitDamaged;
  }
  OverwriteAll = HasFlag(FlagOverwrite) ? 1 : 0;
  PasswordNeeded = HasFlag(FlagPassword) ? 1 : 0;
  RegisterMeterClass(instance);
  if (!ShowInitialMessage()) return ExitDeclined;
  Unattended = HasFlag(FlagUnattended) ? 1 : 0;
  ParseSwitches(tail);
  RunMainDialog();

  ReleaseBuffers();
  ReleaseZeroed(HeaderCaption);
  ReleaseZeroed(InfoText);
  ReleaseZeroed(FormatBuffer);
  if (MessageTableBlock != nullptr) GlobalFree(GlobalHandle(MessageTableBlock));
  if (Shell32Module != nullptr) FreeLibrary(Shell32Module);
  return ProcessOutcome;
}

// The process entry: the tail is what follows the program name, which ends at
// the closing quote when it starts with one, else at the first space; only
// that one character is passed over.
extern "C" void __stdcall ProgramEntry() {
  RestrictDllSearch();
  char* line = CommandLineText();
  char terminator = line[0] == '"' ? '"' : ' ';
  char* tail = line;
  if (*tail) tail++;
  while (*tail && *tail != terminator) tail++;
  if (*tail) tail++;
  ExitProcess(RunSelfExtractor(GetModuleHandleA(nullptr), tail));
}
