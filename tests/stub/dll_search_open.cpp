// The DLL search left as the system has it, for the DLL-planting test only:
// no restriction at start, and Shell32 loaded by its bare name, so that the
// search order (the program's own folder first) decides where it comes from.
// Never shipped: only sfxstub-nohardening.exe links it.
#include "container/dll_search.h"

void RestrictDllSearch() {}

HMODULE LoadShell32() { return LoadLibraryA("Shell32.dll"); }
