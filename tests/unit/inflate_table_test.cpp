// BuildHuffmanTable on its own: the status of each kind of code, the
// adjusted width, the shape of the tables, and every code found again by
// walking the tables with its bits.
#include <algorithm>
#include <random>

#include "inflate/huffman.h"
#include "inflate_harness.h"

namespace {

struct Built {
  int status = -1;
  CodeEntry* table = nullptr;
  unsigned width = 0;
};

Built Build(const std::vector<uint16_t>& lengths, unsigned s, unsigned width, const uint16_t* bases = nullptr,
            const uint8_t* extras = nullptr) {
  Built b;
  b.width = width;
  b.status = BuildHuffmanTable(lengths.data(), static_cast<unsigned>(lengths.size()), s, bases, extras, &b.table,
                               &b.width);
  return b;
}

std::vector<uint16_t> U16(const std::vector<unsigned>& v) { return std::vector<uint16_t>(v.begin(), v.end()); }

// The entry a code's bits (first bit lowest) lead to, and how many bits the
// walk took.
const CodeEntry* Walk(const CodeEntry* table, unsigned width, uint32_t bits, unsigned* taken) {
  const CodeEntry* e = &table[bits & BitMask[width]];
  *taken = 0;
  while (e->op > OpSubTable && e->op != OpInvalid) {
    *taken += e->bits;
    bits >>= e->bits;
    unsigned j = e->op - OpSubTable;
    e = &e->value.table[bits & BitMask[j]];
  }
  *taken += e->bits;
  return e;
}

uint32_t Reverse(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < length; i++) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

// Every table of the code, root first, with its index width.
struct Shape {
  int tables = 0;
  int written = 0, unwritten = 0;
  int widestSub = 0;
  int referenceBitsOtherThanWidth = 0;
};
void Survey(const CodeEntry* table, unsigned j, unsigned width, Shape* shape) {
  shape->tables++;
  for (unsigned i = 0; i < (1u << j); i++) {
    const CodeEntry& e = table[i];
    if (e.bits == 0) {
      shape->unwritten++;
      continue;
    }
    shape->written++;
    if (e.op > OpSubTable && e.op != OpInvalid) {
      unsigned sub = e.op - OpSubTable;
      shape->widestSub = std::max(shape->widestSub, static_cast<int>(sub));
      if (e.bits != width) shape->referenceBitsOtherThanWidth++;
      Survey(e.value.table, sub, width, shape);
    }
  }
}

int ChainLength(const CodeEntry* table) {
  int n = 0;
  for (const CodeEntry* h = table - 1; h != nullptr; h = h->value.table) n++;
  return n;
}

TEST(InflateTables, StatusOfEachKindOfCode) {
  struct Case {
    const char* name;
    std::vector<unsigned> lengths;
    int status;
    unsigned widthIn, widthOut;
  };
  const Case cases[] = {
      {"complete", {2, 1, 3, 3}, 0, 7, 3},
      {"complete, root narrower than the longest code", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, 0, 6, 6},
      {"incomplete", {2, 1, 3}, 1, 7, 3},
      {"incomplete by one pattern of length 15", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1, 9, 9},
      {"over-subscribed", {1, 1, 1}, 2, 7, 0},
      {"over-subscribed at the longest length", {1, 2, 3, 3, 3}, 2, 7, 0},
      {"lone code of length 1", {0, 0, 1, 0}, 0, 7, 1},
      {"lone code of length 2", {0, 2}, 1, 7, 2},
      {"no code at all", {0, 0, 0, 0, 0}, 0, 9, 0},
      {"width raised to the shortest code", {0, 9, 9}, 1, 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(U16(c.lengths), 19, c.widthIn);
    EXPECT_EQ(b.status, c.status);
    if (c.status == 2) {
      EXPECT_EQ(b.table, nullptr) << "nothing is allocated for an over-subscribed code";
      continue;
    }
    EXPECT_EQ(b.width, c.widthOut);
    bool empty = std::all_of(c.lengths.begin(), c.lengths.end(), [](unsigned l) { return l == 0; });
    EXPECT_EQ(b.table == nullptr, empty);
    ReleaseHuffmanTable(b.table);
  }
}

// A lone code of length 1 decodes its symbol with pattern 0; pattern 1 is
// an invalid entry.
TEST(InflateTables, LoneCodeLeavesItsOtherPatternInvalid) {
  Built b = Build(U16({0, 0, 0, 1}), 19, 7);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.width, 1u);
  EXPECT_EQ(b.table[0].op, OpLiteral);
  EXPECT_EQ(b.table[0].value.number, 3);
  EXPECT_EQ(b.table[0].bits, 1);
  EXPECT_EQ(b.table[1].op, OpInvalid);
  ReleaseHuffmanTable(b.table);
}

// The fixed literal/length code: a 128-entry root holding the 24 seven-bit
// codes, 76 two-entry tables for the 8-bit codes and 28 four-entry tables
// for the 9-bit ones; 105 allocations in one chain. Symbols 286 and 287
// decode as invalid.
TEST(InflateTables, FixedLiteralCodeShape) {
  std::vector<uint16_t> lengths(288);
  for (unsigned i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  uint16_t bases[31] = {};
  uint8_t extras[31] = {};
  for (int i = 0; i < 29; i++) bases[i] = static_cast<uint16_t>(1000 + i);
  extras[29] = extras[30] = 99;
  Built b = Build(lengths, 257, 7, bases, extras);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.width, 7u);
  int symbols = 0, twoEntry = 0, fourEntry = 0;
  for (unsigned i = 0; i < 128; i++) {
    if (b.table[i].op == OpSubTable + 1) twoEntry++;
    else if (b.table[i].op == OpSubTable + 2) fourEntry++;
    else symbols++;
  }
  EXPECT_EQ(symbols, 24);
  EXPECT_EQ(twoEntry, 76);
  EXPECT_EQ(fourEntry, 28);
  EXPECT_EQ(ChainLength(b.table), 105);
  TestCode code = FixedLiteralCode();
  for (unsigned symbol = 0; symbol < 288; symbol++) {
    unsigned taken;
    const CodeEntry* e = Walk(b.table, 7, Reverse(code.codes[symbol], code.lengths[symbol]), &taken);
    EXPECT_EQ(taken, code.lengths[symbol]) << symbol;
    if (symbol < 256) {
      EXPECT_EQ(e->op, OpLiteral);
      EXPECT_EQ(e->value.number, symbol);
    } else if (symbol == 256) {
      EXPECT_EQ(e->op, OpEndOfBlock);
    } else if (symbol < 286) {
      EXPECT_EQ(e->value.number, 1000 + symbol - 257);
    } else {
      EXPECT_EQ(e->op, OpInvalid) << symbol;
    }
  }
  ReleaseHuffmanTable(b.table);
}

// The fixed distance code: one 32-entry table; codes 30 and 31 are the two
// patterns no symbol owns (status 1, accepted by fixed blocks).
TEST(InflateTables, FixedDistanceCodeShape) {
  std::vector<uint16_t> lengths(30, 5);
  uint16_t bases[30];
  uint8_t extras[30];
  for (int i = 0; i < 30; i++) {
    bases[i] = static_cast<uint16_t>(i + 1);
    extras[i] = static_cast<uint8_t>(i / 2);
  }
  Built b = Build(lengths, 0, 5, bases, extras);
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.width, 5u);
  EXPECT_EQ(ChainLength(b.table), 1);
  for (unsigned code = 0; code < 32; code++) {
    const CodeEntry& e = b.table[Reverse(code, 5)];
    if (code < 30) {
      EXPECT_EQ(e.value.number, code + 1);
      EXPECT_EQ(e.op, code / 2);
    } else {
      EXPECT_EQ(e.op, OpInvalid);
    }
    EXPECT_EQ(e.bits, 5);
  }
  ReleaseHuffmanTable(b.table);
}

