// The byte feed and the output sink in archive mode: compressed bytes read
// from a real file in 2 KiB chunks, output staged in 2 KiB buffers and
// written to a real file, with progress, the CRC-32 and the abort poll after
// each write; and memory mode, which does none of that.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/meter_messages.h"
#include "inflate_harness.h"

namespace {

std::string TempPath(const char* name) {
  return std::string(testing::TempDir()) + "vorlix_sink_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A raw deflate stream of stored blocks holding data.
Bytes StoredStream(const Bytes& data) {
  BitWriter w;
  size_t done = 0;
  do {
    size_t n = std::min<size_t>(data.size() - done, 65535);
    bool last = done + n == data.size();
    w.Bits(last, 1).Bits(0, 2).AlignToByte().Bits(static_cast<uint32_t>(n), 16).Bits(~static_cast<uint32_t>(n) & 0xFFFF, 16);
    for (size_t i = 0; i < n; i++) w.Byte(data[done + i]);
    done += n;
  } while (done < data.size());
  return w.Finish();
}

struct EntryRun {
  int code = -1;            // what the decode unwound with, 0 when it returned
  Bytes written;            // the output file afterwards
  uint32_t crc = 0;         // the register over the full buffers
  uint32_t staged = 0;      // the partial buffer left for the entry's end
  uint32_t bytesDone = 0;
  int polls = 0;
};

// Decodes stream as an entry is extracted: the ArchiveFile holds the stream,
// CompressedLeft says how much of it is the entry's (compressedLeft, or all
// of it), and the output goes to a fresh file through the sink. The caller
// has set up the core (SetUpCoreEnv) and whatever the case needs.
EntryRun RunEntry(const Bytes& stream, long long compressedLeft = -1) {
  std::string archive = TempPath("archive"), output = TempPath("output");
  WriteFile(archive, stream);
  lstrcpyA(OwnPath, archive.c_str());
  lstrcpyA(CurrentOutputPath, output.c_str());
  ArchiveFile = _lopen(archive.c_str(), OF_READ);
  OutputFile = _lcreat(output.c_str(), 0);
  CompressedLeft = compressedLeft < 0 ? static_cast<uint32_t>(stream.size()) : static_cast<uint32_t>(compressedLeft);
  Available = 0;
  StagedCount = 0;
  WritePos = StagingBuffer;
  MemoryMode = 0;
  Crc32Register = 0xFFFFFFFFu;
  BytesDone = LastProgressMark = 0;
  HostPollCount = 0;
  EntryRun r;
  r.code = CatchUnwind([] { InflateStream(); });
  _lclose(ArchiveFile);
  _lclose(OutputFile);
  ArchiveFile = OutputFile = NoFile;
  ReleaseDecoderTables();
  r.written = ReadFile(output);
  r.crc = Crc32Register;
  r.staged = StagedCount;
  r.bytesDone = BytesDone;
  r.polls = HostPollCount;
  unlink(archive.c_str());
  unlink(output.c_str());
  return r;
}

uint32_t RegisterOver(const Bytes& data, size_t n) {
  return ~static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(n)));
}

// Only full buffers leave the sink; the last partial one is the entry's.
TEST(Sink, FullBuffersOnlyAndTheirCount) {
  struct Case {
    size_t size;
    uint32_t staged;
    int writes;
  };
  const Case cases[] = {{4096, 0, 2}, {4097, 1, 2}, {2047, 2047, 0}, {2048, 0, 1}, {32768 + 5, 5, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " stored bytes");
    SetUpCoreEnv();
    Bytes data = RandomBytes(c.size, static_cast<uint32_t>(c.size));
    EntryRun r = RunEntry(StoredStream(data));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.staged, c.staged);
    EXPECT_EQ(r.polls, c.writes);
    EXPECT_EQ(r.bytesDone, c.writes * 2048u);
    size_t full = c.writes * 2048u;
    EXPECT_EQ(r.written, Bytes(data.begin(), data.begin() + full));
    EXPECT_EQ(r.crc, RegisterOver(data, full));
    EXPECT_EQ(Bytes(StagingBuffer, StagingBuffer + r.staged), Bytes(data.begin() + full, data.end()));
  }
}

