// The record walker over crafted archives: the signature table, a table of
// damaged copies of one small good archive, folder entries, data
// descriptors, the overwrite question, file times and the run's end states.
#include <functional>

#include "walker_fixture.h"

namespace {

using namespace walkertest;

// Expected box text whenever a record starts with a signature the walker does not accept: a
// flipped signature, a data descriptor signature at the start of the archive, or an archive of
// four junk bytes.
const char Invalid31[] = "Invalid ZIP header.  Possible cause: file transfer error.";
// Expected box text for a stored name longer than 200 bytes, whether it comes from a local header
// or from a central header.
const char TooLong50[] =
    "Zip contains filenames longer than are allowed by\nWindows. Vorlix Self-Extractor cannot process this\nZip file.";

// Fills a format holding one %s with the path through wsprintfA into a 1200-byte buffer, so format
// and path together must stay below that size.
std::string Message(const char* format, const std::string& path) {
  char text[1200];
  wsprintfA(text, format, path.c_str());
  return text;
}

class WalkerRecordsTest : public WalkerTest {
 protected:
  // Messages name files with backslashes, so the host path is converted before it is compared with
  // a box text.
  std::string OutPath(const std::string& name) { return Backslashed(out + "/" + name); }
};

// ---- the good path

TEST_F(WalkerRecordsTest, StoredFilesAndFoldersLandBelowTheFolder) {
  // The fixed seed 5 makes the data the same on every run; 5000 bytes is two full 2048-byte
  // buffers plus 904 bytes, so the file is written in more than one piece.
  Bytes random(5000);
  std::mt19937 gen(5);
  for (auto& b : random) b = static_cast<unsigned char>(gen());
  Entry bin;
  bin.name = "dir/sub/b.bin";
  bin.data = random;
  // Covers a folder entry, a file in a folder that is made implicitly, a name with one leading
  // separator, a backslash used as a separator, and a folder entry three levels deep.
  std::vector<Entry> entries = {TextEntry("a.txt", "alpha\n"), FolderEntry("dir/"), bin,
                                TextEntry("/lead.txt", "one leading separator is dropped\n"),
                                TextEntry("x\\y.txt", "a backslash separates too\n"), FolderEntry("made/by/folder/")};
  std::string zip = Archive(BuildZip(entries));

  EXPECT_EQ(RunOn(zip, out), 0);
  EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
  // Four files: a.txt, b.bin, lead.txt and y.txt; the two folder entries are not counted.
  EXPECT_EQ(FilesUnzipped, 4u);
  EXPECT_EQ(ReadText(out + "/a.txt"), "alpha\n");
  EXPECT_EQ(ReadBytes(out + "/dir/sub/b.bin"), random);
  EXPECT_EQ(ReadText(out + "/lead.txt"), "one leading separator is dropped\n");
  EXPECT_EQ(ReadText(out + "/x/y.txt"), "a backslash separates too\n");
  EXPECT_TRUE(fs::is_directory(out + "/made/by/folder"));
  EXPECT_EQ(ListTree(out), (std::vector<std::string>{"a.txt", "dir/", "dir/sub/", "dir/sub/b.bin", "lead.txt", "made/",
                                                     "made/by/", "made/by/folder/", "x/", "x/y.txt"}));
  // The status text names each entry with data: four files.
  EXPECT_EQ(HostShowCount, 4);
}

// The output buffer holds 2048 bytes: 4096 bytes are two full buffers and two polls, while 4097
// bytes add a third, one-byte write and a third poll without raising BytesDone.
TEST_F(WalkerRecordsTest, FourKilobytesAreTwoFullFlushesAndNoFinalWrite) {
  Entry e;
  e.name = "exact.bin";
  e.data = Bytes(4096, 0xA5);
  Entry f;
  f.name = "plus.bin";
  f.data = Bytes(4097, 0x5A);
  // The counts start again with each RunOn, as the second run's BytesDone of 4096 shows.
  EXPECT_EQ(RunOn(Archive(BuildZip({e})), out), 0);
  EXPECT_EQ(BytesDone, 4096u);
  EXPECT_EQ(HostPollCount, 2);  // one poll per write
  EXPECT_EQ(RunOn(Archive(BuildZip({f}), "plus.zip"), out), 0);
  // BytesDone counts only full buffers, so 4097 bytes still gives 4096.
  EXPECT_EQ(BytesDone, 4096u) << "the last partial buffer is not counted";
  EXPECT_EQ(HostPollCount, 3);
  EXPECT_EQ(ReadBytes(out + "/plus.bin"), f.data);
}

// ---- the signature table

TEST_F(WalkerRecordsTest, SingleSegmentMarkerIsPassedOver) {
  Bytes zip = BuildZip({TextEntry("a.txt", "after the marker\n")});
  // Four bytes placed in front of the first local header; the walker steps over them and finds the
  // real record behind them.
  zip.insert(zip.begin(), {'P', 'K', '0', '0'});
  EXPECT_EQ(RunOn(Archive(zip), out), 0);
  EXPECT_EQ(ReadText(out + "/a.txt"), "after the marker\n");
}

TEST_F(WalkerRecordsTest, DescriptorSignatureOutsideASpannedSetIsInvalid) {
  Bytes zip = BuildZip({TextEntry("a.txt", "x")});
  // The data descriptor signature is accepted only inside a spanned set, so as the first record it
  // ends the run before any file is made.
  zip.insert(zip.begin(), {'P', 'K', 7, 8});
  EXPECT_EQ(RunOn(Archive(zip), out), 2);
  EXPECT_EQ(LastBoxText(), Invalid31);
  EXPECT_FALSE(Exists(out + "/a.txt"));
}

// One small good archive, damaged one way per row: every signature flipped,
// truncated at every record boundary and inside the data. Each row states
// its RunCode, its message and what stays on disk.
TEST_F(WalkerRecordsTest, DamagedCopiesOfOneGoodArchive) {
  Bytes second(3000);
  // The byte pattern i*7+3 lets a copy that is truncated or shifted show up when compared. The
  // 3000 bytes are one full 2048-byte buffer plus 952, which explains the 2048 in the row that
  // cuts inside the second chunk.
  for (size_t i = 0; i < second.size(); i++) second[i] = static_cast<unsigned char>(i * 7 + 3);
  Entry b;
  b.name = "dir/b.bin";
  b.data = second;
  // Layout records where each local header, each entry's data, each central header and the end
  // record start, so the rows can cut or flip at exact places.
  Layout l;
  // The archive comment gives the end record bytes after its 22 fixed bytes, so a cut inside the
  // comment is possible.
  const Bytes good = BuildZip({TextEntry("a.txt", "hello, walker\n"), b}, &l, "a comment");

  struct Row {
    std::string label;
    Bytes zip;
    int runCode;
    int readError;          // site code of message 36, or 0
    std::string message;    // when readError is 0: the full text, or "" for no box
    size_t aSize, bSize;    // sizes on disk afterwards; npos: absent
  };
  // npos in aSize or bSize means the file must be absent.
  const size_t none = std::string::npos;
  // Keeps only the first at bytes of the good archive.
  auto cut = [&](size_t at) { return Bytes(good.begin(), good.begin() + static_cast<long>(at)); };
  // Toggles bit 4 of the third signature byte, which turns a signature such as PK 3 4 into one the
  // walker does not know.
  auto flip = [&](size_t at) {
    Bytes z = good;
    z[at + 2] ^= 0x10;
    return z;
  };
  // A local signature and junk placed after the end record; the run still ends with code 0, which
  // shows the walker stops at the end record.
  Bytes appended = good;
  appended.insert(appended.end(), {'P', 'K', 3, 4, 'j', 'u', 'n', 'k'});
  // 30, 46 and 22 are the fixed sizes of the local header, the central header and the end record.
  // a.txt holds 14 bytes. In these rows site 9 comes with empty input or a cut at a record
  // boundary, 4 with a cut inside a local header, 1 inside a name, 2 inside data, 6 inside a
  // central header, and 7 inside the end record. A size of 0 shows the file is created before its
  // data is read.
  std::vector<Row> rows = {
      {"empty file", cut(0), 2, 9, "", none, none},
      {"cut after the local signature", cut(l.local[0] + 4), 2, 4, "", none, none},
      {"cut inside the local header", cut(l.local[0] + 17), 2, 4, "", none, none},
      {"cut before the name", cut(l.local[0] + 30), 2, 1, "", none, none},
      {"cut inside the name", cut(l.local[0] + 32), 2, 1, "", none, none},
      {"cut before the data", cut(l.dataStart[0]), 2, 2, "", 0, none},
      {"cut inside the first data", cut(l.dataStart[0] + 5), 2, 2, "", 0, none},
      {"cut in the second chunk of data", cut(l.dataStart[1] + 2500), 2, 2, "", 14, 2048},
      {"cut at the second local header", cut(l.local[1]), 2, 9, "", 14, none},
      {"cut at the central directory", cut(l.central[0]), 2, 9, "", 14, 3000},
      {"cut inside a central header", cut(l.central[0] + 10), 2, 6, "", 14, 3000},
      {"cut inside a central name", cut(l.central[0] + 46 + 2), 2, 1, "", 14, 3000},
      {"cut between central headers", cut(l.central[1]), 2, 9, "", 14, 3000},
      {"cut at the end record", cut(l.end), 2, 9, "", 14, 3000},
      {"cut inside the end record", cut(l.end + 10), 2, 7, "", 14, 3000},
      {"cut inside the end comment: skipped, never read", cut(l.end + 22 + 2), 0, 0, "", 14, 3000},
      {"bytes behind the end record are never read", appended, 0, 0, "", 14, 3000},
      {"first local signature flipped", flip(l.local[0]), 2, 0, Invalid31, none, none},
      {"second local signature flipped", flip(l.local[1]), 2, 0, Invalid31, 14, none},
      {"first central signature flipped", flip(l.central[0]), 2, 0, Invalid31, 14, 3000},
      {"second central signature flipped", flip(l.central[1]), 2, 0, Invalid31, 14, 3000},
      {"end signature flipped", flip(l.end), 2, 0, Invalid31, 14, 3000},
  };
  std::string goodPath = Archive(good, "good.zip");
  // When the unzip tool is installed, -tqq checks the undamaged archive quietly, so the damaged
  // copies start from a valid archive.
  if (HaveTool("unzip")) ASSERT_EQ(Shell("unzip -tqq " + Quote(goodPath) + " >/dev/null"), 0) << "a valid archive";
  // If the good copy extracted wrongly, every row below would fail for a reason unrelated to its
  // damage.
  ASSERT_EQ(RunOn(goodPath, out), 0) << "the undamaged archive extracts";
  EXPECT_EQ(ReadBytes(out + "/dir/b.bin"), second);

  for (size_t i = 0; i < rows.size(); i++) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    HostResetBoxes();
    // Each row gets its own folder, so the sizes checked show only what that row wrote.
    std::string folder = temp / ("row" + std::to_string(i));
    std::string zip = Archive(row.zip, "row" + std::to_string(i) + ".zip");
    EXPECT_EQ(RunOn(zip, folder), row.runCode);
    std::string expected = row.readError ? ReadErrorText(zip, row.readError) : row.message;
    if (expected.empty()) {
      EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
    } else {
      ASSERT_EQ(HostBoxCount, 1);
      EXPECT_EQ(LastBoxText(), expected);
      // Error messages are shown with MB_ICONERROR and the fixed caption.
      EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_ICONERROR));
      EXPECT_STREQ(HostBoxes[0].caption, "Vorlix Self-Extractor");
    }
    // Gives the size on disk, or npos when the file is absent, to match the row's aSize and bSize.
    auto sizeOf = [&](const std::string& rel) {
      return Exists(folder + "/" + rel) ? static_cast<size_t>(fs::file_size(folder + "/" + rel)) : none;
    };
    EXPECT_EQ(sizeOf("a.txt"), row.aSize);
    EXPECT_EQ(sizeOf("dir/b.bin"), row.bSize);
  }
}

