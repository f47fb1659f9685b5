// Disk labels and the disk prompts of spanned sets, on the host's drive table.
#include <gtest/gtest.h>

#include <string>

#include <cstdio>
#include <string>

#include "core_env.h"
#include "extract/span.h"

namespace {

// One row of the label test: the volume label put on drive A: (`nullptr` for an unreadable label)
// and the disk number `ReadDiskNumber` must return for it, with 0xFFFF for a label that gives no
// number.
struct LabelCase {
  const char* label;  // nullptr: the label cannot be read
  uint16_t disk;
};

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, ReadsTheDiskNumber) {
  SetUpCoreEnv();
  HostMapDrive('A', "/tmp", DRIVE_REMOVABLE, GetParam().label);
  EXPECT_EQ(ReadDiskNumber("A:"), GetParam().disk) << (GetParam().label ? GetParam().label : "(none)");
}

// The rows expect the label to start with "PKBACK#" in capitals, then a blank or a dot, then
// decimal digits read up to the first non-digit, so "PKBACK# 12A" gives 12. No separator, lower
// case, no digits, another label, an empty label or no label all give 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Labels, LabelTest,
                         ::testing::Values(LabelCase{"PKBACK# 002", 2}, LabelCase{"PKBACK# 001", 1},
                                           LabelCase{"PKBACK#.12", 12}, LabelCase{"PKBACK# 12A", 12},
                                           LabelCase{"PKBACK#.7", 7}, LabelCase{"PKBACK#12", 0xFFFF},
                                           LabelCase{"pkback# 012", 0xFFFF}, LabelCase{"PKBACK# ", 0xFFFF},
                                           LabelCase{"PKBACK# x", 0xFFFF}, LabelCase{"DATA", 0xFFFF},
                                           LabelCase{"", 0xFFFF}, LabelCase{nullptr, 0xFFFF}),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

// A removable drive A: backed by a temporary folder that holds SETUP.EXE and
// SETUP.ZIP, each holding its name, so a test sees which one was opened.
class RequestDiskTest : public ::testing::Test {
 public:
  // `mkdtemp` rewrites the XXXXXX in place, so the name must live in a writable buffer. Google
  // Test builds a new fixture for each test, so each test starts from the template again.
  char dir[64] = "/tmp/vorlix-span-XXXXXX";
  void SetUp() override {
    SetUpCoreEnv();
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char* name : {"SETUP.EXE", "SETUP.ZIP"}) {
      FILE* f = fopen((std::string(dir) + "/" + name).c_str(), "w");
      fputs(name, f);
      fclose(f);
    }
    // The tests show `RequestDisk`'s second argument choosing the extension of this path: 1 opens
    // SETUP.EXE and 0 opens SETUP.ZIP.
    lstrcpyA(OwnPath, "A:\\SETUP.EXE");
    // `ArchiveFile` starts as `NoFile`, so `TearDown` closes only a handle that `RequestDisk`
    // opened.
    ArchiveFile = NoFile;
  }
  void TearDown() override {
    if (ArchiveFile != NoFile) _lclose(ArchiveFile);
    ArchiveFile = NoFile;
    remove((std::string(dir) + "/SETUP.EXE").c_str());
    remove((std::string(dir) + "/SETUP.ZIP").c_str());
    rmdir(dir);
  }
  void Insert(const char* label) { HostMapDrive('A', dir, DRIVE_REMOVABLE, label); }
  std::string OpenedName() {
    char name[16] = {};
    _llseek(ArchiveFile, 0, FILE_BEGIN);
    // Both file names are 9 bytes long, and the zeroed buffer supplies the terminator. Seeking
    // first makes the result independent of where `RequestDisk` left the handle.
    _lread(ArchiveFile, name, 9);
    return name;
  }
};

TEST_F(RequestDiskTest, TheRightDiskOpensAtOnce) {
  Insert("PKBACK# 002");
  // `CatchUnwind` gives 0 when `RequestDisk` returns normally, and the unwind code otherwise (2 in
  // the Cancel, Abort and missing-file rows).
  EXPECT_EQ(CatchUnwind([] { RequestDisk(2, 0); }), 0);
  EXPECT_EQ(HostBoxCount, 0);
  EXPECT_EQ(CurrentDisk, 2);
  EXPECT_EQ(OpenedName(), "SETUP.ZIP");
}

