// The walk over a spanned set: one archive cut across two labelled disks on
// drive A:, at a record boundary, inside a header and inside the data. The
// short read moves to the next disk; the walk ends at the first
// central-directory header without reading the rest.
#include "extract/span.h"
#include "walker_fixture.h"

namespace {

using namespace walkertest;

// The folder that "disk 2" is; the box hook puts it in drive A: when the
// prompt for disk 2 comes up, as a user would.
std::string SecondDisk;

void InsertSecondDisk(int index) {
  if (std::string(HostBoxes[index].text) == "Please insert disk 2 in drive A:.")
    HostMapDrive('A', SecondDisk.c_str(), DRIVE_REMOVABLE, "PKBACK# 002");
}

class WalkerSpanTest : public WalkerTest {
 protected:
  Bytes first, second, third;
  Layout l;
  Bytes zip;  // the set's bytes, with the spanning marker in front
  void SetUp() override {
    WalkerTest::SetUp();
    first.assign(300, 0);
    for (size_t i = 0; i < first.size(); i++) first[i] = static_cast<unsigned char>('a' + i % 26);
    second.resize(5000);
    for (size_t i = 0; i < second.size(); i++) second[i] = static_cast<unsigned char>(i * 31 + 7);
    Entry a, b;
    a.name = "one.txt";
    a.data = first;
    b.name = "sub/two.bin";
    b.data = second;
    Entry c = TextEntry("three.txt", "three\n");
    c.method = 8;
    zip = BuildZip({a, b, c}, &l);
    zip.insert(zip.begin(), {'P', 'K', 7, 8});  // a spanned set starts with the spanning signature
    // The central directory is damaged past its first signature: a walk that
    // went on reading it would fail.
    for (size_t i = l.central[0] + 4 + 4; i < zip.size(); i++) zip[i] = 'X';
    fs::create_directories(temp / "disk1");
    fs::create_directories(temp / "disk2");
    SecondDisk = temp / "disk2";
    HostMapDrive('A', (temp / "disk1").c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    HostBoxHook = InsertSecondDisk;
    // A second prompt would mean the walk read past its end: Cancel it.
    const int answers[] = {IDOK, IDCANCEL};
    HostScriptAnswers(answers, 2);
  }
  // Writes the set cut at byte `at` (of the set with its marker) as
  // SETUP.<ext> on the two disks, with `prefix` bytes of stub before disk 1's part.
  void WriteDisks(size_t at, const std::string& ext, size_t prefix = 0, bool emptySecond = false) {
    Bytes one(prefix, 'S');
    one.insert(one.end(), zip.begin(), zip.begin() + static_cast<long>(at));
    WriteBytes(temp / ("disk1/SETUP." + ext), one);
    WriteBytes(temp / ("disk2/SETUP." + ext), emptySecond ? Bytes() : Bytes(zip.begin() + static_cast<long>(at), zip.end()));
  }
  int Run(uint32_t flags, uint32_t archiveOffset = 0) {
    RunSetup setup;
    setup.flags = FlagSpanned | flags;
    setup.archiveOffset = archiveOffset;
    setup.ownPath = "A:\\SETUP.EXE";
    std::string disk1 = temp / ((flags & FlagFirstDiskExe) ? "disk1/SETUP.EXE" : "disk1/SETUP.ZIP");
    return RunOn(disk1, out, setup);
  }
  void ExpectAllExtracted() {
    EXPECT_EQ(ReadBytes(out + "/one.txt"), first);
    EXPECT_EQ(ReadBytes(out + "/sub/two.bin"), second);
    EXPECT_EQ(ReadText(out + "/three.txt"), "three\n");
    EXPECT_EQ(FilesUnzipped, 3u);
    EXPECT_EQ(CurrentDisk, 2);
  }
};

TEST_F(WalkerSpanTest, CutAtEachKindOfPlace) {
  const size_t marker = 4;
  struct {
    const char* label;
    size_t at;
  } cuts[] = {
      {"at a record boundary", marker + l.local[1]},
      {"between a signature and its header", marker + l.local[1] + 4},
      {"inside the first chunk of data", marker + l.dataStart[1] + 100},
      {"at a chunk boundary inside the data", marker + l.dataStart[1] + 2048},
      {"inside the second chunk of data", marker + l.dataStart[1] + 3000},
      {"inside deflated data", marker + l.dataStart[2] + 3},
      {"just before the central directory", marker + l.central[0]},
  };
  for (auto& cut : cuts) {
    SCOPED_TRACE(cut.label);
    fs::remove_all(out);
    HostMapDrive('A', (temp / "disk1").c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    HostResetBoxes();
    const int answers[] = {IDOK, IDCANCEL};
    HostScriptAnswers(answers, 2);
    HostBoxHook = InsertSecondDisk;
    WriteDisks(cut.at, "ZIP");
    EXPECT_EQ(Run(0), 0) << LastBoxText();
    ASSERT_EQ(HostBoxCount, 1) << LastBoxText();
    EXPECT_EQ(std::string(HostBoxes[0].text), "Please insert disk 2 in drive A:.");
    ExpectAllExtracted();
  }
}

// With FlagFirstDiskExe the disks hold SETUP.EXE and the walk starts at
// ArchiveOffset of disk 1's file.
TEST_F(WalkerSpanTest, FirstDiskInTheExecutableStartsAtArchiveOffset) {
  WriteDisks(4 + l.dataStart[1] + 1000, "EXE", 512);
  EXPECT_EQ(Run(FlagFirstDiskExe, 512), 0) << LastBoxText();
  EXPECT_EQ(HostBoxCount, 1);
  ExpectAllExtracted();
}

// Unknown signatures are passed over four bytes at a time in a spanned set.
TEST_F(WalkerSpanTest, UnknownSignaturesArePassedOver) {
  zip.insert(zip.begin() + 4 + static_cast<long>(l.local[1]), {'J', 'U', 'N', 'K', 'P', 'K', 0, 0});
  WriteBytes(temp / "disk1/SETUP.ZIP", zip);
  WriteBytes(temp / "disk2/SETUP.ZIP", {});
  EXPECT_EQ(Run(0), 0) << LastBoxText();
  EXPECT_EQ(HostBoxCount, 0) << "the whole set on one disk: no prompt";
  EXPECT_EQ(ReadBytes(out + "/sub/two.bin"), second);
}

// The next disk's file is empty: the read there comes up short too.
TEST_F(WalkerSpanTest, ShortReadAfterTheDiskChange) {
  struct {
    const char* label;
    size_t at;
    int code;
  } rows[] = {{"signature", 4 + l.local[1], 8}, {"local header", 4 + l.local[1] + 4, 3}};
  for (auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(out);
    HostMapDrive('A', (temp / "disk1").c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    HostResetBoxes();
    HostBoxHook = InsertSecondDisk;
    WriteDisks(row.at, "ZIP", 0, true);
    EXPECT_EQ(Run(0), 2);
    ASSERT_EQ(HostBoxCount, 2);
    EXPECT_EQ(LastBoxText(), ReadErrorText("A:\\SETUP.EXE", row.code));
    EXPECT_EQ(ReadBytes(out + "/one.txt"), first);
  }
}

}  // namespace
