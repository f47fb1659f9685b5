#include "extract/decrypt.h"

#include <windows.h>

#include "common/state.h"
#include "extract/entry.h"
#include "inflate/crc32.h"

uint32_t ZipKeys[3];

void InitKeys(const char* password) {
  ZipKeys[0] = 0x12345678u;
  ZipKeys[1] = 0x23456789u;
  ZipKeys[2] = 0x34567890u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(password); *p; p++) UpdateKeys(*p);
}

void UpdateKeys(uint8_t plain) {
  ZipKeys[0] = Crc32Byte(ZipKeys[0], plain);
  ZipKeys[1] = (ZipKeys[1] + (ZipKeys[0] & 0xFF)) * 134775813u + 1;
  ZipKeys[2] = Crc32Byte(ZipKeys[2], static_cast<uint8_t>(ZipKeys[1] >> 24));
}

// The check byte is the high byte of the DOS time when the entry has a data
// descriptor (its CRC was not known when the header was written), else the
// high byte of the CRC-32.
bool CheckEncryptionHeader(const unsigned char* header) {
  InitKeys(PasswordText);
  unsigned char plain = 0;
  for (int i = 0; i < 12; i++) {
    plain = static_cast<unsigned char>(header[i] ^ DecryptByte());
    UpdateKeys(plain);
  }
  unsigned char expected = HasDescriptor ? static_cast<unsigned char>(EntryTime() >> 8)
                                         : static_cast<unsigned char>(EntryCrc() >> 24);
  return plain == expected;
}
