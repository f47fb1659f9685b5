// CRC-32 of the ZIP format: reflected, polynomial 0xEDB88320, preset to all
// ones and complemented at the end. One process-wide register and table; a
// computation is preset, updates in data order, complement, and belongs to
// whoever preset the register last.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t Crc32Table[256];
extern uint32_t Crc32Register;

// Fills Crc32Table (and the wider tables UpdateCrc32 uses). Called once at start-up.
void BuildCrc32Table();
// One CRC step on any value: (value >> 8) ^ Crc32Table[(value ^ byte) & 0xFF].
inline uint32_t Crc32Byte(uint32_t value, uint8_t byte) {
  return (value >> 8) ^ Crc32Table[(value ^ byte) & 0xFF];
}
// Runs the register over length bytes of buffer, in order.
void UpdateCrc32(const unsigned char* buffer, size_t length);
