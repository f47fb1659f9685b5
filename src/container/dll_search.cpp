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

// Shell32 from the system folder by its full path, never by the search order.
HMODULE LoadShell32() {
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  lstrcatA(path, "\\Shell32.dll");
  return LoadLibraryA(path);
}