TEST_F(RequestDiskTest, ExeSelectsTheExtension) {
  Insert("PKBACK# 001");
  EXPECT_EQ(CatchUnwind([] { RequestDisk(1, 1); }), 0);
  EXPECT_EQ(OpenedName(), "SETUP.EXE");
}

// A captureless lambda can serve as `HostBoxHook`, so the hook reaches the running fixture through
// this pointer.
RequestDiskTest* Current;

TEST_F(RequestDiskTest, AnotherDiskAsksForTheRightOneUntilItIsThere) {
  Insert("PKBACK# 001");
  Current = this;
  // The hook inserts disk 2 while the first prompt is up, so the expected count of exactly one box
  // shows `RequestDisk` rereading the label once after OK.
  HostBoxHook = [](int) { Current->Insert("PKBACK# 002"); };
  EXPECT_EQ(CatchUnwind([] { RequestDisk(2, 0); }), 0);
  ASSERT_EQ(HostBoxCount, 1);
  EXPECT_STREQ(HostBoxes[0].text, "Please insert disk 2 in drive A:.");
  EXPECT_STREQ(HostBoxes[0].caption, "Vorlix Self-Extractor");
  EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_EQ(CurrentDisk, 2);
}

TEST_F(RequestDiskTest, CancelAtTheWrongDiskUnwindsWithTwo) {
  Insert("PKBACK# 001");
  int answers[] = {IDCANCEL};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(CatchUnwind([] { RequestDisk(2, 0); }), 2);
  EXPECT_EQ(ArchiveFile, NoFile);
}

TEST_F(RequestDiskTest, NoLabelThenRetryWithTheRightDisk) {
  Insert(nullptr);
  Current = this;
  HostBoxHook = [](int) { Current->Insert("PKBACK# 003"); };
  int answers[] = {IDRETRY};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(CatchUnwind([] { RequestDisk(3, 0); }), 0);
  // Retry rereads the label, finds disk 3 and opens its file without showing the "insert disk"
  // prompt.
  ASSERT_EQ(HostBoxCount, 1);  // no "insert disk" prompt after the retry
  EXPECT_STREQ(HostBoxes[0].text,
               "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 3.");
  EXPECT_EQ(HostBoxes[0].type, static_cast<UINT>(MB_ABORTRETRYIGNORE | MB_ICONQUESTION));
  EXPECT_EQ(CurrentDisk, 3);
}

TEST_F(RequestDiskTest, IgnoreTakesWhateverDiskIsThere) {
  // Ignore accepts a label that gives no number and still records the requested disk 2 as current.
  Insert("DATA");
  int answers[] = {IDIGNORE};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(CatchUnwind([] { RequestDisk(2, 0); }), 0);
  EXPECT_EQ(CurrentDisk, 2);
  EXPECT_EQ(OpenedName(), "SETUP.ZIP");
}

TEST_F(RequestDiskTest, AbortUnwindsWithTwo) {
  Insert(nullptr);
  int answers[] = {IDABORT};
  HostScriptAnswers(answers, 1);
  EXPECT_EQ(CatchUnwind([] { RequestDisk(1, 1); }), 2);
}

TEST_F(RequestDiskTest, AMissingDiskFileIsHeaderCorrupt) {
  Insert("PKBACK# 001");
  // OTHER.EXE is not in the drive's folder, so the open fails and the run unwinds with code 2
  // after showing the header-corrupt text.
  lstrcpyA(OwnPath, "A:\\OTHER.EXE");
  EXPECT_EQ(CatchUnwind([] { RequestDisk(1, 1); }), 2);
  EXPECT_EQ(LastBoxText(), HeaderCorruptText);
}

TEST_F(RequestDiskTest, ANameWithoutADotGetsTheExtensionAppended) {
  Insert("PKBACK# 001");
  // With no dot in the name, the chosen extension (".ZIP" for 0) is appended rather than replaced.
  lstrcpyA(OwnPath, "A:\\SETUP");
  EXPECT_EQ(CatchUnwind([] { RequestDisk(1, 0); }), 0);
  EXPECT_EQ(OpenedName(), "SETUP.ZIP");
}

}  // namespace
