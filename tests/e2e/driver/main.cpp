// e2edriver: plays a scripted user against one process under test.
//
//   e2edriver.exe [script-file | -]
//
// The script comes from the file, or from standard input ("-" or no argument;
// then the steps may arrive one at a time, as a test decides what to do
// next). One step per line; blank lines and lines starting with # are skipped.
// Arguments are separated by blanks; "a quoted argument" may hold blanks, and
// "" inside quotes is one quote. There are no other escapes, so Windows paths
// are written as they are.
//
// Every step answers with one line of JSON on standard output, flushed at
// once: {"line":N,"step":"name","ok":true,...values...}. A step that fails or
// times out answers {"ok":false,"error":"..."} (timeouts add the process's
// top-level windows) and ends the driver with exit code 1. A script that runs
// to its end exits 0; a process still running then is terminated, and a final
// {"step":"end","killed":true} line says so.
//
// The main dialog of post, rect and hook is the process's dialog that holds
// control 106, whichever window is current (a box may be up).
//
// Steps and the values they report (times in milliseconds; [ms] defaults to
// the current timeout, 10000 unless set with "timeout"):
//   start <exe> [args...]        command line: "exe" and the rest of the line verbatim -> pid
//   start-cmdline <exe> <line>   command line exactly as the rest of the line -> pid
//   cd <dir>                     working folder of processes started later
//   setenv <name> [value]        environment of processes started later (no value: remove)
//   wait-exit [ms]               -> exit (the process's exit code)
//   alive                        -> alive
//   kill                         terminates the process -> exit
//   wait-box [ms]                -> text, caption, icon, buttons [{id,text}]; the box becomes current
//   press <id>                   posts the button's click to the current box and waits for it to close
//   wait-no-box [ms]             waits until the process shows no message box
//   wait-dialog [title-part] [ms]  a #32770 of the process that is no message box -> title; becomes current
//   wait-gone [ms]               waits until the current window is destroyed (at once when it already is)
//   title                        -> title of the current window
//   text <id>                    -> text (WM_GETTEXT)
//   set-text <id> <text>         WM_SETTEXT
//   utf8 on|off                  texts read and set from here on in UTF-16, reported in UTF-8
//                                (the script's own bytes taken as UTF-8); off: ANSI, as at start
//   click <id>                   posts BM_CLICK to the control (as a mouse click: a disabled button ignores it)
//   command <id>                 posts WM_COMMAND (id, BN_CLICKED) to the current window
//   check <id>                   -> check (BM_GETCHECK: 0, 1, 2)
//   enabled <id>                 -> enabled
//   visible <id>                 -> visible
//   exists <id>                  -> exists
//   font <id>                    -> face (null when it cannot be read from here), note
//   send <id> <msg> [wp] [lp]    SendMessageTimeout with numbers only -> result
//   meter-pos / meter-range      MTR_GETPOS / MTR_GETRANGE to control 201 -> result
//   post <target> <msg> [wp] [lp]  PostMessage into the main dialog's queue, numbers as given:
//                                target a control id of the main dialog, 0 the dialog, -1 its thread
//                                (PostThreadMessage, no window)
//   rect <id>...                 -> rects [[left,top,right,bottom],...] on the screen, one per id, of the
//                                main dialog's controls (0: the dialog's client area)
//   hook <dll> <function> [getmessage]  sets the DLL's function as a WH_CALLWNDPROCRET hook (messages
//                                sent) or a WH_GETMESSAGE hook (messages taken from the queue) on the main
//                                dialog's thread, kept until the driver ends or starts another process
//   cover <ms>                   a window of the driver's own over the main dialog for ms, then gone;
//                                the dialog is then invalidated as Windows invalidates what is uncovered
//   wait-text <id> <part> [ms]   waits until the control's text holds part -> text
//   key-shift down|up            holds or releases Shift for the process under test
//   sleep <ms>
//   timeout <ms>                 the default wait of later steps
//   windows                      -> windows [{hwnd,class,title,visible,enabled,box}]
//   define-drive <letter> <unix-folder> [removable|fixed|cdrom|network]
//                                maps a drive through Wine's mount manager (removable for a: and b:)
//   undefine-drive <letter>
//   drive-info <letter>          -> type (GetDriveTypeA), label (null when unreadable)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "driver.h"

