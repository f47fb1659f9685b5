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

// Zero-initialised (as HostDrive{}), a slot is unmapped. hasLabel separates a label that cannot be
// read (mapped with nullptr) from an empty label, which GetVolumeInformationA still reports.
struct HostDrive {
  bool mapped;
  char folder[512];
  UINT type;
  bool hasLabel;
  char label[64];
};
// Indexed by the lower-case drive letter minus 'a'. Static storage, so every letter starts
// unmapped until HostMapDrive.
HostDrive Drives[26];
// Empty means UNC names are not rewritten: HostPath checks UncRoot[0] before using it.
char UncRoot[512];
// What GetModuleFileNameA reports until HostSetModulePath replaces it.
char ModulePath[1024] = "C:\\sfx.exe";
// Only GetACP reads this. MultiByteToWideChar picks its table from its own codePage argument, not
// from here.
UINT CodePage = 1252;
// Negative means no limit. Otherwise _lwrite counts it down by the bytes actually written, and at
// 0 it fails every non-empty write.
long long WriteBudget = -1;
// Counted down once per LocalAlloc call that gets past the check. GlobalAlloc is not limited by
// it.
long long LocalAllocBudget = -1;
// Answers handed out by MessageBoxA in order: ScriptedNext is the next one and ScriptedCount the
// end. At most 256 are kept.
int ScriptedAnswers[256];
int ScriptedCount;
int ScriptedNext;

// Code page 437 to 1252, for OemToCharBuffA; '?' where 1252 has no such letter.
const unsigned char OemToAnsi[128] = {0xC7,0xFC,0xE9,0xE2,0xE4,0xE0,0xE5,0xE7,0xEA,0xEB,0xE8,0xEF,0xEE,0xEC,0xC4,0xC5,0xC9,0xE6,0xC6,0xF4,0xF6,0xF2,0xFB,0xF9,0xFF,0xD6,0xDC,0xA2,0xA3,0xA5,0x3F,0x83,0xE1,0xED,0xF3,0xFA,0xF1,0xD1,0xAA,0xBA,0xBF,0x3F,0xAC,0xBD,0xBC,0xA1,0xAB,0xBB,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0xDF,0x3F,0x3F,0x3F,0x3F,0xB5,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0x3F,0xB1,0x3F,0x3F,0x3F,0x3F,0xF7,0x3F,0xB0,0x3F,0xB7,0x3F,0x3F,0xB2,0x3F,0xA0};

// Code pages 437 and 1252, bytes 0x80-0xFF, as UTF-16 (1252's five unused
// bytes map to the same code point, as Windows maps them).
const WCHAR Oem437[128] = {0x00C7,0x00FC,0x00E9,0x00E2,0x00E4,0x00E0,0x00E5,0x00E7,0x00EA,0x00EB,0x00E8,0x00EF,0x00EE,0x00EC,0x00C4,0x00C5,0x00C9,0x00E6,0x00C6,0x00F4,0x00F6,0x00F2,0x00FB,0x00F9,0x00FF,0x00D6,0x00DC,0x00A2,0x00A3,0x00A5,0x20A7,0x0192,0x00E1,0x00ED,0x00F3,0x00FA,0x00F1,0x00D1,0x00AA,0x00BA,0x00BF,0x2310,0x00AC,0x00BD,0x00BC,0x00A1,0x00AB,0x00BB,0x2591,0x2592,0x2593,0x2502,0x2524,0x2561,0x2562,0x2556,0x2555,0x2563,0x2551,0x2557,0x255D,0x255C,0x255B,0x2510,0x2514,0x2534,0x252C,0x251C,0x2500,0x253C,0x255E,0x255F,0x255A,0x2554,0x2569,0x2566,0x2560,0x2550,0x256C,0x2567,0x2568,0x2564,0x2565,0x2559,0x2558,0x2552,0x2553,0x256B,0x256A,0x2518,0x250C,0x2588,0x2584,0x258C,0x2590,0x2580,0x03B1,0x00DF,0x0393,0x03C0,0x03A3,0x03C3,0x00B5,0x03C4,0x03A6,0x0398,0x03A9,0x03B4,0x221E,0x03C6,0x03B5,0x2229,0x2261,0x00B1,0x2265,0x2264,0x2320,0x2321,0x00F7,0x2248,0x00B0,0x2219,0x00B7,0x221A,0x207F,0x00B2,0x25A0,0x00A0};
// Used only for bytes 0x80-0x9F. MultiByteToWideChar passes bytes from 0xA0 up through as the same
// code point.
const WCHAR Ansi1252[32] = {0x20AC,0x0081,0x201A,0x0192,0x201E,0x2026,0x2020,0x2021,0x02C6,0x2030,0x0160,0x2039,0x0152,0x008D,0x017D,0x008F,0x0090,0x2018,0x2019,0x201C,0x201D,0x2022,0x2013,0x2014,0x02DC,0x2122,0x0161,0x203A,0x0153,0x009D,0x017E,0x0178};

