// The Win32 subset of windows.h implemented on POSIX, as the core relies on it.
#include <windows.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_control.h"

namespace {

struct HostDrive {
  bool mapped;
  char folder[512];
  UINT type;
  bool hasLabel;
  char label[64];
};
HostDrive Drives[26];
char UncRoot[512];
char ModulePath[1024] = "C:\\sfx.exe";
UINT CodePage = 1252;
long long WriteBudget = -1;
long long LocalAllocBudget = -1;
int ScriptedAnswers[256];
int ScriptedCount;
int ScriptedNext;

// Code page 437 to 1252, for OemToCharBuffA; '?' where 1252 has no such letter.
const unsigned char OemToAnsi[128] = {0xC7,0xFC,0xE9,0xE2,0xE4,0xE0,0xE5,0xE7,0xEA,0xEB,0xE8,0xEF,0xEE,0xEC,0xC4,0xC5,0xC9,0xE6,0xC6,0xF4,0xF6,0xF2,0xFB,0xF9,0xFF,0xD6,0xDC,0xA2,0xA3,0xA5,0x3F,0x83,0xE1,0xED,0xF3,0xFA,0xF1,0xD1,0xAA,0xBA,0xBF,0x3F,0xAC,0xBD,0xBC,0xA1,0xAB,0xBB,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0xDF,0x3F,0x3F,0x3F,0x3F,0xB5,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0xB1,0x3F,0x3F,0x3F,0x3F,0xF7,0x3F,0xB0,0x3F,0xB7,0x3F,0x3F,0xB2,0x3F,0xA0};

HostDrive* DriveOf(const char* path) {
  if (path == nullptr || path[0] == 0 || path[1] != ':') return nullptr;
  char c = path[0] | 0x20;
  if (c < 'a' || c > 'z') return nullptr;
  return &Drives[c - 'a'];
}

}  // namespace

HostBox HostBoxes[HostMaxBoxes];
int HostBoxCount;
void (*HostBoxHook)(int index);
jmp_buf* HostExitJump;
HostDlgMessage HostDlgMessages[HostMaxDlgMessages];
int HostDlgMessageCount;
int HostUpdateCount;

void HostMapDrive(char letter, const char* folder, UINT type, const char* label) {
  HostDrive* d = &Drives[(letter | 0x20) - 'a'];
  d->mapped = true;
  snprintf(d->folder, sizeof d->folder, "%s", folder);
  d->type = type;
  d->hasLabel = label != nullptr;
  snprintf(d->label, sizeof d->label, "%s", label ? label : "");
}
void HostUnmapDrive(char letter) { Drives[(letter | 0x20) - 'a'] = HostDrive{}; }
void HostResetDrives() {
  for (HostDrive& d : Drives) d = HostDrive{};
}
void HostSetUncRoot(const char* folder) { snprintf(UncRoot, sizeof UncRoot, "%s", folder); }
void HostSetModulePath(const char* path) { snprintf(ModulePath, sizeof ModulePath, "%s", path); }
void HostSetACP(UINT codePage) { CodePage = codePage; }
void HostSetWriteBudget(long long bytes) { WriteBudget = bytes; }
void HostSetLocalAllocBudget(long long calls) { LocalAllocBudget = calls; }
void HostScriptAnswers(const int* answers, int count) {
  ScriptedCount = count < 256 ? count : 256;
  for (int i = 0; i < ScriptedCount; i++) ScriptedAnswers[i] = answers[i];
  ScriptedNext = 0;
}
void HostResetBoxes() {
  HostBoxCount = 0;
  ScriptedCount = ScriptedNext = 0;
  HostBoxHook = nullptr;
}
void HostResetDlgMessages() { HostDlgMessageCount = HostUpdateCount = 0; }

void HostPath(const char* path, char* out, size_t size) {
  const char* rest = path;
  char prefix[600] = "";
  HostDrive* d = DriveOf(path);
  if (d != nullptr && d->mapped) {
    snprintf(prefix, sizeof prefix, "%s/", d->folder);
    rest = path + 2;
  } else if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') && UncRoot[0]) {
    snprintf(prefix, sizeof prefix, "%s/", UncRoot);
    rest = path + 2;
  }
  snprintf(out, size, "%s%s", prefix, rest);
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
}

// ---- files