Target Process;

namespace {

constexpr DWORD BoxIconWaitMs = 2000;
constexpr int MeterId = 201;
constexpr int FolderFieldId = 106;
constexpr UINT MTR_GETRANGE = WM_USER + 1;
constexpr UINT MTR_GETPOS = WM_USER + 3;
constexpr DWORD PollMs = 20;

DWORD DefaultWaitMs = 10000;
std::string StartFolder;
HWND Current = nullptr;     // the window that control steps act on
HWND LastDialog = nullptr;  // the window that becomes current again when a box closes
std::vector<HHOOK> Hooks;   // set by "hook" into the process under test

struct Argument {
  std::string text;
  size_t end;  // position in the line just past the argument
};

struct Step {
  int lineNumber;
  std::string line;
  std::vector<Argument> args;  // args[0] is the step name

  size_t Count() const { return args.size() - 1; }
  const std::string& Arg(size_t i) const { return args[i + 1].text; }
  // The line after argument i, without the one blank that separates them.
  std::string RestAfter(size_t i) const {
    size_t from = args[i + 1].end;
    return from < line.size() ? line.substr(from + 1) : std::string();
  }
};

class StepFailure {
 public:
  explicit StepFailure(std::string message, bool withWindows = false)
      : message(std::move(message)), withWindows(withWindows) {}
  std::string message;
  bool withWindows;
};

std::vector<Argument> Split(const std::string& line) {
  std::vector<Argument> args;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string text;
    if (line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) throw StepFailure("unterminated quote");
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += line[i++];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') text += line[i++];
    }
    args.push_back(Argument{text, i});
  }
  return args;
}

long Number(const std::string& text, const char* what) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno == ERANGE) {
    // Unsigned values past LONG_MAX, such as 0x80000001 for an lparam
    // (strtol would clamp them to LONG_MAX).
    errno = 0;
    unsigned long u = std::strtoul(text.c_str(), &end, 0);
    if (errno == ERANGE) throw StepFailure(std::string("number out of range for ") + what + ": " + text);
    if (text.empty() || *end != '\0') throw StepFailure(std::string("not a number for ") + what + ": " + text);
    value = static_cast<long>(u);
  }
  return value;
}

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtoul(text.c_str(), &end, 0);
  return *end == '\0';
}

DWORD WaitArg(const Step& step, size_t i) {
  return step.Count() > i ? static_cast<DWORD>(Number(step.Arg(i), "ms")) : DefaultWaitMs;
}

void Need(const Step& step, size_t count, const char* usage) {
  if (step.Count() < count) throw StepFailure(std::string("usage: ") + usage);
}

void NeedProcess() {
  if (Process.process == nullptr) throw StepFailure("no process started");
}

HWND NeedCurrent() {
  if (Current == nullptr || !IsWindow(Current))
    throw StepFailure("no current window (wait-dialog or wait-box first)", true);
  return Current;
}

HWND NeedControl(const Step& step, size_t i) {
  HWND parent = NeedCurrent();
  int id = static_cast<int>(Number(step.Arg(i), "control id"));
  HWND control = ControlById(parent, id);
  if (control == nullptr) throw StepFailure("no control with id " + step.Arg(i));
  return control;
}

bool ProcessEnded() { return WaitForSingleObject(Process.process, 0) == WAIT_OBJECT_0; }

// Polls until found() holds; a timeout or the end of the process fails the step.
void WaitFor(DWORD ms, const std::string& what, const std::function<bool()>& found, bool failOnExit = true) {
  DWORD start = GetTickCount();
  for (;;) {
    if (found()) return;
    if (failOnExit && Process.process != nullptr && ProcessEnded()) {
      DWORD code = 0;
      GetExitCodeProcess(Process.process, &code);
      if (found()) return;
      throw StepFailure("process exited (code " + std::to_string(code) + ") while waiting for " + what);
    }
    if (GetTickCount() - start >= ms) throw StepFailure("timeout after " + std::to_string(ms) + " ms waiting for " + what, true);
    Sleep(PollMs);
  }
}

