// What the decoder asks of the feed and the sink: the exact FlushWindow
// sequence, how far it reads, and how a stream that is cut short ends.
#include "inflate_harness.h"

// The recording layer: link-time wrappers around the real functions.
std::vector<uint32_t> RecordedFlushes;
int RecordedRefills;
bool Recording;

extern "C" void __real__Z11FlushWindowj(uint32_t n);
extern "C" uint32_t __real__Z11RefillInputv();
extern "C" void __wrap__Z11FlushWindowj(uint32_t n) {
  if (Recording) RecordedFlushes.push_back(n);
  __real__Z11FlushWindowj(n);
}
extern "C" uint32_t __wrap__Z11RefillInputv() {
  if (Recording) RecordedRefills++;
  return __real__Z11RefillInputv();
}

namespace {

// A stream followed by bytes that are not part of it: a well-formed stream
// reads at most one of them, and a decoder that reads more shows it.
DecodeOutcome DecodeWithTrailer(const Bytes& stream, size_t capacity, bool fast = true) {
  Bytes padded = stream;
  for (int i = 0; i < 8; i++) padded.push_back(0xA5);
  return DecodeInMemory(padded, capacity, fast);
}

TEST(InflateFlushes, OnlyEndOfBlockReadsTwoBytesAndFlushesNothing) {
  // BFINAL 1, BTYPE 01, end-of-block 0000000: ten bits.
  Bytes stream = BitWriter().Bits(1, 1).Bits(1, 2).Code(0, 7).Finish();
  ASSERT_EQ(stream.size(), 2u);
  DecodeOutcome o = DecodeWithTrailer(stream, 16);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.consumed, 2u);
  EXPECT_EQ(o.output.size(), 0u);
  EXPECT_EQ(o.flushes, std::vector<uint32_t>{0});
}

TEST(InflateFlushes, StoredLengthZeroReadsFiveBytes) {
  // BFINAL 1, BTYPE 00, to the byte boundary, LEN 0, NLEN 0xFFFF.
  Bytes stream = BitWriter().Bits(1, 1).Bits(0, 2).AlignToByte().Bits(0, 16).Bits(0xFFFF, 16).Finish();
  ASSERT_EQ(stream.size(), 5u);
  DecodeOutcome o = DecodeWithTrailer(stream, 16);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.consumed, 5u);
  EXPECT_EQ(o.flushes, std::vector<uint32_t>{0});
}

// Sizes around the Window's fill points, through stored, fixed and dynamic
// blocks: the sink sees whole Windows while decoding and the rest once.
TEST(InflateFlushes, WholeWindowsThenTheRestOnce) {
  struct Case {
    size_t size;
    int level;
  };
  const Case cases[] = {{0, 6},     {1, 6},     {32767, 6}, {32768, 6}, {32768, 0}, {32769, 1},
                        {65536, 9}, {65541, 6}, {65541, 0}, {65541, 1}, {200000, 6}};
  for (const Case& c : cases) {
    Bytes data = TextBytes(c.size, static_cast<uint32_t>(c.size));
    Bytes stream = ZlibDeflate(data, c.level);
    for (bool fast : {true, false}) {
      DecodeOutcome o = DecodeWithTrailer(stream, data.size() + 16, fast);
      SCOPED_TRACE(testing::Message() << "size " << c.size << " level " << c.level << " fast " << fast);
      EXPECT_EQ(o.result, 0);
      EXPECT_EQ(o.output, data);
      EXPECT_EQ(o.flushes, ExpectedFlushes(c.size));
      EXPECT_LE(o.consumed, stream.size() + 1);
      EXPECT_GE(o.consumed, stream.size());
    }
  }
}

TEST(InflateFlushes, ExactlyOneWindowAndOneWindowPlusFive) {
  Bytes one = RandomBytes(32768, 1);
  DecodeOutcome o = DecodeInMemory(ZlibDeflate(one, 6), one.size());
  EXPECT_EQ(o.flushes, (std::vector<uint32_t>{32768, 0}));
  Bytes more = RandomBytes(65541, 2);
  o = DecodeInMemory(ZlibDeflate(more, 6), more.size());
  EXPECT_EQ(o.flushes, (std::vector<uint32_t>{32768, 32768, 5}));
  EXPECT_EQ(o.output, more);
}

