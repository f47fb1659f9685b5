// The container rules on real self-extractors: the built stub and the
// builder make one good file, and each row damages a copy of it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "container/container.h"
#include "core_env.h"

#ifndef VORLIX_STUB
#define VORLIX_STUB VORLIX_SOURCE_DIR "/build/cross-i686/sfxstub.exe"
#endif
#ifndef VORLIX_MKSFX
#define VORLIX_MKSFX VORLIX_BINARY_DIR "/tools/mksfx/mksfx"
#endif

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
size_t MarkerAt(const Bytes& data) {
  static const unsigned char marker[] = {'Q', 'D', 'V', 1, 's', 'f', 'x', 2};
  for (size_t i = 0; i + 8 <= data.size(); i++)
    if (memcmp(&data[i], marker, 8) == 0) return i;
  return std::string::npos;
}
uint32_t Lfanew(const Bytes& data) { return ReadU32(&data[60]); }

// The builder's StubCrc, computed again here: CRC-32 from 0 or from the
// section table up to ArchiveOffset, the record's CRC field read as zero.
void Reseal(Bytes& data) {
  size_t record = MarkerAt(data);
  uint32_t archive = ReadU32(&data[record + ArchiveOffsetField]);
  uint32_t flags = ReadU32(&data[record + FlagsField]);
  if (ReadU32(&data[record + StubCrcField]) == 0) return;
  Bytes range(data.begin(), data.begin() + archive);
  WriteU32(&range[record + StubCrcField], 0);
  uint32_t start = (flags & FlagCrcAfterHeaders) ? Lfanew(data) + 248 : 0;
  uint32_t crc = static_cast<uint32_t>(crc32(0, &range[start], archive - start));
  WriteU32(&data[record + StubCrcField], crc);
}

class ContainerTest : public ::testing::Test {
 protected:
  static std::string dir;
  static Bytes good;        // default build: StubCrc from the section table
  static Bytes fromZero;    // --no-crc-after-headers
  static Bytes noCrc;       // --no-crc

  static void SetUpTestSuite() {
    char t[] = "/tmp/vorlix-container-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    std::string cmd = "cd " + dir + " && mkdir -p in/sub && echo hello > in/a.txt && echo world > in/sub/b.txt" +
                      " && (cd in && zip -qr ../plain.zip .)";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string build = std::string(VORLIX_MKSFX) + " " + dir + "/plain.zip --stub " + VORLIX_STUB +
                        " --folder 'C:\\out' --caption Caption --info 'Info text' --message 'Hello'";
    ASSERT_EQ(system((build + " -o " + dir + "/good.exe").c_str()), 0);
    ASSERT_EQ(system((build + " --no-crc-after-headers -o " + dir + "/zero.exe").c_str()), 0);
    ASSERT_EQ(system((build + " --no-crc -o " + dir + "/nocrc.exe").c_str()), 0);
    good = ReadFile(dir + "/good.exe");
    fromZero = ReadFile(dir + "/zero.exe");
    noCrc = ReadFile(dir + "/nocrc.exe");
  }
  static void TearDownTestSuite() { system(("rm -rf " + dir).c_str()); }

  void SetUp() override { SetUpCoreEnv(); }
  void TearDown() override {
    if (ArchiveFile != NoFile) _lclose(ArchiveFile);
    ArchiveFile = NoFile;
  }

  // Writes the file, loads its record as the running stub would see it, and
  // opens it as the ArchiveFile.
  void Load(const Bytes& data) {
    std::string path = dir + "/case.exe";
    WriteFile(path, data);
    size_t record = MarkerAt(data);
    ASSERT_NE(record, std::string::npos);
    for (int i = 0; i < StubRecordSize; i++) StubRecord[i] = data[record + i];
    lstrcpyA(OwnPath, path.c_str());
    UnzipFolder[0] = HeaderCaption[0] = InfoText[0] = 0;
    InitialMessage = nullptr;
    if (ArchiveFile != NoFile) _lclose(ArchiveFile);
    OpenArchiveFile();
  }
  // Runs a container step as start-up does, outside a run: a fatal error ends
  // the process (EndedWith its exit code here) after its box.
  int Step(const std::function<void()>& step) {
    return CatchUnwind([&] { step(); }, false);
  }
};
std::string ContainerTest::dir;
Bytes ContainerTest::good, ContainerTest::fromZero, ContainerTest::noCrc;

