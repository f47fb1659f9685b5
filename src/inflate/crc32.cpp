#include "inflate/crc32.h"

#include <cstring>

uint32_t Crc32Table[256];
uint32_t Crc32Register;

namespace {
// Crc32Slices[k][n] is the CRC of byte n followed by k zero bytes. Sixteen
// bytes then cost sixteen independent lookups instead of a chain of sixteen,
// which is what lets the CRC keep pace with the decoder. The results are
// exactly those of Crc32Byte applied byte by byte. The tables are zero-filled
// data (no bytes in the file) and built once with the rest at start-up.
constexpr int Slices = 16;
uint32_t Crc32Slices[Slices][256];
static_assert(sizeof Crc32Slices == Slices * 1024, "sixteen 256-entry tables of u32");

inline uint32_t Word(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

void BuildCrc32Table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t r = 0, v = n;
    for (int i = 0; i < 8; i++) {
      r = ((r ^ v) & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
      v >>= 1;
    }
    Crc32Table[n] = r;
  }
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t r = Crc32Table[n];
    Crc32Slices[0][n] = r;
    for (int k = 1; k < Slices; k++) {
      r = (r >> 8) ^ Crc32Table[r & 0xFF];
      Crc32Slices[k][n] = r;
    }
  }
}

void UpdateCrc32(const unsigned char* buffer, size_t length) {
  uint32_t c = Crc32Register;
  while (length >= 16) {
    uint32_t a = c ^ Word(buffer), b = Word(buffer + 4), d = Word(buffer + 8), e = Word(buffer + 12);
    c = Crc32Slices[15][a & 0xFF] ^ Crc32Slices[14][(a >> 8) & 0xFF] ^ Crc32Slices[13][(a >> 16) & 0xFF] ^
        Crc32Slices[12][a >> 24] ^ Crc32Slices[11][b & 0xFF] ^ Crc32Slices[10][(b >> 8) & 0xFF] ^
        Crc32Slices[9][(b >> 16) & 0xFF] ^ Crc32Slices[8][b >> 24] ^ Crc32Slices[7][d & 0xFF] ^
        Crc32Slices[6][(d >> 8) & 0xFF] ^ Crc32Slices[5][(d >> 16) & 0xFF] ^ Crc32Slices[4][d >> 24] ^
        Crc32Slices[3][e & 0xFF] ^ Crc32Slices[2][(e >> 8) & 0xFF] ^ Crc32Slices[1][(e >> 16) & 0xFF] ^
        Crc32Slices[0][e >> 24];
    buffer += 16;
    length -= 16;
  }
  while (length--) c = Crc32Byte(c, *buffer++);
  Crc32Register = c;
}
