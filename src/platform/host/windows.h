// Host stand-in for <windows.h>: the subset of Win32 that the portable core
// calls, with the same names, types and results, so that the core compiles and
// runs unchanged on Linux for unit tests, fuzzing and benchmarks.
//
// Only the host build puts this folder on the include path; the cross build
// gets the real header from mingw-w64. Behaviour that tests must steer (drive
// types, volume labels, message-box answers, the end of the process) is set
// through host_control.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Win32 integer types: 32-bit LONG/DWORD as on Windows, whatever the host's long.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef char CHAR;
// UTF-16 units, as on Windows (the host's wchar_t is 32 bits wide).
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef int HFILE;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef HANDLE HWND;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HCURSOR;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HFONT;
typedef DWORD* LPDWORD;
typedef const WORD* LPCWORD;

#define WINAPI
#define CALLBACK
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define HFILE_ERROR ((HFILE)-1)
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define OF_READ 0x0000
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_NONE 0x0040
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR 0x0040
#define GHND 0x0042
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR 0x0040

#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_RETRYCANCEL 0x5
#define MB_ICONHAND 0x10
#define MB_ICONERROR 0x10
#define MB_ICONQUESTION 0x20
#define MB_ICONEXCLAMATION 0x30
#define MB_ICONINFORMATION 0x40
#define MB_TASKMODAL 0x2000
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3

#define WM_USER 0x0400

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;
typedef const FILETIME* LPCFILETIME;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _RECT {
  LONG left, top, right, bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Files, old handle style. Handles are POSIX descriptors.
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE file, LPVOID buffer, UINT count);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count);
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);

// Wide names: the host file system takes them as UTF-8. CreateFileW knows
// only what the core asks of it: create or truncate, for writing.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define CREATE_ALWAYS 2
#define FILE_ATTRIBUTE_NORMAL 0x80
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD attributes, HANDLE templateFile);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data);

// Folders, search, drives. Paths use '\' or '/'; both map to '/' on the host.
// A path that starts with a drive letter is looked up in the drive table.
HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE search);
// Only whether something exists, and whether it is a folder.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
DWORD GetFileAttributesA(LPCSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
UINT GetDriveTypeA(LPCSTR root);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponent, LPDWORD flags, LPSTR fsName,
                           DWORD fsNameSize);

// File times.
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME result);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME result);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);
// The host's SetFileTime takes the HFILE of _lcreat cast to a HANDLE, as the
// core does on Windows (an HFILE there is a kernel handle value).

// Memory: zero-filled when asked; movable handles are the memory itself.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalHandle(LPCVOID memory);
HGLOBAL GlobalFree(HGLOBAL memory);
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL memory);

// Strings and code pages.
LPSTR lstrcpyA(LPSTR to, LPCSTR from);
LPSTR lstrcpynA(LPSTR to, LPCSTR from, int count);
LPSTR lstrcatA(LPSTR to, LPCSTR from);
int lstrlenA(LPCSTR text);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int wsprintfA(LPSTR out, LPCSTR format, ...);
int wvsprintfA(LPSTR out, LPCSTR format, va_list args);
BOOL OemToCharBuffA(LPCSTR from, LPSTR to, DWORD count);
LPSTR CharNextA(LPCSTR text);
// CP_ACP is code page 1252 and CP_OEMCP code page 437 on the host, whatever
// HostSetACP says; CP_UTF8 replaces a malformed sequence with U+FFFD. A count
// of -1 takes the terminator along; 0 when the whole does not fit.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR from, int count, LPWSTR to, int units);
// CP_UTF8 only; an unpaired surrogate becomes U+FFFD. 0 when the whole does not fit.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR from, int count, LPSTR to, int size, LPCSTR defaultChar,
                        BOOL* usedDefault);
UINT GetACP();

// Process.
[[noreturn]] void ExitProcess(UINT code);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The few window operations the core reaches during a run.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Recorded as MessageBoxA records, its texts in UTF-8.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
HCURSOR SetCursor(HCURSOR cursor);
LRESULT SendDlgItemMessageA(HWND dialog, int item, UINT message, WPARAM wparam, LPARAM lparam);
HWND GetDlgItem(HWND dialog, int item);
BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase);
BOOL UpdateWindow(HWND window);
typedef int (*FARPROC)();
