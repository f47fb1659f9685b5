#include "extract/feed.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/meter_messages.h"
#include "common/state.h"
#include "common/ui_hooks.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/decrypt.h"
#include "extract/names.h"
#include "extract/span.h"
#include "inflate/crc32.h"

unsigned char* InputBuffer;
unsigned char* StagingBuffer;
unsigned char* Window;
const unsigned char* ReadPos;
uint32_t Available;
uint32_t CompressedLeft;
unsigned char* WritePos;
uint32_t StagedCount;
int MemoryMode;
unsigned char* MemoryEnd;
uint32_t MeterPercentSent;

static_assert(IoChunk == 2048 && IoBufferAlloc == 2068, "2048 bytes used of 2068 allocated");
static_assert(WindowSize == 32768 && WindowAlloc == 32776, "32 KiB used of 32,776 allocated");

uint32_t RefillInput() {
  if (CompressedLeft == 0) {
    Available = 0;
    return 0;
  }
  UINT want = CompressedLeft < IoChunk ? CompressedLeft : IoChunk;
  UINT got = _lread(ArchiveFile, InputBuffer, want);
  if (HasFlag(FlagSpanned) && got != HFILE_ERROR_COUNT && got != want) {
    // The disk's file ended inside the entry's data: what came is used as it
    // is, and the rest follows from the start of the next disk.
    RequestDisk(static_cast<uint16_t>(CurrentDisk + 1), HasFlag(FlagFirstDiskExe));
    if (got == 0) got = _lread(ArchiveFile, InputBuffer, want);
    if (got != HFILE_ERROR_COUNT) want = got;
  }
  if (got != want) ReadError(2);
  CompressedLeft -= got;
  ReadPos = InputBuffer;
  if (PasswordNeeded) {
    for (UINT i = 0; i < got; i++) {
      unsigned char plain = static_cast<unsigned char>(InputBuffer[i] ^ DecryptByte());
      InputBuffer[i] = plain;
      UpdateKeys(plain);
    }
  }
  Available = got;
  return got;
}

void FlushWindow(uint32_t n) {
  const unsigned char* from = Window;
  if (MemoryMode) {
    // The caller's area ends at MemoryEnd; output past it is dropped, which
    // its guard bytes (when it has them) then show.
    uint32_t room = static_cast<uint32_t>(MemoryEnd - WritePos);
    memcpy(WritePos, from, n < room ? n : room);
    WritePos += n < room ? n : room;
    return;
  }
  while (n > 0) {
    uint32_t piece = IoChunk - StagedCount;
    if (piece > n) piece = n;
    memcpy(WritePos, from, piece);
    WritePos += piece;
    StagedCount += piece;
    if (StagedCount == IoChunk) FlushStaging();
    from += piece;
    n -= piece;
  }
}

// done * 100 / total, truncated, by shifting and subtracting: a 64-bit
// division would pull libgcc's __udivdi3 into the stub, with unwind tables
// that a program without exceptions never reads. The product takes at most
// 39 bits (done < 2^32, 100 < 2^7); only the quotient's low 16 bits are kept.
uint16_t ProgressPercent(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  constexpr int ProductBits = 39;
  uint64_t product = static_cast<uint64_t>(done) * 100;
  uint64_t remainder = 0;
  uint32_t quotient = 0;
  for (int bit = ProductBits - 1; bit >= 0; bit--) {
    remainder = remainder << 1 | ((product >> bit) & 1);
    quotient <<= 1;
    if (remainder >= total) {
      remainder -= total;
      quotient |= 1;
    }
  }
  return static_cast<uint16_t>(quotient);
}

void FlushStaging() {
  if (MemoryMode) {
    StagedCount = 0;
    return;
  }
  BytesDone += StagedCount;
  if (BytesDone - LastProgressMark >= ProgressStep) {
    LastProgressMark = BytesDone;
    // The meter repaints itself at once on a new position; one that it shows
    // already is not sent again. The rest of the dialog is painted from the
    // abort poll's dispatch: under Wine each repaint here costs a dozen round
    // trips to the server, 1,600 times per 100 MB.
    if (MeterVisible && TotalSize() != 0) {
      uint16_t percent = ProgressPercent(BytesDone, TotalSize());
      if (percent != MeterPercentSent) {
        MeterPercentSent = percent;
        SendDlgItemMessageA(DialogWindow, MeterControlId, MTR_SETPOS, percent, 0);
      }
    }
  }
  UpdateCrc32(StagingBuffer, StagedCount);
  CheckWrite(_lwrite(OutputFile, reinterpret_cast<const char*>(StagingBuffer), StagedCount));
  WritePos = StagingBuffer;
  StagedCount = 0;
}

void CheckWrite(UINT result) {
  if (result == HFILE_ERROR_COUNT || result != StagedCount) {
    FatalWithName(35, CurrentOutputPath);
  }
  if (PollForAbort()) Unwind(2, ExitDeclined);
}

void ReadError(int code) {
  char site[16];
  wsprintfA(FormatBuffer, MessageText(36), OwnPath);
  wsprintfA(site, " <%d>", code);
  lstrcatA(FormatBuffer, site);
  FatalError(FormatBuffer);
}