TEST_F(WalkerRecordsTest, NameOfTwoHundredBytesIsAcceptedAndOneMoreIsNot) {
  std::string name200 = std::string(100, 'n') + "/" + std::string(99, 'm');
  ASSERT_EQ(name200.size(), 200u);
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry(name200, "long name\n")})), out), 0);
  EXPECT_EQ(ReadText(out + "/" + name200), "long name\n");

  HostResetBoxes();
  // A 201-byte local name is refused before any folder is made; even the unzip folder temp/b stays
  // absent.
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry(name200 + "x", "longer\n")}), "local201.zip"), temp / "b"), 2);
  EXPECT_EQ(LastBoxText(), TooLong50);
  EXPECT_FALSE(Exists(temp / "b")) << "nothing is made for a refused name";

  // The central directory is read too: a 201-byte name there ends the run
  // after the entries are written.
  HostResetBoxes();
  Entry e = TextEntry("fine.txt", "ok\n");
  // Only the central header carries the long name. The local header stays valid, so fine.txt is
  // written before the central directory is read.
  e.centralName = std::string(201, 'c');
  EXPECT_EQ(RunOn(Archive(BuildZip({e}), "central201.zip"), temp / "c"), 2);
  EXPECT_EQ(LastBoxText(), TooLong50);
  EXPECT_EQ(ReadText(temp / "c/fine.txt"), "ok\n");
}

