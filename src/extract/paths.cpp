#include "extract/paths.h"

#include <windows.h>

#include <cassert>
#include <cstring>

#include "common/fatal.h"
#include "common/state.h"
#include "container/messages.h"
#include "extract/entry.h"
#include "extract/names.h"

// Format notes: stored names are untrusted.
//
// A stored name is decoded first (names.cpp): the checks below see it as the
// UTF-8 form of the characters that will reach the file system, with '/' or
// '\' between components. It lands below UnzipFolder, so it must stay relative
// once the one leading separator that old writers put there is dropped:
//   - no second leading separator ("//x", "\\server\share\x" name a root or
//     a server);
//   - no ':' anywhere ("C:x", "C:\x" name a drive, "x:stream" an alternate
//     data stream of x);
//   - no component of two or more dots, blanks aside ("..", "...", ". ."):
//     ".." climbs, Windows 95 reads "..." as two levels up, and Win32 drops
//     trailing dots and blanks from components;
//   - no reserved device name as a component (CON, NUL, COM1, LPT1, ... with
//     any extension): Win32 opens the device, not a file in the folder;
//   - no zero byte inside the name, and no empty name: what the terminated
//     text says would differ from what the header says.
// Names are checked byte by byte. In UTF-8 no byte of a longer character is
// below 0x80, and the decoder takes only shortest forms, so every '.', ':',
// '/' and '\' seen here is one that the file system will see. Characters that
// look alike (U+FF0E fullwidth full stop, U+FF0F, U+FF3C) stay themselves:
// they reach the file system through the wide calls, never through a
// best-fit conversion that would make them '.', '/' or '\'.

namespace {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The stored name without the one leading separator it may carry.
const char* NameBody(const char* name) { return IsSeparator(name[0]) ? name + 1 : name; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the n characters at text equal word (upper-case ASCII), ignoring case.
bool SameWord(const char* text, int n, const char* word) {
  int i = 0;
  for (; i < n && word[i]; i++)
    if (UpperAscii(text[i]) != word[i]) return false;
  return i == n && word[i] == 0;
}

// A component of dots and blanks only, with at least two dots.
bool IsDotsComponent(const char* c, int n) {
  int dots = 0;
  for (int i = 0; i < n; i++) {
    if (c[i] == '.') dots++;
    else if (c[i] != ' ') return false;
  }
  return dots >= 2;
}

// The reserved device names of Win32, matched on the component's base name
// (up to its first '.', trailing blanks dropped). COM and LPT take a digit
// or a superscript 1, 2 or 3: U+00B9, U+00B2, U+00B3 in UTF-8, or their
// single bytes of code page 1252 in an ANSI text.
bool IsDeviceComponent(const char* c, int n) {
  int base = 0;
  while (base < n && c[base] != '.') base++;
  while (base > 0 && c[base - 1] == ' ') base--;
  static const char* const Plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* word : Plain)
    if (SameWord(c, base, word)) return true;
  if ((base == 4 || base == 5) && (SameWord(c, 3, "COM") || SameWord(c, 3, "LPT"))) {
    unsigned char d = static_cast<unsigned char>(c[3]);
    bool superscript = d == 0xB9 || d == 0xB2 || d == 0xB3;
    if (base == 4) return (d >= '0' && d <= '9') || superscript;
    d = static_cast<unsigned char>(c[4]);
    return static_cast<unsigned char>(c[3]) == 0xC2 && (d == 0xB9 || d == 0xB2 || d == 0xB3);
  }
  return false;
}

bool IsSafeName(const char* name, int nameLength) {
  if (nameLength == 0 || lstrlenA(name) != nameLength) return false;
  const char* body = NameBody(name);
  if (IsSeparator(body[0])) return false;
  for (const char* p = body; *p; p++)
    if (*p == ':') return false;
  for (const char* start = body; *start;) {
    const char* end = start;
    while (*end && !IsSeparator(*end)) end++;
    int n = static_cast<int>(end - start);
    if (IsDotsComponent(start, n) || IsDeviceComponent(start, n)) return false;
    start = *end ? end + 1 : end;
  }
  return true;
}

// Appends from to the text at to, never beyond the buffer (CheckPathLength
// has already kept the whole within MaxOutputPath units).
void AppendBounded(char* to, const char* from) {
  int n = lstrlenA(to);
  while (*from && n < Utf8PathBufferSize - 1) to[n++] = *from++;
  to[n] = 0;
}

// UnzipFolder, its separator when it is not empty, then the name's body: the
// output path of a file, the folder path of a folder entry.
void JoinWithFolder(char* out, const char* name) {
  out[0] = 0;
  if (UnzipFolder[0] != 0) {
    AppendBounded(out, UnzipFolder);
    AppendSeparator(out);
  }
  AppendBounded(out, NameBody(name));
}

}  // namespace

