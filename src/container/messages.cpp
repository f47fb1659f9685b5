#include "container/messages.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "extract/feed.h"
#include "inflate/inflate.h"

char* MessageTableBlock;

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