void CloseProcessHandles() {
  for (HHOOK hook : Hooks) UnhookWindowsHookEx(hook);
  Hooks.clear();
  if (Process.thread != nullptr) CloseHandle(Process.thread);
  if (Process.process != nullptr) CloseHandle(Process.process);
  Process = Target{};
  Current = LastDialog = nullptr;
}

void StartProcess(const std::string& exe, const std::string& commandLine, ResultLine& out) {
  if (Process.process != nullptr && !ProcessEnded()) throw StepFailure("the previous process is still running");
  CloseProcessHandles();
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  BOOL started;
  if (Utf8Texts) {
    // The script's bytes are UTF-8: the command line goes in UTF-16.
    std::vector<wchar_t> wideExe(exe.size() + 1), wideLine(line.size());
    MultiByteToWideChar(CP_UTF8, 0, exe.c_str(), -1, wideExe.data(), static_cast<int>(wideExe.size()));
    MultiByteToWideChar(CP_UTF8, 0, line.data(), -1, wideLine.data(), static_cast<int>(wideLine.size()));
    std::vector<wchar_t> wideFolder(StartFolder.size() + 1);
    MultiByteToWideChar(CP_UTF8, 0, StartFolder.c_str(), -1, wideFolder.data(), static_cast<int>(wideFolder.size()));
    STARTUPINFOW wideStartup = {};
    wideStartup.cb = sizeof wideStartup;
    started = CreateProcessW(wideExe.data(), wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             StartFolder.empty() ? nullptr : wideFolder.data(), &wideStartup, &info);
  } else {
    started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             StartFolder.empty() ? nullptr : StartFolder.c_str(), &startup, &info);
  }
  if (!started) throw StepFailure("CreateProcess failed for " + exe + ", error " + std::to_string(GetLastError()));
  Process.process = info.hProcess;
  Process.thread = info.hThread;
  Process.pid = info.dwProcessId;
  Process.tid = info.dwThreadId;
  out.Add("pid", static_cast<unsigned long>(info.dwProcessId));
}

void StepStart(const Step& step, ResultLine& out) {
  Need(step, 1, "start <exe> [args...]");
  std::string commandLine = "\"" + step.Arg(0) + "\"";
  std::string rest = step.RestAfter(0);
  if (!rest.empty()) commandLine += " " + rest;
  StartProcess(step.Arg(0), commandLine, out);
}

void StepStartCommandLine(const Step& step, ResultLine& out) {
  Need(step, 1, "start-cmdline <exe> <command line>");
  StartProcess(step.Arg(0), step.RestAfter(0), out);
}

void StepWaitExit(const Step& step, ResultLine& out) {
  NeedProcess();
  DWORD ms = WaitArg(step, 0);
  if (WaitForSingleObject(Process.process, ms) != WAIT_OBJECT_0)
    throw StepFailure("timeout after " + std::to_string(ms) + " ms waiting for the process to exit", true);
  DWORD code = 0;
  GetExitCodeProcess(Process.process, &code);
  out.Add("exit", static_cast<unsigned long>(code));
}

