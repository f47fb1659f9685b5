#include "container/dll_search.h"

// Before any DLL loads: search only the system folder, so that a DLL planted
// beside a downloaded self-extractor (a Downloads folder) is never picked up.
// SetDefaultDllDirectories exists from Windows 7 (and with KB2533623).
void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryFn)(LPCSTR);
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(0x00000800);  // LOAD_LIBRARY_SEARCH_SYSTEM32
  auto setDirectory =
      reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDirectory != nullptr) setDirectory("");  // drops the current folder from the search
}

namespace {

// A DLL from the system folder by its full path, never by the search order.
HMODULE LoadSystemDll(const char* name) {
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  lstrcatA(path, "\\");
  lstrcatA(path, name);
  return LoadLibraryA(path);
}

}  // namespace

// The folder browser loads ole32 (with combase and rpcrt4 behind it) and
// comctl32 by name as it opens. The restricted search should keep those
// loads in the system folder, but Wine's shell does not always load them
// through it. Loaded here first, by full path, they are found in memory by
// name, as Shell32 itself is. Loading them at start-up costs no time that can
// be measured against the process's own start; they stay to the end of the
// process, which ends with them loaded anyway.
HMODULE LoadShell32() {
  LoadSystemDll("ole32.dll");
  LoadSystemDll("comctl32.dll");
  return LoadSystemDll("Shell32.dll");
}
