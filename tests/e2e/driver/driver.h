// The end-to-end driver: a Windows console program that starts the stub under
// Wine and plays the user from outside, one scripted step at a time.
//
// Shared pieces: the result line (a JSON object written on one line), the
// process under test, and the window helpers the steps are built from.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One result line. Strings are byte strings: printable ASCII as is, every
// other byte as \u00XX, so that a reader gets the ANSI bytes back one code
// point per byte (latin-1) whatever the code page.
class ResultLine {
 public:
  void Add(const char* key, const std::string& value);
  void Add(const char* key, const char* value) { Add(key, std::string(value)); }
  void Add(const char* key, long long value);
  void Add(const char* key, int value) { Add(key, static_cast<long long>(value)); }
  void Add(const char* key, unsigned long value) { Add(key, static_cast<long long>(value)); }
  void AddBool(const char* key, bool value);
  void AddNull(const char* key);
  void AddRaw(const char* key, const std::string& json);  // json: an already encoded value
  void Merge(const ResultLine& other);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(const char* key);
  std::string body_;
};

std::string JsonString(const std::string& bytes);

// The process under test: the last one started.
struct Target {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD pid = 0;
  DWORD tid = 0;
};
extern Target Process;

// A top-level window of the process under test.
struct TopWindow {
  HWND hwnd;
  std::string className;
  std::string title;
  bool visible;
  bool enabled;
  bool isBox;  // a dialog holding the message-box text static (id 0xFFFF)
};

std::vector<TopWindow> ListWindows(DWORD pid);
std::string WindowsJson(DWORD pid);

// A message box of the process: the enabled one when several are up (an
// owner is disabled while its box runs). Null when there is none.
HWND FindBox(DWORD pid);
// The process's dialog that is not a message box, whose title holds the
// substring (any title when empty). Null when there is none.
HWND FindDialog(DWORD pid, const std::string& titlePart);

// Control access across processes. Each call that needs the other thread's
// answer goes through SendMessageTimeout, so a hung target fails the step
// instead of hanging the driver.
HWND ControlById(HWND parent, int id);
bool ControlText(HWND control, std::string& text);
bool SendTimeout(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR& result);
// With Utf8Texts set (step "utf8 on"), texts are read and set in UTF-16 and
// reported in UTF-8, so that characters outside the ANSI code page show.
extern bool Utf8Texts;
std::string WindowTitle(HWND hwnd);
std::string ClassOf(HWND hwnd);

// Message boxes: the text, the visible buttons, and which system icon shows.
struct BoxButton {
  int id;
  std::string text;
};
std::vector<BoxButton> BoxButtons(HWND box);
// "none", "error", "question", "warning", "information", or "unknown" when an
// icon shows that none of the system icons matches. Waits up to waitMs for
// the box to paint its icon.
std::string BoxIcon(HWND box, DWORD waitMs);

// Best effort: the face name of the control's font, empty when it cannot be
// read from this process.
std::string ControlFontFace(HWND control, std::string& note);

// Wine's mount manager: map a drive letter to a Unix folder (removable for
// a: and b: or on request), or remove the mapping.
bool DefineDrive(char letter, const std::string& unixPath, int driveType, std::string& error);
bool UndefineDrive(char letter, std::string& error);
