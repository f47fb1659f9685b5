// Empty disks in a spanned set. A disk whose file is empty while the walk
// still owes a record or data reads as a short read of 0 bytes. Each reader
// asks for the next disk at most once per short read, and the data readers
// stop at the end of input: the stored copier at the first empty chunk, the
// decoder at its second request past the end. So a chain of empty disks is
// asked for a bounded number of times, each time with a prompt the user could
// Cancel, and the run ends with a message; it never asks on and on.
#include "extract/span.h"
#include "walker_fixture.h"

namespace {

using namespace walkertest;

constexpr int DiskCount = 8;  // disk 1 with the start of the archive, then empty disks

// The disk folders; the box hook puts disk n in drive A: when message 1 asks
// for it, as a user would. Past the last disk it leaves the drive empty, so
// that a walk that kept asking would meet message 4, whose default answer
// (Abort) ends the run instead of the test hanging.
std::string DiskFolder[DiskCount + 1];
int Prompts;

void InsertAskedDisk(int index) {
  int n = 0;
  if (sscanf(HostBoxes[index].text, "Please insert disk %d in drive A:.", &n) != 1) return;
  Prompts++;
  if (n >= 1 && n <= DiskCount) {
    char label[16];
    snprintf(label, sizeof label, "PKBACK# %03d", n);
    HostMapDrive('A', DiskFolder[n].c_str(), DRIVE_REMOVABLE, label);
  } else {
    HostUnmapDrive('A');
  }
}

std::string InsertText(int n) { return "Please insert disk " + std::to_string(n) + " in drive A:."; }

Bytes Pseudorandom(size_t n, unsigned seed, unsigned alphabet) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>('a' + random() % alphabet);
  return b;
}

class EmptyDiskTest : public WalkerTest {
 protected:
  Layout l;
  Bytes zip;
  void SetUp() override {
    WalkerTest::SetUp();
    Entry first = TextEntry("first.txt", "before the cut\n");
    Entry stored;
    stored.name = "stored.bin";
    stored.data = Pseudorandom(7000, 1, 256);
    Entry deflated;
    deflated.name = "deflated.txt";
    deflated.data = Pseudorandom(12000, 2, 16);  // about 6 KB deflated: several chunks
    deflated.method = 8;
    zip = BuildZip({first, stored, deflated}, &l);
    ASSERT_GT(l.dataEnd[2] - l.dataStart[2], 3u * IoChunk);
    for (int n = 1; n <= DiskCount; n++) {
      DiskFolder[n] = temp / ("disk" + std::to_string(n));
      fs::create_directories(DiskFolder[n]);
    }
  }
  // Disk 1 holds the archive up to `cut`; every later disk holds an empty file.
  int RunCutAt(size_t cut) {
    WriteBytes(DiskFolder[1] + "/SETUP.ZIP", Bytes(zip.begin(), zip.begin() + static_cast<long>(cut)));
    for (int n = 2; n <= DiskCount; n++) WriteBytes(DiskFolder[n] + "/SETUP.ZIP", {});
    HostMapDrive('A', DiskFolder[1].c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    HostBoxHook = InsertAskedDisk;
    Prompts = 0;
    RunSetup setup;
    setup.flags = FlagSpanned;
    setup.ownPath = "A:\\SETUP.EXE";
    return RunOn(DiskFolder[1] + "/SETUP.ZIP", out, setup);
  }
  std::string CrcMessageStart(const std::string& name) {
    return "ZIP damaged: file " + Backslashed(out + "/" + name) + ": Bad CRC ";
  }
};

TEST_F(EmptyDiskTest, EachReaderAsksABoundedNumberOfTimes) {
  struct {
    const char* where;
    size_t cut;
    int prompts;         // disks 2, 3, ... asked for, in order
    std::string ending;  // the message that ends the run (its start for a CRC message)
  } rows[] = {
      {"at a record: the signature", l.local[1], 1, ReadErrorText("A:\\SETUP.EXE", 8)},
      {"behind a signature: the header", l.local[1] + 4, 1, ReadErrorText("A:\\SETUP.EXE", 3)},
      {"stored, at a chunk boundary", l.dataStart[1] + IoChunk, 1, CrcMessageStart("stored.bin")},
      {"stored, 100 bytes into a chunk", l.dataStart[1] + IoChunk + 100, 2, CrcMessageStart("stored.bin")},
      {"deflated, at a chunk boundary", l.dataStart[2] + IoChunk, 2, CrcMessageStart("deflated.txt")},
      {"deflated, 100 bytes into a chunk", l.dataStart[2] + IoChunk + 100, 3, CrcMessageStart("deflated.txt")},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.where);
    fs::remove_all(out);
    HostResetBoxes();
    EXPECT_EQ(RunCutAt(row.cut), 2);
    EXPECT_EQ(Prompts, row.prompts);
    ASSERT_EQ(HostBoxCount, row.prompts + 1) << LastBoxText();
    for (int i = 0; i < row.prompts; i++) EXPECT_EQ(std::string(HostBoxes[i].text), InsertText(i + 2));
    EXPECT_EQ(LastBoxText().substr(0, row.ending.size()), row.ending);
    EXPECT_EQ(CurrentDisk, row.prompts + 1);
    EXPECT_EQ(ReadText(out + "/first.txt"), "before the cut\n");
  }
}