// The meter moves at most once per 64 KiB of flushed output: first when
// BytesDone reaches 65,536, then each time it reaches the last mark plus
// 65,536. Only a visible meter is sent a position, BytesDone * 100 /
// TotalSize, and only one it does not show already (it repaints itself on
// each); nothing else is repainted from the sink.
TEST(Sink, MeterSteps) {
  Bytes data = TextBytes(200000, 5);
  Bytes stream = ZlibDeflate(data, 6);
  for (int visible : {1, 0}) {
    SCOPED_TRACE(visible ? "meter visible" : "meter hidden");
    SetUpCoreEnv();
    SetStubField32(TotalSizeField, 200000);
    MeterVisible = visible;
    EntryRun r = RunEntry(stream);
    MeterVisible = 0;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.bytesDone, 200000u / 2048 * 2048);
    EXPECT_EQ(HostUpdateCount, 0);
    if (visible) {
      ASSERT_EQ(HostDlgMessageCount, 3);
      const uint32_t marks[] = {65536, 131072, 196608};
      for (int i = 0; i < 3; i++) {
        EXPECT_EQ(HostDlgMessages[i].item, MeterControlId);
        EXPECT_EQ(HostDlgMessages[i].message, MTR_SETPOS);
        EXPECT_EQ(HostDlgMessages[i].wparam, marks[i] * 100 / 200000);
      }
    } else {
      EXPECT_EQ(HostDlgMessageCount, 0);
    }
  }
}

// Marks whose position the meter shows already send nothing: with 10 MB to
// write, 65,536 bytes are 0% (the meter's start), 131,072 and 196,608 both 1%.
TEST(Sink, MeterSentOnlyNewPositions) {
  Bytes data = TextBytes(200000, 5);
  SetUpCoreEnv();
  SetStubField32(TotalSizeField, 10000000);
  MeterVisible = 1;
  EntryRun r = RunEntry(ZlibDeflate(data, 6));
  MeterVisible = 0;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.bytesDone, 200000u / 2048 * 2048);
  ASSERT_EQ(HostDlgMessageCount, 1);
  EXPECT_EQ(HostDlgMessages[0].message, MTR_SETPOS);
  EXPECT_EQ(HostDlgMessages[0].wparam, 1u);
  EXPECT_EQ(HostUpdateCount, 0);
}

TEST(Sink, FirstPositionAtOneThirdIs33) {
  SetUpCoreEnv();
  SetStubField32(TotalSizeField, 3 * 65536);
  MeterVisible = 1;
  EntryRun r = RunEntry(StoredStream(RandomBytes(65536, 6)));
  MeterVisible = 0;
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(HostDlgMessageCount, 1);
  EXPECT_EQ(HostDlgMessages[0].wparam, 33u);
}

// The shift-and-subtract division against the 64-bit one, truncated to the
// 16 bits a position keeps: exact sizes, edges of both words, a done far
// beyond its total (the quotient passes 16 and 32 bits), and a sweep.
TEST(Sink, PercentMatchesTheWideDivision) {
  auto wide = [](uint32_t done, uint32_t total) {
    return static_cast<uint16_t>(static_cast<uint64_t>(done) * 100 / total);
  };
  const uint32_t rows[][2] = {
      {0, 1},          {1, 1},          {65536, 196608},  {42949673, 42949673}, {42949672, 42949673},
      {0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 7}, {0xFFFFFFFFu, 100}, {1000, 0xFFFFFFFFu}, {0x80000000u, 0xFFFFFFFFu},
      {104857600, 104857600}, {104857599, 104857600}, {700, 3},
  };
  for (const auto& row : rows) EXPECT_EQ(ProgressPercent(row[0], row[1]), wide(row[0], row[1])) << row[0] << " / " << row[1];
  uint32_t x = 12345;
  for (int i = 0; i < 20000; i++) {
    x = x * 1103515245u + 12345u;
    uint32_t total = (x >> 3) + 1;
    uint32_t done = x * 2654435761u >> (i % 32);
    ASSERT_EQ(ProgressPercent(done, total), wide(done, total)) << done << " / " << total;
  }
  EXPECT_EQ(ProgressPercent(5, 0), 0);
}