// At its end a well-formed stream asks for at most one byte past its last:
// given exactly its bytes, at most one request finds the input exhausted.
// (The lookahead reaches past the end when the last code is shorter than the
// lookup width and ends near the end of the last byte.)
TEST(InflateFlushes, AtMostOneRequestPastTheEnd) {
  int sawOne = 0;
  for (uint32_t seed = 0; seed < 200; seed++) {
    int level = static_cast<int>(seed % 10);
    size_t size = (seed * 7919) % 3000;
    Bytes data = seed % 3 == 0 ? RandomBytes(size, seed) : TextBytes(size, seed);
    Bytes stream = ZlibDeflate(data, level, seed % 4 == 1 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
    DecodeOutcome o = DecodeInMemory(stream, data.size() + 16);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, data);
    EXPECT_EQ(o.consumed, stream.size());
    EXPECT_LE(o.pastEnd, 1);
    sawOne += o.pastEnd;
  }
  EXPECT_GT(sawOne, 0) << "no stream ended with its lookahead past the end; the bound was not exercised";
}

// Cut short anywhere, a stream ends after at most two requests past the
// end: the second one ends it with result 1. Until then the decoder goes on
// with the repeated last byte, which may also end it otherwise (an invalid
// code, block type 3, or now and then an end-of-block). Whatever the end,
// only the Windows that filled reach the sink unless the result is 0.
TEST(InflateFlushes, TruncatedStreamEndsWithBoundedRequests) {
  Bytes data = TextBytes(70000, 9);
  int endedByTheCut = 0, tried = 0;
  for (int level : {0, 1, 6}) {
    Bytes stream = ZlibDeflate(data, level);
    for (size_t cut = 0; cut + 1 < stream.size(); cut += cut < 64 ? 1 : 97) {
      for (bool fast : {true, false}) {
        DecodeOutcome o = DecodeInMemory(stream.data(), cut, data.size() + 16, fast);
        SCOPED_TRACE(testing::Message() << "level " << level << " cut " << cut << " fast " << fast);
        tried++;
        EXPECT_LE(o.pastEnd, 2);
        EXPECT_EQ(o.consumed, cut);
        if (o.pastEnd == 2) {
          EXPECT_EQ(o.result, 1);
          endedByTheCut++;
        }
        if (o.result != 0) {
          for (uint32_t f : o.flushes) EXPECT_EQ(f, 32768u);
          EXPECT_EQ(o.output.size(), o.flushes.size() * 32768);
        }
        size_t good = std::min<size_t>(o.output.size(), 32768 * (o.flushes.size() - (o.result == 0)));
        EXPECT_TRUE(std::equal(o.output.begin(), o.output.begin() + good, data.begin()));
      }
    }
  }
  EXPECT_GT(endedByTheCut, tried / 2);
}

// A stream damaged in the middle: the Windows that filled before the damage
// reached the sink, the bytes decoded since then did not.
TEST(InflateFlushes, FailureDropsThePartialWindow) {
  // Two stored blocks of 40,000 bytes; the second has a bad complement.
  Bytes data = RandomBytes(40000, 3);
  BitWriter w;
  w.Bits(0, 1).Bits(0, 2).AlignToByte().Bits(40000, 16).Bits(~40000u & 0xFFFF, 16);
  for (uint8_t b : data) w.Byte(b);
  w.Bits(1, 1).Bits(0, 2).AlignToByte().Bits(40000, 16).Bits(40000, 16);
  DecodeOutcome o = DecodeInMemory(w.Finish(), 100000);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.flushes, std::vector<uint32_t>{32768});
  EXPECT_EQ(o.output, Bytes(data.begin(), data.begin() + 32768));
}

// GetByte leaves the cell as it was when the input is exhausted, and the
// decoder then takes that last byte once more. So a stream missing its last
// byte decodes, up to its second request past the end, exactly as the same
// stream whose last byte is replaced by the one before it.
TEST(InflateFlushes, FirstRequestPastTheEndRepeatsTheLastByte) {
  int compared = 0;
  for (uint32_t seed = 0; seed < 60; seed++) {
    Bytes data = TextBytes(20 + seed * 37, seed);
    Bytes whole = ZlibDeflate(data, static_cast<int>(seed % 10));
    Bytes repeated = whole;
    repeated.back() = repeated[repeated.size() - 2];
    DecodeOutcome r = DecodeInMemory(repeated, 100000);
    if (r.pastEnd != 0) continue;  // it would need the byte after the repeated one
    DecodeOutcome t = DecodeInMemory(whole.data(), whole.size() - 1, 100000);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    EXPECT_EQ(t.result, r.result);
    EXPECT_EQ(t.output, r.output);
    EXPECT_EQ(t.flushes, r.flushes);
    EXPECT_EQ(t.pastEnd, 1);
    compared++;
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
