// Fuzz target: the decoder on arbitrary input, in memory mode.
//
// Checks, for every input:
//   - the fast loop and the plain loop agree on everything the feed and the
//     sink can see (result, output, bytes taken, bits left, Window position);
//   - the decode ends, with at most two requests past the end of the input;
//   - against zlib as the oracle: a stream zlib decodes completely, ours
//     decodes to the same bytes (result 0), taking the same bytes or one more
//     (the lookahead of its last lookup), with at most one request past the
//     end. zlib refuses some streams the design accepts (a distance before
//     the output's start, a first repeat code, no end-of-block code), so a
//     failure of zlib's is not compared.
// Output is capped, so that a long decode of a short input stays quick.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/feed.h"
#include "inflate/inflate.h"
#include "inflate/inflate_state.h"

// GetByte calls that found the input exhausted, counted through a link-time
// wrapper around the real RefillInput (in memory mode it is called for
// nothing else).
static int RefillCalls;
extern "C" uint32_t __real__Z11RefillInputv();
extern "C" uint32_t __wrap__Z11RefillInputv() {
  RefillCalls++;
  return __real__Z11RefillInputv();
}

namespace {

constexpr size_t OutputCap = 1 << 20;

struct Outcome {
  int result;
  size_t produced;
  size_t consumed;
  int pastEnd;
  uint32_t bitBuffer;
  unsigned bitCount;
  unsigned windowPos;
};

unsigned char* Output;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "inflate fuzz: %s\n", what);
    abort();
  }
}

Outcome Decode(const uint8_t* data, size_t size, unsigned char* out, bool fast) {
  // Each decode starts from the same Window and cell: a distance before the
  // output's start reads zeros, and the first request past the end repeats 0.
  memset(Window, 0, WindowAlloc);
  InputCell = 0;
  ReadPos = data;
  Available = static_cast<uint32_t>(size);
  CompressedLeft = 0;
  WritePos = out;
  MemoryEnd = out + OutputCap;
  StagedCount = 0;
  MemoryMode = 1;
  FastDecodeEnabled = fast ? 1 : 0;
  RefillCalls = 0;
  Outcome o;
  o.result = InflateStream();
  MemoryMode = 0;
  FastDecodeEnabled = 1;
  o.produced = static_cast<size_t>(WritePos - out);
  o.consumed = static_cast<size_t>(ReadPos - data);
  o.pastEnd = RefillCalls;
  o.bitBuffer = BitBuffer;
  o.bitCount = BitCount;
  o.windowPos = WindowPos;
  return o;
}

bool SetUpOnce() {
  Window = static_cast<unsigned char*>(GlobalAlloc(GPTR, WindowAlloc));
  Output = static_cast<unsigned char*>(malloc(3 * OutputCap));
  return Window != nullptr && Output != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUpOnce();
  Check(ready, "no memory");
  unsigned char* fastOut = Output;
  unsigned char* plainOut = Output + OutputCap;
  unsigned char* zlibOut = Output + 2 * OutputCap;

  Outcome fast = Decode(data, size, fastOut, true);
  Outcome plain = Decode(data, size, plainOut, false);
  Check(fast.result == plain.result, "fast and plain results differ");
  Check(fast.produced == plain.produced && memcmp(fastOut, plainOut, fast.produced) == 0,
        "fast and plain outputs differ");
  Check(fast.consumed == plain.consumed, "fast and plain took different input");
  Check(fast.pastEnd == plain.pastEnd, "fast and plain asked past the end differently");
  Check(fast.bitCount == plain.bitCount && fast.bitBuffer == plain.bitBuffer, "fast and plain left different bits");
  Check(fast.windowPos == plain.windowPos, "fast and plain left the Window differently");
  Check(plain.bitCount <= 23, "BitCount above 23");
  Check(plain.pastEnd <= 2, "more than two requests past the end");
  Check(plain.result >= 0 && plain.result <= 2, "a result outside 0..2");
  if (plain.result != 0) Check(plain.produced % 32768 == 0, "a failed decode handed on a partial Window");

  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = zlibOut;
  z.avail_out = static_cast<uInt>(OutputCap);
  int zr = inflate(&z, Z_FINISH);
  size_t zlibProduced = z.total_out;
  size_t zlibConsumed = z.total_in;
  inflateEnd(&z);
  if (zr != Z_STREAM_END || zlibProduced >= OutputCap) return 0;
  Check(plain.result == 0, "zlib decodes a stream ours refuses");
  Check(plain.produced == zlibProduced && memcmp(plainOut, zlibOut, zlibProduced) == 0, "output differs from zlib's");
  Check(plain.consumed >= zlibConsumed && plain.consumed <= zlibConsumed + 1, "took more than one byte beyond zlib");
  Check(plain.pastEnd <= 1, "a well-formed stream asked twice past the end");
  return 0;
}
