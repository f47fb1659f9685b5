#include "inflate/huffman.h"

#include <windows.h>

#include <cassert>

#include "common/fatal.h"

const uint16_t BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                              0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

const char NotEnoughMemory[] = "not enough memory";

// Tables below the root each lie under the width bits of every level above,
// so a code of 15 bits under a root of at least 5 bits (the smallest width
// asked for) needs at most three levels. Sixteen is room to spare.
constexpr int MaxLevels = 16;

struct OpenTable {
  CodeEntry* entries;  // the table proper, after its header
  unsigned consumed;   // bits taken by the levels above (w)
  unsigned indexBits;  // j
  unsigned prefix;     // the low `consumed` bits of every code below it
};

// The chain of the code being built, for release when an allocation fails.
struct Chain {
  CodeEntry* first;  // header of the root
  CodeEntry* last;   // header of the table allocated last
};

CodeEntry* AllocateTable(Chain* chain, unsigned indexBits) {
  size_t entries = (static_cast<size_t>(1) << indexBits) + 1;
  CodeEntry* header = static_cast<CodeEntry*>(LocalAlloc(LMEM_ZEROINIT, entries * sizeof(CodeEntry)));
  if (header == nullptr) {
    if (chain->first != nullptr) ReleaseHuffmanTable(chain->first + 1);
    FatalError(NotEnoughMemory, ExitRefused);
  }
  header->value.table = nullptr;
  if (chain->last != nullptr)
    chain->last->value.table = header;
  else
    chain->first = header;
  chain->last = header;
  return header + 1;
}

// The index width of a table opened at `consumed` bits for a code of length
// k: no wider than the codes that will fill it need. Starting from the code's
// own remaining length, the table grows one bit at a time while the codes of
// the next length do not fill the patterns still open; left[k] counts the
// codes of length k not yet placed, this one included.
unsigned ChooseIndexBits(unsigned k, unsigned consumed, unsigned width, unsigned longest, const unsigned* count,
                         const unsigned* left) {
  unsigned cap = longest - consumed < width ? longest - consumed : width;
  unsigned j = k - consumed < cap ? k - consumed : cap;
  int open = (1 << j) - static_cast<int>(left[k]);
  if (open > 0 && j < cap) {
    for (;;) {
      j++;
      if (j == cap) break;
      open <<= 1;
      if (open <= static_cast<int>(count[consumed + j])) break;
      open -= static_cast<int>(count[consumed + j]);
    }
  }
  return j;
}

// The next code of length k in transmission order (bit-reversed canonical
// code): adding one to the canonical code flips its lowest bits, which are
// the highest bits here. A longer code continues from the same value, since
// the canonical code grows by a zero bit at its low end.
unsigned NextReversedCode(unsigned reversed, unsigned k) {
  unsigned bit = 1u << (k - 1);
  while (reversed & bit) bit >>= 1;
  return bit == 0 ? 0 : (reversed & (bit - 1)) + bit;
}

}  // namespace