// BytesDone * 100 does not fit in 32 bits here; the position is still 60.
TEST(Sink, SixtyOfAHundredMegabytesIs60) {
  EXPECT_EQ(ProgressPercent(60000000, 100000000), 60);
  EXPECT_EQ(ProgressPercent(60u << 20, 100u << 20), 60);
  EXPECT_EQ(ProgressPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
  EXPECT_EQ(ProgressPercent(1, 3), 33);
  EXPECT_EQ(ProgressPercent(2, 201), 0);

  SetUpCoreEnv();
  SetStubField32(TotalSizeField, 100000000);
  std::string output = TempPath("sixty");
  OutputFile = _lcreat(output.c_str(), 0);
  MemoryMode = 0;
  MeterVisible = 1;
  BytesDone = 60000000 - 2048;
  LastProgressMark = BytesDone - 65536 + 2048;
  memset(StagingBuffer, 'x', 2048);
  StagedCount = 2048;
  WritePos = StagingBuffer + 2048;
  HostPollCount = 0;
  int code = CatchUnwind([] { FlushStaging(); });
  MeterVisible = 0;
  _lclose(OutputFile);
  OutputFile = NoFile;
  unlink(output.c_str());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(BytesDone, 60000000u);
  EXPECT_EQ(LastProgressMark, 60000000u);
  ASSERT_EQ(HostDlgMessageCount, 1);
  EXPECT_EQ(HostDlgMessages[0].wparam, 60u);
  EXPECT_EQ(StagedCount, 0u);
  EXPECT_EQ(WritePos, StagingBuffer);
  EXPECT_EQ(HostPollCount, 1);
}

// A write that comes up short is message 35 with the output path, even when
// some bytes went out; a failed one (-1) too.
TEST(Sink, ShortWriteIsMessage35) {
  for (long long budget : {1000LL, 0LL, 2047LL}) {
    SCOPED_TRACE(testing::Message() << "room for " << budget << " bytes");
    SetUpCoreEnv();
    HostSetWriteBudget(budget);
    EntryRun r = RunEntry(StoredStream(RandomBytes(5000, 7)));
    HostSetWriteBudget(-1);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.written.size(), static_cast<size_t>(budget));
    ASSERT_EQ(HostBoxCount, 1);
    EXPECT_EQ(std::string(HostBoxes[0].text),
              "Error writing to " + TempPath("output") + ".  Possible cause: disk full.");
    EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(r.polls, 0) << "no poll after a failed write";
  }
}

// The entry's data ends in the file before its compressed size does: the
// short read is message 36 for the archive's own path, with " <2>".
TEST(Sink, ShortReadIsMessage36WithSite2) {
  SetUpCoreEnv();
  Bytes stream = ZlibDeflate(TextBytes(20000, 8), 6);
  EntryRun r = RunEntry(stream, static_cast<long long>(stream.size()) + 100);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(HostBoxCount, 1);
  EXPECT_EQ(std::string(HostBoxes[0].text),
            "Error reading " + TempPath("archive") + ".  Possible cause: bad disk or file transfer error. <2>");
}

// An abort confirmed at a poll ends the entry with code 2 and no message.
TEST(Sink, ConfirmedAbortAtAPoll) {
  SetUpCoreEnv();
  HostAbortAtPoll = 2;
  EntryRun r = RunEntry(StoredStream(RandomBytes(10000, 9)));
  HostAbortAtPoll = 0;
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.polls, 2);
  EXPECT_EQ(r.written.size(), 4096u);
  EXPECT_EQ(HostBoxCount, 0);
}

// Memory mode: no CRC-32, no progress, no write, no poll; the output lands
// contiguously in the caller's area.
TEST(Sink, MemoryModeDoesNothingButCopy) {
  SetUpCoreEnv();
  std::string path = TempPath("untouched");
  OutputFile = _lcreat(path.c_str(), 0);
  Crc32Register = 0x12345678u;
  BytesDone = 77;
  LastProgressMark = 0;
  HostPollCount = 0;
  MeterVisible = 1;
  Bytes data = TextBytes(100000, 10);
  DecodeOutcome o = DecodeInMemory(ZlibDeflate(data, 6), data.size());
  MeterVisible = 0;
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.output, data);
  EXPECT_EQ(Crc32Register, 0x12345678u);
  EXPECT_EQ(BytesDone, 77u);
  EXPECT_EQ(HostPollCount, 0);
  EXPECT_EQ(HostDlgMessageCount, 0);
  EXPECT_EQ(HostUpdateCount, 0);
  EXPECT_EQ(StagedCount, 0u);
  _lclose(OutputFile);
  OutputFile = NoFile;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  unlink(path.c_str());
}

}  // namespace
