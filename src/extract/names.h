// Names with characters beyond ASCII: how a stored name is decoded, the text
// form the run keeps its paths in, and the system calls that take a path.
//
// A run keeps every path (UnzipFolder, EntryPath, CurrentOutputPath) as UTF-8
// in char buffers. UTF-8 leaves ASCII as it is and never uses a byte below
// 0x80 inside a longer character, so every byte-wise check of the paths code
// ('/', '\', ':', '.') sees exactly the characters that reach the file system.
// A path that is pure ASCII goes to the ANSI calls exactly as before; any
// other goes to the wide calls, converted here from UTF-8 by our own code, so
// no best-fit table of the system ever sees it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/state.h"
#include "extract/paths.h"

static_assert(Utf8PathBufferSize == 3 * MaxOutputPath + 1, "an output path of UTF-8 and its terminator");
// UTF-16 units of an output path and its terminator.
constexpr int WidePathUnits = MaxOutputPath + 1;

constexpr uint16_t NameFlagUtf8 = 0x800;      // general-purpose bit 11
constexpr uint16_t UnicodePathField = 0x7075;  // Info-ZIP Unicode Path extra field

// True when the n bytes are well-formed UTF-8: shortest forms only, no
// surrogates (U+D800-U+DFFF), nothing above U+10FFFF, no truncated sequence.
bool IsValidUtf8(const unsigned char* bytes, int n);

// Decodes a stored name into UTF-16, by the rules of the other extractors:
//   - general-purpose bit 11 set and the bytes valid UTF-8: UTF-8;
//   - else a Unicode Path field (0x7075, version 1) in the extra field whose
//     CRC-32 is that of the stored bytes, and whose name is valid UTF-8
//     without a zero: that name;
//   - else the OEM code page (CP_OEMCP), whether or not bit 11 was set.
// Writes a terminated text into out (outUnits units) and returns its length;
// -1 when the name holds a zero byte or its decoded form needs outUnits units
// or more. Reads nothing but its arguments (and the CRC-32 table).
int DecodeEntryName(const unsigned char* name, int nameLength, bool utf8Flag, const unsigned char* extra,
                    int extraLength, WCHAR* out, int outUnits);

// UTF-16 to UTF-8 into to (size bytes, terminated); returns the bytes
// written, 0 (and an empty text) when the whole does not fit. An unpaired
// surrogate becomes U+FFFD.
int Utf16ToUtf8(const WCHAR* from, char* to, int size);
// UTF-8 to UTF-16 into to (units, terminated); returns the units written, 0
// (and an empty text) when the whole does not fit. A malformed sequence
// becomes U+FFFD.
int Utf8ToUtf16(const char* from, WCHAR* to, int units);
// The UTF-16 units that the UTF-8 text holds.
int Utf16Length(const char* text);
// Ends the UTF-8 text after its first units UTF-16 units, at a character's start.
void CutToUnits(char* text, int units);
// True when no byte of text is 0x80 or above.
bool IsAsciiText(const char* text);
// Text in the ANSI code page to UTF-8 (size bytes, terminated).
void AnsiToUtf8(const char* from, char* to, int size);

// The system calls of a run, for a path in UTF-8.
HFILE CreateNamedFile(const char* path);
BOOL CreateNamedFolder(const char* path);
bool NamedPathExists(const char* path);

// Message n of the catalogue with path (UTF-8) for its %s and up to two
// numbers behind it, in a box owned by DialogWindow with ProductCaption.
// Returns the box's answer.
int ShowNameMessage(int message, const char* path, UINT type, DWORD first = 0, DWORD second = 0);
// Message n with path (UTF-8) for its %s, in UTF-16 into out (units); a
// longer text is cut at its end, never inside a pair.
void FormatNameMessage(int message, const char* path, WCHAR* out, int units);
// The same as FatalError: the error icon, then the unwind with code 2 and
// the outcome of an extraction error.
[[noreturn]] void FatalWithName(int message, const char* path, DWORD first = 0, DWORD second = 0);
