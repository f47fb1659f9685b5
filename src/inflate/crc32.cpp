#include "inflate/crc32.h"

#include <cstring>

uint32_t Crc32Table[256];
uint32_t Crc32Register;

namespace {
// Crc32Slices[k][n] is the CRC of byte n followed by k zero bytes. Eight bytes
// then cost eight independent lookups instead of a chain of eight, which is
// what makes the CRC keep pace with the decoder. The results are exactly those
// of Crc32Byte applied byte by byte.
uint32_t Crc32Slices[8][256];
static_assert(sizeof Crc32Slices == 8 * 1024, "eight 256-entry tables of u32");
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
    for (int k = 1; k < 8; k++) {
      r = (r >> 8) ^ Crc32Table[r & 0xFF];
      Crc32Slices[k][n] = r;
    }
  }
}

void UpdateCrc32(const unsigned char* buffer, size_t length) {
  uint32_t c = Crc32Register;
  while (length >= 8) {
    uint32_t lo = c ^ (static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
                       static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24);
    uint32_t hi = static_cast<uint32_t>(buffer[4]) | static_cast<uint32_t>(buffer[5]) << 8 |
                  static_cast<uint32_t>(buffer[6]) << 16 | static_cast<uint32_t>(buffer[7]) << 24;
    c = Crc32Slices[7][lo & 0xFF] ^ Crc32Slices[6][(lo >> 8) & 0xFF] ^
        Crc32Slices[5][(lo >> 16) & 0xFF] ^ Crc32Slices[4][lo >> 24] ^
        Crc32Slices[3][hi & 0xFF] ^ Crc32Slices[2][(hi >> 8) & 0xFF] ^
        Crc32Slices[1][(hi >> 16) & 0xFF] ^ Crc32Slices[0][hi >> 24];
    buffer += 8;
    length -= 8;
  }
  while (length--) c = Crc32Byte(c, *buffer++);
  Crc32Register = c;
}