TEST_F(WalkerRecordsTest, UnsupportedMethodLeavesTheEmptyFileBehind) {
  // The output file is created before the method is checked, so the refused entry leaves an empty
  // packed.bin, and the run stops before after.txt.
  Entry e = TextEntry("packed.bin", "bzip2 would be here");
  e.method = 12;
  EXPECT_EQ(RunOn(Archive(BuildZip({e, TextEntry("after.txt", "x")})), out), 2);
  EXPECT_EQ(LastBoxText(), "Unsupported compression method");
  ASSERT_TRUE(Exists(out + "/packed.bin"));
  EXPECT_EQ(fs::file_size(out + "/packed.bin"), 0u);
  EXPECT_FALSE(Exists(out + "/after.txt"));
  EXPECT_EQ(FilesUnzipped, 0u);
}

TEST_F(WalkerRecordsTest, NoStoredBytesMakeAnEmptyFileWhateverTheMethod) {
  // A name without a trailing slash that has no data is a file. With no stored bytes the method is
  // never looked at, the entry is counted and no status text is shown.
  Entry e = FolderEntry("empty.any");
  e.method = 12;
  EXPECT_EQ(RunOn(Archive(BuildZip({e})), out), 0);
  EXPECT_EQ(fs::file_size(out + "/empty.any"), 0u);
  EXPECT_EQ(FilesUnzipped, 1u);
  EXPECT_EQ(HostShowCount, 0) << "no status text without data";
}

TEST_F(WalkerRecordsTest, EmptyEntryWithACrcIsDamaged) {
  // The CRC of no bytes is 00000000, so a stored CRC of 12345678 fails the check, yet the empty
  // file stays and is counted.
  Entry e = FolderEntry("zero.txt");
  e.overrideCrc = true;
  e.crc = 0x12345678u;
  EXPECT_EQ(RunOn(Archive(BuildZip({e})), out), 2);
  EXPECT_EQ(LastBoxText(), "ZIP damaged: file " + OutPath("zero.txt") +
                               ": Bad CRC 00000000 (should be 12345678).  Possible cause: file transfer error.");
  EXPECT_TRUE(Exists(out + "/zero.txt"));
  EXPECT_EQ(FilesUnzipped, 1u) << "a file with a bad CRC is complete and counted";
}