void StepKill(const Step&, ResultLine& out) {
  NeedProcess();
  if (!ProcessEnded()) {
    TerminateProcess(Process.process, 255);
    WaitForSingleObject(Process.process, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(Process.process, &code);
  out.Add("exit", static_cast<unsigned long>(code));
}

void ReportBox(HWND box, ResultLine& out) {
  std::string text;
  HWND textStatic = ControlById(box, 0xFFFF);
  if (textStatic == nullptr || !ControlText(textStatic, text)) throw StepFailure("cannot read the box text");
  out.Add("text", text);
  out.Add("caption", WindowTitle(box));
  out.Add("icon", BoxIcon(box, BoxIconWaitMs));
  std::string buttons = "[";
  for (const BoxButton& b : BoxButtons(box)) {
    ResultLine button;
    button.Add("id", b.id);
    button.Add("text", b.text);
    if (buttons.size() > 1) buttons += ",";
    buttons += button.Text();
  }
  out.AddRaw("buttons", buttons + "]");
  out.AddBool("owned", GetWindow(box, GW_OWNER) != nullptr);
}

void StepWaitBox(const Step& step, ResultLine& out) {
  NeedProcess();
  HWND box = nullptr;
  WaitFor(WaitArg(step, 0), "a message box", [&] { return (box = FindBox(Process.pid)) != nullptr; });
  Current = box;
  ReportBox(box, out);
}

void StepPress(const Step& step, ResultLine&) {
  Need(step, 1, "press <id>");
  HWND box = NeedCurrent();
  HWND button = NeedControl(step, 0);
  if (!IsWindowVisible(button)) throw StepFailure("button " + step.Arg(0) + " is hidden");
  int id = static_cast<int>(Number(step.Arg(0), "id"));
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  WaitFor(DefaultWaitMs, "the box to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); }, false);
  Current = LastDialog != nullptr && IsWindow(LastDialog) ? LastDialog : nullptr;
}

void StepWaitNoBox(const Step& step, ResultLine&) {
  NeedProcess();
  WaitFor(WaitArg(step, 0), "no message box", [] { return FindBox(Process.pid) == nullptr; }, false);
}

void StepWaitDialog(const Step& step, ResultLine& out) {
  NeedProcess();
  std::string titlePart;
  DWORD ms = DefaultWaitMs;
  if (step.Count() >= 2) {
    titlePart = step.Arg(0);
    ms = static_cast<DWORD>(Number(step.Arg(1), "ms"));
  } else if (step.Count() == 1) {
    if (IsNumber(step.Arg(0)))
      ms = static_cast<DWORD>(Number(step.Arg(0), "ms"));
    else
      titlePart = step.Arg(0);
  }
  HWND dialog = nullptr;
  WaitFor(ms, titlePart.empty() ? std::string("a dialog") : "a dialog titled *" + titlePart + "*",
          [&] { return (dialog = FindDialog(Process.pid, titlePart)) != nullptr; });
  Current = LastDialog = dialog;
  out.Add("title", WindowTitle(dialog));
}

void StepWaitGone(const Step& step, ResultLine&) {
  // A window that closed before this step came is gone already: that is the
  // state waited for, not a missing window.
  if (Current == nullptr) throw StepFailure("no current window (wait-dialog or wait-box first)", true);
  HWND window = Current;
  WaitFor(WaitArg(step, 0), "the current window to close", [&] { return !IsWindow(window); }, false);
  if (window == LastDialog) LastDialog = nullptr;
  Current = LastDialog;
}

void StepTitle(const Step&, ResultLine& out) { out.Add("title", WindowTitle(NeedCurrent())); }

void StepText(const Step& step, ResultLine& out) {
  Need(step, 1, "text <id>");
  std::string text;
  if (!ControlText(NeedControl(step, 0), text)) throw StepFailure("WM_GETTEXT timed out");
  out.Add("text", text);
}

void StepSetText(const Step& step, ResultLine&) {
  Need(step, 2, "set-text <id> <text>");
  DWORD_PTR result = 0;
  if (Utf8Texts) {
    static wchar_t wide[65536];
    std::memset(wide, 0, sizeof wide);
    MultiByteToWideChar(CP_UTF8, 0, step.Arg(1).c_str(), -1, wide, 65535);
    if (SendMessageTimeoutW(NeedControl(step, 0), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK, 10000, &result) == 0)
      throw StepFailure("WM_SETTEXT timed out");
    return;
  }
  if (!SendTimeout(NeedControl(step, 0), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.Arg(1).c_str()), result))
    throw StepFailure("WM_SETTEXT timed out");
}

void StepUtf8(const Step& step, ResultLine&) {
  Need(step, 1, "utf8 on|off");
  Utf8Texts = step.Arg(0) == "on";
}

void StepClick(const Step& step, ResultLine&) {
  Need(step, 1, "click <id>");
  PostMessageA(NeedControl(step, 0), BM_CLICK, 0, 0);
}

void StepCommand(const Step& step, ResultLine&) {
  Need(step, 1, "command <id>");
  HWND window = NeedCurrent();
  int id = static_cast<int>(Number(step.Arg(0), "id"));
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ControlById(window, id)));
}