// Format notes.
// - Codes are canonical (RFC 1951 3.2.2): ordered by length, then symbol. The
//   stream sends a code's highest bit first, so a table index is the code with
//   its bits reversed and a code of length k < j fills every 2^(k - w)-th entry.
// - An incomplete code is completed with extra codes of the longest length
//   that point at no symbol (op 99), so every entry of every table is written
//   and a lookup never meets an unwritten entry.
// - Sub-tables are sized by ChooseIndexBits, so a table is exactly as wide as
//   the codes beneath it need; a table that has deeper tables below it is
//   always `width` bits wide, which is why every level above a table
//   consumes exactly `width` bits and a reference's bits is `width`.
int BuildHuffmanTable(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                      const uint8_t* extras, CodeEntry** table, unsigned* width) {
  assert(n <= MaxCodeSymbols);
  unsigned count[MaxCodeBits + 2] = {};
  for (unsigned i = 0; i < n; i++) count[lengths[i]]++;
  *table = nullptr;
  if (count[0] == n) {
    *width = 0;
    return 0;
  }
  unsigned shortest = 1;
  while (count[shortest] == 0) shortest++;
  unsigned longest = MaxCodeBits;
  while (count[longest] == 0) longest--;
  unsigned root = *width;
  if (root < shortest) root = shortest;
  if (root > longest) root = longest;

  // Kraft check: spare counts the patterns of the current length still free.
  int spare = 1 << shortest;
  for (unsigned k = shortest; k < longest; k++) {
    spare -= static_cast<int>(count[k]);
    if (spare < 0) return 2;
    spare <<= 1;
  }
  spare -= static_cast<int>(count[longest]);
  if (spare < 0) return 2;

  // Symbols in canonical order (counting sort by length).
  uint16_t order[MaxCodeSymbols];
  unsigned next[MaxCodeBits + 1];
  next[1] = 0;
  for (unsigned k = 1; k < MaxCodeBits; k++) next[k + 1] = next[k] + count[k];
  unsigned real = n - count[0];
  for (unsigned i = 0; i < n; i++)
    if (lengths[i] != 0) order[next[lengths[i]]++] = static_cast<uint16_t>(i);

  // From here on the counts include the extra codes.
  count[longest] += static_cast<unsigned>(spare);
  unsigned left[MaxCodeBits + 1];
  for (unsigned k = 0; k <= MaxCodeBits; k++) left[k] = count[k];

  Chain chain = {nullptr, nullptr};
  OpenTable level[MaxLevels];
  int deepest = 0;
  level[0].indexBits = ChooseIndexBits(shortest, 0, root, longest, count, left);
  assert(level[0].indexBits == root);
  level[0].entries = AllocateTable(&chain, root);
  level[0].consumed = 0;
  level[0].prefix = 0;

  unsigned reversed = 0;
  unsigned total = real + static_cast<unsigned>(spare);
  for (unsigned c = 0; c < total; c++) {
    CodeEntry entry = {};
    unsigned k;
    if (c < real) {
      unsigned symbol = order[c];
      k = lengths[symbol];
      if (symbol < s) {
        entry.op = symbol < 256 ? OpLiteral : OpEndOfBlock;
        entry.value.number = static_cast<uint16_t>(symbol);
      } else {
        entry.op = extras[symbol - s];
        entry.value.number = bases[symbol - s];
      }
    } else {
      k = longest;
      entry.op = OpInvalid;
    }

    // Walk down from the root, opening a table wherever the code leaves the
    // ones already open on its path.
    int d = 0;
    while (k > level[d].consumed + level[d].indexBits) {
      assert(level[d].indexBits == root);
      unsigned below = level[d].consumed + root;
      unsigned prefix = reversed & BitMask[below];
      if (deepest > d && level[d + 1].prefix == prefix) {
        d++;
        continue;
      }
      unsigned j = ChooseIndexBits(k, below, root, longest, count, left);
      CodeEntry* sub = AllocateTable(&chain, j);
      CodeEntry& link = level[d].entries[(reversed >> level[d].consumed) & BitMask[root]];
      link.op = static_cast<uint8_t>(OpSubTable + j);
      link.bits = static_cast<uint8_t>(root);
      link.value.table = sub;
      d++;
      assert(d < MaxLevels);
      level[d] = {sub, below, j, prefix};
      deepest = d;
    }

    const OpenTable& at = level[d];
    entry.bits = static_cast<uint8_t>(k - at.consumed);
    unsigned step = 1u << entry.bits;
    unsigned size = 1u << at.indexBits;
    for (unsigned i = reversed >> at.consumed; i < size; i += step) at.entries[i] = entry;

    left[k]--;
    reversed = NextReversedCode(reversed, k);
  }

  *table = chain.first + 1;
  *width = root;
  return spare > 0 && longest > 1 ? 1 : 0;
}

void ReleaseHuffmanTable(CodeEntry* table) {
  if (table == nullptr) return;
  CodeEntry* header = table - 1;
  while (header != nullptr) {
    CodeEntry* next = header->value.table;
    LocalFree(header);
    header = next;
  }
}