TEST_F(WalkerRecordsTest, BadCrcLeavesTheFileCompleteAndStamped) {
  Entry e = TextEntry("bad.txt", "content whose CRC is wrong\n");
  e.overrideCrc = true;
  e.crc = 0xDEADBEEFu;
  e.date = 0x3A21;  // 2009-01-01
  e.time = 0x6000;  // 12:00:00
  EXPECT_EQ(RunOn(Archive(BuildZip({e})), out), 2);
  char computed[16];
  // The expected text shows the computed CRC as eight lowercase hex digits, the same as the stored
  // value after "should be".
  wsprintfA(computed, "%08lx", Crc(e.data));
  EXPECT_EQ(LastBoxText(), "ZIP damaged: file " + OutPath("bad.txt") + ": Bad CRC " + computed +
                               " (should be deadbeef).  Possible cause: file transfer error.");
  EXPECT_EQ(ReadText(out + "/bad.txt"), "content whose CRC is wrong\n");
  // The DOS time is applied as UTC: 2009-01-01 00:00:00 is 1230768000, and 12 hours more is
  // 1230811200.
  EXPECT_EQ(MTime(out + "/bad.txt"), 1230811200);
}

// ---- folders and descriptors

TEST_F(WalkerRecordsTest, FolderEntryMakesItsFoldersAndCountsNothing) {
  // A folder entry makes both levels a and a/b and adds nothing to FilesUnzipped.
  EXPECT_EQ(RunOn(Archive(BuildZip({FolderEntry("a/b/")})), out), 0);
  EXPECT_TRUE(fs::is_directory(out + "/a/b"));
  EXPECT_EQ(FilesUnzipped, 0u);
  EXPECT_EQ(ListTree(out), (std::vector<std::string>{"a/", "a/b/"}));
}

// Folders found or made are remembered for the rest of a run only: entries
// that go back and forth between folders, deeper and shallower, all land;
// a folder removed between two runs is made again by the second.
TEST_F(WalkerRecordsTest, FoldersRememberedWithinARunOnly) {
  // a/bc/5.txt shares the text a/b with a folder already made and must still get its own folder;
  // 6.txt goes back to the top level after deeper entries.
  std::string zip = Archive(BuildZip({TextEntry("a/b/1.txt", "1"), TextEntry("a/2.txt", "2"),
                                      TextEntry("c/3.txt", "3"), TextEntry("a/b/d/4.txt", "4"),
                                      TextEntry("a/bc/5.txt", "5"), FolderEntry("a/b/e/"), TextEntry("6.txt", "6"),
                                      TextEntry("a/b/7.txt", "7")}));
  const std::vector<std::string> tree = {"6.txt", "a/", "a/2.txt", "a/b/", "a/b/1.txt", "a/b/7.txt", "a/b/d/",
                                         "a/b/d/4.txt", "a/b/e/", "a/bc/", "a/bc/5.txt", "c/", "c/3.txt"};
  EXPECT_EQ(RunOn(zip, out), 0) << LastBoxText();
  EXPECT_EQ(ListTree(out), tree);
  // With a gone, the second run has to make a, a/b, a/b/d, a/b/e and a/bc again even though the
  // first run made them. overwriteAll lets the files that still exist be rewritten without a
  // question.
  fs::remove_all(out + "/a");
  RunSetup again;
  again.overwriteAll = true;
  EXPECT_EQ(RunOn(zip, out, again), 0) << LastBoxText();
  EXPECT_EQ(ListTree(out), tree);
}

// A writer that stored data for a folder: the data is stepped over whether
// its uncompressed size says 0 or not, and never taken for a record.
TEST_F(WalkerRecordsTest, FolderDataIsSkippedNotReadAsRecords) {
  for (bool sizeSaysData : {false, true}) {
    SCOPED_TRACE(sizeSaysData ? "uncompressed size 10" : "uncompressed size 0");
    Entry folder = FolderEntry("withdata/");
    // These ten bytes start with a local header signature, so reading them as a record instead of
    // skipping them would go wrong.
    folder.data = {'P', 'K', 3, 4, 'n', 'o', 't', ' ', 'm', 'e'};  // would read as a record
    folder.overrideUncompressed = true;
    // Only the uncompressed size is overridden; the ten data bytes are skipped in both cases.
    folder.uncompressed = sizeSaysData ? 10 : 0;
    std::string dest = temp / (sizeSaysData ? "ten" : "zero");
    HostResetBoxes();
    EXPECT_EQ(RunOn(Archive(BuildZip({folder, TextEntry("next.txt", "next\n")}), "f.zip"), dest), 0);
    EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
    EXPECT_TRUE(fs::is_directory(dest + "/withdata"));
    EXPECT_EQ(ReadText(dest + "/next.txt"), "next\n");
  }
}

