// The decoder's process-wide state, shared by the plain decoder
// (inflate.cpp) and its fast loop (inflate_fast.cpp), and visible to tests.
// One decoder, one stream at a time; meaningless between decodes.
#pragma once

#include <cstdint>

#include "inflate/huffman.h"

extern uint32_t BitBuffer;  // fetched, unconsumed bits; the next stream bit is bit 0
extern uint16_t BitCount;   // valid bits in BitBuffer, never above 23
extern uint16_t WindowPos;  // where the next output byte goes in the Window, 0..32767
extern uint16_t InputCell;  // the one cell every GetByte of the decoder fills

// On by default. Off, every byte comes through GetByte and every symbol
// through the plain loop, which is how tests check that the fast loop leaves
// the feed, the bits and the Window exactly as the plain one does.
extern int FastDecodeEnabled;

// The fast loop runs while this many input bytes are available (its word
// refills read ahead inside them) and while the Window has room for one step
// of it, a literal and a longest match, plus the 16 bytes its word copies
// run past a match, before it fills (so nothing is flushed inside the loop).
constexpr uint32_t FastInputMargin = 16;
constexpr uint32_t LongestMatch = 258;
constexpr uint32_t CopyOverrun = 16;
constexpr uint32_t FastWindowLimit = 32768 - LongestMatch - 1 - CopyOverrun;

enum FastResult { FastHandOver, FastEndOfBlock, FastBadData };

// Decodes symbols of a block with both codes present until the end of the
// block, bad data, or too little input or Window room left; then returns
// BitBuffer, BitCount, the feed and InputCell to the state the plain loop
// would have reached, with the next symbol's lookup still to do.
FastResult DecodeFastRun(const CodeEntry* literals, const CodeEntry* distances, unsigned literalBits,
                         unsigned distanceBits);
