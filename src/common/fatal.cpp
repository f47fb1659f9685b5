#include "common/fatal.h"

#include <windows.h>

#include "common/state.h"

RecoveryPoint* ActiveRecovery;

void Unwind(int code) {
  if (ActiveRecovery != nullptr) longjmp(ActiveRecovery->Jump, code);
  ExitProcess(0);
}

void FatalError(const char* text) {
  MessageBoxA(DialogWindow, text, ProductCaption, MB_ICONERROR);
  Unwind(2);
}

void HeaderCorrupt() { FatalError(HeaderCorruptText); }
