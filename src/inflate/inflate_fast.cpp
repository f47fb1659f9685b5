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
// So one step of the loop refills at most four times with 32-bit words (at
// the top, after a second lookup, before the distance, before its extra
// bits) and twice with 64-bit ones. Each refill moves at most a word less
// one byte on and reads a word there: all inside the margin.
constexpr unsigned RefillsPerStep = WordBits == 32 ? 4 : 2;
static_assert(FastInputMargin >= (RefillsPerStep - 1) * (sizeof(BitWord) - 1) + sizeof(BitWord),
              "the refills of one step read only bytes the feed holds");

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

// Copies n (3..258) bytes forwards by 8-byte words, the first two words
// unconditionally: every match of up to 16 bytes takes no branch. Each word's
// source must be final before it is written, which holds when the source
// lies at least 8 bytes behind (a distance of 8 or more) or wholly ahead, at
// least n + 16 bytes on. The words run up to 15 bytes past to + n. Those
// bytes are the Window's previous lap, which a later match may still reach,
// so they are saved first and put back after. The caller keeps to + n + 16
// and from + n + 16 within the Window.
inline void CopyWords(unsigned char* to, const unsigned char* from, unsigned n) {
  unsigned char* const end = to + n;
  uint64_t after0, after1;
  memcpy(&after0, end, 8);
  memcpy(&after1, end + 8, 8);
  Copy8(to, from);
  Copy8(to + 8, from + 8);
  if (n > 16) {
    to += 16;
    from += 16;
    do {
      Copy8(to, from);
      to += 8;
      from += 8;
    } while (to < end);
  }
  memcpy(end, &after0, 8);
  memcpy(end + 8, &after1, 8);
}

