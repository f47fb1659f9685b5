// Hand-built DEFLATE streams, field by field, each against the result the
// decoder must give. Every stream is decoded four ways: through the plain
// loop and the fast loop, each with exactly the stream's bytes and with
// unrelated bytes after it (the fast loop only runs with bytes to spare);
// all four must agree on everything the feed and the sink can see.
#include "inflate_harness.h"

namespace {

// ---- writing the fields

// Length symbols 257..285 and distance codes 0..29 with their extra bits
// (RFC 1951 3.2.5), to write a match by its length and distance.
const unsigned LengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned LengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned DistanceBases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned DistanceExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void PutMatch(BitWriter& w, const TestCode& literals, const TestCode& distances, unsigned length, unsigned distance) {
  unsigned l = 28;
  while (LengthBases[l] > length) l--;
  literals.Put(w, 257 + l);
  w.Bits(length - LengthBases[l], LengthExtras[l]);
  unsigned d = 29;
  while (DistanceBases[d] > distance) d--;
  distances.Put(w, d);
  w.Bits(distance - DistanceBases[d], DistanceExtras[d]);
}

// Block headers: BFINAL, then BTYPE (00 stored, 01 fixed, 10 dynamic).
void PutStoredBlock(BitWriter& w, bool last, const Bytes& data) {
  w.Bits(last, 1).Bits(0, 2).AlignToByte();
  w.Bits(static_cast<uint32_t>(data.size()), 16).Bits(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);
  for (uint8_t b : data) w.Byte(b);
}

const unsigned CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One code-length symbol: 0..15 a length; 16 (2 extra bits), 17 (3), 18 (7) runs.
struct LengthOp {
  unsigned symbol;
  unsigned extra;
};

// A dynamic block header: HLIT, HDIST, HCLEN, then the code-length code's
// lengths (3 bits each, in transmission order, as many as `sent`), then the
// code lengths as code-length symbols with their extra bits.
void PutDynamicHeader(BitWriter& w, bool last, unsigned nl, unsigned nd, const std::vector<unsigned>& codeLengthLengths,
                      unsigned sent, const std::vector<LengthOp>& ops) {
  w.Bits(last, 1).Bits(2, 2);
  w.Bits(nl - 257, 5);  // HLIT
  w.Bits(nd - 1, 5);    // HDIST
  w.Bits(sent - 4, 4);  // HCLEN
  for (unsigned j = 0; j < sent; j++) w.Bits(codeLengthLengths[CodeLengthOrder[j]], 3);
  TestCode code(codeLengthLengths);
  for (const LengthOp& op : ops) {
    code.Put(w, op.symbol);
    if (op.symbol == 16) w.Bits(op.extra, 2);
    if (op.symbol == 17) w.Bits(op.extra, 3);
    if (op.symbol == 18) w.Bits(op.extra, 7);
  }
}

// A complete code-length code in which every symbol has a code: thirteen
// 4-bit and six 5-bit codes (13/16 + 6/32 = 1).
std::vector<unsigned> EveryCodeLengthSymbol() {
  std::vector<unsigned> l(19, 4);
  for (unsigned s = 13; s < 19; s++) l[s] = 5;
  return l;
}

// The literal/length and distance lengths sent one by one, no runs.
void PutDynamicCodes(BitWriter& w, bool last, const std::vector<unsigned>& literal, const std::vector<unsigned>& distance) {
  std::vector<LengthOp> ops;
  for (unsigned l : literal) ops.push_back({l, 0});
  for (unsigned l : distance) ops.push_back({l, 0});
  PutDynamicHeader(w, last, static_cast<unsigned>(literal.size()), static_cast<unsigned>(distance.size()),
                   EveryCodeLengthSymbol(), 19, ops);
}

std::vector<unsigned> Lengths(unsigned n, std::initializer_list<std::pair<unsigned, unsigned>> set) {
  std::vector<unsigned> l(n, 0);
  for (auto [symbol, length] : set) l[symbol] = length;
  return l;
}

// ---- decoding four ways

void ExpectSameOutcome(const DecodeOutcome& a, const DecodeOutcome& b) {
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.output, b.output);
  EXPECT_EQ(a.flushes, b.flushes);
  EXPECT_EQ(a.consumed, b.consumed);
  EXPECT_EQ(a.pastEnd, b.pastEnd);
  EXPECT_EQ(a.bitCount, b.bitCount);
  EXPECT_EQ(a.bitBuffer, b.bitBuffer);
  EXPECT_EQ(a.windowPos, b.windowPos);
  EXPECT_EQ(a.cell, b.cell);
}