// UTF-16 to UTF-8 for the host file system and the recorded boxes.
void ToUtf8(const WCHAR* from, char* to, size_t size) {
  // Output position in `to`. It is kept below size so the terminator written at the end always
  // fits.
  size_t at = 0;
  for (size_t i = 0; from[i] != 0; i++) {
    uint32_t c = from[i];
    // A high surrogate followed by a low one is combined into one code point. For example D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as 4 bytes. A lone
    // surrogate falls through and is encoded as a 3-byte sequence.
    if (c >= 0xD800 && c <= 0xDBFF && from[i + 1] >= 0xDC00 && from[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (from[i + 1] - 0xDC00);
      i++;
    }
    char b[4];
    size_t n;
    if (c < 0x80) { b[0] = static_cast<char>(c); n = 1; }
    else if (c < 0x800) { b[0] = static_cast<char>(0xC0 | c >> 6); b[1] = static_cast<char>(0x80 | (c & 0x3F)); n = 2; }
    else if (c < 0x10000) { b[0] = static_cast<char>(0xE0 | c >> 12); b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); b[2] = static_cast<char>(0x80 | (c & 0x3F)); n = 3; }
    else { b[0] = static_cast<char>(0xF0 | c >> 18); b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F)); b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)); b[3] = static_cast<char>(0x80 | (c & 0x3F)); n = 4; }
    // Stops before a sequence that would leave no room for the terminator, so no character is
    // split. With size 4 and at = 1, a 3-byte character is dropped and only 1 byte is kept. Any
    // shorter characters after it are dropped too.
    if (at + n >= size) break;
    memcpy(to + at, b, n);
    at += n;
  }
  to[at] = 0;
}

// Only "<letter>:" names a drive. `| 0x20` folds 'C' to 'c', and the range check rejects digits
// and other symbols. The slot is returned even when unmapped, so callers test `mapped`.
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

// snprintf truncates the folder to 511 characters and the label to 63. A nullptr label maps the
// drive with no readable label.
void HostMapDrive(char letter, const char* folder, UINT type, const char* label) {
  HostDrive* d = &Drives[(letter | 0x20) - 'a'];
  d->mapped = true;
  snprintf(d->folder, sizeof d->folder, "%s", folder);
  d->type = type;
  d->hasLabel = label != nullptr;
  snprintf(d->label, sizeof d->label, "%s", label ? label : "");
}
// Writing a value-initialised HostDrive clears every field, so the letter reads as unmapped and
// unlabelled again.
void HostUnmapDrive(char letter) { Drives[(letter | 0x20) - 'a'] = HostDrive{}; }
void HostResetDrives() {
  for (HostDrive& d : Drives) d = HostDrive{};
}
void HostSetUncRoot(const char* folder) { snprintf(UncRoot, sizeof UncRoot, "%s", folder); }
void HostSetModulePath(const char* path) { snprintf(ModulePath, sizeof ModulePath, "%s", path); }
void HostSetACP(UINT codePage) { CodePage = codePage; }
void HostSetWriteBudget(long long bytes) { WriteBudget = bytes; }
void HostSetLocalAllocBudget(long long calls) { LocalAllocBudget = calls; }
// Replaces any earlier script and restarts from its first answer. Answers past the 256th are
// dropped.
void HostScriptAnswers(const int* answers, int count) {
  ScriptedCount = count < 256 ? count : 256;
  for (int i = 0; i < ScriptedCount; i++) ScriptedAnswers[i] = answers[i];
  ScriptedNext = 0;
}
// Only the count is reset. Old records stay in HostBoxes but are overwritten as new boxes come up.
void HostResetBoxes() {
  HostBoxCount = 0;
  ScriptedCount = ScriptedNext = 0;
  HostBoxHook = nullptr;
}
void HostResetDlgMessages() { HostDlgMessageCount = HostUpdateCount = 0; }

