/*
 * Every fatal path records its exit class in ProcessOutcome, then jumps to the armed RecoveryPoint
 * or, with none armed, ends the process at once with that code, after any error box.
 */
#include "common/fatal.h"

#include <windows.h>

#include "common/state.h"

RecoveryPoint* ActiveRecovery;
ExitCode ProcessOutcome = ExitSuccess;

void Unwind(int code, ExitCode outcome) {
  ProcessOutcome = outcome;
  if (ActiveRecovery != nullptr) longjmp(ActiveRecovery->Jump, code);
  ExitProcess(static_cast<UINT>(outcome));
}

void FatalError(const char* text, ExitCode outcome) {
  MessageBoxA(DialogWindow, text, ProductCaption, MB_ICONERROR);
  Unwind(2, outcome);
}

void WideProductCaption(WCHAR* caption) {
  int i = 0;
  for (; ProductCaption[i] != 0 && i < WideCaptionUnits - 1; i++) caption[i] = static_cast<WCHAR>(ProductCaption[i]);
  caption[i] = 0;
}

void HeaderCorrupt() { FatalError(HeaderCorruptText, ExitDamaged); }