void StepCheck(const Step& step, ResultLine& out) {
  Need(step, 1, "check <id>");
  DWORD_PTR result = 0;
  if (!SendTimeout(NeedControl(step, 0), BM_GETCHECK, 0, 0, result)) throw StepFailure("BM_GETCHECK timed out");
  out.Add("check", static_cast<long long>(result));
}

void StepEnabled(const Step& step, ResultLine& out) {
  Need(step, 1, "enabled <id>");
  out.AddBool("enabled", IsWindowEnabled(NeedControl(step, 0)) != FALSE);
}

void StepVisible(const Step& step, ResultLine& out) {
  Need(step, 1, "visible <id>");
  out.AddBool("visible", IsWindowVisible(NeedControl(step, 0)) != FALSE);
}

void StepExists(const Step& step, ResultLine& out) {
  Need(step, 1, "exists <id>");
  out.AddBool("exists", ControlById(NeedCurrent(), static_cast<int>(Number(step.Arg(0), "id"))) != nullptr);
}

void StepFont(const Step& step, ResultLine& out) {
  Need(step, 1, "font <id>");
  std::string note;
  std::string face = ControlFontFace(NeedControl(step, 0), note);
  if (face.empty())
    out.AddNull("face");
  else
    out.Add("face", face);
  if (!note.empty()) out.Add("note", note);
}

void SendToControl(HWND control, UINT message, WPARAM wparam, LPARAM lparam, ResultLine& out) {
  DWORD_PTR result = 0;
  if (!SendTimeout(control, message, wparam, lparam, result)) throw StepFailure("the message timed out");
  out.Add("result", static_cast<long long>(result));
}

void StepSend(const Step& step, ResultLine& out) {
  Need(step, 2, "send <id> <msg> [wparam] [lparam]");
  WPARAM wparam = step.Count() > 2 ? static_cast<WPARAM>(Number(step.Arg(2), "wparam")) : 0;
  LPARAM lparam = step.Count() > 3 ? static_cast<LPARAM>(Number(step.Arg(3), "lparam")) : 0;
  SendToControl(NeedControl(step, 0), static_cast<UINT>(Number(step.Arg(1), "msg")), wparam, lparam, out);
}

void StepMeter(UINT message, ResultLine& out) {
  HWND meter = ControlById(NeedCurrent(), MeterId);
  if (meter == nullptr) throw StepFailure("no meter control (201)");
  SendToControl(meter, message, 0, 0, out);
}

// The stub's main dialog: the process's dialog that holds the folder field,
// visible or not.
HWND NeedMainDialog() {
  NeedProcess();
  HWND dialog = nullptr;
  for (const TopWindow& w : ListWindows(Process.pid))
    if (w.className == "#32770" && ControlById(w.hwnd, FolderFieldId) != nullptr) dialog = w.hwnd;
  if (dialog == nullptr) throw StepFailure("no main dialog (a dialog holding control 106)", true);
  return dialog;
}

