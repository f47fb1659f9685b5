// The data path of one entry. The byte feed hands compressed bytes one at a
// time to the stored copier or the decoder; behind it stand the ArchiveFile,
// the entry's remaining compressed count, the next disk of a spanned set and
// the decryption of encrypted entries. The output sink gathers decoded bytes
// in the StagingBuffer and hands each full buffer to progress, the CRC-32, the
// OutputFile and the abort poll, in that order.
//
// Memory mode decodes a block held in memory straight into memory (the
// message table, the password dialog template): no file, CRC, progress or poll.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int IoChunk = 2048;           // bytes used of each I/O buffer
constexpr int IoBufferAlloc = 2068;     // bytes allocated for each
constexpr int WindowSize = 32768;       // the decoder's sliding window
constexpr int WindowAlloc = 32776;      // bytes allocated for it
constexpr uint32_t ProgressStep = 0x10000;  // a meter position at most every 64 KiB

extern unsigned char* InputBuffer;    // IoBufferAlloc bytes
extern unsigned char* StagingBuffer;  // IoBufferAlloc bytes
extern unsigned char* Window;         // WindowAlloc bytes
extern const unsigned char* ReadPos;
extern uint32_t Available;
extern uint32_t CompressedLeft;
extern unsigned char* WritePos;
extern uint32_t StagedCount;
extern int MemoryMode;
extern unsigned char* MemoryEnd;  // end of the caller's output area in memory mode
// The position the meter shows: the dialog sets 0 before each run, then the
// run's own positions.
extern uint32_t MeterPercentSent;

// _lread and _lwrite report an error as (UINT)-1.
constexpr UINT HFILE_ERROR_COUNT = static_cast<UINT>(-1);

// Refills the InputBuffer from the ArchiveFile: the count placed, 0 when the
// entry has no compressed bytes left. In memory mode CompressedLeft is 0 and
// the block given by ReadPos and Available is all the input.
uint32_t RefillInput();

// Stores the next input byte in cell and returns 8; at the end of the input
// returns 0 and leaves cell alone. Inline: it runs once per compressed byte.
inline int GetByte(uint16_t* cell) {
  if (Available == 0 && RefillInput() == 0) return 0;
  *cell = *ReadPos++;
  Available--;
  return 8;
}

// Copies the first n bytes of the Window into the sink.
void FlushWindow(uint32_t n);
// Hands the full StagingBuffer on: progress, CRC-32, write, check, poll.
void FlushStaging();
// Checks an _lwrite of StagedCount bytes, then polls for an abort.
void CheckWrite(UINT result);
// Message 36 for OwnPath with " <code>" appended; fatal.
[[noreturn]] void ReadError(int code);
// The meter position for the current BytesDone: BytesDone * 100 / TotalSize,
// truncated, without overflow.
uint16_t ProgressPercent(uint32_t done, uint32_t total);
