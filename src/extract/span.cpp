#include "extract/span.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/state.h"
#include "container/messages.h"

uint16_t CurrentDisk = 1;

// Volume label of a disk of a set: "PKBACK#", then anything up to the first
// blank or '.', then anything up to the first digit, then the disk number.
uint16_t ReadDiskNumber(const char* drive) {
  char root[4] = {drive[0], ':', '\\', 0};
  char label[32] = {};
  if (!GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) return 0xFFFF;
  label[31] = 0;
  if (strncmp(label, "PKBACK#", 7) != 0) return 0xFFFF;
  const char* p = label;
  while (*p && *p != ' ' && *p != '.') p++;
  if (*p == 0) return 0xFFFF;
  while (*p && (*p < '0' || *p > '9')) p++;
  if (*p == 0) return 0xFFFF;
  uint16_t number = 0;
  for (; *p >= '0' && *p <= '9'; p++) number = static_cast<uint16_t>(number * 10 + (*p - '0'));
  return number;
}

// The file of a disk: OwnPath with everything from its last '.' replaced by
// the extension. A name without a '.' in its last component gets the
// extension appended, so the disk's file is still told apart by it.
static void DiskFileName(char* name, int exe) {
  lstrcpyA(name, OwnPath);
  char* dot = nullptr;
  for (char* p = name; *p; p++) {
    if (*p == '.') dot = p;
    if (*p == '\\' || *p == '/') dot = nullptr;
  }
  if (dot == nullptr) dot = name + lstrlenA(name);
  if (dot - name > MAX_PATH - 4) HeaderCorrupt();
  lstrcpyA(dot, exe ? ".EXE" : ".ZIP");
}

void RequestDisk(uint16_t n, int exe) {
  if (ArchiveFile != NoFile) {
    _lclose(ArchiveFile);
    ArchiveFile = NoFile;
  }
  char drive[3] = {OwnPath[0], ':', 0};
  char text[300];
  for (;;) {
    uint16_t d = ReadDiskNumber(drive);
    while (d == 0xFFFF) {
      wsprintfA(text, MessageText(4), n);
      int answer = MessageBoxA(DialogWindow, text, ProductCaption, MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
      if (answer == IDABORT) Unwind(2, ExitDeclined);
      d = answer == IDIGNORE ? n : ReadDiskNumber(drive);
    }
    CurrentDisk = d;
    if (d == n) break;
    wsprintfA(text, MessageText(1), n, drive);
    if (MessageBoxA(DialogWindow, text, ProductCaption, MB_OKCANCEL) == IDCANCEL) Unwind(2, ExitDeclined);
  }
  char name[PathBufferSize + 4];
  DiskFileName(name, exe);
  ArchiveFile = _lopen(name, OF_SHARE_DENY_WRITE);
  if (ArchiveFile == HFILE_ERROR) HeaderCorrupt();
}