// Each of the four entries is followed by a 16-byte data descriptor. The walker must step over it
// after a written file, after a file skipped with No, and after a folder, or it would lose its
// place before last.txt.
TEST_F(WalkerRecordsTest, SixteenDescriptorBytesFollowWrittenSkippedAndFolderEntries) {
  Entry written = TextEntry("written.txt", "written\n");
  written.descriptor = true;
  Entry skipped = TextEntry("skipped.txt", "new content\n");
  skipped.descriptor = true;
  Entry folder = FolderEntry("folder/");
  folder.descriptor = true;
  Entry last = TextEntry("last.txt", "last\n");
  last.descriptor = true;
  WriteText(out + "/skipped.txt", "old content\n");
  const int answers[] = {IDNO};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(RunOn(Archive(BuildZip({written, skipped, folder, last})), out), 0);
  EXPECT_EQ(HostBoxCount, 1);
  EXPECT_EQ(ReadText(out + "/written.txt"), "written\n");
  EXPECT_EQ(ReadText(out + "/skipped.txt"), "old content\n");
  EXPECT_TRUE(fs::is_directory(out + "/folder"));
  EXPECT_EQ(ReadText(out + "/last.txt"), "last\n");
  // Counted are written.txt and last.txt; the skipped file and the folder are not.
  EXPECT_EQ(FilesUnzipped, 2u);
}

// A hostile size must never move the walk backwards: 0xFFFFFFF0 bytes of a
// folder are skipped forward, past the end, and the next read comes up short.
TEST_F(WalkerRecordsTest, HugeSkipMovesForwardAndTheWalkEnds) {
  Layout l;
  Bytes zip = BuildZip({FolderEntry("f/"), TextEntry("a.txt", "a")}, &l);
  // Bytes 18 to 21 of a local header hold the little-endian compressed size, here 0xFFFFFFF0. Read
  // as a signed value that would be -16, a step backwards into the header.
  zip[l.local[0] + 18] = 0xF0;  // compressed size of the folder entry
  zip[l.local[0] + 19] = zip[l.local[0] + 20] = zip[l.local[0] + 21] = 0xFF;
  std::string path = Archive(zip);
  EXPECT_EQ(RunOn(path, out), 2);
  // The skip goes past the end of the file, so the next signature read comes up short with site
  // code 9.
  EXPECT_EQ(LastBoxText(), ReadErrorText(path, 9));
}

// _llseek takes a signed 32-bit offset, so a skip of 2 GiB or more goes in
// steps. The folder's 0x90000000 data bytes are a hole in a sparse file; the
// next entry behind them must be found and written. The host layer has to
// open and seek such a file in a 32-bit build too, as Windows does.
TEST_F(WalkerRecordsTest, SkipOfMoreThanTwoGibibytesGoesInStepsToTheNextEntry) {
  // 0x90000000 is 2415919104 bytes, more than 2^31 = 2147483648, so no single signed 32-bit seek
  // can cover it.
  constexpr uint32_t Hole = 0x90000000u;
  Layout l;
  Bytes zip = BuildZip({FolderEntry("f/"), TextEntry("a.txt", "after the hole\n")}, &l);
  // The folder entry holds no data bytes, so the hole becomes its whole data once its size is
  // patched.
  ASSERT_EQ(l.dataStart[0], l.dataEnd[0]);
  zip[l.local[0] + 18] = 0x00;  // compressed size of the folder entry: Hole
  zip[l.local[0] + 19] = 0x00;
  zip[l.local[0] + 20] = 0x00;
  zip[l.local[0] + 21] = 0x90;
  std::string path = temp / "hole.zip";
  // The file is written in two parts: the bytes up to the folder's data, a gap of Hole bytes made
  // by the seek, then the rest. This puts a.txt's local header exactly Hole bytes later, as the
  // patched size says.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  size_t head = l.dataStart[0];
  ASSERT_EQ(write(fd, zip.data(), head), static_cast<ssize_t>(head));
  ASSERT_EQ(lseek(fd, static_cast<off_t>(head) + Hole, SEEK_SET), static_cast<off_t>(head) + Hole) << "no large file support";
  ASSERT_EQ(write(fd, zip.data() + head, zip.size() - head), static_cast<ssize_t>(zip.size() - head));
  close(fd);
  EXPECT_EQ(RunOn(path, out), 0) << LastBoxText();
  EXPECT_EQ(HostBoxCount, 0);
  EXPECT_TRUE(fs::is_directory(out + "/f"));
  EXPECT_EQ(ReadText(out + "/a.txt"), "after the hole\n");
  EXPECT_EQ(FilesUnzipped, 1u);
}

// ---- the overwrite question

class OverwriteTest : public WalkerRecordsTest {
 protected:
  std::string zip;
  void SetUp() override {
    WalkerRecordsTest::SetUp();
    // Only sub/two.txt exists beforehand, so it is the one entry that raises the question; newdir/
    // lies between one.txt and it.
    zip = Archive(BuildZip({TextEntry("one.txt", "one\n"), FolderEntry("newdir/"), TextEntry("sub/two.txt", "new two\n"),
                            TextEntry("three.txt", "three\n")}));
    // Writing the old file also makes out/sub, so the folder exists before the run.
    WriteText(out + "/sub/two.txt", "old two\n");
  }
  // The first box of each run is the overwrite question, with Yes, No and Cancel buttons and the
  // fixed caption.
  void ExpectOneQuestion() {
    ASSERT_GE(HostBoxCount, 1);
    EXPECT_EQ(std::string(HostBoxes[0].text), "File " + OutPath("sub/two.txt") + " already exists.  Overwrite file?");
    EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_YESNOCANCEL));
    EXPECT_STREQ(HostBoxes[0].caption, "Vorlix Self-Extractor");
  }
};

