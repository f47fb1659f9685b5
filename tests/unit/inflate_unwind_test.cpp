// Unwinding out of the decoder: a table that cannot be allocated, a write
// that fails inside FlushWindow, an abort confirmed there. The block's tables
// are left for ReleaseDecoderTables, which the run's recovery path calls; the
// leak checker at exit shows anything it missed.
#include <unistd.h>

#include "inflate_harness.h"

namespace {

// Decodes from memory into the sink: in memory mode, or (toFile) through the
// StagingBuffer into a real file, as an entry is written. Returns the code
// the decode unwound with, 0 when it returned.
int DecodeAndCatch(const Bytes& stream, Bytes* area, const char* toFile) {
  SetUpCoreEnv();
  ReadPos = stream.data();
  Available = static_cast<uint32_t>(stream.size());
  CompressedLeft = 0;
  StagedCount = 0;
  if (toFile != nullptr) {
    lstrcpyA(CurrentOutputPath, toFile);
    OutputFile = _lcreat(toFile, 0);
    WritePos = StagingBuffer;
    MemoryMode = 0;
  } else {
    WritePos = area->data();
    MemoryEnd = area->data() + area->size();
    MemoryMode = 1;
  }
  static int result;
  result = -1;
  int code = CatchUnwind([] { result = InflateStream(); });
  MemoryMode = 0;
  ReadPos = nullptr;
  if (OutputFile != NoFile) {
    _lclose(OutputFile);
    OutputFile = NoFile;
  }
  if (code == 0) EXPECT_EQ(result, 0);
  return code;
}

std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "vorlix_inflate_" + std::to_string(getpid()) + "_" + name;
}

// Every allocation of a stream's blocks fails in turn: the code being built
// releases its own tables, the block's other tables wait for
// ReleaseDecoderTables, and with enough memory the same stream decodes.
TEST(InflateUnwind, NotEnoughMemoryAtEveryAllocation) {
  SetUpCoreEnv();  // before the budget: start-up's own allocations are not the subject
  // memLevel 1: small blocks, so several dynamic blocks, each with its codes.
  Bytes data = TextBytes(50000, 21);
  Bytes stream = ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY, 15, 1);
  Bytes area(data.size() + 16);
  int failures = 0;
  for (long long budget = 0;; budget++) {
    HostResetBoxes();
    HostSetLocalAllocBudget(budget);
    int code = DecodeAndCatch(stream, &area, nullptr);
    HostSetLocalAllocBudget(-1);
    ReleaseDecoderTables();
    if (code == 0) break;
    SCOPED_TRACE(testing::Message() << "allocations allowed: " << budget);
    EXPECT_EQ(code, 2);
    ASSERT_EQ(HostBoxCount, 1);
    EXPECT_STREQ(HostBoxes[0].text, "not enough memory");
    failures++;
    ASSERT_LT(budget, 5000);
  }
  EXPECT_GT(failures, 20) << "the stream should need many tables";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), area.begin()));
}

// FlushWindow unwinds from inside a block (here a dynamic block whose output
// passes 32 KiB): a short write (message 35), and a confirmed abort (no
// message). Afterwards the next decode starts clean.
TEST(InflateUnwind, FailureInsideFlushWindow) {
  Bytes data = TextBytes(100000, 22);
  Bytes stream = ZlibDeflate(data, 6);
  std::string path = TempPath("short_write");

  HostResetBoxes();
  HostSetWriteBudget(1000);
  int code = DecodeAndCatch(stream, nullptr, path.c_str());
  HostSetWriteBudget(-1);
  ReleaseDecoderTables();
  EXPECT_EQ(code, 2);
  ASSERT_EQ(HostBoxCount, 1);
  EXPECT_EQ(std::string(HostBoxes[0].text), "Error writing to " + path + ".  Possible cause: disk full.");

  HostResetBoxes();
  HostPollCount = 0;
  HostAbortAtPoll = 3;
  code = DecodeAndCatch(stream, nullptr, path.c_str());
  HostAbortAtPoll = 0;
  ReleaseDecoderTables();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(HostPollCount, 3);
  EXPECT_EQ(HostBoxCount, 0);

  Bytes area(data.size() + 16);
  EXPECT_EQ(DecodeAndCatch(stream, &area, nullptr), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), area.begin()));
  unlink(path.c_str());
}

}  // namespace
