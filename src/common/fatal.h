// The one recovery policy. Fatal conditions never return an error code: they
// show their box and unwind. Inside an extraction run the unwind lands in
// RunUnzip, which armed a RecoveryPoint for the run; outside a run it ends the
// process at once with the exit code of the failure's class (never through the
// dialog manager's frames).
//
// Nothing between a RecoveryPoint and an Unwind may own a non-trivial
// destructor: the jump skips them.
#pragma once

#include <windows.h>

#include <csetjmp>

// The process's exit codes, one per class of outcome. Scripts and deployment
// tools rely on them: the numbers never change, and 0 means success only.
enum ExitCode : int {
  ExitSuccess = 0,   // every entry written; also -info, or the dialog closed without a run
  ExitDeclined = 1,  // the user declined or cancelled: initial message, overwrite (No or
                     // Cancel), password Cancel, abort Yes, disk prompt Abort or Cancel
  ExitDamaged = 2,   // a damaged or incomplete self-extractor: header corrupt, stub CRC,
                     // entry point, end record, completion mark, a disk's file missing
  ExitFailed = 3,    // an extraction error: CRC, read or write error, an unsafe or
                     // over-long name, an unsupported entry, a wrong password, a refused folder
  ExitRefused = 4,   // start-up refusal: the Windows version, or no memory
};

// What the process exits with when it ends now: set by every unwind, by each
// run as it starts and by the questions a user can decline.
extern ExitCode ProcessOutcome;

struct RecoveryPoint {
  jmp_buf Jump;
};

// The run's point while a run is active; none outside a run, where the
// start-up point (the end of the process) is in force.
extern RecoveryPoint* ActiveRecovery;

// Records the outcome, then unwinds with code (1 or 2) to the point in force.
// Never returns.
[[noreturn]] void Unwind(int code, ExitCode outcome);
// Message box with the error icon, owned by DialogWindow, then Unwind(2). The
// outcome is an extraction error unless the caller names another class.
[[noreturn]] void FatalError(const char* text, ExitCode outcome = ExitFailed);
// ProductCaption (ASCII) in UTF-16, for the wide message boxes.
constexpr int WideCaptionUnits = 32;
void WideProductCaption(WCHAR* caption);
// FatalError with the literal header-corrupt text: a damaged self-extractor.
[[noreturn]] void HeaderCorrupt();