TEST_F(OverwriteTest, YesRewritesTheFile) {
  const int answers[] = {IDYES};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(RunOn(zip, out), 0);
  ExpectOneQuestion();
  EXPECT_EQ(HostBoxCount, 1);
  EXPECT_EQ(ReadText(out + "/sub/two.txt"), "new two\n");
  // one.txt, sub/two.txt and three.txt; the folder entry is not counted.
  EXPECT_EQ(FilesUnzipped, 3u);
}

TEST_F(OverwriteTest, NoSkipsTheEntryAndTheWalkGoesOn) {
  const int answers[] = {IDNO};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(RunOn(zip, out), 0);
  ExpectOneQuestion();
  EXPECT_EQ(ReadText(out + "/sub/two.txt"), "old two\n");
  EXPECT_EQ(ReadText(out + "/three.txt"), "three\n");
  // The walk goes on after No: three.txt is still written, and only one.txt and three.txt are
  // counted.
  EXPECT_EQ(FilesUnzipped, 2u);
}

TEST_F(OverwriteTest, CancelEndsTheRunWithCodeOne) {
  const int answers[] = {IDCANCEL};
  HostScriptAnswers(answers, 1);
  // Cancel gives code 1, apart from code 2 for errors and aborts.
  EXPECT_EQ(RunOn(zip, out), 1);
  ExpectOneQuestion();
  EXPECT_EQ(HostBoxCount, 1) << "Cancel shows no further message";
  EXPECT_EQ(ReadText(out + "/one.txt"), "one\n") << "written before the question";
  EXPECT_TRUE(fs::is_directory(out + "/newdir")) << "made before the question";
  EXPECT_EQ(ReadText(out + "/sub/two.txt"), "old two\n");
  EXPECT_FALSE(Exists(out + "/three.txt")) << "nothing after Cancel";
  EXPECT_EQ(FilesUnzipped, 1u);
}

TEST_F(OverwriteTest, OverwriteAllAsksNothing) {
  RunSetup setup;
  setup.overwriteAll = true;
  // With overwriteAll set no question is asked, so the file is replaced without a box.
  EXPECT_EQ(RunOn(zip, out, setup), 0);
  EXPECT_EQ(HostBoxCount, 0);
  EXPECT_EQ(ReadText(out + "/sub/two.txt"), "new two\n");
}

// With the meter shown, the question first brings the meter up to date.
TEST_F(WalkerRecordsTest, QuestionSendsTheMeterItsPositionWhenShown) {
  Entry big;
  big.name = "big.bin";
  // 70000 bytes are 34 full 2048-byte buffers (69632 bytes) plus 368. The partial write is not
  // counted, so 69632 is the position when the question comes.
  big.data = Bytes(70000, 0x42);
  std::string zip = Archive(BuildZip({big, TextEntry("exists.txt", "x")}));
  for (int visible : {0, 1}) {
    SCOPED_TRACE(visible ? "meter shown" : "status line");
    fs::remove_all(out);
    WriteText(out + "/exists.txt", "old");
    HostResetBoxes();
    HostResetDlgMessages();
    const int answers[] = {IDNO};
    HostScriptAnswers(answers, 1);
    RunSetup setup;
    // With a total of 140000 the meter position is a percentage: 65536*100/140000 gives 46, and
    // 69632*100/140000 gives 49.
    setup.totalSize = 140000;
    setup.meterVisible = visible;
    EXPECT_EQ(RunOn(zip, out, setup), 0);
    ASSERT_EQ(HostBoxCount, 1);
    // With the status line instead of the meter, neither the step nor the question sends any
    // dialog message.
    if (!visible) {
      EXPECT_EQ(HostDlgMessageCount, 0);
      continue;
    }
    // 34 full flushes (69,632 bytes): one step past 64 KiB, then the question.
    ASSERT_EQ(HostDlgMessageCount, 2);
    EXPECT_EQ(HostDlgMessages[0].message, MTR_SETPOS);
    EXPECT_EQ(HostDlgMessages[0].wparam, 65536u * 100 / 140000);
    EXPECT_EQ(HostDlgMessages[1].item, MeterControlId);
    EXPECT_EQ(HostDlgMessages[1].message, MTR_SETPOS);
    EXPECT_EQ(HostDlgMessages[1].wparam, 69632u * 100 / 140000);
    EXPECT_EQ(HostUpdateCount, 1);  // the question's repaint; the step's position repaints the meter itself
  }
}

// ---- times

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  // The fields are read as UTC by timegm, so each expected time does not depend on the host's time
  // zone.
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

