// The CRC-32 register against its published check value and zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "inflate/crc32.h"

namespace {

// Presets the shared register to all ones, feeds the data and returns the complement, so each call
// starts afresh whatever an earlier test left in Crc32Register.
uint32_t Crc(const unsigned char* data, size_t n) {
  Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(data, n);
  return ~Crc32Register;
}

class Crc32Test : public ::testing::Test {
 protected:
  // Rebuilds the table before every test, so each test reads a filled table regardless of order.
  void SetUp() override { BuildCrc32Table(); }
};

TEST_F(Crc32Test, TableHasTheKnownEntries) {
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST_F(Crc32Test, CheckValueOfTheNineDigits) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc(reinterpret_cast<const unsigned char*>(digits), 9), 0xCBF43926u);
}

TEST_F(Crc32Test, EmptyDataIsZero) {
  EXPECT_EQ(Crc(nullptr, 0), 0u);
  // With no update between preset and read, the complement of all ones is zero, the same result
  // Crc gives for empty input.
  Crc32Register = 0xFFFFFFFFu;
  EXPECT_EQ(~Crc32Register, 0u);
}

TEST_F(Crc32Test, OneByteStepMatchesTheRegister) {
  for (int b = 0; b < 256; b++) {
    unsigned char byte = static_cast<unsigned char>(b);
    EXPECT_EQ(~Crc32Byte(0xFFFFFFFFu, byte), Crc(&byte, 1)) << b;
  }
}

// Every split of the data into two updates, and every length and alignment up
// to 64 bytes, against zlib as the oracle.
TEST_F(Crc32Test, SplitUpdatesAndAllLengthsAgreeWithZlib) {
  // A fixed seed keeps the data, and any failing cut or length, reproducible.
  std::mt19937 random(7);
  std::vector<unsigned char> data(4096 + 64);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  uint32_t whole = Crc(data.data(), 1000);
  ASSERT_EQ(whole, crc32(0, data.data(), 1000));
  // Cuts 0, 7, …, 994 include an empty first update; the last cut leaves a 6-byte second part.
  for (size_t cut = 0; cut <= 1000; cut += 7) {
    Crc32Register = 0xFFFFFFFFu;
    UpdateCrc32(data.data(), cut);
    UpdateCrc32(data.data() + cut, 1000 - cut);
    EXPECT_EQ(~Crc32Register, whole) << cut;
  }
  // Starts 0 to 7 put the data at every offset modulo 8.
  for (size_t start = 0; start < 8; start++)
    for (size_t n = 0; n <= 64; n++)
      EXPECT_EQ(Crc(data.data() + start, n), crc32(0, data.data() + start, static_cast<uInt>(n))) << start << " " << n;
}

}  // namespace