// "C:\dir\a.txt", with C mapped to "/tmp/c", becomes "/tmp/c/\dir\a.txt" and then
// "/tmp/c//dir/a.txt", since POSIX resolves the doubled slash as one. "\\srv\sh\x" with UNC root
// "/u" becomes "/u/srv/sh/x". Names on unmapped drives keep their "C:" and become relative host
// paths. The output is truncated to size.
void HostPath(const char* path, char* out, size_t size) {
  const char* rest = path;
  // Large enough for a 511-character folder plus the slash.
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
  // The mode argument is ignored: files open read-only, and the POSIX descriptor is the HFILE
  // itself.
  int fd = open(p, O_RDONLY);
  return fd < 0 ? HFILE_ERROR : fd;
}
HFILE _lcreat(LPCSTR path, int) {
  char p[1200];
  HostPath(path, p, sizeof p);
  // Any existing file is truncated. The attribute argument is ignored.
  int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return fd < 0 ? HFILE_ERROR : fd;
}
UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  UINT done = 0;
  // read may return fewer bytes than asked, so this loops until count bytes arrive or end of file.
  // An error after some data reports the bytes already read; an error before any data reports
  // HFILE_ERROR.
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
  // A write larger than the budget is cut short. With a budget of 10, a 25-byte write writes 10
  // and returns 10. The budget drops to 0, and the next non-empty write fails.
  if (WriteBudget >= 0 && want > WriteBudget) want = static_cast<UINT>(WriteBudget);
  // Tested after clamping, so a zero-byte write still reaches write() even when the budget is
  // exhausted.
  if (WriteBudget == 0 && count > 0) return HFILE_ERROR;
  ssize_t n = write(file, buffer, want);
  if (n < 0) return HFILE_ERROR;
  // Subtracts what write() really took, so a short write by the host uses up only that many bytes.
  if (WriteBudget >= 0) WriteBudget -= n;
  return static_cast<UINT>(n);
}
LONG _llseek(HFILE file, LONG offset, int origin) {
  // Origins 0 and 1 map to SEEK_SET and SEEK_CUR. Any other value seeks from the end.
  off_t r = lseek(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  return r < 0 ? -1 : static_cast<LONG>(r);
}
HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

// Access, sharing and disposition arguments are ignored: the file is always created or truncated
// for writing. The descriptor travels inside the HANDLE, and SetFileTime casts it back.
HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  char name[1200];
  ToUtf8(path, name, sizeof name);
  HFILE fd = _lcreat(name, 0);
  return fd == HFILE_ERROR ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  char name[1200];
  ToUtf8(path, name, sizeof name);
  return CreateDirectoryA(name, security);
}
HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data) {
  char name[1200];
  ToUtf8(path, name, sizeof name);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return search;
  // Only the attributes are copied across. cFileName and the rest stay zeroed.
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = found.dwFileAttributes;
  return search;
}

// ---- folders, search, drives

HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
  char p[1200];
  HostPath(path, p, sizeof p);
  struct stat st;
  // No wildcard matching: the path is looked up exactly as given. The handle is a dummy 1, and
  // FindClose does nothing with it.
  if (stat(p, &st) != 0) return INVALID_HANDLE_VALUE;
  memset(data, 0, sizeof *data);
  // 0x10 and 0x80 are the Win32 directory and normal-file attribute bits. No other attribute is
  // reported.
  data->dwFileAttributes = S_ISDIR(st.st_mode) ? 0x10 : 0x80;
  const char* base = strrchr(p, '/');
  base = base ? base + 1 : p;
  snprintf(data->cFileName, sizeof data->cFileName, "%s", base);
  return reinterpret_cast<HANDLE>(1);
}
BOOL FindClose(HANDLE) { return TRUE; }
DWORD GetFileAttributesA(LPCSTR path) {
  char p[1200];
  HostPath(path, p, sizeof p);
  struct stat st;
  if (stat(p, &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? 0x10 : 0x80;
}
DWORD GetFileAttributesW(LPCWSTR path) {
  char name[1200];
  ToUtf8(path, name, sizeof name);
  return GetFileAttributesA(name);
}
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  char p[1200];
  HostPath(path, p, sizeof p);
  return mkdir(p, 0755) == 0;
}
UINT GetDriveTypeA(LPCSTR root) {
  HostDrive* d = DriveOf(root);
  // Letters that are not mapped, and paths without "<letter>:", report DRIVE_NO_ROOT_DIR.
  if (d == nullptr || !d->mapped) return DRIVE_NO_ROOT_DIR;
  return d->type;
}
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD,
                           LPDWORD, LPSTR, DWORD) {
  HostDrive* d = DriveOf(root);
  if (d == nullptr || !d->mapped || !d->hasLabel) return FALSE;
  if (label && labelSize) snprintf(label, labelSize, "%s", d->label);
  // Every labelled drive reports the same fixed serial.
  if (serial) *serial = 0x1234ABCD;
  return TRUE;
}

// ---- times. The host treats local time as UTC (tests run with TZ=UTC).

namespace {
// FILETIME counts 100 ns ticks from 1601-01-01. This is that count at 1970-01-01, the start of
// time_t.
const unsigned long long FileTimeAtUnixEpoch = 116444736000000000ULL;
}

// A DOS date packs years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4.
// The time packs hours in bits 11-15, minutes in bits 5-10 and seconds halved in bits 0-4. For
// example, date 0x5021 is 2020-01-01 (tm_year 120, tm_mon 0), and time 0x6000 is 12:00:00.
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME result) {
  struct tm t = {};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  t.tm_sec = (time & 31) * 2;
  time_t s = timegm(&t);
  // Seconds become 100 ns ticks (times 10^7), shifted from the 1970 origin to the 1601 one.
  unsigned long long ft = FileTimeAtUnixEpoch + static_cast<unsigned long long>(s) * 10000000ULL;
  result->dwLowDateTime = static_cast<DWORD>(ft);
  result->dwHighDateTime = static_cast<DWORD>(ft >> 32);
  return TRUE;
}
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME result) {
  *result = *local;
  return TRUE;
}
// The creation time is ignored. A null access or write time leaves that time untouched through
// UTIME_OMIT.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  struct timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  const FILETIME* f[2] = {access, write};
  for (int i = 0; i < 2; i++) {
    if (f[i] == nullptr) continue;
    unsigned long long ft = (static_cast<unsigned long long>(f[i]->dwHighDateTime) << 32) | f[i]->dwLowDateTime;
    // Undoes DosDateTimeToFileTime's offset. Whole seconds go to tv_sec, and the remaining ticks,
    // times 100, go to tv_nsec.
    ft -= FileTimeAtUnixEpoch;
    ts[i].tv_sec = static_cast<time_t>(ft / 10000000ULL);
    ts[i].tv_nsec = static_cast<long>(ft % 10000000ULL) * 100;
  }
  return futimens(static_cast<int>(reinterpret_cast<intptr_t>(file)), ts) == 0;
}

// ---- memory

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  // A request for 0 bytes still allocates 1, so success returns non-null. The handle is the
  // pointer itself, which is why GlobalLock and GlobalHandle simply return it.
  void* p = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  return p;
}
LPVOID GlobalLock(HGLOBAL memory) { return memory; }
// No lock count is kept.
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }
HGLOBAL GlobalHandle(LPCVOID memory) { return const_cast<void*>(memory); }
HGLOBAL GlobalFree(HGLOBAL memory) {
  free(memory);
  return nullptr;
}
HLOCAL LocalAlloc(UINT flags, size_t bytes) {
  // With a budget of 1 this call succeeds and sets the budget to 0, so the next call returns
  // nullptr.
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
  // Copies at most count - 1 characters and then terminates. A count of 5 with "abcdefg" gives
  // "abcd".
  for (; i < count - 1 && from[i]; i++) to[i] = from[i];
  to[i] = 0;
  return to;
}
LPSTR lstrcatA(LPSTR to, LPCSTR from) { return strcat(to, from); }
// A null string counts as length 0.
int lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }

// wsprintfA's own conversions with Windows argument sizes (long is 32 bits),
// and its 1024-character limit.
int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  // The limit includes the terminator. Characters past the 1023rd are dropped, but arguments are
  // still consumed, and the return value counts only what was stored.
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
    // '-' and '0' may come in any order and may repeat. Width follows; there is no '*' and no
    // precision.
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
        // Strings are padded with spaces even when a '0' flag was given.
        zero = false;
        break;
      // The format ended right after '%'. Stepping back lets the loop's f++ land on the terminator
      // and end the loop.
      case 0:
        f--;
        continue;
      // Unknown conversions print the character itself, so "%%" gives "%".
      default:
        put(*f);
        continue;
    }
    // "%05d" with 42 gives "00042", "%5d" gives "   42", and "%-5d" gives "42   ". A left-aligned
    // field pads on the right with spaces only.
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
  // Converts exactly count bytes: zeros are copied like any other byte, and no terminator is
  // added. Each byte is read before its own index is written, so from and to may be the same
  // buffer.
  for (DWORD i = 0; i < count; i++) {
    unsigned char c = static_cast<unsigned char>(from[i]);
    to[i] = static_cast<char>(c < 0x80 ? c : OemToAnsi[c - 0x80]);
  }
  return TRUE;
}
// Every character is one byte here. At the terminator the pointer stays where it is.
LPSTR CharNextA(LPCSTR text) { return const_cast<LPSTR>(*text ? text + 1 : text); }
UINT GetACP() { return CodePage; }
namespace {
// One UTF-8 sequence at p (n bytes left): its length, 0 when malformed
// (overlong, surrogate, above U+10FFFF, cut short); the code point in *code.
int HostUtf8Char(const unsigned char* p, int n, uint32_t* code) {
  unsigned char b = p[0];
  // C0 and C1 could only start overlong 2-byte forms, and F5 and above would pass U+10FFFF, so
  // these give length 0.
  int length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0 || length > n) return 0;
  // Keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
  uint32_t value = length == 1 ? b : b & (0x7F >> length);
  for (int i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3F);
  }
  // The smallest code point each length may carry. E0 80 80 decodes to 0, below 0x800, and is
  // rejected as overlong.
  static const uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < Least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}
}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR from, int count, LPWSTR to, int units) {
  // A negative count measures the string and includes its terminator, so the terminator is
  // converted and counted.
  if (count < 0) count = static_cast<int>(strlen(from)) + 1;
  if (codePage == CP_UTF8) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(from);
    int at = 0;
    for (int i = 0; i < count;) {
      uint32_t code = 0xFFFD;
      int length = HostUtf8Char(p + i, count - i, &code);
      // A malformed or cut-short sequence costs one byte and yields U+FFFD. For example, "\xC3("
      // gives FFFD and then '('.
      i += length == 0 ? 1 : length;
      if (length == 0) code = 0xFFFD;
      int need = code >= 0x10000 ? 2 : 1;
      // Running out of room returns 0, with the units written so far left in `to`.
      if (at + need > units) return 0;
      if (need == 2) {
        to[at++] = static_cast<WCHAR>(0xD800 | (code - 0x10000) >> 10);
        to[at++] = static_cast<WCHAR>(0xDC00 | ((code - 0x10000) & 0x3FF));
      } else {
        to[at++] = static_cast<WCHAR>(code);
      }
    }
    return at;
  }
  // Single-byte pages give one unit per byte, all or nothing. CP_OEMCP uses the 437 table, and
  // every other page, CP_ACP included, uses 1252.
  if (count > units) return 0;
  for (int i = 0; i < count; i++) {
    unsigned char c = static_cast<unsigned char>(from[i]);
    if (c < 0x80) to[i] = c;
    else if (codePage == CP_OEMCP) to[i] = Oem437[c - 0x80];
    else to[i] = c < 0xA0 ? Ansi1252[c - 0x80] : c;
  }
  return count;
}

// ---- process and windows