// Cancel at the prompt for the disk behind an empty one ends the run.
TEST_F(EmptyDiskTest, CancelBehindAnEmptyDiskEndsTheRun) {
  const int answers[] = {IDOK, IDCANCEL};
  HostScriptAnswers(answers, 2);
  EXPECT_EQ(RunCutAt(l.dataStart[2] + IoChunk), 2);
  ASSERT_EQ(HostBoxCount, 2) << LastBoxText();
  EXPECT_EQ(std::string(HostBoxes[0].text), InsertText(2));
  EXPECT_EQ(std::string(HostBoxes[1].text), InsertText(3));
  EXPECT_EQ(CurrentDisk, 2);
}

// An empty disk between two full ones: the data behind it is still read
// (the next request asks for the disk after the empty one) when the empty
// disk follows a partial chunk; after an exact chunk boundary the stored
// copier has already ended the entry at the empty chunk.
TEST_F(EmptyDiskTest, AnEmptyDiskInsideTheSet) {
  struct {
    const char* where;
    size_t cut;
    bool extracted;
  } rows[] = {
      {"behind a partial chunk", l.dataStart[1] + IoChunk + 100, true},
      {"behind a chunk boundary", l.dataStart[1] + IoChunk, false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.where);
    fs::remove_all(out);
    HostResetBoxes();
    WriteBytes(DiskFolder[1] + "/SETUP.ZIP", Bytes(zip.begin(), zip.begin() + static_cast<long>(row.cut)));
    WriteBytes(DiskFolder[2] + "/SETUP.ZIP", {});
    WriteBytes(DiskFolder[3] + "/SETUP.ZIP", Bytes(zip.begin() + static_cast<long>(row.cut), zip.end()));
    HostMapDrive('A', DiskFolder[1].c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    HostBoxHook = InsertAskedDisk;
    Prompts = 0;
    RunSetup setup;
    setup.flags = FlagSpanned;
    setup.ownPath = "A:\\SETUP.EXE";
    int code = RunOn(DiskFolder[1] + "/SETUP.ZIP", out, setup);
    if (row.extracted) {
      EXPECT_EQ(code, 0) << LastBoxText();
      EXPECT_EQ(Prompts, 2);
      EXPECT_EQ(ReadBytes(out + "/stored.bin"), Pseudorandom(7000, 1, 256));
      EXPECT_EQ(ReadBytes(out + "/deflated.txt"), Pseudorandom(12000, 2, 16));
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(Prompts, 1);
      EXPECT_EQ(LastBoxText().substr(0, CrcMessageStart("stored.bin").size()), CrcMessageStart("stored.bin"));
    }
  }
}


// Skips that run past the end of a disk's file: the data of an entry the user
// declines to overwrite, an extra field, a data descriptor. What is left of
// the skip is passed over on the next disk, and the walk goes on at the
// record behind it; every other entry is unzipped.
class SkipAcrossDisksTest : public WalkerTest {
 protected:
  Layout l;
  Bytes zip;
  Bytes stored = Pseudorandom(7000, 3, 256);
  Bytes deflated = Pseudorandom(12000, 4, 16);
  void SetUp() override {
    WalkerTest::SetUp();
    Entry a;
    a.name = "stored.bin";
    a.data = stored;
    Entry b;
    b.name = "deflated.txt";
    b.data = deflated;
    b.method = 8;
    b.descriptor = true;
    b.extra = Bytes(21, 0x33);
    Entry c = TextEntry("last.txt", "the last entry\n");
    zip = BuildZip({a, b, c}, &l);
    for (int n = 1; n <= DiskCount; n++) {
      DiskFolder[n] = temp / ("disk" + std::to_string(n));
      fs::create_directories(DiskFolder[n]);
    }
  }
  // The archive cut at each of cuts, disk n holding the n-th piece.
  int RunCutAt(std::vector<size_t> cuts, const std::vector<int>& answers) {
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(zip.size());
    for (size_t n = 1; n < cuts.size(); n++)
      WriteBytes(DiskFolder[n] + "/SETUP.ZIP",
                 Bytes(zip.begin() + static_cast<long>(cuts[n - 1]), zip.begin() + static_cast<long>(cuts[n])));
    HostMapDrive('A', DiskFolder[1].c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    HostBoxHook = InsertAskedDisk;
    HostScriptAnswers(answers.data(), static_cast<int>(answers.size()));
    Prompts = 0;
    RunSetup setup;
    setup.flags = FlagSpanned;
    setup.ownPath = "A:\\SETUP.EXE";
    return RunOn(DiskFolder[1] + "/SETUP.ZIP", out, setup);
  }
};

TEST_F(SkipAcrossDisksTest, TheRestIsPassedOverOnTheNextDisk) {
  struct {
    const char* where;
    std::vector<size_t> cuts;
    const char* declined;  // the file that exists and is declined, or nullptr
    std::vector<int> answers;
    int prompts;
  } rows[] = {
      {"declined stored data, cut 101 bytes into a chunk", {l.dataStart[0] + IoChunk + 101}, "stored.bin",
       {IDNO, IDOK}, 1},
      {"declined deflated data over three disks", {l.dataStart[1] + 3, l.dataStart[1] + IoChunk + 7},
       "deflated.txt", {IDNO, IDOK, IDOK}, 2},
      {"declined data ending where the disk ends", {l.dataEnd[0]}, "stored.bin", {IDNO, IDOK}, 1},
      {"an extra field", {l.dataStart[1] - 10}, nullptr, {IDOK}, 1},
      {"a data descriptor, cut at its start", {l.dataEnd[1]}, nullptr, {IDOK}, 1},
      {"a data descriptor, cut 6 bytes into it", {l.dataEnd[1] + 6}, nullptr, {IDOK}, 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.where);
    fs::remove_all(out);
    HostResetBoxes();
    if (row.declined) WriteText(out + "/" + row.declined, "old\n");
    EXPECT_EQ(RunCutAt(row.cuts, row.answers), 0) << LastBoxText();
    EXPECT_EQ(Prompts, row.prompts);
    EXPECT_EQ(CurrentDisk, row.prompts + 1);
    EXPECT_EQ(FilesUnzipped, row.declined ? 2u : 3u);
    EXPECT_EQ(ReadText(out + "/last.txt"), "the last entry\n");
    if (row.declined == nullptr || std::string(row.declined) != "stored.bin")
      EXPECT_EQ(ReadBytes(out + "/stored.bin"), stored);
    if (row.declined == nullptr || std::string(row.declined) != "deflated.txt")
      EXPECT_EQ(ReadBytes(out + "/deflated.txt"), deflated);
    if (row.declined) EXPECT_EQ(ReadText(out + "/" + row.declined), "old\n");
  }
}

}  // namespace