// Decodes the stream four ways, checks they agree, and returns the plain
// decode of exactly the stream's bytes.
DecodeOutcome DecodeFourWays(const Bytes& stream, size_t capacity = 70000) {
  DecodeOutcome plain = DecodeInMemory(stream, capacity, false);
  DecodeOutcome fast = DecodeInMemory(stream, capacity, true);
  {
    SCOPED_TRACE("fast loop, exact input");
    ExpectSameOutcome(fast, plain);
  }
  EXPECT_LE(plain.bitCount, 23u);
  Bytes trailed = stream;
  trailed.insert(trailed.end(), 40, 0x5A);
  DecodeOutcome plainTrailed = DecodeInMemory(trailed, capacity, false);
  DecodeOutcome fastTrailed = DecodeInMemory(trailed, capacity, true);
  {
    SCOPED_TRACE("fast loop, input with a trailer");
    ExpectSameOutcome(fastTrailed, plainTrailed);
  }
  if (plain.pastEnd == 0) {
    SCOPED_TRACE("a trailer the stream never reached changes nothing");
    ExpectSameOutcome(plainTrailed, plain);
  } else if (plain.result == 0) {
    // The one request past the end now takes the trailer's first byte.
    EXPECT_EQ(plain.pastEnd, 1);
    EXPECT_EQ(plainTrailed.consumed, stream.size() + 1);
    EXPECT_EQ(plainTrailed.output, plain.output);
  }
  return plain;
}

struct StreamCase {
  std::string name;
  Bytes stream;
  int result;
  Bytes output;
};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes FromText(const char* s) { return Bytes(s, s + strlen(s)); }

// ---- the cases

StreamCase BlockTypeThree() {
  BitWriter w;
  w.Bits(1, 1).Bits(3, 2);  // BFINAL 1, BTYPE 11: reserved
  return {"block type 3", w.Finish(), 2, {}};
}

StreamCase StoredBadComplement() {
  BitWriter w;
  PutStoredBlock(w, false, FromText("kept"));  // a good block first: its bytes stay in the Window
  w.Bits(1, 1).Bits(0, 2).AlignToByte();
  w.Bits(3, 16).Bits(0xFFFD, 16);  // LEN 3, NLEN not ~3 (0xFFFC)
  w.Byte('a').Byte('b').Byte('c');
  return {"stored block with a bad complement", w.Finish(), 1, {}};
}

StreamCase StoredThenFixed() {
  BitWriter w;
  PutStoredBlock(w, false, FromText("stored "));
  w.Bits(1, 1).Bits(1, 2);
  TestCode lit = FixedLiteralCode();
  for (char c : std::string("fixed")) lit.Put(w, static_cast<uint8_t>(c));
  lit.Put(w, 256);
  return {"stored block, then a fixed one", w.Finish(), 0, FromText("stored fixed")};
}

// HLIT and HDIST at and beyond their limits; refused before any code length.
StreamCase DeclaredCounts(unsigned nl, unsigned nd, int result) {
  BitWriter w;
  w.Bits(1, 1).Bits(2, 2).Bits(nl - 257, 5).Bits(nd - 1, 5).Bits(0, 4);
  for (int j = 0; j < 4; j++) w.Bits(0, 3);  // an empty code-length code, if it gets that far
  return {std::to_string(nl) + " literal/length and " + std::to_string(nd) + " distance codes", w.Finish(), result, {}};
}

