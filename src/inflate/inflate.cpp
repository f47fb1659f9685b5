#include "inflate/inflate.h"

#include <windows.h>

#include <cassert>
#include <cstring>

#include "extract/feed.h"
#include "inflate/huffman.h"
#include "inflate/inflate_state.h"

uint32_t BitBuffer;
uint16_t BitCount;
uint16_t WindowPos;
uint16_t InputCell;
int FastDecodeEnabled = 1;

static_assert(WindowSize == 32768, "distances reach 32,768 bytes back; positions wrap at 0x7FFF");

namespace {

// Root widths: most codes resolve with one lookup.
constexpr unsigned LiteralLookupBits = 9;   // literal/length code of a dynamic block
constexpr unsigned DistanceLookupBits = 6;  // distance code of a dynamic block
constexpr unsigned FixedLiteralBits = 7;
constexpr unsigned FixedDistanceBits = 5;
constexpr unsigned CodeLengthBits = 7;

constexpr unsigned MaxLiteralCodes = 286;  // a dynamic block declares at most these
constexpr unsigned MaxDistanceCodes = 30;
constexpr unsigned CodeLengthCodes = 19;
// One list holds a dynamic block's lengths: HLIT and HDIST as read, once
// checked, and before them the 19 code-length code lengths.
static_assert(MaxLiteralCodes + MaxDistanceCodes == 316 && CodeLengthCodes <= 316, "the 316-length list");
static_assert(MaxCodeSymbols == 288 && MaxLiteralCodes <= MaxCodeSymbols, "the fixed code's 288 lengths");
static_assert(LiteralLookupBits <= MaxCodeBits && DistanceLookupBits <= MaxCodeBits && CodeLengthBits <= MaxCodeBits,
              "root widths within the longest code");

// Length symbols 257..285 (RFC 1951 3.2.5), then 286 and 287, which have
// fixed codes but no meaning: extra-bit count 99 makes them invalid entries.
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Distance codes 0..29; 30 and 31 have no entries and decode as invalid.
const uint16_t DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static_assert(24577 + 8191 == WindowSize, "the farthest distance is exactly one Window back");

// Transmission order of the code-length code's lengths (RFC 1951 3.2.7).
const uint8_t CodeLengthOrder[CodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The tables of the block being decoded. Kept here rather than in locals so
// that an unwinding out of GetByte or FlushWindow can free them
// (ReleaseDecoderTables); each is empty whenever no block holds it.
CodeEntry* CodeLengthTable;
CodeEntry* LiteralTable;
CodeEntry* DistanceTable;

// GetByte calls in this decode that found the input exhausted.
int PastEndRequests;

void Release(CodeEntry** table) {
  ReleaseHuffmanTable(*table);
  *table = nullptr;
}

// Bit input. To need n bits (n <= 16) fetches whole bytes until BitBuffer holds
// n; since it fetches only what it lacks, BitCount stays below 16 + 8.
// A well-formed stream asks for at most one byte past its end (its bits go
// unused; GetByte leaves InputCell as it was, so the last byte comes again).
// A second such request means the stream was cut short: false, and the
// decode ends with result 1 rather than decoding the same byte forever.
bool NeedBits(unsigned n) {
  while (BitCount < n) {
    if (GetByte(&InputCell) == 0 && ++PastEndRequests > 1) return false;
    BitBuffer |= static_cast<uint32_t>(InputCell) << BitCount;
    BitCount = static_cast<uint16_t>(BitCount + 8);
  }
  return true;
}

void DropBits(unsigned n) {
  BitBuffer >>= n;
  BitCount = static_cast<uint16_t>(BitCount - n);
}

void PutByte(unsigned value) {
  Window[WindowPos] = static_cast<unsigned char>(value);
  if (++WindowPos == WindowSize) {
    FlushWindow(WindowSize);
    WindowPos = 0;
  }
}

// Copies length bytes from `from` (a position modulo 65,536) to WindowPos, in
// chunks that end where the first of the two positions reaches the end of the
// Window, one byte at a time and forwards, so that a distance shorter than the
// length repeats what it has just written. A distance beyond the output so far
// reads whatever the Window holds there.
void CopyMatch(unsigned from, unsigned length) {
  while (length > 0) {
    from &= WindowSize - 1;
    unsigned farther = from > WindowPos ? from : WindowPos;
    unsigned chunk = WindowSize - farther;
    if (chunk > length) chunk = length;
    unsigned char* to = Window + WindowPos;
    const unsigned char* source = Window + from;
    for (unsigned i = 0; i < chunk; i++) to[i] = source[i];
    from += chunk;
    length -= chunk;
    WindowPos = static_cast<uint16_t>(WindowPos + chunk);
    if (WindowPos == WindowSize) {
      FlushWindow(WindowSize);
      WindowPos = 0;
    }
  }
}

// Looks up the next symbol of a code, going down through its sub-tables.
// Null for bad data: an empty code, an invalid entry, or input cut short.
// The entry's own bits are left for the caller to drop.
const CodeEntry* LookUpSymbol(const CodeEntry* table, unsigned width) {
  if (!NeedBits(width) || table == nullptr) return nullptr;
  const CodeEntry* entry = &table[BitBuffer & BitMask[width]];
  while (entry->op > OpSubTable) {
    if (entry->op == OpInvalid) return nullptr;
    DropBits(entry->bits);
    unsigned j = entry->op - OpSubTable;
    if (!NeedBits(j)) return nullptr;
    entry = &entry->value.table[BitBuffer & BitMask[j]];
  }
  return entry;
}

// Format notes: the compressed data of a block is a sequence of symbols of
// the literal/length code; 0..255 are literals, 256 ends the block, 257..285
// are lengths, each followed by its extra bits, a distance code and that
// code's extra bits. Distances reach back through the Window, which is a
// circular buffer of the last 32,768 output bytes.
int DecodeCompressedData(const CodeEntry* literals, const CodeEntry* distances, unsigned literalBits,
                         unsigned distanceBits) {
  for (;;) {
    if (FastDecodeEnabled && literals != nullptr && distances != nullptr && Available >= FastInputMargin &&
        WindowPos < FastWindowLimit) {
      FastResult fast = DecodeFastRun(literals, distances, literalBits, distanceBits);
      if (fast == FastEndOfBlock) return 0;
      if (fast == FastBadData) return 1;
    }
    const CodeEntry* entry = LookUpSymbol(literals, literalBits);
    if (entry == nullptr) return 1;
    DropBits(entry->bits);
    if (entry->op == OpLiteral) {
      PutByte(entry->value.number);
      continue;
    }
    if (entry->op == OpEndOfBlock) return 0;
    unsigned extra = entry->op;
    if (!NeedBits(extra)) return 1;
    unsigned length = entry->value.number + (BitBuffer & BitMask[extra]);
    DropBits(extra);

    entry = LookUpSymbol(distances, distanceBits);
    if (entry == nullptr) return 1;
    DropBits(entry->bits);
    extra = entry->op;
    if (!NeedBits(extra)) return 1;
    unsigned from = WindowPos - entry->value.number - (BitBuffer & BitMask[extra]);
    DropBits(extra);
    CopyMatch(from & 0xFFFF, length);
  }
}

// Format notes: a stored block starts at the next byte boundary with LEN and
// its ones' complement NLEN, 16 bits each, then LEN raw bytes. Whole bytes
// already in BitBuffer are part of LEN, NLEN or the data; beyond them the
// bytes come straight from the feed, in runs while it has bytes at hand.
int CopyStoredBlock() {
  DropBits(BitCount & 7);
  if (!NeedBits(16)) return 1;
  unsigned length = BitBuffer & 0xFFFF;
  DropBits(16);
  if (!NeedBits(16)) return 1;
  if ((BitBuffer & 0xFFFF) != (~length & 0xFFFF)) return 1;
  DropBits(16);
  while (length > 0) {
    if (BitCount == 0 && Available > 0 && FastDecodeEnabled) {
      uint32_t run = length;
      if (run > Available) run = Available;
      if (run > static_cast<uint32_t>(WindowSize - WindowPos)) run = WindowSize - WindowPos;
      memcpy(Window + WindowPos, ReadPos, run);
      ReadPos += run;
      Available -= run;
      InputCell = ReadPos[-1];
      length -= run;
      WindowPos = static_cast<uint16_t>(WindowPos + run);
      if (WindowPos == WindowSize) {
        FlushWindow(WindowSize);
        WindowPos = 0;
      }
      continue;
    }
    if (!NeedBits(8)) return 1;
    PutByte(BitBuffer & 0xFF);
    DropBits(8);
    length--;
  }
  return 0;
}

// Both fixed codes are built for each fixed block and released at its end.
// Literal/length symbols 286 and 287 and distance codes 30 and 31 have codes
// but decode as invalid entries.
int DecodeFixedBlock() {
  uint16_t lengths[MaxCodeSymbols];
  for (unsigned i = 0; i < MaxCodeSymbols; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  unsigned literalBits = FixedLiteralBits;
  int status = BuildHuffmanTable(lengths, MaxCodeSymbols, 257, LengthBase, LengthExtra, &LiteralTable, &literalBits);
  assert(status == 0);
  if (status != 0) {
    Release(&LiteralTable);
    return status;
  }
  for (unsigned i = 0; i < MaxDistanceCodes; i++) lengths[i] = 5;
  unsigned distanceBits = FixedDistanceBits;
  // Thirty 5-bit codes leave two patterns free: status 1, accepted.
  status = BuildHuffmanTable(lengths, MaxDistanceCodes, 0, DistanceBase, DistanceExtra, &DistanceTable, &distanceBits);
  if (status > 1) {
    Release(&LiteralTable);
    return status;
  }
  int result = DecodeCompressedData(LiteralTable, DistanceTable, literalBits, distanceBits);
  Release(&LiteralTable);
  Release(&DistanceTable);
  return result != 0 ? 1 : 0;
}

// Reads nl + nd code lengths with the code-length code into lengths, as one
// sequence: a run of repeats may cross from the literal/length lengths into
// the distance lengths, but never past their end.
int ReadCodeLengths(uint16_t* lengths, unsigned total, unsigned width) {
  unsigned stored = 0;
  unsigned previous = 0;
  while (stored < total) {
    const CodeEntry* entry = LookUpSymbol(CodeLengthTable, width);
    if (entry == nullptr) return 1;
    DropBits(entry->bits);
    unsigned symbol = entry->value.number;
    if (symbol < 16) {
      lengths[stored++] = static_cast<uint16_t>(symbol);
      previous = symbol;
      continue;
    }
    unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    unsigned base = symbol == 18 ? 11 : 3;
    if (!NeedBits(extraBits)) return 1;
    unsigned repeat = base + (BitBuffer & BitMask[extraBits]);
    DropBits(extraBits);
    if (stored + repeat > total) return 1;
    if (symbol != 16) previous = 0;  // 16 repeats the previous length, 0 at the start
    while (repeat-- > 0) lengths[stored++] = static_cast<uint16_t>(previous);
  }
  return 0;
}

// Format notes: HLIT (5 bits) + 257 literal/length codes, HDIST (5) + 1
// distance codes, HCLEN (4) + 4 code-length code lengths of 3 bits each in
// CodeLengthOrder, then the HLIT + HDIST code lengths themselves, coded with
// the code-length code (16 repeats the previous length 3..6 times, 17 and 18
// give runs of zeros of 3..10 and 11..138).
int DecodeDynamicBlock() {
  if (!NeedBits(5)) return 1;
  unsigned literalCount = 257 + (BitBuffer & 0x1F);
  DropBits(5);
  if (!NeedBits(5)) return 1;
  unsigned distanceCount = 1 + (BitBuffer & 0x1F);
  DropBits(5);
  if (!NeedBits(4)) return 1;
  unsigned codeLengthCount = 4 + (BitBuffer & 0xF);
  DropBits(4);
  if (literalCount > MaxLiteralCodes || distanceCount > MaxDistanceCodes) return 1;

  uint16_t lengths[MaxLiteralCodes + MaxDistanceCodes];
  for (unsigned j = 0; j < CodeLengthCodes; j++) {
    unsigned length = 0;
    if (j < codeLengthCount) {
      if (!NeedBits(3)) return 1;
      length = BitBuffer & 7;
      DropBits(3);
    }
    lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(length);
  }
  unsigned width = CodeLengthBits;
  int status = BuildHuffmanTable(lengths, CodeLengthCodes, CodeLengthCodes, nullptr, nullptr, &CodeLengthTable, &width);
  if (status == 1) Release(&CodeLengthTable);
  if (status != 0) return status;
  int read = ReadCodeLengths(lengths, literalCount + distanceCount, width);
  Release(&CodeLengthTable);
  if (read != 0) return read;

  unsigned literalBits = LiteralLookupBits;
  status = BuildHuffmanTable(lengths, literalCount, 257, LengthBase, LengthExtra, &LiteralTable, &literalBits);
  if (status == 1) Release(&LiteralTable);
  if (status != 0) return status;
  unsigned distanceBits = DistanceLookupBits;
  status = BuildHuffmanTable(lengths + literalCount, distanceCount, 0, DistanceBase, DistanceExtra, &DistanceTable,
                             &distanceBits);
  if (status != 0) {
    Release(&DistanceTable);
    Release(&LiteralTable);
    return status;
  }
  int result = DecodeCompressedData(LiteralTable, DistanceTable, literalBits, distanceBits);
  Release(&LiteralTable);
  Release(&DistanceTable);
  return result != 0 ? 1 : 0;
}

// Format notes: each block starts with BFINAL (1 bit) and BTYPE (2 bits):
// 0 stored, 1 fixed codes, 2 dynamic codes, 3 reserved.
int DecodeBlock(int* last) {
  if (!NeedBits(1)) return 1;
  *last = BitBuffer & 1;
  DropBits(1);
  if (!NeedBits(2)) return 1;
  unsigned type = BitBuffer & 3;
  DropBits(2);
  if (type == 2) return DecodeDynamicBlock();
  if (type == 0) return CopyStoredBlock();
  if (type == 1) return DecodeFixedBlock();
  return 2;
}

}  // namespace

int InflateStream() {
  BitBuffer = 0;
  BitCount = 0;
  WindowPos = 0;
  PastEndRequests = 0;
  int last = 0;
  do {
    int result = DecodeBlock(&last);
    // What the Window gathered since it last filled is dropped.
    if (result != 0) return result;
  } while (!last);
  FlushWindow(WindowPos);
  return 0;
}

void ReleaseDecoderTables() {
  Release(&CodeLengthTable);
  Release(&LiteralTable);
  Release(&DistanceTable);
}
