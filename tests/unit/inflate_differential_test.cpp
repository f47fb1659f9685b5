// The decoder against zlib as the oracle, over a table of compressor
// settings and data, and the fast loop against the plain one over streams
// made from random codes.
#include <algorithm>
#include <random>

#include "inflate_harness.h"

namespace {

struct Setting {
  int level;
  int strategy;
  int windowBits;
  const char* name;
};

const Setting Settings[] = {
    {0, Z_DEFAULT_STRATEGY, 15, "level 0 (stored)"},
    {1, Z_DEFAULT_STRATEGY, 15, "level 1"},
    {2, Z_DEFAULT_STRATEGY, 15, "level 2"},
    {3, Z_DEFAULT_STRATEGY, 15, "level 3"},
    {4, Z_DEFAULT_STRATEGY, 15, "level 4"},
    {5, Z_DEFAULT_STRATEGY, 15, "level 5"},
    {6, Z_DEFAULT_STRATEGY, 15, "level 6"},
    {7, Z_DEFAULT_STRATEGY, 15, "level 7"},
    {8, Z_DEFAULT_STRATEGY, 15, "level 8"},
    {9, Z_DEFAULT_STRATEGY, 15, "level 9"},
    {6, Z_FILTERED, 15, "filtered"},
    {6, Z_HUFFMAN_ONLY, 15, "Huffman only"},
    {6, Z_RLE, 15, "RLE"},
    {6, Z_FIXED, 15, "fixed codes"},
    {9, Z_FIXED, 15, "fixed codes, level 9"},
    {9, Z_DEFAULT_STRATEGY, 9, "window bits 9"},
    {1, Z_DEFAULT_STRATEGY, 9, "window bits 9, level 1"},
    {6, Z_RLE, 9, "window bits 9, RLE"},
};

struct Data {
  const char* name;
  Bytes bytes;
};

// Text, random bytes, runs (short distances, long matches), and a mix that
// switches between them, in sizes around the Window's fill points.
std::vector<Data> DataSets() {
  std::vector<Data> sets;
  sets.push_back({"empty", {}});
  sets.push_back({"one byte", {0x42}});
  sets.push_back({"text 32768", TextBytes(32768, 1)});
  sets.push_back({"random 32768", RandomBytes(32768, 2)});
  sets.push_back({"text 65541", TextBytes(65541, 3)});
  sets.push_back({"random 65541", RandomBytes(65541, 4)});
  Bytes runs;
  for (uint32_t i = 0; runs.size() < 100000; i++) {
    Bytes r = RandomBytes(1 + i % 9, i);  // a short pattern, repeated
    for (unsigned k = 0; k < 3 + (i * 37) % 300; k++) runs.insert(runs.end(), r.begin(), r.end());
  }
  sets.push_back({"runs", runs});
  Bytes mix;
  for (uint32_t i = 0; mix.size() < 300000; i++) {
    Bytes part = i % 3 == 0 ? RandomBytes(3000 + i * 11 % 5000, i) : TextBytes(8000 + i * 13 % 9000, i);
    mix.insert(mix.end(), part.begin(), part.end());
  }
  sets.push_back({"mixed 300000", mix});
  return sets;
}

TEST(InflateDifferential, EverySettingOfZlib) {
  std::vector<Data> sets = DataSets();
  for (const Setting& s : Settings) {
    for (const Data& d : sets) {
      Bytes stream = ZlibDeflate(d.bytes, s.level, s.strategy, s.windowBits);
      // zlib's own reading as the reference output.
      Bytes reference(d.bytes.size() + 1);
      uLongf referenceSize = static_cast<uLongf>(reference.size());
      z_stream z = {};
      ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
      z.next_in = stream.data();
      z.avail_in = static_cast<uInt>(stream.size());
      z.next_out = reference.data();
      z.avail_out = static_cast<uInt>(referenceSize);
      ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
      reference.resize(z.total_out);
      inflateEnd(&z);

      for (bool fast : {true, false}) {
        SCOPED_TRACE(testing::Message() << s.name << ", " << d.name << (fast ? ", fast loop" : ", plain loop"));
        DecodeOutcome o = DecodeInMemory(stream, d.bytes.size() + 16, fast);
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.output == reference);
        EXPECT_TRUE(o.output == d.bytes);
        EXPECT_EQ(o.flushes, ExpectedFlushes(d.bytes.size()));
        EXPECT_EQ(o.consumed, stream.size());
        EXPECT_LE(o.pastEnd, 1);
      }
    }
  }
}