// A small dynamic code: 'a' 1 bit, end-of-block 2, length symbol 257 (3) 2;
// one distance code, 0 (distance 1), of length 1.
const std::vector<unsigned> SmallLiterals = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});

StreamCase RepeatFirst() {
  // 16 as the very first code length repeats the previous length, which
  // starts at 0: six zeros (3 + 3). Were it anything else, symbols 0..5
  // would get codes and the literal/length code would be over-subscribed.
  BitWriter w;
  std::vector<unsigned> clen = Lengths(19, {{1, 2}, {2, 2}, {16, 2}, {18, 2}});
  std::vector<LengthOp> ops = {
      {16, 3},                // lengths 0..5: zero
      {18, 80},               // 6..96: 91 zeros
      {1, 0},                 // 97 'a': 1
      {18, 127}, {18, 9},     // 98..255: 138 + 20 zeros
      {2, 0},    {2, 0},      // 256, 257: 2
      {1, 0},                 // distance code 0: 1
  };
  PutDynamicHeader(w, true, 258, 1, clen, 18, ops);  // order[17] is symbol 1: 18 lengths sent
  TestCode lit(SmallLiterals), dist(Lengths(1, {{0, 1}}));
  lit.Put(w, 'a');
  PutMatch(w, lit, dist, 3, 1);
  lit.Put(w, 256);
  return {"code-length repeat 16 first stores zeros", w.Finish(), 0, FromText("aaaa")};
}

StreamCase RepeatCrossesIntoDistances() {
  // nl 260, nd 3: a run of four zeros covers literal/length 258, 259 and
  // distance codes 0, 1; distance code 2 (distance 3) gets length 1.
  BitWriter w;
  std::vector<unsigned> clen = Lengths(19, {{1, 2}, {2, 2}, {17, 3}, {18, 3}, {0, 2}});
  std::vector<LengthOp> ops = {
      {18, 86},        // 0..96: 97 zeros
      {1, 0},          // 97 'a'
      {18, 127}, {18, 9},  // 98..255
      {2, 0},   {2, 0},    // 256, 257
      {17, 1},             // 258, 259, distance 0, 1: four zeros across the boundary
      {1, 0},              // distance code 2
  };
  PutDynamicHeader(w, true, 260, 3, clen, 19, ops);
  TestCode lit(Lengths(260, {{'a', 1}, {256, 2}, {257, 2}})), dist(Lengths(3, {{2, 1}}));
  for (int i = 0; i < 3; i++) lit.Put(w, 'a');
  PutMatch(w, lit, dist, 3, 3);
  lit.Put(w, 256);
  return {"a run of zeros crosses into the distance lengths", w.Finish(), 0, FromText("aaaaaa")};
}

StreamCase RepeatOverruns(unsigned symbol) {
  // The lengths end with a run that goes one past nl + nd.
  BitWriter w;
  std::vector<unsigned> clen = Lengths(19, {{1, 2}, {2, 2}, {16, 3}, {17, 3}, {18, 2}});
  std::vector<LengthOp> ops = {{18, 86}, {1, 0}, {18, 127}, {18, 9}, {2, 0}};
  if (symbol == 16) ops.push_back({16, 0});  // 257, distance 0 and one more: 3 > 2 left
  if (symbol == 17) ops.push_back({17, 0});
  if (symbol == 18) ops.push_back({18, 0});  // eleven zeros where two are left
  PutDynamicHeader(w, true, 258, 1, clen, 19, ops);
  return {"repeat " + std::to_string(symbol) + " past the declared lengths", w.Finish(), 1, {}};
}

StreamCase LiteralCode(const char* name, std::vector<unsigned> literal, int result) {
  BitWriter w;
  PutDynamicCodes(w, true, literal, {1});
  if (result == 0) {
    TestCode lit(literal);
    lit.Put(w, 256);
  }
  return {name, w.Finish(), result, {}};
}

