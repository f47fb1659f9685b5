// Fuzz target: the decoding of a stored entry name, and the text forms a run
// keeps it in.
//
// Input layout:
//    0  u8   bit 0: general-purpose bit 11 (the name is UTF-8)
//            bit 1: every Unicode Path block (0x7075) gets the CRC-32 of the
//                   stored name written into it, so that the fuzzer reaches
//                   blocks that count
//            bits 2-3: the output size: WidePathUnits (0, 1), 1 + byte 1 % 16
//                   (2), or 1 (3)
//    1  u8   the stored name's length (cut to what the input holds)
//    2  n    the stored name, then the extra field up to the input's end
//
// Checks, for every input:
//   - against a decoder written here from the published rules (as Python's
//     zipfile and Info-ZIP's unzip read names): strict UTF-8 when bit 11 is
//     set and the bytes are UTF-8; else the first version-1 Unicode Path
//     block, when its CRC-32 (zlib's) matches and its name is strict UTF-8
//     without a zero; else code page 437, from Python's cp437 table. The
//     result (length or -1 for a zero byte or an output that does not fit)
//     and every unit must agree;
//   - the decoded name is terminated and holds no zero unit;
//   - the run's UTF-8 form of it holds the same ASCII characters in the same
//     order, and no other byte below 0x80: the checks on separators, ':' and
//     dots see exactly what reaches the file system. It converts back to the
//     same UTF-16 units (what the wide calls are given), counts as the same
//     number of units (what the path limit counts), and is pure ASCII (taking
//     the ANSI calls, where best-fit tables apply) only when every unit is.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract/names.h"
#include "inflate/crc32.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "names fuzz: %s\n", what);
    abort();
  }
}

// bytes(range(0x80, 0x100)).decode("cp437") in Python.
const uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Strict UTF-8 the other way round from the core: any lead byte's sequence is
// gathered first, then refused when it is overlong, a surrogate or above
// U+10FFFF. False for anything not well formed; else the code points.
bool ReferenceUtf8(const uint8_t* p, size_t n, std::vector<uint32_t>* out) {
  out->clear();
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > n) return false;
    uint32_t code = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3F);
    }
    static const uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (length > 1 && code < Least[length]) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code > 0x10FFFF) return false;
    out->push_back(code);
    i += length;
  }
  return true;
}