TEST_F(WalkerRecordsTest, DosTimesAreClampedFieldByField) {
  // DOS dates count years from 1980, so 20 is 2000 and 44 is 2024; seconds are stored halved, so
  // 29 is 58. Out-of-range fields are clamped one by one: hour 31 to 23, minute 63 to 59, seconds
  // 62 to 58, day and month 0 to 1, month 15 to 12.
  struct Case {
    uint16_t date, time;
    time_t expected;
  } cases[] = {
      {0x3A21, 0x6000, Utc(2009, 1, 1, 12, 0, 0)},
      {(20 << 9) | (6 << 5) | 15, 0xFFFF, Utc(2000, 6, 15, 23, 59, 58)},  // hours 31, minutes 63, seconds 62
      {20 << 9, (1 << 11) | (2 << 5) | 3, Utc(2000, 1, 1, 1, 2, 6)},       // day 0, month 0
      {(20 << 9) | (15 << 5) | 9, 0, Utc(2000, 12, 9, 0, 0, 0)},           // month 15
      {(44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, Utc(2024, 2, 29, 23, 59, 58)},
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < std::size(cases); i++) {
    Entry e = TextEntry("t" + std::to_string(i) + ".txt", "time");
    e.date = cases[i].date;
    e.time = cases[i].time;
    entries.push_back(e);
  }
  ASSERT_EQ(RunOn(Archive(BuildZip(entries)), out), 0);
  for (size_t i = 0; i < std::size(cases); i++) {
    struct stat st;
    // stat reads both times of each file, since the walker sets the access time along with the
    // write time.
    ASSERT_EQ(stat((out + "/t" + std::to_string(i) + ".txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, cases[i].expected) << i;
    EXPECT_EQ(st.st_atime, cases[i].expected) << i << ": the access time is set too";
  }
}

// ---- drives, UNC folders, and what is in the way

TEST_F(WalkerRecordsTest, MissingDriveIsNamedByItsLetter) {
  // Drive Q is not mapped in this test, so the folder's drive check refuses it and the letter
  // appears in the message.
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry("a.txt", "a")})), "Q:\\out"), 2);
  EXPECT_EQ(LastBoxText(), "Drive Q is not a valid drive, unzip operation cancelled.");
}

TEST_F(WalkerRecordsTest, MappedDriveReceivesTheFiles) {
  fs::create_directories(temp / "qdrive");
  // Q maps to a host folder, so everything made under Q:\out\here must turn up under qdrive.
  HostMapDrive('Q', (temp / "qdrive").c_str(), DRIVE_FIXED, "DATA");
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry("d/a.txt", "on Q\n"), FolderEntry("e/")})), "Q:\\out\\here"), 0);
  EXPECT_EQ(ReadText(temp / "qdrive/out/here/d/a.txt"), "on Q\n");
  EXPECT_TRUE(fs::is_directory(temp / "qdrive/out/here/e"));
}

// The server and share of a UNC folder are never tested or created: the
// first folder made is the one after the share.
TEST_F(WalkerRecordsTest, UncFolderStartsBelowTheShare) {
  std::string root = temp / "unc";
  fs::create_directories(root + "/server/share");
  // UNC names resolve below this host folder, with server/share made beforehand.
  HostSetUncRoot(root.c_str());
  std::string zip = Archive(BuildZip({TextEntry("a/b.txt", "unc\n"), FolderEntry("c/")}));
  EXPECT_EQ(RunOn(zip, "\\\\server\\share\\out\\sub"), 0) << LastBoxText();
  EXPECT_EQ(ReadText(root + "/server/share/out/sub/a/b.txt"), "unc\n");
  EXPECT_TRUE(fs::is_directory(root + "/server/share/out/sub/c"));

  // Without the share on the host, the first folder tried is \\server\share\out.
  HostResetBoxes();
  // With server removed, the first folder the walker tries to make is \\server\share\out; that
  // fails, and nothing is made under root.
  fs::remove_all(root + "/server");
  EXPECT_EQ(RunOn(zip, "\\\\server\\share\\out\\sub"), 2);
  EXPECT_EQ(LastBoxText(), "Could not create \"\\\\server\\share\\out\" - unzip operation cancelled.");
  EXPECT_FALSE(Exists(root + "/server"));
}

TEST_F(WalkerRecordsTest, FileInTheWayOfAFolder) {
  // f exists as a file. For f/h.txt the failure comes when the output file is created; for
  // f/g/h.txt it comes when the folder f\g is made. In both cases the file f is left unchanged.
  WriteText(out + "/f", "a file, not a folder");
  std::string zip = Archive(BuildZip({TextEntry("f/h.txt", "h")}));
  EXPECT_EQ(RunOn(zip, out), 2);
  EXPECT_EQ(LastBoxText(), Message("Can't create output file: %s", OutPath("f/h.txt")));

  HostResetBoxes();
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry("f/g/h.txt", "h")}), "deeper.zip"), out), 2);
  EXPECT_EQ(LastBoxText(), Message("Could not create \"%s\" - unzip operation cancelled.", OutPath("f/g")));
  EXPECT_EQ(ReadText(out + "/f"), "a file, not a folder");
}

// ---- the run's other ends