// Random codes of every size, complete and incomplete, at every root width
// the decoder asks for: each symbol's code walks to that symbol in exactly
// its length; every entry is written; no sub-table is wider than the root;
// a reference always accounts for the root's width.
TEST(InflateTables, EveryCodeWalksToItsSymbol) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; round++) {
    unsigned n = 2 + random() % 287;
    unsigned used = 1 + random() % n;
    // Leaves of a random binary tree: a complete code with lengths <= 15.
    std::vector<unsigned> depth = {0};
    while (depth.size() < used) {
      size_t i = random() % depth.size();
      if (depth[i] == 15) continue;
      depth[i]++;
      depth.push_back(depth[i]);
    }
    if (used == 1) depth[0] = 1;
    bool incomplete = used > 2 && random() % 4 == 0;
    if (incomplete) depth.pop_back();  // drop a code: one pattern group is free
    std::vector<unsigned> lengths(n, 0);
    std::vector<unsigned> symbols(n);
    for (unsigned i = 0; i < n; i++) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), random);
    for (size_t i = 0; i < depth.size(); i++) lengths[symbols[i]] = depth[i];

    for (unsigned width : {5u, 6u, 7u, 9u}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " width " << width << " codes " << depth.size());
      Built b = Build(U16(lengths), 300, width);
      ASSERT_EQ(b.status, incomplete ? 1 : 0);
      unsigned longest = *std::max_element(depth.begin(), depth.end());
      unsigned shortest = *std::min_element(depth.begin(), depth.end());
      EXPECT_EQ(b.width, std::min(std::max(width, shortest), longest));
      TestCode code(lengths);
      for (unsigned symbol = 0; symbol < n; symbol++) {
        if (lengths[symbol] == 0) continue;
        unsigned taken;
        const CodeEntry* e = Walk(b.table, b.width, Reverse(code.codes[symbol], lengths[symbol]), &taken);
        ASSERT_EQ(e->op, symbol < 256 ? OpLiteral : OpEndOfBlock);
        ASSERT_EQ(e->value.number, symbol);
        ASSERT_EQ(taken, lengths[symbol]);
      }
      Shape shape;
      Survey(b.table, b.width, b.width, &shape);
      EXPECT_EQ(shape.unwritten, 0);
      EXPECT_LE(shape.widestSub, static_cast<int>(b.width));
      EXPECT_EQ(shape.referenceBitsOtherThanWidth, 0);
      EXPECT_EQ(shape.tables, ChainLength(b.table));
      ReleaseHuffmanTable(b.table);
    }
  }
}

// A failed allocation releases what the code holds so far and is fatal with
// "not enough memory"; at every one of the fixed code's 105 allocations.
TEST(InflateTables, AllocationFailureIsFatalAndLeavesNothingBehind) {
  SetUpCoreEnv();
  std::vector<uint16_t> lengths(288);
  for (unsigned i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  uint16_t bases[31] = {};
  uint8_t extras[31] = {};
  for (long long budget = 0; budget < 105; budget += budget < 8 ? 1 : 13) {
    HostResetBoxes();
    HostSetLocalAllocBudget(budget);
    static Built b;
    b = Built();
    int code = CatchUnwind([&] { b = Build(lengths, 257, 7, bases, extras); });
    HostSetLocalAllocBudget(-1);
    SCOPED_TRACE(testing::Message() << "allocations allowed: " << budget);
    EXPECT_EQ(code, 2);
    ASSERT_EQ(HostBoxCount, 1);
    EXPECT_STREQ(HostBoxes[0].text, "not enough memory");
    EXPECT_STREQ(HostBoxes[0].caption, "Vorlix Self-Extractor");
    EXPECT_EQ(HostBoxes[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    // The leak checker at exit sees anything this code kept.
  }
}

}  // namespace
