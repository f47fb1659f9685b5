// The decoder's fast loop: the same symbols as the plain loop of
// DecodeCompressedData, with the bits in a register-wide word refilled a word
// at a time straight from the feed's bytes at hand.
//
// Format notes on staying exact. The plain loop fetches a byte only when a
// step needs more bits than it holds, so where it stands in the feed at any
// moment is the largest "need end" so far (the bit position at which a
// lookup or extra-bit read started, plus the bits it asked for), rounded up
// to whole bytes. The fast loop reads ahead freely inside the bytes the feed
// already holds and, when it stops, hands the surplus whole bytes back to the
// feed. Of all the needs of a run only a few can be the largest:
//   - a literal/length lookup is outdone by the next one, which starts at
//     least one bit later and asks for as many bits (a sub-table is never
//     wider than the root above it);
//   - a distance lookup likewise by the next distance lookup;
//   - an extra-bit read ends exactly where the stream stands after it.
// So the run tracks only the last distance lookup, the last length symbol's
// lookup, and the need it stops at: the end-of-block or invalid lookup, or
// the next literal/length lookup, which the plain loop does at once after a
// hand-over. No GetByte is made here, so nothing reaches the file, and the
// Window never fills inside a run, so FlushWindow is not called either.
#include <bit>
#include <cstring>

#include "extract/feed.h"
#include "inflate/inflate_state.h"

namespace {

static_assert(std::endian::native == std::endian::little, "word refills assume little-endian loads");

using BitWord = uintptr_t;  // 32 bits on i686, 64 on x86-64
constexpr unsigned WordBits = sizeof(BitWord) * 8;
// After a refill the word holds at least WordBits - 8 bits: 24 or 56. One
// literal/length symbol with its extra bits takes at most 15 + 5 = 20 bits,
// a distance with its extra bits at most 15 + 13 = 28, a whole match 48.
static_assert(FastInputMargin >= 3 * 3 + 4 && FastInputMargin >= sizeof(BitWord),
              "room for three 4-byte refills, or one 8-byte refill, per symbol");

inline BitWord LoadWord(const unsigned char* p) {
  BitWord word;
  memcpy(&word, p, sizeof word);
  return word;
}

inline void Copy4(unsigned char* to, const unsigned char* from) {
  uint32_t v;
  memcpy(&v, from, 4);
  memcpy(to, &v, 4);
}

inline void Copy8(unsigned char* to, const unsigned char* from) {
  uint64_t v;
  memcpy(&v, from, 8);
  memcpy(to, &v, 8);
}

// Copies exactly n bytes forwards from `distance` bytes back, within the
// Window. Nothing past to + n is touched: the bytes ahead of WindowPos are
// the Window's previous lap, which a later match may still reach. A word copy
// is used only where its whole source is already final, that is at least a
// word behind what it writes; the last word is copied again, overlapping, to
// end exactly at to + n.
inline void CopyForward(unsigned char* to, const unsigned char* from, unsigned n, unsigned distance) {
  unsigned char* const end = to + n;
  const unsigned char* const fromEnd = from + n;
  if (distance >= 8 && n >= 8) {
    while (end - to > 8) {
      Copy8(to, from);
      to += 8;
      from += 8;
    }
    Copy8(end - 8, fromEnd - 8);
  } else if (distance >= 4 && n >= 4) {
    while (end - to > 4) {
      Copy4(to, from);
      to += 4;
      from += 4;
    }
    Copy4(end - 4, fromEnd - 4);
  } else if (distance == 1) {
    memset(to, to[-1], n);
  } else {
    for (unsigned i = 0; i < n; i++) to[i] = from[i];
  }
}

}  // namespace