StreamCase DistanceCode(const char* name, std::vector<unsigned> distance, int result) {
  BitWriter w;
  PutDynamicCodes(w, true, SmallLiterals, distance);
  TestCode lit(SmallLiterals);
  lit.Put(w, 256);
  return {name, w.Finish(), result, {}};
}

StreamCase CodeLengthCode(const char* name, std::vector<unsigned> clen, int result) {
  BitWriter w;
  w.Bits(1, 1).Bits(2, 2).Bits(1, 5).Bits(0, 5).Bits(15, 4);
  for (unsigned j = 0; j < 19; j++) w.Bits(clen[CodeLengthOrder[j]], 3);
  for (int i = 0; i < 8; i++) w.Byte(0);
  return {name, w.Finish(), result, {}};
}

// A distance code of one code of length 1: the match that uses it decodes,
// one that uses the other pattern is bad data.
StreamCase LoneDistanceCode(bool otherPattern) {
  BitWriter w;
  PutDynamicCodes(w, true, SmallLiterals, {1});
  TestCode lit(SmallLiterals);
  lit.Put(w, 'a');
  lit.Put(w, 257);                  // length 3
  w.Code(otherPattern ? 1 : 0, 1);  // the distance code's only code is 0
  lit.Put(w, 256);
  return {otherPattern ? "lone distance code, other pattern" : "lone distance code of length 1", w.Finish(),
          otherPattern ? 1 : 0, otherPattern ? Bytes{} : FromText("aaaa")};
}

// A literal/length code holding only the end-of-block symbol, length 1: the
// block ends at its first symbol, and the next block follows.
StreamCase OnlyEndOfBlock() {
  BitWriter w;
  PutDynamicCodes(w, false, Lengths(257, {{256, 1}}), {0});
  w.Code(0, 1);  // end of block
  w.Bits(1, 1).Bits(1, 2);
  TestCode fixed = FixedLiteralCode();
  fixed.Put(w, 'z');
  fixed.Put(w, 256);
  return {"literal/length code of the end-of-block symbol alone", w.Finish(), 0, FromText("z")};
}

// The code-length code is a single code of length 1 (symbol 18, runs of
// zeros). Its other pattern is an invalid entry: result 1 where it is met.
StreamCase LoneCodeLengthCode(bool otherPattern) {
  BitWriter w;
  w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);  // nl 257, nd 1, 4 code-length lengths
  w.Bits(0, 3).Bits(0, 3).Bits(1, 3).Bits(0, 3);             // 16: 0, 17: 0, 18: 1, 0: 0
  if (otherPattern) {
    w.Code(1, 1);
  } else {
    // Zeros all the way: 138 + 120 = 258 lengths, every code empty; the first
    // literal/length lookup then finds no table.
    w.Code(0, 1).Bits(127, 7).Code(0, 1).Bits(109, 7);
  }
  for (int i = 0; i < 4; i++) w.Byte(0);
  return {otherPattern ? "lone code-length code, other pattern" : "all lengths zero: empty literal/length code",
          w.Finish(), 1, {}};
}

StreamCase EmptyCodeLengthCode() {
  BitWriter w;
  w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
  for (int j = 0; j < 4; j++) w.Bits(0, 3);
  for (int i = 0; i < 4; i++) w.Byte(0xFF);
  return {"empty code-length code", w.Finish(), 1, {}};
}

// An empty distance code is fine while the block holds only literals; a
// length symbol then has no distance code to look in.
StreamCase EmptyDistanceCode(bool withMatch) {
  BitWriter w;
  PutDynamicCodes(w, true, SmallLiterals, {0});
  TestCode lit(SmallLiterals);
  lit.Put(w, 'a');
  if (withMatch) lit.Put(w, 257);
  lit.Put(w, 256);
  return {withMatch ? "length symbol with an empty distance code" : "literals with an empty distance code", w.Finish(),
          withMatch ? 1 : 0, withMatch ? Bytes{} : FromText("a")};
}

