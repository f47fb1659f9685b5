// Finding the windows of the process under test and reading its controls from
// outside, as measured under Wine:
//   - top-level windows are found by process id (EnumWindows); dialogs and
//     message boxes have the class "#32770";
//   - a message box is the dialog that holds the text static, id 0xFFFF;
//     its buttons carry IDOK, IDCANCEL, ...; unused ones are hidden;
//   - a control's text comes from WM_GETTEXT (GetWindowTextA on another
//     process's control gives ""), sent with a timeout;
//   - a top-level window's title is kept by the window manager side and
//     GetWindowTextA reads it without a message.
#include <cstdio>
#include <cstring>

#include "driver.h"

namespace {

constexpr DWORD SendWaitMs = 3000;  // a target that takes longer is hung
constexpr int BoxTextId = 0xFFFF;

struct EnumState {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopWindow(HWND hwnd, LPARAM param) {
  auto* state = reinterpret_cast<EnumState*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == state->pid) state->found.push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

int ControlId(HWND control) { return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID) & 0xFFFF); }

bool IsBox(HWND hwnd) {
  if (ClassOf(hwnd) != "#32770") return false;
  for (HWND child : Children(hwnd))
    if (GetParent(child) == hwnd && ControlId(child) == BoxTextId) return true;
  return false;
}

}  // namespace

std::string ClassOf(HWND hwnd) {
  char name[256] = {};
  GetClassNameA(hwnd, name, sizeof name - 1);
  return name;
}

bool Utf8Texts;

std::string Utf8Of(const wchar_t* text) {
  static char out[3 * 65536 + 1];
  out[0] = 0;
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out - 1, nullptr, nullptr);
  return out;
}

std::string WindowTitle(HWND hwnd) {
  if (Utf8Texts) {
    wchar_t wide[1024] = {};
    GetWindowTextW(hwnd, wide, 1023);
    return Utf8Of(wide);
  }
  char title[1024] = {};
  GetWindowTextA(hwnd, title, sizeof title - 1);
  return title;
}

std::vector<TopWindow> ListWindows(DWORD pid) {
  EnumState state{pid, {}};
  EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&state));
  std::vector<TopWindow> windows;
  for (HWND hwnd : state.found) {
    windows.push_back(TopWindow{hwnd, ClassOf(hwnd), WindowTitle(hwnd), IsWindowVisible(hwnd) != FALSE,
                                IsWindowEnabled(hwnd) != FALSE, IsBox(hwnd)});
  }
  return windows;
}

std::string WindowsJson(DWORD pid) {
  std::string json = "[";
  for (const TopWindow& w : ListWindows(pid)) {
    ResultLine line;
    char handle[32];
    snprintf(handle, sizeof handle, "0x%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(w.hwnd)));
    line.Add("hwnd", handle);
    line.Add("class", w.className);
    line.Add("title", w.title);
    line.AddBool("visible", w.visible);
    line.AddBool("enabled", w.enabled);
    line.AddBool("box", w.isBox);
    if (json.size() > 1) json += ",";
    json += line.Text();
  }
  return json + "]";
}

HWND FindBox(DWORD pid) {
  HWND found = nullptr;
  for (const TopWindow& w : ListWindows(pid)) {
    if (!w.isBox || !w.visible) continue;
    // A box on top of another box: the top one is the enabled one.
    if (found == nullptr || w.enabled) found = w.hwnd;
  }
  return found;
}

HWND FindDialog(DWORD pid, const std::string& titlePart) {
  for (const TopWindow& w : ListWindows(pid)) {
    if (w.isBox || !w.visible || w.className != "#32770") continue;
    if (titlePart.empty() || w.title.find(titlePart) != std::string::npos) return w.hwnd;
  }
  return nullptr;
}

HWND ControlById(HWND parent, int id) {
  for (HWND child : Children(parent))
    if (GetParent(child) == parent && ControlId(child) == (id & 0xFFFF)) return child;
  return nullptr;
}

bool SendTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR& result) {
  result = 0;
  return SendMessageTimeoutA(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG | SMTO_BLOCK, SendWaitMs, &result) != 0;
}

bool ControlText(HWND control, std::string& text) {
  if (Utf8Texts) {
    static wchar_t wide[65536];
    std::memset(wide, 0, sizeof wide);
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(control, WM_GETTEXT, 65535, reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            SendWaitMs, &length) == 0)
      return false;
    text = Utf8Of(wide);
    return true;
  }
  // WM_GETTEXT is marshalled between processes; the buffer is ours.
  static char buffer[65536];
  std::memset(buffer, 0, sizeof buffer);
  DWORD_PTR length = 0;
  if (!SendTimeout(control, WM_GETTEXT, sizeof buffer - 1, reinterpret_cast<LPARAM>(buffer), length)) return false;
  text.assign(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
  return true;
}

std::vector<BoxButton> BoxButtons(HWND box) {
  std::vector<BoxButton> buttons;
  for (HWND child : Children(box)) {
    if (GetParent(child) != box || ClassOf(child) != "Button" || !IsWindowVisible(child)) continue;
    BoxButton button{ControlId(child), {}};
    ControlText(child, button.text);
    buttons.push_back(button);
  }
  return buttons;
}

std::string ControlFontFace(HWND control, std::string& note) {
  DWORD_PTR font = 0;
  if (!SendTimeout(control, WM_GETFONT, 0, 0, font)) {
    note = "WM_GETFONT timed out";
    return "";
  }
  if (font == 0) {
    note = "system font (WM_GETFONT gave none)";
    return "";
  }
  LOGFONTA logFont = {};
  if (GetObjectA(reinterpret_cast<HFONT>(font), sizeof logFont, &logFont) == 0) {
    note = "font handle belongs to the other process";
    return "";
  }
  return logFont.lfFaceName;
}