FastResult DecodeFastRun(const CodeEntry* literals, const CodeEntry* distances, unsigned literalBits,
                         unsigned distanceBits) {
  const unsigned char* const start = ReadPos;
  const uint32_t startAvailable = Available;
  const int startCount = BitCount;
  // The loop goes on while `in` is at most here, FastInputMargin bytes before the end.
  const unsigned char* const inLast = start + startAvailable - FastInputMargin;
  const unsigned char* in = start;
  BitWord bits = BitBuffer;
  unsigned count = BitCount;
  unsigned char* const window = Window;
  unsigned pos = WindowPos;
  const BitWord literalMask = BitMask[literalBits];
  const BitWord distanceMask = BitMask[distanceBits];

  // Need ends as (in, c): the need ends (in - start) * 8 + startCount - c bits
  // after the run's first unconsumed bit. (start, startCount) is "none yet".
  const unsigned char* lengthNeedIn = start;
  int lengthNeedCount = startCount;
  const unsigned char* distanceNeedIn = start;
  int distanceNeedCount = startCount;
  const unsigned char* stopNeedIn;
  int stopNeedCount;
  FastResult result;

#define REFILL()                                      \
  do {                                                \
    bits |= LoadWord(in) << count;                    \
    in += (WordBits - 1 - count) >> 3;                \
    count |= WordBits - 8;                            \
  } while (0)

  for (;;) {
    if (in > inLast || pos >= FastWindowLimit) {
      stopNeedIn = in;
      stopNeedCount = static_cast<int>(count) - static_cast<int>(literalBits);
      result = FastHandOver;
      break;
    }
    REFILL();
    const CodeEntry* entry = &literals[bits & literalMask];
    unsigned op = entry->op;
    unsigned level = literalBits;  // index width of the table entry lies in
    if (op == OpLiteral) {
      bits >>= entry->bits;
      count -= entry->bits;
      window[pos++] = static_cast<unsigned char>(entry->value.number);
      continue;
    }
    while (op > OpSubTable) {
      if (op == OpInvalid) {
        stopNeedIn = in;
        stopNeedCount = static_cast<int>(count) - static_cast<int>(level);
        result = FastBadData;
        goto stop;
      }
      bits >>= entry->bits;
      count -= entry->bits;
      level = op - OpSubTable;
      entry = &entry->value.table[bits & BitMask[level]];
      op = entry->op;
    }
    bits >>= entry->bits;
    count -= entry->bits;
    if (op == OpLiteral) {
      window[pos++] = static_cast<unsigned char>(entry->value.number);
      continue;
    }
    if (op == OpEndOfBlock) {
      stopNeedIn = in;
      stopNeedCount = static_cast<int>(count + entry->bits) - static_cast<int>(level);
      result = FastEndOfBlock;
      break;
    }
    lengthNeedIn = in;
    lengthNeedCount = static_cast<int>(count + entry->bits) - static_cast<int>(level);
    unsigned length = entry->value.number + static_cast<unsigned>(bits & BitMask[op]);
    bits >>= op;
    count -= op;

    if constexpr (WordBits == 32) REFILL();
    entry = &distances[bits & distanceMask];
    op = entry->op;
    level = distanceBits;
    while (op > OpSubTable) {
      if (op == OpInvalid) {
        stopNeedIn = in;
        stopNeedCount = static_cast<int>(count) - static_cast<int>(level);
        result = FastBadData;
        goto stop;
      }
      bits >>= entry->bits;
      count -= entry->bits;
      level = op - OpSubTable;
      entry = &entry->value.table[bits & BitMask[level]];
      op = entry->op;
    }
    distanceNeedIn = in;
    distanceNeedCount = static_cast<int>(count) - static_cast<int>(level);
    bits >>= entry->bits;
    count -= entry->bits;
    if constexpr (WordBits == 32) {
      if (count < op) REFILL();
    }
    unsigned distance = entry->value.number + static_cast<unsigned>(bits & BitMask[op]);
    bits >>= op;
    count -= op;

    unsigned char* to = window + pos;
    if (distance <= pos) {
      CopyForward(to, to - distance, length, distance);
    } else {
      // The source starts in the Window's previous lap: up to its end, then
      // on from position 0. pos + length stays below the Window's end.
      unsigned from = pos + WindowSize - distance;
      unsigned first = WindowSize - from;
      if (first > length) first = length;
      for (unsigned i = 0; i < first; i++) to[i] = window[from + i];
      if (length > first) CopyForward(to + first, window, length - first, distance);
    }
    pos += length;
  }
#undef REFILL

stop:
  // Where the plain loop would stand: the largest need end, in whole bytes,
  // but never more than the run fetched (after a hand-over the plain loop
  // fetches the rest itself for the lookup it does next).
  int needEnd = startCount;
  auto consider = [&](const unsigned char* at, int c) {
    int end = static_cast<int>(at - start) * 8 + startCount - c;
    if (end > needEnd) needEnd = end;
  };
  consider(lengthNeedIn, lengthNeedCount);
  consider(distanceNeedIn, distanceNeedCount);
  consider(stopNeedIn, stopNeedCount);
  uint32_t fetched = static_cast<uint32_t>(in - start);
  uint32_t keep = static_cast<uint32_t>(needEnd - startCount + 7) / 8;
  if (keep > fetched) keep = fetched;
  unsigned held = count - (fetched - keep) * 8;
  BitCount = static_cast<uint16_t>(held);
  BitBuffer = static_cast<uint32_t>(bits) & ((1u << held) - 1);
  ReadPos = start + keep;
  Available = startAvailable - keep;
  if (keep > 0) InputCell = start[keep - 1];
  WindowPos = static_cast<uint16_t>(pos);
  return result;
}
