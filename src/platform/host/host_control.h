// Test controls for the host platform layer: the parts of a Windows machine
// that tests set up or inspect (drives and labels, message-box answers, the
// module path, the code page, a full disk, the end of the process).
#pragma once

#include <csetjmp>
#include <windows.h>

// Drives. A letter maps to a host folder, with the type GetDriveTypeA reports
// and the label GetVolumeInformationA reports (nullptr: the label cannot be read).
void HostMapDrive(char letter, const char* folder, UINT type, const char* label);
void HostUnmapDrive(char letter);
void HostResetDrives();
// Folder that stands for the root of UNC names: \\server\share\x is
// <root>/server/share/x on the host.
void HostSetUncRoot(const char* folder);
// A Windows-style path as the host file system sees it.
void HostPath(const char* windowsPath, char* hostPath, size_t size);

// Message boxes: each one is recorded; answers come from the script in order,
// then IDOK, IDYES or IDABORT-style defaults (the first button of the type).
struct HostBox {
  HWND owner;
  char text[1024];
  char caption[128];
  UINT type;
};
constexpr int HostMaxBoxes = 64;
extern HostBox HostBoxes[HostMaxBoxes];
extern int HostBoxCount;
void HostScriptAnswers(const int* answers, int count);
void HostResetBoxes();
// Called (when set) while a box is up, before it is answered; lets a test
// "insert a disk" while a prompt waits. The argument is the box's index.
extern void (*HostBoxHook)(int index);

// ExitProcess longjmps here with the exit code + 1 when a test has set it.
extern jmp_buf* HostExitJump;

void HostSetModulePath(const char* path);
void HostSetACP(UINT codePage);
// _lwrite stops after this many more bytes in all (a full disk); -1: no limit.
void HostSetWriteBudget(long long bytes);
// LocalAlloc returns none once this many more calls have succeeded (memory
// exhausted); -1: no limit.
void HostSetLocalAllocBudget(long long calls);

// Meter messages sent with SendDlgItemMessageA: message, item, wparam.
struct HostDlgMessage {
  int item;
  UINT message;
  WPARAM wparam;
};
constexpr int HostMaxDlgMessages = 4096;
extern HostDlgMessage HostDlgMessages[HostMaxDlgMessages];
extern int HostDlgMessageCount;
extern int HostUpdateCount;  // UpdateWindow calls
void HostResetDlgMessages();

// The run's user-interface hooks. PollForAbort counts its calls and confirms
// an abort at call number HostAbortAtPoll (never when 0); ShowCurrentFile
// records the last file shown.
extern int HostPollCount;
extern int HostAbortAtPoll;
extern int HostShowCount;
extern char HostLastShown[300];

// The cursor SetCursor set last (none at start).
extern HCURSOR HostCursor;