// Fixed-code symbols that have codes but no meaning.
StreamCase FixedInvalid(unsigned literal, unsigned distance) {
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  TestCode lit = FixedLiteralCode(), dist = FixedDistanceCode();
  lit.Put(w, 'q');
  lit.Put(w, literal);
  if (literal == 257) dist.Put(w, distance);
  lit.Put(w, 256);
  return {"fixed literal/length " + std::to_string(literal) + ", distance code " + std::to_string(distance), w.Finish(),
          1, {}};
}

StreamCase LongestRun() {
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  TestCode lit = FixedLiteralCode(), dist = FixedDistanceCode();
  lit.Put(w, 'x');
  PutMatch(w, lit, dist, 258, 1);
  lit.Put(w, 256);
  return {"a literal and a match of 258 at distance 1", w.Finish(), 0, Bytes(259, 'x')};
}

TEST(InflateStreams, TableOfHandBuiltStreams) {
  const StreamCase cases[] = {
      BlockTypeThree(),
      StoredBadComplement(),
      StoredThenFixed(),
      DeclaredCounts(286, 30, 1),  // accepted counts; the empty code-length code then fails
      DeclaredCounts(287, 30, 1),
      DeclaredCounts(288, 30, 1),
      DeclaredCounts(286, 31, 1),
      DeclaredCounts(286, 32, 1),
      RepeatFirst(),
      RepeatCrossesIntoDistances(),
      RepeatOverruns(16),
      RepeatOverruns(17),
      RepeatOverruns(18),
      LiteralCode("over-subscribed literal/length code", Lengths(258, {{'a', 1}, {256, 1}, {257, 1}}), 2),
      LiteralCode("incomplete literal/length code", Lengths(258, {{'a', 2}, {256, 2}}), 1),
      LiteralCode("complete literal/length code", Lengths(258, {{'a', 2}, {256, 2}, {257, 1}}), 0),
      DistanceCode("over-subscribed distance code", {1, 1, 1}, 2),
      DistanceCode("incomplete distance code", {1, 2}, 1),
      DistanceCode("complete distance code", {1, 2, 2}, 0),
      CodeLengthCode("over-subscribed code-length code", Lengths(19, {{0, 1}, {1, 1}, {2, 1}}), 2),
      CodeLengthCode("incomplete code-length code", Lengths(19, {{0, 2}, {1, 2}, {2, 2}}), 1),
      LoneDistanceCode(false),
      LoneDistanceCode(true),
      OnlyEndOfBlock(),
      LoneCodeLengthCode(true),
      LoneCodeLengthCode(false),
      EmptyCodeLengthCode(),
      EmptyDistanceCode(false),
      EmptyDistanceCode(true),
      FixedInvalid(286, 0),
      FixedInvalid(287, 0),
      FixedInvalid(257, 30),
      FixedInvalid(257, 31),
      LongestRun(),
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name.c_str());
    DecodeOutcome o = DecodeFourWays(c.stream);
    EXPECT_EQ(o.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(Text(o.output), Text(c.output));
      EXPECT_EQ(o.flushes, ExpectedFlushes(c.output.size()));
    } else {
      EXPECT_TRUE(o.output.empty());
      EXPECT_TRUE(o.flushes.empty());
    }
    EXPECT_EQ(o.pastEnd, 0) << "every case here is decided before its input runs out";
  }
}

// The declared counts are refused before any code length is read: the
// decoder stands just past the 17 header bits.
TEST(InflateStreams, CountsAreRefusedBeforeTheCodeLengths) {
  for (auto [nl, nd] : {std::pair{287u, 30u}, {288u, 30u}, {286u, 31u}, {286u, 32u}}) {
    DecodeOutcome o = DecodeInMemory(DeclaredCounts(nl, nd, 1).stream, 16, false);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.consumed, 3u);  // bits 0..16
    EXPECT_EQ(o.bitCount, 24u - 17u);
  }
}

// ---- the Window

struct Match {
  unsigned length, distance;
};