void ExitProcess(UINT code) {
  // The exit code is passed plus 1 so that code 0 cannot look like setjmp's first return. _exit
  // skips atexit handlers and stdio flushing.
  if (HostExitJump != nullptr) longjmp(*HostExitJump, static_cast<int>(code) + 1);
  _exit(static_cast<int>(code));
}
DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (size == 0) return 0;
  DWORD n = static_cast<DWORD>(strlen(ModulePath));
  // Truncated to size - 1 characters. The return value is the length copied, not counting the
  // terminator.
  if (n >= size) n = size - 1;
  memcpy(buffer, ModulePath, n);
  buffer[n] = 0;
  return n;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  int index = HostBoxCount;
  // Only the first 64 boxes are recorded. Later ones still call the hook, with an index of 64 or
  // more, and are still answered.
  if (HostBoxCount < HostMaxBoxes) {
    HostBox& b = HostBoxes[HostBoxCount++];
    b.owner = owner;
    snprintf(b.text, sizeof b.text, "%s", text ? text : "");
    snprintf(b.caption, sizeof b.caption, "%s", caption ? caption : "");
    b.type = type;
  }
  if (HostBoxHook) HostBoxHook(index);
  if (ScriptedNext < ScriptedCount) return ScriptedAnswers[ScriptedNext++];
  // Unscripted boxes get the first button of their button type, taken from the low four bits.
  switch (type & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}
// The code page is ignored: output is always UTF-8. A negative count includes the terminator,
// which is written as a zero byte. Otherwise nothing terminates the output.
int WideCharToMultiByte(UINT, DWORD, LPCWSTR from, int count, LPSTR to, int size, LPCSTR, BOOL*) {
  if (count < 0) {
    count = 0;
    while (from[count] != 0) count++;
    count++;
  }
  int at = 0;
  for (int i = 0; i < count; i++) {
    uint32_t c = from[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && from[i + 1] >= 0xDC00 && from[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (from[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    WCHAR one[3] = {0, 0, 0};
    if (c >= 0x10000) {
      one[0] = static_cast<WCHAR>(0xD800 | (c - 0x10000) >> 10);
      one[1] = static_cast<WCHAR>(0xDC00 | ((c - 0x10000) & 0x3FF));
    } else {
      one[0] = static_cast<WCHAR>(c);
    }
    char bytes[8];
    // ToUtf8 stops at a zero unit, so a zero is emitted here directly. Every other character goes
    // through ToUtf8, which needs at most 4 bytes plus its terminator.
    if (c == 0) {
      bytes[0] = 0;
    } else {
      ToUtf8(one, bytes, sizeof bytes);
    }
    int n = c == 0 ? 1 : static_cast<int>(strlen(bytes));
    // All or nothing per call: a character that does not fit returns 0, even though earlier bytes
    // were already written. A size of 0 fails for any non-empty input.
    if (at + n > size) return 0;
    memcpy(to + at, bytes, n);
    at += n;
  }
  return at;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // A UTF-16 unit takes at most three UTF-8 bytes, so a box text of up to 1024 units converts
  // whole. MessageBoxA then keeps up to 1023 bytes of it.
  char text8[3 * 1024 + 1], caption8[3 * 128 + 1];
  ToUtf8(text, text8, sizeof text8);
  ToUtf8(caption, caption8, sizeof caption8);
  return MessageBoxA(owner, text8, caption8, type);
}
// Null until the first SetCursor, which therefore returns null.
HCURSOR HostCursor;
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous = HostCursor;
  HostCursor = cursor;
  return previous;
}
LRESULT SendDlgItemMessageA(HWND, int item, UINT message, WPARAM wparam, LPARAM) {
  // Records the item, message and wparam; lparam is dropped. Past 4096 messages, nothing more is
  // recorded. Returns 0 in every case.
  if (HostDlgMessageCount < HostMaxDlgMessages) HostDlgMessages[HostDlgMessageCount++] = {item, message, wparam};
  return 0;
}
// The control's ID serves as its handle, so controls stay distinguishable without real windows.
HWND GetDlgItem(HWND, int item) { return reinterpret_cast<HWND>(static_cast<intptr_t>(item)); }
BOOL InvalidateRect(HWND, LPCRECT, BOOL) { return TRUE; }
BOOL UpdateWindow(HWND) {
  HostUpdateCount++;
  return TRUE;
}