bool PathExists(const char* path) { return NamedPathExists(path); }

void AppendSeparator(char* text) {
  int n = lstrlenA(text);
  if (n > 0 && IsSeparator(text[n - 1])) return;
  text[n] = '\\';
  text[n + 1] = 0;
}

const char* LastComponent(const char* path) {
  const char* last = path;
  for (int i = 1; path[0] != 0 && path[i] != 0; i++)
    if (IsSeparator(path[i])) last = path + i + 1;
  return last;
}

bool DriveIsValid(const char* path) {
  char root[4] = {path[0], ':', '\\', 0};
  return GetDriveTypeA(root) >= DRIVE_REMOVABLE;
}

void CheckEntryName(int nameLength) {
  if (IsSafeName(EntryPath, nameLength)) return;
  FatalWithName(2, EntryPath);
}

// Counted in UTF-16 units, the unit the file system counts.
void CheckPathLength() {
  int folder = lstrlenA(UnzipFolder);
  int separator = folder > 0 && !IsSeparator(UnzipFolder[folder - 1]) ? 1 : 0;
  if (Utf16Length(UnzipFolder) + separator + Utf16Length(NameBody(EntryPath)) <= MaxOutputPath) return;
  FatalWithName(3, EntryPath);
}

// The one leading separator is dropped also when UnzipFolder is empty: the
// path is then relative to the current folder, never to the drive's root.
void BuildOutputPath() {
  char built[Utf8PathBufferSize];
  JoinWithFolder(built, EntryPath);
  assert(Utf16Length(built) <= MaxOutputPath);
  lstrcpyA(EntryPath, built);
  for (char* p = EntryPath; *p; p++)
    if (*p == '/') *p = '\\';
}

namespace {

// The folder part (up to and with its last separator) of the path that
// MakeFolders handled last in this run: each of its prefixes was found or
// made. Entries come folder by folder, so the next path mostly starts with
// it and only its new components are tested; under Wine each test costs
// several round trips to the server. It is forgotten at each run's start.
char KnownFolder[Utf8PathBufferSize];
int KnownLength;

}  // namespace

namespace {

// The folders of work from the component at scan up to end (the start of its
// last component); then work's folder part becomes the KnownFolder.
void MakeFoldersFrom(char* work, int scan, int end) {
  while (scan < end) {
    int at = scan;
    while (work[at] && !IsSeparator(work[at])) at++;
    if (at > scan) {
      work[at] = 0;
      bool bareDrive = at == 2 && work[1] == ':';
      if (!bareDrive && !PathExists(work) && !CreateNamedFolder(work)) FatalWithName(32, work);
    }
    work[at] = '\\';
    scan = at + 1;
  }
  memcpy(KnownFolder, work, end);
  KnownFolder[end] = 0;
  KnownLength = end;
}

}  // namespace

void ForgetKnownFolders() {
  KnownFolder[0] = 0;
  KnownLength = 0;
}

// Every prefix of the working path that ends at a separator, up to its last
// component, is made a folder unless something of that name exists. The
// server and share of a UNC path, a bare drive ("D:") and empty components
// (two separators in a row) are never tested or created. The prefixes of
// KnownFolder are passed over: they were tested in this run already.
void MakeFolders() {
  char work[Utf8PathBufferSize];
  int n = lstrlenA(EntryPath);
  if (n > 0 && IsSeparator(EntryPath[n - 1])) JoinWithFolder(work, EntryPath);
  else lstrcpyA(work, EntryPath);

  int end = static_cast<int>(LastComponent(work) - work);
  if (KnownLength > 0 && end >= KnownLength && memcmp(work, KnownFolder, KnownLength) == 0) {
    MakeFoldersFrom(work, KnownLength, end);
    return;
  }
  if (work[0] != 0 && work[1] == ':' && !DriveIsValid(work)) {
    char letter[2] = {work[0], 0};
    wsprintfA(FormatBuffer, MessageText(45), letter);
    FatalError(FormatBuffer);
  }
  int scan = 0;
  if (IsSeparator(work[0]) && IsSeparator(work[1])) {
    scan = 2;
    while (work[scan] && !IsSeparator(work[scan])) scan++;  // server
    if (work[scan]) scan++;
    while (work[scan] && !IsSeparator(work[scan])) scan++;  // share
  }
  if (IsSeparator(work[scan])) scan++;
  MakeFoldersFrom(work, scan, end);
}