std::vector<uint16_t> ToUnits(const std::vector<uint32_t>& codes) {
  std::vector<uint16_t> units;
  for (uint32_t c : codes) {
    if (c >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  return units;
}

unsigned U16(const uint8_t* p) { return p[0] | p[1] << 8; }

// The expected units, or false for a refusal (-1).
bool ReferenceDecode(const uint8_t* name, size_t nameLength, bool utf8Flag, const uint8_t* extra,
                     size_t extraLength, std::vector<uint16_t>* units) {
  if (nameLength > 0 && memchr(name, 0, nameLength) != nullptr) return false;
  std::vector<uint32_t> codes;
  if (utf8Flag && ReferenceUtf8(name, nameLength, &codes)) {
    *units = ToUnits(codes);
    return true;
  }
  // Blocks: id, size, data. The first 0x7075 block of version 1 decides; a
  // block whose size runs past the field's end ends the walk.
  for (size_t at = 0; at + 4 <= extraLength;) {
    unsigned id = U16(extra + at), size = U16(extra + at + 2);
    if (size > extraLength - at - 4) break;
    const uint8_t* data = extra + at + 4;
    if (id == 0x7075 && size >= 5 && data[0] == 1) {
      uint32_t stored = data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
      uint32_t crc = static_cast<uint32_t>(crc32(0, name, static_cast<uInt>(nameLength)));
      const uint8_t* path = data + 5;
      size_t n = size - 5;
      if (stored == crc && n > 0 && memchr(path, 0, n) == nullptr && ReferenceUtf8(path, n, &codes)) {
        *units = ToUnits(codes);
        return true;
      }
      break;
    }
    at += 4 + size;
  }
  units->clear();
  for (size_t i = 0; i < nameLength; i++) units->push_back(name[i] < 0x80 ? name[i] : Cp437High[name[i] - 0x80]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The Unicode Path block's CRC-32 takes the process-wide table, built at
  // start-up in a run.
  static bool ready = (BuildCrc32Table(), true);
  Check(ready, "no CRC table");
  if (size < 2) return 0;
  uint8_t control = data[0];
  size_t nameLength = data[1];
  if (nameLength > size - 2) nameLength = size - 2;
  std::vector<uint8_t> name(data + 2, data + 2 + nameLength);
  std::vector<uint8_t> extra(data + 2 + nameLength, data + size);
  bool utf8Flag = control & 1;
  if (control & 2) {
    uint32_t crc = static_cast<uint32_t>(crc32(0, name.data(), static_cast<uInt>(name.size())));
    for (size_t at = 0; at + 4 <= extra.size();) {
      unsigned id = U16(&extra[at]), blockSize = U16(&extra[at + 2]);
      if (blockSize > extra.size() - at - 4) break;
      if (id == 0x7075 && blockSize >= 5)
        for (int k = 0; k < 4; k++) extra[at + 5 + k] = static_cast<uint8_t>(crc >> (8 * k));
      at += 4 + blockSize;
    }
  }
  int outUnits = WidePathUnits;
  if ((control & 0xC) == 0x8) outUnits = 1 + data[1] % 16;
  if ((control & 0xC) == 0xC) outUnits = 1;

  // A guard unit behind the output catches a write past outUnits.
  std::vector<WCHAR> out(outUnits + 1, 0xBEEF);
  int result = DecodeEntryName(name.data(), static_cast<int>(name.size()), utf8Flag, extra.data(),
                               static_cast<int>(extra.size()), out.data(), outUnits);
  Check(out[outUnits] == 0xBEEF, "a unit written past the output");

  std::vector<uint16_t> expected;
  bool decodable = ReferenceDecode(name.data(), name.size(), utf8Flag, extra.data(), extra.size(), &expected);
  if (!decodable || expected.size() >= static_cast<size_t>(outUnits)) {
    Check(result == -1, "a name the rules refuse, or too long for the output, was decoded");
    return 0;
  }
  Check(result == static_cast<int>(expected.size()), "the decoded length differs from the rules'");
  for (int i = 0; i < result; i++) Check(out[i] == expected[i], "a decoded unit differs from the rules'");
  Check(out[result] == 0, "the decoded name is not terminated");
  if (outUnits != WidePathUnits) return 0;

  // The run's own form of the name, as the walker keeps it.
  char utf8[Utf8PathBufferSize];
  memset(utf8, 0x7F, sizeof utf8);
  int bytes = Utf16ToUtf8(out.data(), utf8, Utf8PathBufferSize);
  Check(bytes == static_cast<int>(strlen(utf8)), "the UTF-8 form's length is not its text's");
  std::vector<char> asciiUnits, asciiBytes;
  bool allAscii = true;
  for (int i = 0; i < result; i++) {
    Check(out[i] != 0, "a zero unit inside the decoded name");
    if (out[i] < 0x80) asciiUnits.push_back(static_cast<char>(out[i]));
    else allAscii = false;
  }
  for (int i = 0; i < bytes; i++)
    if (static_cast<unsigned char>(utf8[i]) < 0x80) asciiBytes.push_back(utf8[i]);
  Check(asciiUnits == asciiBytes, "the UTF-8 form holds other ASCII characters than the name");
  Check(IsAsciiText(utf8) == allAscii, "the UTF-8 form takes the ANSI calls for a name beyond ASCII");
  Check(Utf16Length(utf8) == result, "the UTF-8 form counts other units than the name");
  WCHAR back[WidePathUnits + 1];
  int backUnits = Utf8ToUtf16(utf8, back, WidePathUnits);
  Check(backUnits == result, "the UTF-8 form converts back to another length");
  for (int i = 0; i <= result; i++) Check(back[i] == out[i], "the UTF-8 form converts back to other units");
  return 0;
}
