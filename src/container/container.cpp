#include "container/container.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/state.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/feed.h"
#include "extract/names.h"
#include "extract/span.h"
#include "inflate/inflate.h"
#include "inflate/crc32.h"

// The table is decoded in memory mode into a zero-filled area whose last two
// bytes are guards; the decoder's result is not consulted, the guards decide.
// Only the 52 texts are converted from the OEM code page, never entry 52.
void ExpandMessageTable() {
  char* area = static_cast<char*>(LocalAlloc(LPTR, MessageTableSize));
  if (area == nullptr) HeaderCorrupt();
  area[MessageTableLimit] = static_cast<char>(0xDE);
  area[MessageTableLimit + 1] = static_cast<char>(0xAD);
  ReadPos = StoredMessageTable;
  Available = StoredMessageTableSize;
  CompressedLeft = 0;
  WritePos = reinterpret_cast<unsigned char*>(area);
  MemoryEnd = WritePos + MessageTableSize;  // output past the guards is dropped, the guards then tell
  StagedCount = 0;
  MemoryMode = 1;
  InflateStream();
  MemoryMode = 0;
  ReadPos = nullptr;
  if (area[MessageTableLimit] != static_cast<char>(0xDE) || area[MessageTableLimit + 1] != static_cast<char>(0xAD))
    HeaderCorrupt();
  OemToCharBuffA(area, area, MessageOffsets[52]);
  MessageTableBlock = static_cast<char*>(GlobalAlloc(GPTR, MessageTableSize));
  if (MessageTableBlock == nullptr) HeaderCorrupt();
  memcpy(MessageTableBlock, area, MessageTableSize);
  LocalFree(area);
}

namespace {
// Takes the next string of the block; a string without its terminator inside
// the block, or longer than its capacity, is outside the format.
const char* TakeString(const char* at, const char* end, char* to, int capacity) {
  const char* p = at;
  while (p < end && *p) p++;
  if (p == end || p - at > capacity) HeaderCorrupt();
  if (to != nullptr) {
    memcpy(to, at, p - at);
    to[p - at] = 0;
  }
  return p + 1;
}
}  // namespace

// Splits the HeaderBlock: folder, an unused string, the initial message,
// the caption (kept only with FlagCaption) and the -info text. The strings
// are ANSI, or UTF-8 with FlagUtf8Strings; the folder becomes UTF-8 either
// way, as every path of a run is.
void ReadHeaderBlock() {
  uint32_t header = HeaderOffset();
  if (header == 0) return;
  uint32_t archive = ArchiveOffset();
  if (header > archive || archive - header > HeaderBlockMax) HeaderCorrupt();
  UINT length = archive - header;
  if (HasFlag(FlagSpanned)) RequestDisk(1, 1);
  char block[HeaderBlockMax];
  if (_llseek(ArchiveFile, static_cast<LONG>(header), FILE_BEGIN) != static_cast<LONG>(header)) HeaderCorrupt();
  if (_lread(ArchiveFile, block, length) != length) HeaderCorrupt();
  const char* end = block + length;
  bool utf8 = HasFlag(FlagUtf8Strings);
  const char* at = TakeString(block, end, UnzipFolder, utf8 ? 3 * MAX_PATH : MAX_PATH);
  if (!utf8 && !IsAsciiText(UnzipFolder)) {
    char ansi[PathBufferSize];
    lstrcpyA(ansi, UnzipFolder);
    AnsiToUtf8(ansi, UnzipFolder, Utf8PathBufferSize);
  }
  at = TakeString(at, end, nullptr, HeaderBlockMax);
  char message[InitialMessageSize];
  at = TakeString(at, end, message, InitialMessageSize - 1);
  if (message[0]) {
    InitialMessage = static_cast<char*>(GlobalAlloc(GPTR, InitialMessageSize));
    if (InitialMessage == nullptr) HeaderCorrupt();
    lstrcpyA(InitialMessage, message);
  }
  at = TakeString(at, end, HasFlag(FlagCaption) ? HeaderCaption : nullptr, HeaderCaptionSize - 1);
  TakeString(at, end, InfoText, InfoTextSize - 1);
}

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
  // A folder longer than 260 characters (UTF-16 units: the tail is UTF-8
  // when the command line is not ASCII) is cut there.
  if (*folder == '"') {
    lstrcpynA(UnzipFolder, folder + 1, Utf8PathBufferSize);
    char* quote = strchr(UnzipFolder, '"');
    if (quote != nullptr) *quote = 0;
  } else {
    lstrcpynA(UnzipFolder, folder, Utf8PathBufferSize);
  }
  CutToUnits(UnzipFolder, MAX_PATH);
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
