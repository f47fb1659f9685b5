// Sets up the process-wide state a native test of the core needs: the CRC
// table, the signatures, the expanded message table, the I/O buffers, and a
// fresh host platform (no drives, no boxes).
#pragma once

#include <windows.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "common/fatal.h"
#include "container/container.h"
#include "common/state.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/feed.h"
#include "host_control.h"
#include "inflate/crc32.h"

inline void SetUpCoreEnv() {
  static bool once = false;
  if (!once) {
    once = true;
    BuildCrc32Table();
    AssembleSignatures();
    Window = static_cast<unsigned char*>(GlobalAlloc(GPTR, WindowAlloc));
    InputBuffer = static_cast<unsigned char*>(GlobalAlloc(GPTR, IoBufferAlloc));
    StagingBuffer = static_cast<unsigned char*>(GlobalAlloc(GPTR, IoBufferAlloc));
    FormatBuffer = static_cast<char*>(GlobalAlloc(GPTR, FormatBufferSize));
    HeaderCaption = static_cast<char*>(GlobalAlloc(GPTR, HeaderCaptionSize));
    InfoText = static_cast<char*>(GlobalAlloc(GPTR, InfoTextSize));
    ExpandMessageTable();
  }
  HostResetBoxes();
  HostResetDrives();
  HostResetDlgMessages();
  DialogWindow = nullptr;
  MeterPercentSent = 0;  // the meter at 0, as the dialog leaves it before a run
  for (int i = 8; i < StubRecordSize; i++) StubRecord[i] = 0;
  StubRecord[44] = 8;
}

// Sets a u32 field of the loaded StubRecord, as the builder would have.
inline void SetStubField32(int offset, uint32_t value) {
  for (int i = 0; i < 4; i++) StubRecord[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Runs body; returns the code it unwound with, or 0 when it returned. With
// asRun a recovery point is armed as a run arms one, so an unwind returns its
// code (1 or 2); without it, as outside a run, an unwind ends the process,
// which shows here as 100 + the exit code (EndedWith).
constexpr int EndedWith(ExitCode code) { return 100 + code; }
template <typename Body>
int CatchUnwind(Body body, bool asRun = true) {
  static RecoveryPoint point;
  static jmp_buf exitJump;
  RecoveryPoint* saved = ActiveRecovery;
  int code = setjmp(point.Jump);
  if (code != 0) {
    ActiveRecovery = saved;
    HostExitJump = nullptr;
    return code;
  }
  int exitCode = setjmp(exitJump);
  if (exitCode != 0) {
    ActiveRecovery = saved;
    HostExitJump = nullptr;
    return 100 + exitCode - 1;
  }
  ActiveRecovery = asRun ? &point : nullptr;
  HostExitJump = &exitJump;
  body();
  ActiveRecovery = saved;
  HostExitJump = nullptr;
  return 0;
}

inline std::string LastBoxText() { return HostBoxCount ? HostBoxes[HostBoxCount - 1].text : ""; }