// ---- streams from random codes

// A random complete prefix code over `symbols` symbols with lengths of at
// most 15: leaves of a binary tree split at random.
std::vector<unsigned> RandomCompleteLengths(std::mt19937& random, unsigned symbols) {
  std::vector<unsigned> depth = {0};
  while (depth.size() < symbols) {
    size_t i = random() % depth.size();
    if (depth[i] == 15) continue;
    depth[i]++;
    depth.push_back(depth[i]);
  }
  return depth;
}

// Lengths for n symbols in which only the listed ones have codes: either a
// random complete code, or a lone code of length 1.
std::vector<unsigned> RandomCode(std::mt19937& random, unsigned n, std::vector<unsigned> used) {
  std::vector<unsigned> lengths(n, 0);
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return lengths;
  }
  std::vector<unsigned> l = RandomCompleteLengths(random, static_cast<unsigned>(used.size()));
  std::shuffle(l.begin(), l.end(), random);
  for (size_t i = 0; i < used.size(); i++) lengths[used[i]] = l[i];
  return lengths;
}

// Writes a random stream of blocks with random codes and random symbols.
// Some streams end in bad data on purpose (an invalid pattern), which the
// two loops must also agree on.
Bytes RandomStream(uint32_t seed) {
  std::mt19937 random(seed);
  BitWriter w;
  unsigned blocks = 1 + random() % 3;
  for (unsigned b = 0; b < blocks; b++) {
    bool last = b + 1 == blocks;
    unsigned kind = random() % 5;
    if (kind == 0) {
      Bytes data = RandomBytes(random() % 40, seed + b);
      w.Bits(last, 1).Bits(0, 2).AlignToByte();
      w.Bits(static_cast<uint32_t>(data.size()), 16).Bits(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);
      for (uint8_t x : data) w.Byte(x);
      continue;
    }
    std::vector<unsigned> litLengths, distLengths;
    unsigned nl = 257, nd = 1;
    if (kind == 1) {
      w.Bits(last, 1).Bits(1, 2);
      for (unsigned i = 0; i < 288; i++) litLengths.push_back(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
      distLengths.assign(30, 5);
      nl = 286;
      nd = 30;
    } else {
      // The end-of-block symbol with few or many literals and length
      // symbols, and few or many distance codes, chosen apart: small codes
      // make short lookup widths, large ones sub-tables, and a short
      // literal/length width beside a long distance width is where the
      // distance lookup reaches farthest into the input.
      bool manyLiterals = random() % 2 != 0, manyDistances = random() % 2 != 0;
      std::vector<unsigned> used = {256};
      unsigned literalCount = random() % (manyLiterals ? 200 : 4);
      for (unsigned i = 0; i < literalCount; i++) used.push_back(random() % 256);
      unsigned lengthCount = 1 + random() % (manyLiterals ? 29 : 2);
      for (unsigned i = 0; i < lengthCount; i++) used.push_back(257 + random() % 29);
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      nl = std::max(257u, used.back() + 1);
      litLengths = RandomCode(random, nl, used);
      std::vector<unsigned> dused;
      unsigned dcount = 1 + random() % (manyDistances ? 30 : 2);
      for (unsigned i = 0; i < dcount; i++) dused.push_back(random() % 30);
      std::sort(dused.begin(), dused.end());
      dused.erase(std::unique(dused.begin(), dused.end()), dused.end());
      nd = dused.back() + 1;
      distLengths = RandomCode(random, nd, dused);
      // Code lengths sent one by one with a code-length code of all 19
      // symbols: thirteen of 4 bits and six of 5.
      std::vector<unsigned> clen(19, 4);
      for (unsigned s = 13; s < 19; s++) clen[s] = 5;
      static const unsigned Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      w.Bits(last, 1).Bits(2, 2).Bits(nl - 257, 5).Bits(nd - 1, 5).Bits(15, 4);
      for (unsigned j = 0; j < 19; j++) w.Bits(clen[Order[j]], 3);
      TestCode cl(clen);
      for (unsigned l : litLengths) cl.Put(w, l);
      for (unsigned l : distLengths) cl.Put(w, l);
    }
    TestCode lit(litLengths), dist(distLengths);
    std::vector<unsigned> litSymbols, distSymbols;
    for (unsigned i = 0; i < litLengths.size(); i++)
      if (litLengths[i] != 0 && i != 256 && i < 286) litSymbols.push_back(i);
    for (unsigned i = 0; i < distLengths.size(); i++)
      if (distLengths[i] != 0 && i < 30) distSymbols.push_back(i);
    static const unsigned LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const unsigned DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    unsigned symbols = random() % 300;
    for (unsigned i = 0; i < symbols && !litSymbols.empty(); i++) {
      unsigned s = litSymbols[random() % litSymbols.size()];
      lit.Put(w, s);
      if (s > 256) {
        w.Bits(random(), LengthExtra[s - 257]);
        if (random() % 64 == 0) {
          // Damage where a distance code belongs: the invalid pattern of a
          // lone distance code, or of distance codes 30 and 31.
          w.Bits(0xFFFF, 16);
          break;
        }
        unsigned d = distSymbols[random() % distSymbols.size()];
        dist.Put(w, d);
        w.Bits(random(), DistanceExtra[d]);
      }
    }
    if (random() % 16 == 0) {
      // Damage: sixteen one bits where the end of block belongs. They may be
      // the longest code of a complete code, the invalid pattern of a lone
      // code, or fixed symbol 287; the stream goes on as damaged data.
      w.Bits(0xFFFF, 16);
      break;
    }
    lit.Put(w, 256);
  }
  return w.Finish();
}

// The fast loop leaves the feed, the bits, the Window and the sink exactly
// as the plain loop does, wherever the input ends: with the stream's own
// bytes, with spare bytes after it, and cut short.
TEST(InflateDifferential, FastLoopMatchesThePlainOneOnRandomCodes) {
  SetUpCoreEnv();
  int decoded = 0;
  for (uint32_t seed = 0; seed < 400; seed++) {
    Bytes stream = RandomStream(seed);
    Bytes padded = stream;
    Bytes tail = RandomBytes(48, seed);
    padded.insert(padded.end(), tail.begin(), tail.end());
    std::vector<size_t> lengths = {stream.size(), stream.size() + 1, stream.size() + 17, padded.size()};
    for (size_t cut = 16; cut < stream.size(); cut += 1 + stream.size() / 7) lengths.push_back(cut);
    for (size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " input " << n << " of " << stream.size());
      // Distances may reach before the stream's start: both decodes start
      // from the same Window.
      memset(Window, 0, WindowAlloc);
      DecodeOutcome plain = DecodeInMemory(padded.data(), n, 200000, false);
      memset(Window, 0, WindowAlloc);
      DecodeOutcome fast = DecodeInMemory(padded.data(), n, 200000, true);
      EXPECT_EQ(fast.result, plain.result);
      EXPECT_TRUE(fast.output == plain.output);
      EXPECT_EQ(fast.flushes, plain.flushes);
      EXPECT_EQ(fast.consumed, plain.consumed);
      EXPECT_EQ(fast.pastEnd, plain.pastEnd);
      EXPECT_EQ(fast.bitCount, plain.bitCount);
      EXPECT_EQ(fast.bitBuffer, plain.bitBuffer);
      EXPECT_EQ(fast.windowPos, plain.windowPos);
      EXPECT_EQ(fast.cell, plain.cell);
      EXPECT_LE(plain.bitCount, 23u);
      decoded += plain.result == 0;
    }
  }
  EXPECT_GT(decoded, 400);
}

}  // namespace
