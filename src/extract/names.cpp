#include "extract/names.h"

#include <windows.h>

#include <cstring>

#include "common/bytes.h"
#include "common/fatal.h"
#include "common/state.h"
#include "common/utf8.h"
#include "container/messages.h"
#include "inflate/crc32.h"

// Format notes: UTF-8 names are checked by Utf8SequenceLength (common/utf8.h)
// before any conversion.
//
// Info-ZIP Unicode Path extra field, one block of the extra field:
//    0  u16  header id 0x7075
//    2  u16  data size (what follows)
//    4  u8   version, 1
//    5  u32  CRC-32 of the header's stored name
//    9  n    the name in UTF-8, data size - 5 bytes
// A later tool may rename the entry and leave the block behind: it counts only
// while its CRC-32 is that of the stored name.

namespace {

// Valid UTF-8 (checked here first, so the system's conversion has nothing to
// replace or guess) into out; -1 when it does not fit before the terminator.
int DecodeValidUtf8(const unsigned char* bytes, int n, WCHAR* out, int units) {
  out[0] = 0;
  if (n == 0) return 0;
  int decoded = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), n, out, units - 1);
  if (decoded <= 0) return -1;
  out[decoded] = 0;
  return decoded;
}

// The UTF-8 name of a Unicode Path block that belongs to the stored name, or
// none. The blocks are walked by their sizes; one that runs past the end of
// the field ends the walk.
const unsigned char* FindUnicodePath(const unsigned char* name, int nameLength, const unsigned char* extra,
                                     int extraLength, int* length) {
  constexpr int BlockHeader = 4;
  constexpr int PathHeader = 5;  // version and CRC-32
  for (int at = 0; at + BlockHeader <= extraLength;) {
    int id = ReadU16(extra + at);
    int size = ReadU16(extra + at + 2);
    const unsigned char* data = extra + at + BlockHeader;
    if (size > extraLength - at - BlockHeader) return nullptr;
    if (id == UnicodePathField && size >= PathHeader && data[0] == 1) {
      uint32_t crc = 0xFFFFFFFFu;
      for (int i = 0; i < nameLength; i++) crc = Crc32Byte(crc, name[i]);
      const unsigned char* path = data + PathHeader;
      int n = size - PathHeader;
      if (~crc != ReadU32(data + 1) || n == 0 || memchr(path, 0, n) != nullptr || !IsValidUtf8(path, n))
        return nullptr;
      *length = n;
      return path;
    }
    at += BlockHeader + size;
  }
  return nullptr;
}

}  // namespace

bool IsValidUtf8(const unsigned char* bytes, int n) {
  for (int i = 0; i < n;) {
    int length = Utf8SequenceLength(bytes + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

int DecodeEntryName(const unsigned char* name, int nameLength, bool utf8Flag, const unsigned char* extra,
                    int extraLength, WCHAR* out, int outUnits) {
  if (outUnits < 1 || (nameLength > 0 && memchr(name, 0, nameLength) != nullptr)) return -1;
  if (utf8Flag && IsValidUtf8(name, nameLength)) return DecodeValidUtf8(name, nameLength, out, outUnits);
  int unicodeLength = 0;
  const unsigned char* unicode = FindUnicodePath(name, nameLength, extra, extraLength, &unicodeLength);
  if (unicode != nullptr) return DecodeValidUtf8(unicode, unicodeLength, out, outUnits);
  out[0] = 0;
  if (nameLength == 0) return 0;
  int units = MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<const char*>(name), nameLength, out, outUnits - 1);
  if (units <= 0) return -1;
  out[units] = 0;
  return units;
}

// The system's own conversions: UTF-8 has no best-fit mapping, and what the
// run converts is UTF-8 it made or checked itself.
int Utf16ToUtf8(const WCHAR* from, char* to, int size) {
  int n = WideCharToMultiByte(CP_UTF8, 0, from, -1, to, size, nullptr, nullptr);
  if (n <= 0) {
    to[0] = 0;
    return 0;
  }
  return n - 1;
}

int Utf8ToUtf16(const char* from, WCHAR* to, int units) {
  int n = MultiByteToWideChar(CP_UTF8, 0, from, -1, to, units);
  if (n <= 0) {
    to[0] = 0;
    return 0;
  }
  return n - 1;
}

// Each character counts one unit, a four-byte one two; a stray continuation
// byte (never in the run's own texts) counts nothing.
int Utf16Length(const char* text) {
  int units = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if ((*p & 0xC0) != 0x80) units++;
    if (*p >= 0xF0) units++;
  }
  return units;
}

void CutToUnits(char* text, int units) {
  int n = 0;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++) {
    if ((*p & 0xC0) == 0x80) continue;
    n += *p >= 0xF0 ? 2 : 1;
    if (n > units) {
      *p = 0;
      return;
    }
  }
}