HFILE _lopen(LPCSTR path, int) {
  char p[1200];
  HostPath(path, p, sizeof p);
  int fd = open(p, O_RDONLY);
  return fd < 0 ? HFILE_ERROR : fd;
}
HFILE _lcreat(LPCSTR path, int) {
  char p[1200];
  HostPath(path, p, sizeof p);
  int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return fd < 0 ? HFILE_ERROR : fd;
}
UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  UINT done = 0;
  while (done < count) {
    ssize_t n = read(file, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) return done ? done : HFILE_ERROR;
    if (n == 0) break;
    done += static_cast<UINT>(n);
  }
  return done;
}
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  UINT want = count;
  if (WriteBudget >= 0 && want > WriteBudget) want = static_cast<UINT>(WriteBudget);
  if (WriteBudget == 0 && count > 0) return HFILE_ERROR;
  ssize_t n = write(file, buffer, want);
  if (n < 0) return HFILE_ERROR;
  if (WriteBudget >= 0) WriteBudget -= n;
  return static_cast<UINT>(n);
}
LONG _llseek(HFILE file, LONG offset, int origin) {
  off_t r = lseek(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  return r < 0 ? -1 : static_cast<LONG>(r);
}
HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

// ---- folders, search, drives

HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
  char p[1200];
  HostPath(path, p, sizeof p);
  struct stat st;
  if (stat(p, &st) != 0) return INVALID_HANDLE_VALUE;
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = S_ISDIR(st.st_mode) ? 0x10 : 0x80;
  const char* base = strrchr(p, '/');
  base = base ? base + 1 : p;
  snprintf(data->cFileName, sizeof data->cFileName, "%s", base);
  return reinterpret_cast<HANDLE>(1);
}
BOOL FindClose(HANDLE) { return TRUE; }
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  char p[1200];
  HostPath(path, p, sizeof p);
  return mkdir(p, 0755) == 0;
}
UINT GetDriveTypeA(LPCSTR root) {
  HostDrive* d = DriveOf(root);
  if (d == nullptr || !d->mapped) return DRIVE_NO_ROOT_DIR;
  return d->type;
}
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD,
                           LPDWORD, LPSTR, DWORD) {
  HostDrive* d = DriveOf(root);
  if (d == nullptr || !d->mapped || !d->hasLabel) return FALSE;
  if (label && labelSize) snprintf(label, labelSize, "%s", d->label);
  if (serial) *serial = 0x1234ABCD;
  return TRUE;
}

// ---- times. The host treats local time as UTC (tests run with TZ=UTC).

namespace {
const unsigned long long FileTimeAtUnixEpoch = 116444736000000000ULL;
}

BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME result) {
  struct tm t = {};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  t.tm_sec = (time & 31) * 2;
  time_t s = timegm(&t);
  unsigned long long ft = FileTimeAtUnixEpoch + static_cast<unsigned long long>(s) * 10000000ULL;
  result->dwLowDateTime = static_cast<DWORD>(ft);
  result->dwHighDateTime = static_cast<DWORD>(ft >> 32);
  return TRUE;
}
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME result) {
  *result = *local;
  return TRUE;
}
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  struct timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  const FILETIME* f[2] = {access, write};
  for (int i = 0; i < 2; i++) {
    if (f[i] == nullptr) continue;
    unsigned long long ft = (static_cast<unsigned long long>(f[i]->dwHighDateTime) << 32) | f[i]->dwLowDateTime;
    ft -= FileTimeAtUnixEpoch;
    ts[i].tv_sec = static_cast<time_t>(ft / 10000000ULL);
    ts[i].tv_nsec = static_cast<long>(ft % 10000000ULL) * 100;
  }
  return futimens(static_cast<int>(reinterpret_cast<intptr_t>(file)), ts) == 0;
}

// ---- memory

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  void* p = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  return p;
}
LPVOID GlobalLock(HGLOBAL memory) { return memory; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }
HGLOBAL GlobalHandle(LPCVOID memory) { return const_cast<void*>(memory); }
HGLOBAL GlobalFree(HGLOBAL memory) {
  free(memory);
  return nullptr;
}
HLOCAL LocalAlloc(UINT flags, size_t bytes) {
  if (LocalAllocBudget == 0) return nullptr;
  if (LocalAllocBudget > 0) LocalAllocBudget--;
  return GlobalAlloc(flags, bytes);
}
HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }

