// The one recovery policy. Fatal conditions never return an error code: they
// show their box and unwind. Inside an extraction run the unwind lands in
// RunUnzip, which armed a RecoveryPoint for the run; outside a run it ends the
// process at once with exit code 0 (never through the dialog manager's frames).
//
// Nothing between a RecoveryPoint and an Unwind may own a non-trivial
// destructor: the jump skips them.
#pragma once

#include <csetjmp>

struct RecoveryPoint {
  jmp_buf Jump;
};

// The run's point while a run is active; none outside a run, where the
// start-up point (the end of the process) is in force.
extern RecoveryPoint* ActiveRecovery;

// Unwinds with code (1 or 2) to the point in force. Never returns.
[[noreturn]] void Unwind(int code);
// Message box with the error icon, owned by DialogWindow, then Unwind(2).
[[noreturn]] void FatalError(const char* text);
// FatalError with the literal header-corrupt text.
[[noreturn]] void HeaderCorrupt();
