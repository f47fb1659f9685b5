// Where the process takes its DLLs from. A downloaded self-extractor runs
// from a Downloads folder, where DLLs named like system ones may have been
// planted; nothing may be loaded from there. Windows only.
//
// The shipped stub links dll_search.cpp. The DLL-planting test also builds
// a stub that links an unprotected variant (tests/stub/dll_search_open.cpp),
// to show that the test sees a planted DLL when nothing keeps it out.
#pragma once

#include <windows.h>

// The first thing the process does: later loads search the system folder only.
void RestrictDllSearch();
// Shell32 for folder browsing, or none; the DLLs the folder browser loads by
// name come with it from the system folder.
HMODULE LoadShell32();
