// Drives the decoder through the real feed in memory mode and records what
// it asks of the feed: every FlushWindow count in order, and every RefillInput,
// which in memory mode is a GetByte that found the input exhausted. The two
// are recorded by link-time wrappers (tests/CMakeLists.txt wraps them for
// unit_tests) around the real functions, which still do their work.
//
// Also: a bit writer for hand-built streams, canonical codes for them, and
// zlib's raw deflate.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core_env.h"
#include "extract/feed.h"
#include "inflate/inflate.h"
#include "inflate/inflate_state.h"

using Bytes = std::vector<uint8_t>;

// The recording layer; its wrappers live in inflate_recording_test.cpp.
extern std::vector<uint32_t> RecordedFlushes;
extern int RecordedRefills;
extern bool Recording;

struct DecodeOutcome {
  int result = -1;
  Bytes output;                    // what reached the sink
  std::vector<uint32_t> flushes;   // FlushWindow counts, in order
  int pastEnd = 0;                 // GetByte calls that found the input exhausted
  size_t consumed = 0;             // input bytes taken from the feed
  uint32_t bitBuffer = 0;          // decoder state at the end
  unsigned bitCount = 0;
  unsigned windowPos = 0;
  uint16_t cell = 0;
};

// Decodes input[0..available) in memory mode into an area of capacity bytes.
// The Window keeps whatever earlier decodes left in it, as in the system.
inline DecodeOutcome DecodeInMemory(const uint8_t* input, size_t available, size_t capacity, bool fast = true) {
  SetUpCoreEnv();
  DecodeOutcome o;
  o.output.assign(capacity + 1, 0xEE);
  ReadPos = input;
  Available = static_cast<uint32_t>(available);
  CompressedLeft = 0;
  WritePos = o.output.data();
  MemoryEnd = o.output.data() + capacity;
  StagedCount = 0;
  MemoryMode = 1;
  FastDecodeEnabled = fast ? 1 : 0;
  RecordedFlushes.clear();
  RecordedRefills = 0;
  Recording = true;
  o.result = InflateStream();
  Recording = false;
  FastDecodeEnabled = 1;
  MemoryMode = 0;
  EXPECT_EQ(o.output[capacity], 0xEE) << "wrote past the caller's area";
  o.output.resize(static_cast<size_t>(WritePos - o.output.data()));
  o.flushes = RecordedFlushes;
  o.pastEnd = RecordedRefills;
  o.consumed = static_cast<size_t>(ReadPos - input);
  o.bitBuffer = BitBuffer;
  o.bitCount = BitCount;
  o.windowPos = WindowPos;
  o.cell = InputCell;
  ReadPos = nullptr;
  return o;
}

inline DecodeOutcome DecodeInMemory(const Bytes& input, size_t capacity, bool fast = true) {
  return DecodeInMemory(input.data(), input.size(), capacity, fast);
}

// The FlushWindow sequence of a successful decode of n bytes: a full Window
// each time it fills, then the rest (possibly 0) once at the end.
inline std::vector<uint32_t> ExpectedFlushes(size_t n) {
  std::vector<uint32_t> f(n / 32768, 32768u);
  f.push_back(static_cast<uint32_t>(n % 32768));
  return f;
}

// Raw deflate (no zlib header) with the given parameters.
inline Bytes ZlibDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15,
                         int memLevel = 8) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Writes DEFLATE fields: Bits() for header fields and extra bits (first bit
// lowest), Code() for Huffman codes (most significant bit first).
struct BitWriter {
  Bytes bytes;
  uint32_t pending = 0;
  unsigned count = 0;
  BitWriter& Bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      pending |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        bytes.push_back(static_cast<uint8_t>(pending));
        pending = 0;
        count = 0;
      }
    }
    return *this;
  }
  BitWriter& Code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1u, 1);
    return *this;
  }
  BitWriter& AlignToByte() {
    if (count > 0) Bits(0, 8 - count);
    return *this;
  }
  BitWriter& Byte(uint8_t b) { return Bits(b, 8); }
  size_t BitLength() const { return bytes.size() * 8 + count; }
  Bytes Finish() {
    AlignToByte();
    return bytes;
  }
};

// Canonical codes (RFC 1951 3.2.2) for a list of lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
  unsigned count[16] = {};
  for (unsigned l : lengths) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (unsigned bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); i++)
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  return codes;
}

// A code given by its lengths, for writing symbols.
struct TestCode {
  std::vector<unsigned> lengths;
  std::vector<uint32_t> codes;
  explicit TestCode(std::vector<unsigned> l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
  void Put(BitWriter& w, unsigned symbol) const {
    EXPECT_NE(lengths.at(symbol), 0u) << "symbol " << symbol << " has no code";
    w.Code(codes[symbol], lengths[symbol]);
  }
};

// The fixed code of RFC 1951 3.2.6.
inline TestCode FixedLiteralCode() {
  std::vector<unsigned> l(288);
  for (unsigned i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return TestCode(l);
}
inline TestCode FixedDistanceCode() { return TestCode(std::vector<unsigned>(32, 5)); }

// Deterministic test data.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// Words drawn from a small vocabulary, with punctuation and line breaks: it
// compresses the way prose and source text do.
inline Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* const Words[] = {"the", "decoder", "window", "of", "a", "block", "and", "code", "length",
                                      "distance", "int", "return", "if", "for", "static", "const", "unsigned",
                                      "table", "entry", "bits", "(", ")", "{", "}", ";", "=", "0", "1", "32768"};
  Bytes b;
  b.reserve(n);
  uint32_t x = seed * 2246822519u + 7;
  while (b.size() < n) {
    x = x * 1664525u + 1013904223u;
    const char* w = Words[(x >> 16) % (sizeof Words / sizeof Words[0])];
    for (const char* p = w; *p && b.size() < n; p++) b.push_back(static_cast<uint8_t>(*p));
    if (b.size() < n) b.push_back((x >> 8) % 11 == 0 ? '\n' : ' ');
  }
  return b;
}