bool IsAsciiText(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    if (*p >= 0x80) return false;
  return true;
}

void AnsiToUtf8(const char* from, char* to, int size) {
  WCHAR wide[WidePathUnits * 2] = {};
  int units = MultiByteToWideChar(CP_ACP, 0, from, -1, wide, WidePathUnits * 2 - 1);
  if (units <= 0) wide[0] = 0;
  Utf16ToUtf8(wide, to, size);
}

HFILE CreateNamedFile(const char* path) {
  if (IsAsciiText(path)) return _lcreat(path, 0);
  WCHAR wide[WidePathUnits];
  Utf8ToUtf16(path, wide, WidePathUnits);
  // What _lcreat does with attribute 0: create or truncate, normal attributes.
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HFILE_ERROR;
  return static_cast<HFILE>(reinterpret_cast<INT_PTR>(file));
}

BOOL CreateNamedFolder(const char* path) {
  if (IsAsciiText(path)) return CreateDirectoryA(path, nullptr);
  WCHAR wide[WidePathUnits];
  Utf8ToUtf16(path, wide, WidePathUnits);
  return CreateDirectoryW(wide, nullptr);
}

// The attributes, not a directory search: under Wine a search opens, reads
// and closes the folder through the server (about four round trips), the
// attributes are a plain stat. A name with wildcards, which a search would
// have matched against other names, is never taken for an existing one.
bool NamedPathExists(const char* path) {
  if (IsAsciiText(path)) return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  WCHAR wide[WidePathUnits];
  Utf8ToUtf16(path, wide, WidePathUnits);
  return GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// The catalogue's text in the ANSI code page, the path in UTF-8: the whole
// message in UTF-16. wsprintfA writes at most 1024 characters.
constexpr int WideMessageUnits = 1025;

void FormatWideMessage(int message, const char* path, DWORD first, DWORD second, WCHAR* out) {
  WCHAR format[WideMessageUnits] = {};
  if (MultiByteToWideChar(CP_ACP, 0, MessageText(message), -1, format, WideMessageUnits - 1) <= 0) format[0] = 0;
  char format8[WideMessageUnits * 3];
  Utf16ToUtf8(format, format8, sizeof format8);
  char text8[WideMessageUnits] = {};
  wsprintfA(text8, format8, path, first, second);
  Utf8ToUtf16(text8, out, WideMessageUnits);
}

}  // namespace

void FormatNameMessage(int message, const char* path, WCHAR* out, int units) {
  WCHAR text[WideMessageUnits];
  FormatWideMessage(message, path, 0, 0, text);
  int n = 0;
  while (text[n] != 0 && n < units - 1) n++;
  if (text[n] != 0 && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) n--;
  for (int i = 0; i < n; i++) out[i] = text[i];
  out[n] = 0;
}

namespace {

// A path that is ASCII, or not UTF-8 at all (a refused name left as it was
// stored), takes the ANSI box as before.
bool NeedsWideText(const char* path) {
  return !IsAsciiText(path) && IsValidUtf8(reinterpret_cast<const unsigned char*>(path), lstrlenA(path));
}

}  // namespace

int ShowNameMessage(int message, const char* path, UINT type, DWORD first, DWORD second) {
  if (!NeedsWideText(path)) {
    wsprintfA(FormatBuffer, MessageText(message), path, first, second);
    return MessageBoxA(DialogWindow, FormatBuffer, ProductCaption, type);
  }
  WCHAR text[WideMessageUnits];
  FormatWideMessage(message, path, first, second, text);
  WCHAR caption[WideCaptionUnits];
  WideProductCaption(caption);
  return MessageBoxW(DialogWindow, text, caption, type);
}

void FatalWithName(int message, const char* path, DWORD first, DWORD second) {
  ShowNameMessage(message, path, MB_ICONERROR, first, second);
  Unwind(2, ExitFailed);
}