// Fills the Window to `at` with stored blocks (the Window's bytes are a
// recognisable sequence), then runs a fixed final block with the matches.
Bytes FillThenMatches(size_t at, const std::vector<Match>& matches, Bytes* expected) {
  Bytes fill(at);
  for (size_t i = 0; i < at; i++) fill[i] = static_cast<uint8_t>(i * 7 + i / 251);
  BitWriter w;
  for (size_t done = 0; done < at; done += 60000) {
    size_t n = std::min<size_t>(60000, at - done);
    PutStoredBlock(w, false, Bytes(fill.begin() + done, fill.begin() + done + n));
  }
  w.Bits(1, 1).Bits(1, 2);
  TestCode lit = FixedLiteralCode(), dist = FixedDistanceCode();
  *expected = fill;
  for (const Match& m : matches) {
    PutMatch(w, lit, dist, m.length, m.distance);
    for (unsigned i = 0; i < m.length; i++) expected->push_back((*expected)[expected->size() - m.distance]);
  }
  lit.Put(w, 256);
  return w.Finish();
}

Bytes FillThenMatch(size_t at, unsigned length, unsigned distance, Bytes* expected) {
  return FillThenMatches(at, {{length, distance}}, expected);
}

TEST(InflateWindow, MatchesAroundTheWindowsEnd) {
  struct Case {
    const char* name;
    size_t at;
    unsigned length, distance;
  };
  const Case cases[] = {
      // After one full Window: WindowPos 10, distance 20, length 30. The first
      // chunk copies positions 32,758..32,767 to 10..19, the second 0..19 to 20..39.
      {"wrap: WindowPos 10, distance 20, length 30", 32768 + 10, 30, 20},
      {"wrap: source at the Window's last byte", 32768 + 3, 258, 4},
      {"distance 32,768 from WindowPos 0", 32768, 100, 32768},
      {"distance 32,768 mid-Window", 32768 + 500, 258, 32768},
      // A match that runs into the end of the Window: flushed at 32,768,
      // the rest written from position 0.
      {"run into the end, distance 1", 32768 - 5, 20, 1},
      {"run into the end, distance 300", 32768 - 100, 258, 300},
      {"end exactly at the Window's end", 32768 - 258, 258, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected;
    Bytes stream = FillThenMatch(c.at, c.length, c.distance, &expected);
    DecodeOutcome o = DecodeFourWays(stream, expected.size() + 16);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.output == expected);
    EXPECT_EQ(o.flushes, ExpectedFlushes(expected.size()));
  }
}