TEST_F(ContainerTest, TheGoodFilePassesEveryRule) {
  for (const Bytes* file : {&good, &fromZero, &noCrc}) {
    SCOPED_TRACE(file == &good ? "good" : file == &fromZero ? "from zero" : "no crc");
    Load(*file);
    EXPECT_EQ(Step([] { CheckStubCrc(); }), 0);
    EXPECT_TRUE(CheckEntryPoint());
    EXPECT_EQ(Step([] { CheckEocd(); }), 0);
    EXPECT_EQ(Step([] { ReadHeaderBlock(); }), 0);
    EXPECT_STREQ(UnzipFolder, "C:\\out");
    EXPECT_STREQ(HeaderCaption, "Caption");
    EXPECT_STREQ(InfoText, "Info text");
    ASSERT_NE(InitialMessage, nullptr);
    EXPECT_STREQ(InitialMessage, "Hello");
    EXPECT_NE(CompleteMark(), 0);
    EXPECT_EQ(HostBoxCount, 0);
  }
}

struct Damage {
  const char* name;
  const Bytes* base;
  std::function<void(Bytes&, size_t record)> change;
  bool reseal;        // recompute StubCrc after the change
  bool crcPasses;     // the stub CRC rule passes afterwards
};

// Every field of the record, as it lies in the CRC range: changing it without
// a new StubCrc makes the stub CRC rule fail.
TEST_F(ContainerTest, EveryRecordFieldIsCoveredByTheStubCrc) {
  const int fields[] = {StubCrcField,  ArchiveOffsetField, HeaderOffsetField, EocdOffsetField, TotalSizeField,
                        FlagsField,    32,                 CompleteMarkField, 44,              EntryPointField,
                        58};
  for (const Bytes* base : {&good, &fromZero}) {
    for (int field : fields) {
      Bytes data = *base;
      data[MarkerAt(data) + field] ^= 0x01;
      Load(data);
      HostResetBoxes();
      EXPECT_EQ(Step([] { CheckStubCrc(); }), EndedWith(ExitDamaged)) << "field " << field;
      EXPECT_EQ(LastBoxText(), HeaderCorruptText);
      EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_ICONERROR));
      EXPECT_EQ(HostBoxes[0].owner, nullptr);
    }
  }
}

TEST_F(ContainerTest, DamageTable) {
  const std::vector<Damage> rows = {
      {"a stub data byte", &good, [](Bytes& d, size_t r) { d[r - 100] ^= 0x40; }, false, false},
      {"a header block byte", &good, [](Bytes& d, size_t r) { d[ReadU32(&d[r + HeaderOffsetField])] ^= 1; },
       false, false},
      {"the time stamp, range from the section table", &good,
       [](Bytes& d, size_t) { d[Lfanew(d) + 8] ^= 0xFF; }, false, true},
      {"the image checksum, range from the section table", &good,
       [](Bytes& d, size_t) { d[Lfanew(d) + 24 + 64] ^= 0xFF; }, false, true},
      {"a DOS header byte, range from the section table", &good, [](Bytes& d, size_t) { d[70] ^= 0xFF; }, false,
       true},
      {"the time stamp, range from 0", &fromZero, [](Bytes& d, size_t) { d[Lfanew(d) + 8] ^= 0xFF; }, false,
       false},
      {"a section table byte", &good, [](Bytes& d, size_t) { d[Lfanew(d) + 248 + 1] ^= 0x20; }, false, false},
      {"the Marker twice, the copy first", &good,
       [](Bytes& d, size_t r) {
         // A second record in the DOS stub: its CRC field is the one zeroed,
         // so the real StubCrc is hashed and the rule fails.
         memcpy(&d[64], &d[r], 12);
       },
       false, false},
      {"the Marker damaged", &good, [](Bytes& d, size_t r) { d[r + 3] = 0x7F; }, false, false},
      {"ArchiveOffset beyond the file", &good,
       [](Bytes& d, size_t r) { WriteU32(&d[r + ArchiveOffsetField], static_cast<uint32_t>(d.size()) + 10); },
       false, false},
      {"Flags bit 0x20", &good,
       [](Bytes& d, size_t r) { WriteU32(&d[r + FlagsField], ReadU32(&d[r + FlagsField]) | 0x20); }, true, true},
  };
  for (const Damage& row : rows) {
    Bytes data = *row.base;
    size_t record = MarkerAt(data);
    row.change(data, record);
    if (row.reseal) Reseal(data);
    // A damaged Marker cannot be found by the test either: load the record from the good file.
    std::string path = dir + "/case.exe";
    Load(row.base == &good && MarkerAt(data) != record ? *row.base : data);
    WriteFile(path, data);
    _lclose(ArchiveFile);
    OpenArchiveFile();
    HostResetBoxes();
    int code = Step([] { CheckStubCrc(); });
    EXPECT_EQ(code, row.crcPasses ? 0 : EndedWith(ExitDamaged)) << row.name;
    if (!row.crcPasses) EXPECT_EQ(LastBoxText(), HeaderCorruptText) << row.name;
  }
}

