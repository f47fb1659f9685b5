#include "container/container.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/state.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/feed.h"
#include "extract/span.h"
#include "inflate/crc32.h"

void OpenArchiveFile() {
  ArchiveFile = _lopen(OwnPath, OF_SHARE_DENY_WRITE);
  if (ArchiveFile == HFILE_ERROR) HeaderCorrupt();
}

void AllocateIoBuffers() {
  InputBuffer = static_cast<unsigned char*>(GlobalAlloc(GPTR, IoBufferAlloc));
  StagingBuffer = static_cast<unsigned char*>(GlobalAlloc(GPTR, IoBufferAlloc));
}

void OpenContainer() {
  AssembleSignatures();
  BuildCrc32Table();
  OpenArchiveFile();
  if (StubCrc() != 0) CheckStubCrc();
  CurrentDisk = 1;
  Window = static_cast<unsigned char*>(GlobalAlloc(GPTR, WindowAlloc));
  AllocateIoBuffers();
  if (Window == nullptr || InputBuffer == nullptr || StagingBuffer == nullptr) HeaderCorrupt();
  ExpandMessageTable();
  if (HasFlag(FlagSpanned)) RequestDisk(1, 1);
  ReadHeaderBlock();
  if (!HasFlag(FlagSpanned) && EocdOffset() != 0) CheckEocd();
}

void UseLongModuleName(char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  char* name = path;
  for (char* p = path; *p; p++)
    if (*p == '\\' || *p == '/') name = p + 1;
  // The long name replaces the last component only while the whole path fits.
  if ((name - path) + lstrlenA(found.cFileName) < MAX_PATH + 1) lstrcpyA(name, found.cFileName);
  FindClose(search);
}

bool HasInfoSwitch(const char* tail) {
  for (const char* p = tail; *p; p++)
    if (strncmp(p, "-info", 5) == 0) return true;
  return false;
}

void ParseSwitches(char* tail) {
  char* w = tail;
  while (*w && *w != '-' && *w != '/') w++;
  if (*w == 0) return;
  w++;
  const char* noauto = MessageText(7);
  const char* autoWord = MessageText(9);
  int shorter = lstrlenA(autoWord) < lstrlenA(noauto) ? lstrlenA(autoWord) : lstrlenA(noauto);
  if (lstrlenA(w) < shorter) return;
  for (char* p = w; *p && *p != ' '; p++) *p &= ~0x20;
  if (strncmp(w, noauto, lstrlenA(noauto)) == 0) {
    Unattended = 0;
    return;
  }
  int autoLength = lstrlenA(autoWord);
  if (strncmp(w, autoWord, autoLength) != 0) return;
  Unattended = 1;
  char* folder = w + autoLength;
  while (*folder == ' ') folder++;
  if (*folder == 0) return;
  // A folder longer than the buffer's 260 characters is cut there.
  if (*folder == '"') {
    lstrcpynA(UnzipFolder, folder + 1, MAX_PATH + 1);
    char* quote = strchr(UnzipFolder, '"');
    if (quote != nullptr) *quote = 0;
  } else {
    lstrcpynA(UnzipFolder, folder, MAX_PATH + 1);
  }
}

void ReleaseBuffers() {
  if (Window != nullptr) GlobalFree(GlobalHandle(Window));
  if (InputBuffer != nullptr) GlobalFree(GlobalHandle(InputBuffer));
  if (StagingBuffer != nullptr) GlobalFree(GlobalHandle(StagingBuffer));
  Window = InputBuffer = StagingBuffer = nullptr;
  if (ArchiveFile != NoFile) _lclose(ArchiveFile);
  if (OutputFile != NoFile) _lclose(OutputFile);
  ArchiveFile = OutputFile = NoFile;
}
