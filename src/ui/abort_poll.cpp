// The pump that runs after every write of a run: it keeps the dialog painted
// and its timer ticking, shows the hourglass, and turns a click or key press
// aimed at the main dialog into the question whether to abort.
//
//   message                              treatment
//   WM_SETCURSOR, WM_NCMOUSEMOVE,
//   WM_MOUSEMOVE                         hourglass; not dispatched
//   WM_VKEYTOITEM, WM_NCLBUTTONDOWN,
//   WM_NCLBUTTONDBLCLK, WM_KEYDOWN,
//   WM_LBUTTONDOWN, WM_LBUTTONDBLCLK     input check; never dispatched
//   WM_CHAR                              input check when lParam bit 31 is set,
//                                        else dropped
//   anything else                        translated and dispatched
//
// Input check: aimed at the dialog or one of its direct children (the meter
// included), it asks; aimed elsewhere, it is dropped.
//
// Under Wine every PeekMessageA is a round trip to the wineserver (about
// 75 us), more than writing the 2 KiB that come before it. So the queue is
// looked at only when PollInterval has passed since the last look: a click
// still gets its question within that time, and paint messages are served
// more often than a screen refreshes. A poll put off this way is made up at
// the end of the walk (PollPutOff), so input queued during a run is never
// left for the dialog once the run is over.
#include <windows.h>

#include "common/state.h"
#include "common/ui_hooks.h"
#include "container/messages.h"

namespace {

// Milliseconds between two looks at the queue; see the note above.
constexpr DWORD PollInterval = 10;
DWORD LastPollTick;
bool PollSkipped;

bool AimedAtDialog(HWND window) {
  return window != nullptr && (window == DialogWindow || GetParent(window) == DialogWindow);
}

// Yes aborts. No is the default, so a stray Enter goes on.
bool AskAbort() {
  return MessageBoxA(DialogWindow, MessageText(11), ProductCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
         IDYES;
}

}  // namespace

// One PeekMessageA when the queue is empty. After a question the answer is
// returned at once; what is still queued waits for the next poll.
bool PollForAbort() {
  DWORD now = GetTickCount();
  if (now - LastPollTick < PollInterval) {
    PollSkipped = true;
    return false;
  }
  LastPollTick = now;
  PollSkipped = false;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    switch (message.message) {
      case WM_SETCURSOR:
      case WM_NCMOUSEMOVE:
      case WM_MOUSEMOVE:
        SetCursor(WaitCursor);
        break;
      case WM_CHAR:
        if ((message.lParam & 0x80000000) == 0) break;
        [[fallthrough]];
      case WM_VKEYTOITEM:
      case WM_NCLBUTTONDOWN:
      case WM_NCLBUTTONDBLCLK:
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        if (AimedAtDialog(message.hwnd)) return AskAbort();
        break;
      default:
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
  }
  return false;
}

bool PollPutOff() {
  if (!PollSkipped) return false;
  LastPollTick -= PollInterval;  // the look is due now
  return PollForAbort();
}