// Input that reaches the stub while it is busy comes through its queue, so
// it is posted, never sent. The numbers go as they are: a key message's
// lparam carries its own repeat count and transition bits.
void StepPost(const Step& step, ResultLine&) {
  Need(step, 2, "post <target> <msg> [wparam] [lparam]");
  HWND dialog = NeedMainDialog();
  int target = static_cast<int>(Number(step.Arg(0), "target"));
  UINT message = static_cast<UINT>(Number(step.Arg(1), "msg"));
  WPARAM wparam = step.Count() > 2 ? static_cast<WPARAM>(Number(step.Arg(2), "wparam")) : 0;
  LPARAM lparam = step.Count() > 3 ? static_cast<LPARAM>(Number(step.Arg(3), "lparam")) : 0;
  if (target < 0) {
    if (!PostThreadMessageA(GetWindowThreadProcessId(dialog, nullptr), message, wparam, lparam))
      throw StepFailure("PostThreadMessage failed, error " + std::to_string(GetLastError()));
    return;
  }
  HWND window = target == 0 ? dialog : ControlById(dialog, target);
  if (window == nullptr) throw StepFailure("no control with id " + step.Arg(0) + " in the main dialog");
  if (!PostMessageA(window, message, wparam, lparam))
    throw StepFailure("PostMessage failed, error " + std::to_string(GetLastError()));
}

void StepRect(const Step& step, ResultLine& out) {
  Need(step, 1, "rect <id>...");
  HWND dialog = NeedMainDialog();
  std::string rects = "[";
  for (size_t i = 0; i < step.Count(); ++i) {
    int id = static_cast<int>(Number(step.Arg(i), "control id"));
    RECT r = {};
    if (id == 0) {
      GetClientRect(dialog, &r);
      MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&r), 2);
    } else {
      HWND control = ControlById(dialog, id);
      if (control == nullptr || !GetWindowRect(control, &r))
        throw StepFailure("no control with id " + step.Arg(i) + " in the main dialog");
    }
    char one[64];
    snprintf(one, sizeof one, "%s[%ld,%ld,%ld,%ld]", i == 0 ? "" : ",", r.left, r.top, r.right, r.bottom);
    rects += one;
  }
  out.AddRaw("rects", rects + "]");
}

// What the stub does too quickly to be read from outside (a status text set
// just before its dialog ends) is seen from inside: the DLL's hook function
// runs in the stub's thread after each message its windows handle, and
// records what it needs itself. A hook lives as long as the thread that set
// it: the driver's only thread.
void StepHook(const Step& step, ResultLine&) {
  Need(step, 2, "hook <dll> <function> [getmessage]");
  HWND dialog = NeedMainDialog();
  HMODULE module = LoadLibraryA(step.Arg(0).c_str());
  if (module == nullptr)
    throw StepFailure("cannot load " + step.Arg(0) + ", error " + std::to_string(GetLastError()));
  auto function = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(module, step.Arg(1).c_str())));
  if (function == nullptr) throw StepFailure("no function " + step.Arg(1) + " in " + step.Arg(0));
  int kind = step.Count() > 2 && step.Arg(2) == "getmessage" ? WH_GETMESSAGE : WH_CALLWNDPROCRET;
  HHOOK hook = SetWindowsHookExA(kind, function, module, GetWindowThreadProcessId(dialog, nullptr));
  if (hook == nullptr) throw StepFailure("SetWindowsHookEx failed, error " + std::to_string(GetLastError()));
  Hooks.push_back(hook);
}

void StepWaitText(const Step& step, ResultLine& out) {
  Need(step, 2, "wait-text <id> <part> [ms]");
  HWND control = NeedControl(step, 0);
  std::string text;
  WaitFor(WaitArg(step, 2), "text *" + step.Arg(1) + "* in control " + step.Arg(0),
          [&] { return ControlText(control, text) && text.find(step.Arg(1)) != std::string::npos; });
  out.Add("text", text);
}

// Shift for GetKeyState in the process under test. The target's thread input
// is joined to ours for a moment and the key state table, shared while they
// are joined and kept by the target afterwards, says Shift is down (or up).
// No keyboard input is synthesised: it would reach the stub's queue as a key
// press (during a run, the abort question) and race with posted clicks.
void StepKeyShift(const Step& step, ResultLine&) {
  Need(step, 1, "key-shift down|up");
  NeedProcess();
  bool down = step.Arg(0) == "down";
  if (!down && step.Arg(0) != "up") throw StepFailure("usage: key-shift down|up");
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // joining needs a message queue on both sides
  if (!AttachThreadInput(GetCurrentThreadId(), Process.tid, TRUE))
    throw StepFailure("cannot join the thread input of the process, error " + std::to_string(GetLastError()));
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_SHIFT] = keys[VK_LSHIFT] = down ? 0x80 : 0;
  SetKeyboardState(keys);
  AttachThreadInput(GetCurrentThreadId(), Process.tid, FALSE);
}