// Copies exactly n bytes forwards from `distance` (1..7) bytes back, so that
// the bytes just written repeat. Nothing past to + n is touched.
inline void CopyNear(unsigned char* to, const unsigned char* from, unsigned n, unsigned distance) {
  unsigned char* const end = to + n;
  const unsigned char* const fromEnd = from + n;
  if (distance >= 4 && n >= 4) {
    // Each word's source ends at or before the word it writes.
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

// Where a run stopped and the needs it tracked, as (in, c) pairs: a need
// ends (in - start) * 8 + startCount - c bits after the run's first
// unconsumed bit.
struct RunMarks {
  const unsigned char* start;
  uint32_t startAvailable;
  int startCount;
  const unsigned char* lengthNeedIn;
  int lengthNeedCount;
  const unsigned char* distanceNeedIn;
  int distanceNeedCount;
  const unsigned char* stopNeedIn;
  int stopNeedCount;
};

// Puts the feed, BitBuffer, BitCount and InputCell where the plain loop would
// have them: the largest need end, in whole bytes, but never more than the
// run fetched (after a hand-over the plain loop fetches the rest itself for
// the lookup it does next). Out of line, so the loop keeps its registers.
[[gnu::noinline]] void HandBack(const RunMarks& m, const unsigned char* in, BitWord bits, unsigned count) {
  int needEnd = m.startCount;
  auto consider = [&](const unsigned char* at, int c) {
    int end = static_cast<int>(at - m.start) * 8 + m.startCount - c;
    if (end > needEnd) needEnd = end;
  };
  consider(m.lengthNeedIn, m.lengthNeedCount);
  consider(m.distanceNeedIn, m.distanceNeedCount);
  consider(m.stopNeedIn, m.stopNeedCount);
  uint32_t fetched = static_cast<uint32_t>(in - m.start);
  uint32_t keep = static_cast<uint32_t>(needEnd - m.startCount + 7) / 8;
  if (keep > fetched) keep = fetched;
  unsigned held = count - (fetched - keep) * 8;
  BitCount = static_cast<uint16_t>(held);
  BitBuffer = static_cast<uint32_t>(bits) & ((1u << held) - 1);
  ReadPos = m.start + keep;
  Available = m.startAvailable - keep;
  if (keep > 0) InputCell = m.start[keep - 1];
}

}  // namespace

FastResult DecodeFastRun(const CodeEntry* literals, const CodeEntry* distances, unsigned literalBits,
                         unsigned distanceBits) {
  RunMarks marks;
  marks.start = ReadPos;
  marks.startAvailable = Available;
  marks.startCount = BitCount;
  // (start, startCount) stands for "no such need yet".
  marks.lengthNeedIn = marks.distanceNeedIn = ReadPos;
  marks.lengthNeedCount = marks.distanceNeedCount = BitCount;
  // The loop goes on while `in` is at most here, FastInputMargin bytes before the end.
  const unsigned char* const inLast = ReadPos + Available - FastInputMargin;
  const unsigned char* in = ReadPos;
  BitWord bits = BitBuffer;
  unsigned count = BitCount;
  unsigned char* const window = Window;
  unsigned char* out = window + WindowPos;
  unsigned char* const outLast = window + FastWindowLimit;
  const BitWord literalMask = BitMask[literalBits];
  const BitWord distanceMask = BitMask[distanceBits];
  FastResult result;

#define REFILL()                                      \
  do {                                                \
    bits |= LoadWord(in) << count;                    \
    in += (WordBits - 1 - count) >> 3;                \
    count |= WordBits - 8;                            \
  } while (0)

  for (;;) {
    if (in > inLast || out >= outLast) {
      marks.stopNeedIn = in;
      marks.stopNeedCount = static_cast<int>(count) - static_cast<int>(literalBits);
      result = FastHandOver;
      break;
    }
    REFILL();
    const CodeEntry* entry = &literals[bits & literalMask];
    if (entry->op == OpLiteral) {
      // A literal from the root takes at most literalBits (9) of the 24 or
      // more bits a refill leaves, so the next root lookup is valid too.
      bits >>= entry->bits;
      count -= entry->bits;
      unsigned char literal = static_cast<unsigned char>(entry->value.number);
      entry = &literals[bits & literalMask];
      *out++ = literal;
      if (entry->op == OpLiteral) {
        bits >>= entry->bits;
        count -= entry->bits;
        *out++ = static_cast<unsigned char>(entry->value.number);
        continue;
      }
      REFILL();  // the symbol looked up may be long, with extra bits and a distance
    }
    unsigned op = entry->op;
    unsigned level = literalBits;  // index width of the table entry lies in
    while (op > OpSubTable) {
      if (op == OpInvalid) {
        marks.stopNeedIn = in;
        marks.stopNeedCount = static_cast<int>(count) - static_cast<int>(level);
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
      *out++ = static_cast<unsigned char>(entry->value.number);
      continue;
    }
    if (op == OpEndOfBlock) {
      marks.stopNeedIn = in;
      marks.stopNeedCount = static_cast<int>(count + entry->bits) - static_cast<int>(level);
      result = FastEndOfBlock;
      break;
    }
    marks.lengthNeedIn = in;
    marks.lengthNeedCount = static_cast<int>(count + entry->bits) - static_cast<int>(level);
    unsigned length = entry->value.number + static_cast<unsigned>(bits & BitMask[op]);
    bits >>= op;
    count -= op;

    if constexpr (WordBits == 32) REFILL();
    entry = &distances[bits & distanceMask];
    op = entry->op;
    level = distanceBits;
    while (op > OpSubTable) {
      if (op == OpInvalid) {
        marks.stopNeedIn = in;
        marks.stopNeedCount = static_cast<int>(count) - static_cast<int>(level);
        result = FastBadData;
        goto stop;
      }
      bits >>= entry->bits;
      count -= entry->bits;
      level = op - OpSubTable;
      entry = &entry->value.table[bits & BitMask[level]];
      op = entry->op;
    }
    marks.distanceNeedIn = in;
    marks.distanceNeedCount = static_cast<int>(count) - static_cast<int>(level);
    bits >>= entry->bits;
    count -= entry->bits;
    if constexpr (WordBits == 32) {
      if (count < op) REFILL();
    }
    unsigned distance = entry->value.number + static_cast<unsigned>(bits & BitMask[op]);
    bits >>= op;
    count -= op;

    // The source, modulo the Window: behind the output, or, reaching back
    // before the Window's start, in its previous lap ahead of the output.
    const unsigned char* from = window + ((out - window - distance) & (WindowSize - 1));
    if ((from + 8 <= out) | ((from >= out + length + CopyOverrun) & (from + length + CopyOverrun <= window + WindowSize))) {
      CopyWords(out, from, length);
    } else if (from < out) {
      CopyNear(out, from, length, distance);
    } else {
      // Ahead of the output and too close to it or to the Window's end for
      // words: up to the Window's end, then on from position 0. No byte of
      // the first part is written before it is read (its source is at or
      // after its destination), so memmove copies it exactly as byte by byte.
      unsigned first = static_cast<unsigned>(window + WindowSize - from);
      if (first > length) first = length;
      memmove(out, from, first);
      if (length > first) CopyNear(out + first, window, length - first, distance >= 8 ? 7 : distance);
    }
    out += length;
  }
#undef REFILL

stop:
  HandBack(marks, in, bits, count);
  WindowPos = static_cast<uint16_t>(out - window);
  return result;
}
