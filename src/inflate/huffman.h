// Multi-level lookup tables for the Huffman codes of one DEFLATE block.
//
// A code is looked up with the next `width` bits of the stream, first
// transmitted bit lowest. A code longer than the root covers continues in a
// sub-table reached from the root entry, and so on down. Every table is one
// zero-filled LocalAlloc of 2^j + 1 entries: entry 0 is a header that links to
// the next allocation of the same code, the table proper follows it. A code
// is referred to by its root (the entry after the root's header), so the
// chain of one code is released from the root alone.
#pragma once

#include <cstdint>

// op values of a CodeEntry.
constexpr uint8_t OpEndOfBlock = 15;  // symbol 256 of a literal/length code
constexpr uint8_t OpLiteral = 16;     // a literal byte; any symbol of the code-length code
constexpr uint8_t OpSubTable = 16;    // above this: a sub-table indexed by op - 16 bits
constexpr uint8_t OpInvalid = 99;     // a bit pattern that belongs to no symbol
// 0..13 is the number of extra bits of a length or distance symbol.

struct CodeEntry {
  uint8_t op;
  uint8_t bits;  // stream bits this entry accounts for at its own level
  union {
    uint16_t number;   // the literal, the symbol, or the base length or distance
    CodeEntry* table;  // op 17..32: the sub-table; in a header: the next allocation
  } value;
};
static_assert(sizeof(CodeEntry) == 2 * sizeof(void*), "op, bits and a 16-bit value or a reference");

constexpr unsigned MaxCodeBits = 15;    // RFC 1951: no code is longer
constexpr unsigned MaxCodeSymbols = 288;  // the literal/length alphabet, 286 and 287 included

// mask(n) = 2^n - 1 for n = 0..16.
extern const uint16_t BitMask[17];

// Builds the tables for n code lengths (0..15, 0 = no code). Symbols below s
// are simple: value = the symbol, op 16 below 256 and 15 otherwise. From s up
// a symbol takes its value and op from bases and extras. *width comes in as
// the requested root width and goes back adjusted to the code's lengths.
// Status: 0 a complete code, or a lone code of length 1 (whose other pattern
// is invalid), or no code at all (*table empty, *width 0); 1 an incomplete
// code, whose tables are returned for the caller to release; 2 an
// over-subscribed code, nothing allocated. An allocation failure releases
// what this code holds and is fatal ("not enough memory").
int BuildHuffmanTable(const uint16_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                      const uint8_t* extras, CodeEntry** table, unsigned* width);

// Frees every allocation of the code whose root is table; an empty code frees nothing.
void ReleaseHuffmanTable(CodeEntry* table);