// The bytes just past a match belong to the Window's previous lap until they
// are written again, and a match of distance 32,753 or more still reads them.
// So a short match followed by such a far one must find them as they were.
TEST(InflateWindow, FarMatchReadsJustPastTheMatchBeforeIt) {
  struct Case {
    const char* name;
    size_t at;
    std::vector<Match> matches;
  };
  const Case cases[] = {
      {"length 3, then distance 32,763", 32768 + 100, {{3, 50}, {10, 32763}}},
      {"length 3, then distance 32,753", 32768 + 100, {{3, 50}, {20, 32753}}},
      {"length 17, then distance 32,760", 32768 + 100, {{17, 9}, {8, 32760}}},
      {"three short ones, then distance 32,768", 32768 + 600, {{4, 8}, {5, 300}, {3, 16}, {30, 32768}}},
      {"a wrapped one, then distance 32,766", 32768 + 40, {{5, 1000}, {12, 32766}}},
      {"a near one, then distance 32,767", 32768 + 40, {{9, 3}, {12, 32767}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected;
    Bytes stream = FillThenMatches(c.at, c.matches, &expected);
    DecodeOutcome o = DecodeFourWays(stream, expected.size() + 16);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.output == expected);
  }
}

// A second decode starts with an empty bit buffer, but its Window holds the
// first decode's bytes: a distance of 32,768 from position 0 reads them.
TEST(InflateWindow, TwoDecodesInARow) {
  BitWriter first;
  PutStoredBlock(first, false, FromText("HELLO, WORLD"));
  first.Bits(1, 1).Bits(1, 2);
  FixedLiteralCode().Put(first, 256);  // ends 10 bits into its bytes: bits are left over
  DecodeOutcome a = DecodeFourWays(first.Finish());
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(Text(a.output), "HELLO, WORLD");
  EXPECT_GT(a.bitCount, 0u);

  BitWriter second;
  second.Bits(1, 1).Bits(1, 2);
  TestCode lit = FixedLiteralCode(), dist = FixedDistanceCode();
  PutMatch(second, lit, dist, 12, 32768);
  lit.Put(second, 256);
  Bytes stream = second.Finish();
  DecodeOutcome b = DecodeInMemory(stream, 64, false);
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(Text(b.output), "HELLO, WORLD");
  DecodeOutcome c = DecodeInMemory(stream, 64, true);
  EXPECT_EQ(Text(c.output), "HELLO, WORLD");
}

// The end-of-block code is 1 bit long and the lookup width 2: when it is the
// last bit of the last byte, the lookup asks for one byte past the end. That
// is the one request allowed, and the stream decodes.
TEST(InflateStreams, LookaheadPastTheLastByte) {
  for (int extra = 0; extra < 8; extra++) {
    BitWriter w;
    std::vector<unsigned> literal = Lengths(258, {{'a', 2}, {256, 1}, {257, 2}});
    PutDynamicCodes(w, true, literal, {1});
    TestCode lit(literal);
    TestCode dist(Lengths(1, {{0, 1}}));
    Bytes expected = FromText("a");
    lit.Put(w, 'a');
    // 'a' takes 2 bits, a match of 3 at distance 1 takes 3: pad to the spot.
    while ((w.BitLength() + 1) % 8 != static_cast<size_t>(extra)) {
      if ((w.BitLength() + 1 + extra) % 2 != 0) {
        PutMatch(w, lit, dist, 3, 1);
        expected.insert(expected.end(), 3, 'a');
      } else {
        lit.Put(w, 'a');
        expected.push_back('a');
      }
    }
    lit.Put(w, 256);
    Bytes stream = w.Finish();
    SCOPED_TRACE(testing::Message() << "end-of-block ends " << extra << " bits into a byte");
    DecodeOutcome o = DecodeFourWays(stream);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, expected);
    EXPECT_EQ(o.consumed, stream.size());
    EXPECT_EQ(o.pastEnd, extra == 0 ? 1 : 0);
  }
}

}  // namespace

namespace {

// Where the fast loop stops, the plain loop's position in the input is set by
// the lookup that reached farthest, which need not be the last one: here a
// 1-bit distance code is looked up 6 bits wide, and the end-of-block code
// right after it only 2 bits wide. At every alignment both loops must stand
// at the same byte afterwards.
TEST(InflateStreams, DistanceLookupReachesFartherThanTheEndOfBlock) {
  std::vector<unsigned> literal = Lengths(258, {{'a', 2}, {256, 1}, {257, 2}});
  std::vector<unsigned> distance = {1, 2, 3, 4, 5, 6, 6};  // lookup width 6
  for (int align = 0; align < 8; align++) {
    BitWriter w;
    PutDynamicCodes(w, true, literal, distance);
    TestCode lit(literal), dist(distance);
    Bytes expected = FromText("a");
    lit.Put(w, 'a');
    // 'a' takes 2 bits, a match 3: pad until the last match's distance code
    // starts `align` bits into a byte.
    while ((w.BitLength() + 2) % 8 != static_cast<size_t>(align)) {
      if ((w.BitLength() + 2 + align) % 2 != 0) {
        PutMatch(w, lit, dist, 3, 1);
        expected.insert(expected.end(), 3, 'a');
      } else {
        lit.Put(w, 'a');
        expected.push_back('a');
      }
    }
    PutMatch(w, lit, dist, 3, 1);
    expected.insert(expected.end(), 3, 'a');
    lit.Put(w, 256);
    SCOPED_TRACE(testing::Message() << "distance code " << align << " bits into a byte");
    DecodeOutcome o = DecodeFourWays(w.Finish());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.output, expected);
  }
}

}  // namespace