TEST_F(ContainerTest, StubCrcZeroSkipsTheRuleEvenWithADamagedMarker) {
  Bytes data = noCrc;
  size_t record = MarkerAt(data);
  Load(data);
  data[record] = 'X';  // the file's Marker; the loaded record keeps its own
  WriteFile(dir + "/case.exe", data);
  _lclose(ArchiveFile);
  OpenArchiveFile();
  EXPECT_EQ(StubCrc(), 0u);
  EXPECT_EQ(Step([] {
              if (StubCrc() != 0) CheckStubCrc();
              ReadHeaderBlock();
            }),
            0);
}

TEST_F(ContainerTest, EntryPointRule) {
  Bytes data = noCrc;
  WriteU32(&data[MarkerAt(data) + EntryPointField], ReadU32(&data[Lfanew(data) + 40]) + 1);
  Load(data);
  EXPECT_FALSE(CheckEntryPoint());
  Bytes moved = noCrc;
  WriteU32(&moved[Lfanew(moved) + 40], ReadU32(&moved[Lfanew(moved) + 40]) + 4);
  Load(moved);
  EXPECT_FALSE(CheckEntryPoint());
  lstrcpyA(OwnPath, "/tmp/no-such-vorlix-file.exe");
  EXPECT_FALSE(CheckEntryPoint());
}

TEST_F(ContainerTest, EocdRule) {
  // The end signature in the last 4 bytes of the file passes; 3 bytes from
  // the end the read comes up short and message 39 follows.
  Bytes data = noCrc;
  size_t record = MarkerAt(data);
  const unsigned char end[] = {'P', 'K', 5, 6};
  data.insert(data.end(), end, end + 4);
  WriteU32(&data[record + EocdOffsetField], static_cast<uint32_t>(data.size() - 4));
  Load(data);
  EXPECT_EQ(Step([] { CheckEocd(); }), 0);
  WriteU32(&data[record + EocdOffsetField], static_cast<uint32_t>(data.size() - 3));
  Load(data);
  EXPECT_EQ(Step([] { CheckEocd(); }), EndedWith(ExitDamaged));
  EXPECT_EQ(LastBoxText(), MessageText(39));
  EXPECT_EQ(LastBoxText(),
            "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this "
            "file, try downloading again.");
  WriteU32(&data[record + EocdOffsetField], 100);  // points at stub bytes
  Load(data);
  EXPECT_EQ(Step([] { CheckEocd(); }), EndedWith(ExitDamaged));
}

TEST_F(ContainerTest, HeaderOffsetZeroLeavesEveryStringEmpty) {
  Bytes data = noCrc;
  WriteU32(&data[MarkerAt(data) + HeaderOffsetField], 0);
  Load(data);
  EXPECT_EQ(Step([] { ReadHeaderBlock(); }), 0);
  EXPECT_STREQ(UnzipFolder, "");
  EXPECT_STREQ(HeaderCaption, "");
  EXPECT_STREQ(InfoText, "");
  EXPECT_EQ(InitialMessage, nullptr);
}

TEST_F(ContainerTest, ACaptionWithoutFlagCaptionIsNotKept) {
  Bytes data = noCrc;
  size_t record = MarkerAt(data);
  WriteU32(&data[record + FlagsField], ReadU32(&data[record + FlagsField]) & ~FlagCaption);
  Load(data);
  EXPECT_EQ(Step([] { ReadHeaderBlock(); }), 0);
  EXPECT_STREQ(HeaderCaption, "");
  EXPECT_STREQ(InfoText, "Info text");
}

TEST_F(ContainerTest, CompleteMarkOneCountsAsComplete) {
  Bytes data = noCrc;
  size_t record = MarkerAt(data);
  WriteU16(&data[record + CompleteMarkField], 1);
  Load(data);
  EXPECT_EQ(CompleteMark(), 1);
  WriteU16(&data[record + CompleteMarkField], 0);
  Load(data);
  EXPECT_EQ(CompleteMark(), 0);
}

TEST_F(ContainerTest, AHeaderBlockOutsideTheFormatIsRefused) {
  // A block whose last string runs to ArchiveOffset without its terminator.
  Bytes data = noCrc;
  size_t record = MarkerAt(data);
  uint32_t archive = ReadU32(&data[record + ArchiveOffsetField]);
  WriteU32(&data[record + ArchiveOffsetField], archive - 1);
  Load(data);
  EXPECT_EQ(Step([] { ReadHeaderBlock(); }), EndedWith(ExitDamaged));
  EXPECT_EQ(LastBoxText(), HeaderCorruptText);
  // A block longer than 1256 bytes.
  WriteU32(&data[record + HeaderOffsetField], archive - 1300);
  WriteU32(&data[record + ArchiveOffsetField], archive);
  Load(data);
  EXPECT_EQ(Step([] { ReadHeaderBlock(); }), EndedWith(ExitDamaged));
}

}  // namespace
