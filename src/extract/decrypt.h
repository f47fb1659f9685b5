// Traditional ZIP encryption: three keys driven by the password, a key-stream
// byte per stored byte, a 12-byte encryption header whose last byte checks
// the password.
#pragma once

#include <cstdint>

extern uint32_t ZipKeys[3];

void InitKeys(const char* password);
void UpdateKeys(uint8_t plain);
inline uint8_t DecryptByte() {
  uint32_t temp = (ZipKeys[2] & 0xFFFF) | 2;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}
// Reads and checks the current entry's encryption header; false when there is
// no PasswordText or the check byte differs.
bool ReadEncryptionHeader();
bool CheckEncryptionHeader(const unsigned char* header);