// ---- strings

LPSTR lstrcpyA(LPSTR to, LPCSTR from) { return strcpy(to, from); }
LPSTR lstrcpynA(LPSTR to, LPCSTR from, int count) {
  if (count <= 0) return to;
  int i = 0;
  for (; i < count - 1 && from[i]; i++) to[i] = from[i];
  to[i] = 0;
  return to;
}
LPSTR lstrcatA(LPSTR to, LPCSTR from) { return strcat(to, from); }
int lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }

// wsprintfA's own conversions with Windows argument sizes (long is 32 bits),
// and its 1024-character limit.
int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  const int limit = 1024;
  int n = 0;
  auto put = [&](char c) {
    if (n < limit - 1) out[n++] = c;
  };
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    f++;
    bool left = false, zero = false;
    for (;; f++) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else break;
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    while (*f == 'l' || *f == 'h') f++;
    char digits[40];
    const char* text = digits;
    int len = 0;
    switch (*f) {
      case 'd':
      case 'i':
        len = snprintf(digits, sizeof digits, "%d", va_arg(args, int));
        break;
      case 'u':
        len = snprintf(digits, sizeof digits, "%u", va_arg(args, unsigned));
        break;
      case 'x':
        len = snprintf(digits, sizeof digits, "%x", va_arg(args, unsigned));
        break;
      case 'X':
        len = snprintf(digits, sizeof digits, "%X", va_arg(args, unsigned));
        break;
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        len = 1;
        break;
      case 's':
        text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        len = static_cast<int>(strlen(text));
        zero = false;
        break;
      case 0:
        f--;
        continue;
      default:
        put(*f);
        continue;
    }
    if (!left)
      for (int i = len; i < width; i++) put(zero ? '0' : ' ');
    for (int i = 0; i < len; i++) put(text[i]);
    if (left)
      for (int i = len; i < width; i++) put(' ');
  }
  out[n] = 0;
  return n;
}
int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(out, format, args);
  va_end(args);
  return n;
}
BOOL OemToCharBuffA(LPCSTR from, LPSTR to, DWORD count) {
  for (DWORD i = 0; i < count; i++) {
    unsigned char c = static_cast<unsigned char>(from[i]);
    to[i] = static_cast<char>(c < 0x80 ? c : OemToAnsi[c - 0x80]);
  }
  return TRUE;
}
LPSTR CharNextA(LPCSTR text) { return const_cast<LPSTR>(*text ? text + 1 : text); }
UINT GetACP() { return CodePage; }

// ---- process and windows

void ExitProcess(UINT code) {
  if (HostExitJump != nullptr) longjmp(*HostExitJump, static_cast<int>(code) + 1);
  _exit(static_cast<int>(code));
}
DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (size == 0) return 0;
  DWORD n = static_cast<DWORD>(strlen(ModulePath));
  if (n >= size) n = size - 1;
  memcpy(buffer, ModulePath, n);
  buffer[n] = 0;
  return n;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  int index = HostBoxCount;
  if (HostBoxCount < HostMaxBoxes) {
    HostBox& b = HostBoxes[HostBoxCount++];
    b.owner = owner;
    snprintf(b.text, sizeof b.text, "%s", text ? text : "");
    snprintf(b.caption, sizeof b.caption, "%s", caption ? caption : "");
    b.type = type;
  }
  if (HostBoxHook) HostBoxHook(index);
  if (ScriptedNext < ScriptedCount) return ScriptedAnswers[ScriptedNext++];
  switch (type & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}
HCURSOR HostCursor;
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = HostCursor;
  HostCursor = cursor;
  return previous;
}
LRESULT SendDlgItemMessageA(HWND, int item, UINT message, WPARAM wparam, LPARAM) {
  if (HostDlgMessageCount < HostMaxDlgMessages) HostDlgMessages[HostDlgMessageCount++] = {item, message, wparam};
  return 0;
}
HWND GetDlgItem(HWND, int item) { return reinterpret_cast<HWND>(static_cast<intptr_t>(item)); }
BOOL InvalidateRect(HWND, LPCRECT, BOOL) { return TRUE; }
BOOL UpdateWindow(HWND) {
  HostUpdateCount++;
  return TRUE;
}