// A plain window of the driver's thread laid over the main dialog: while it
// is up the dialog is covered, and when it goes the dialog must paint what
// it uncovers. Wine redraws an uncovered window from its own copy of the
// pixels without asking it; Windows without composition asks it to paint.
// So the step then invalidates the dialog and its controls, as Windows
// would. The driver's own messages are pumped meanwhile.
void StepCover(const Step& step, ResultLine&) {
  Need(step, 1, "cover <ms>");
  HWND dialog = NeedMainDialog();
  RECT r = {};
  GetWindowRect(dialog, &r);
  HWND cover = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "STATIC", "cover", WS_POPUP | WS_VISIBLE | WS_BORDER,
                               r.left - 10, r.top - 10, r.right - r.left + 20, r.bottom - r.top + 20, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  if (cover == nullptr) throw StepFailure("cannot create the cover, error " + std::to_string(GetLastError()));
  DWORD until = GetTickCount() + static_cast<DWORD>(Number(step.Arg(0), "ms"));
  MSG message;
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(10);
  }
  DestroyWindow(cover);
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

void StepSleep(const Step& step, ResultLine&) {
  Need(step, 1, "sleep <ms>");
  Sleep(static_cast<DWORD>(Number(step.Arg(0), "ms")));
}

void StepTimeout(const Step& step, ResultLine&) {
  Need(step, 1, "timeout <ms>");
  DefaultWaitMs = static_cast<DWORD>(Number(step.Arg(0), "ms"));
}

void StepCd(const Step& step, ResultLine&) {
  Need(step, 1, "cd <dir>");
  StartFolder = step.Arg(0);
}

void StepSetEnv(const Step& step, ResultLine&) {
  Need(step, 1, "setenv <name> [value]");
  if (!SetEnvironmentVariableA(step.Arg(0).c_str(), step.Count() > 1 ? step.Arg(1).c_str() : nullptr) &&
      step.Count() > 1)
    throw StepFailure("SetEnvironmentVariable failed");
}

void StepWindows(const Step&, ResultLine& out) {
  NeedProcess();
  out.AddRaw("windows", WindowsJson(Process.pid));
}

void StepDefineDrive(const Step& step, ResultLine&) {
  Need(step, 2, "define-drive <letter> <unix-folder> [removable|fixed|cdrom|network]");
  char letter = step.Arg(0)[0];
  int type = (letter == 'a' || letter == 'b' || letter == 'A' || letter == 'B') ? DRIVE_REMOVABLE : DRIVE_FIXED;
  if (step.Count() > 2) {
    const std::string& kind = step.Arg(2);
    if (kind == "removable") type = DRIVE_REMOVABLE;
    else if (kind == "fixed") type = DRIVE_FIXED;
    else if (kind == "cdrom") type = DRIVE_CDROM;
    else if (kind == "network") type = DRIVE_REMOTE;
    else throw StepFailure("unknown drive type " + kind);
  }
  std::string error;
  if (!DefineDrive(letter, step.Arg(1), type, error)) throw StepFailure(error);
}

void StepDriveInfo(const Step& step, ResultLine& out) {
  Need(step, 1, "drive-info <letter>");
  std::string root = step.Arg(0).substr(0, 1) + ":\\";
  out.Add("type", static_cast<int>(GetDriveTypeA(root.c_str())));
  char label[MAX_PATH + 1] = {};
  if (GetVolumeInformationA(root.c_str(), label, sizeof label - 1, nullptr, nullptr, nullptr, nullptr, 0))
    out.Add("label", label);
  else
    out.AddNull("label");
}