TEST_F(WalkerRecordsTest, ConfirmedAbortEndsWithCodeTwoAndNoMessage) {
  Entry e;
  e.name = "long.bin";
  e.data = Bytes(10000, 1);
  std::string zip = Archive(BuildZip({e, TextEntry("after.txt", "a")}));
  // The run is set up by hand instead of through RunOn, so the abort can be set for a chosen poll.
  lstrcpyA(OwnPath, zip.c_str());
  ArchiveFile = _lopen(zip.c_str(), OF_SHARE_DENY_WRITE);
  SetStubField32(TotalSizeField, 1);
  lstrcpyA(UnzipFolder, out.c_str());
  OverwriteAll = 1;
  HostPollCount = 0;
  // The abort is confirmed at the second poll, after two 2048-byte writes, which is why 4096 bytes
  // stay on disk and after.txt is never reached.
  HostAbortAtPoll = 2;
  EXPECT_EQ(RunUnzip(), 2);
  _lclose(ArchiveFile);
  ArchiveFile = NoFile;
  EXPECT_EQ(HostBoxCount, 0);
  // The output file is closed on the abort path as well.
  EXPECT_EQ(OutputFile, NoFile);
  EXPECT_EQ(fs::file_size(out + "/long.bin"), 4096u) << "what was written before the abort stays";
  EXPECT_FALSE(Exists(out + "/after.txt"));
}

TEST_F(WalkerRecordsTest, ShortWriteIsDiskFull) {
  Entry e;
  e.name = "full.bin";
  e.data = Bytes(5000, 1);
  // Writes get 3000 bytes in all: the first 2048-byte write fits, the second gets only 952 and
  // counts as disk full.
  HostSetWriteBudget(3000);
  int code = RunOn(Archive(BuildZip({e})), out);
  // The budget is reset right after the run, before the checks, so later tests write without a
  // limit.
  HostSetWriteBudget(-1);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(LastBoxText(), Message("Error writing to %s.  Possible cause: disk full.", OutPath("full.bin")));
}

TEST_F(WalkerRecordsTest, ArchiveOffsetThatCannotBeReachedIsAnIoError) {
  RunSetup setup;
  // The offset is 2^31, which the archive cannot reach, and the walker reports an I/O error.
  setup.archiveOffset = 0x80000000u;
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry("a.txt", "a")})), out, setup), 2);
  EXPECT_EQ(LastBoxText(), "I/O error on file.  Possible cause: file transfer error.");
}

TEST_F(WalkerRecordsTest, ArchiveBehindAStubStartsAtArchiveOffset) {
  // 777 bytes sit in front of the archive, and the walker is told to start reading at that offset.
  Bytes file(777, 'S');
  Bytes zip = BuildZip({TextEntry("a.txt", "behind a stub\n")});
  file.insert(file.end(), zip.begin(), zip.end());
  RunSetup setup;
  setup.archiveOffset = 777;
  EXPECT_EQ(RunOn(Archive(file), out, setup), 0);
  EXPECT_EQ(ReadText(out + "/a.txt"), "behind a stub\n");
}

// The hourglass is up for the whole run, questions included, and the arrow
// is back when the run returns, on every way out.
HCURSOR CursorDuringQuestion;
// Runs from the box hook and records the cursor that is set while a question is on screen.
void NoteCursor(int) { CursorDuringQuestion = HostCursor; }

TEST_F(WalkerRecordsTest, WaitCursorForTheRunArrowAfter) {
  static int wait, arrow;
  // The addresses of two statics serve as two distinct cursor values the test can compare.
  WaitCursor = &wait;
  ArrowCursor = &arrow;
  std::string zip = Archive(BuildZip({TextEntry("a.txt", "a\n")}));
  WriteText(out + "/a.txt", "old");
  // Yes ends the run with 0 and Cancel with 1; the four-byte archive below adds the error ending
  // with 2, so all three exit codes are covered.
  for (int answer : {IDYES, IDCANCEL}) {
    SCOPED_TRACE(answer == IDYES ? "run ends with 0" : "run ends with 1");
    HostResetBoxes();
    HostBoxHook = NoteCursor;
    HostScriptAnswers(&answer, 1);
    CursorDuringQuestion = nullptr;
    HostCursor = nullptr;
    EXPECT_EQ(RunOn(zip, out), answer == IDYES ? 0 : 1);
    EXPECT_EQ(CursorDuringQuestion, &wait);
    EXPECT_EQ(HostCursor, &arrow);
  }
  HostResetBoxes();
  EXPECT_EQ(RunOn(Archive(Bytes{'x', 'x', 'x', 'x'}, "bad.zip"), out), 2);
  EXPECT_EQ(HostCursor, &arrow);
  // Cleared so that later tests do not see these cursors.
  WaitCursor = ArrowCursor = nullptr;
}

// Two runs in a row: the second positions the archive anew and asks again.
TEST_F(WalkerRecordsTest, SecondRunStartsAfresh) {
  std::string zip = Archive(BuildZip({TextEntry("a.txt", "a\n")}));
  // The first run makes a.txt, so the second run meets an existing file and asks once.
  EXPECT_EQ(RunOn(zip, out), 0);
  const int answers[] = {IDYES};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(RunOn(zip, out), 0);
  EXPECT_EQ(HostBoxCount, 1);
  // Only the second run's file is counted, so FilesUnzipped starts from zero each run.
  EXPECT_EQ(FilesUnzipped, 1u);
}

}  // namespace