void StepUndefineDrive(const Step& step, ResultLine&) {
  Need(step, 1, "undefine-drive <letter>");
  std::string error;
  if (!UndefineDrive(step.Arg(0)[0], error)) throw StepFailure(error);
}

using Handler = void (*)(const Step&, ResultLine&);
struct StepKind {
  const char* name;
  Handler run;
};

const StepKind Steps[] = {
    {"start", StepStart},
    {"start-cmdline", StepStartCommandLine},
    {"cd", StepCd},
    {"setenv", StepSetEnv},
    {"wait-exit", StepWaitExit},
    {"alive", [](const Step&, ResultLine& out) { NeedProcess(); out.AddBool("alive", !ProcessEnded()); }},
    {"kill", StepKill},
    {"wait-box", StepWaitBox},
    {"press", StepPress},
    {"wait-no-box", StepWaitNoBox},
    {"wait-dialog", StepWaitDialog},
    {"wait-gone", StepWaitGone},
    {"title", StepTitle},
    {"text", StepText},
    {"set-text", StepSetText},
    {"utf8", StepUtf8},
    {"click", StepClick},
    {"command", StepCommand},
    {"check", StepCheck},
    {"enabled", StepEnabled},
    {"visible", StepVisible},
    {"exists", StepExists},
    {"font", StepFont},
    {"send", StepSend},
    {"meter-pos", [](const Step&, ResultLine& out) { StepMeter(MTR_GETPOS, out); }},
    {"meter-range", [](const Step&, ResultLine& out) { StepMeter(MTR_GETRANGE, out); }},
    {"post", StepPost},
    {"rect", StepRect},
    {"hook", StepHook},
    {"cover", StepCover},
    {"wait-text", StepWaitText},
    {"key-shift", StepKeyShift},
    {"sleep", StepSleep},
    {"timeout", StepTimeout},
    {"windows", StepWindows},
    {"define-drive", StepDefineDrive},
    {"undefine-drive", StepUndefineDrive},
    {"drive-info", StepDriveInfo},
};

void Emit(const ResultLine& line) {
  std::string text = line.Text() + "\n";
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// Runs one line; false when it failed.
bool RunLine(int lineNumber, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return true;
  ResultLine out;
  out.Add("line", lineNumber);
  std::string name;
  try {
    Step step{lineNumber, line, Split(line)};
    name = step.args[0].text;
    out.Add("step", name);
    const StepKind* kind = nullptr;
    for (const StepKind& k : Steps)
      if (name == k.name) kind = &k;
    if (kind == nullptr) throw StepFailure("unknown step");
    ResultLine values;
    kind->run(step, values);
    out.AddBool("ok", true);
    std::string body = values.Text();
    out.Merge(values);
    Emit(out);
    return true;
  } catch (const StepFailure& failure) {
    if (name.empty()) out.Add("step", "?");
    out.AddBool("ok", false);
    out.Add("error", failure.message);
    if (failure.withWindows && Process.pid != 0) out.AddRaw("windows", WindowsJson(Process.pid));
    Emit(out);
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  FILE* script = stdin;
  if (argc > 1 && std::strcmp(argv[1], "-") != 0) {
    script = std::fopen(argv[1], "rb");
    if (script == nullptr) {
      std::fprintf(stderr, "e2edriver: cannot open %s\n", argv[1]);
      return 2;
    }
  }
  int status = 0;
  int lineNumber = 0;
  std::string line;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, script) != nullptr) {
    line += chunk;
    if (line.back() != '\n' && !std::feof(script)) continue;
    if (!RunLine(++lineNumber, line)) {
      status = 1;
      break;
    }
    line.clear();
  }
  if (status == 0 && !line.empty() && !RunLine(++lineNumber, line)) status = 1;
  if (Process.process != nullptr && !ProcessEnded()) {
    TerminateProcess(Process.process, 255);
    WaitForSingleObject(Process.process, 5000);
    ResultLine end;
    end.Add("step", "end");
    end.AddBool("killed", true);
    Emit(end);
  }
  return status;
}
