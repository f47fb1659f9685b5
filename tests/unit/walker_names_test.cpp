// Stored names are untrusted: hostile names from archives that Python's
// zipfile writes exactly as given, the 263-character output path limit, and
// the small path helpers the walker builds paths with.
#include "extract/paths.h"
#include "walker_fixture.h"

namespace {

using namespace walkertest;

std::string Unsafe(const std::string& name) {
  return "Zip contains an unsafe file name: \"" + name +
         "\"\nVorlix Self-Extractor writes only inside the unzip folder; unzip operation cancelled.";
}

// ---- the helpers

TEST(WalkerPathHelpers, LastComponent) {
  struct {
    const char* path;
    const char* last;
  } cases[] = {{"a\\b\\c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"a/b\\c", "c"}, {"a/", ""},       {"ab\\", ""},
               {"\\x", "\\x"},           {"/x", "/x"},         {"", ""},        {"\\\\s\\t", "t"}, {"D:\\x", "x"}};
  for (auto& c : cases) EXPECT_STREQ(LastComponent(c.path), c.last) << c.path;
}

TEST(WalkerPathHelpers, AppendSeparator) {
  struct {
    const char* text;
    const char* result;
  } cases[] = {{"", "\\"}, {"a", "a\\"}, {"a\\", "a\\"}, {"a/", "a/"}, {"D:", "D:\\"}};
  for (auto& c : cases) {
    char buffer[PathBufferSize] = {};
    lstrcpyA(buffer, c.text);
    AppendSeparator(buffer);
    EXPECT_STREQ(buffer, c.result) << c.text;
  }
}

TEST(WalkerPathHelpers, BuildOutputPath) {
  struct {
    const char* folder;
    const char* name;
    const char* path;
  } cases[] = {
      {"D:\\out", "a/b.txt", "D:\\out\\a\\b.txt"}, {"D:\\out\\", "/a", "D:\\out\\a"},
      {"D:/out", "x", "D:\\out\\x"},               {"D:\\out", "a\\b.txt", "D:\\out\\a\\b.txt"},
      {"D:\\out", "/a/b.txt", "D:\\out\\a\\b.txt"},
      // With no folder the path stays relative: the one leading separator is
      // dropped here too, so it never names the root of the current drive.
      {"", "a/b", "a\\b"},                         {"", "/a/b", "a\\b"},
  };
  for (auto& c : cases) {
    lstrcpyA(UnzipFolder, c.folder);
    lstrcpyA(EntryPath, c.name);
    BuildOutputPath();
    EXPECT_STREQ(EntryPath, c.path) << c.folder << " + " << c.name;
  }
  UnzipFolder[0] = 0;
}

TEST(WalkerPathHelpers, DriveIsValidByDriveType) {
  SetUpCoreEnv();
  HostMapDrive('A', "/tmp", DRIVE_REMOVABLE, nullptr);
  HostMapDrive('D', "/tmp", DRIVE_FIXED, "DATA");
  HostMapDrive('U', "/tmp", DRIVE_UNKNOWN, nullptr);
  EXPECT_TRUE(DriveIsValid("A:\\x"));
  EXPECT_TRUE(DriveIsValid("d:\\x"));
  EXPECT_FALSE(DriveIsValid("U:\\x"));
  EXPECT_FALSE(DriveIsValid("Q:\\x"));
  HostResetDrives();
}

// Every name the check must refuse or let through, called directly.
TEST(WalkerNameCheck, RefusesWhatCouldLeaveTheFolder) {
  SetUpCoreEnv();
  struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"a.txt", true},           {"a/b/c.txt", true},     {"/abs", true},           {"\\abs", true},
      {"./a.txt", true},         {"a/./b", true},         {"a..b", true},           {"..a", true},
      {"a/b../c", true},         {"CONSOLE.txt", true},   {"com10", true},          {"lpt", true},
      {"/", true},               {"a//b", true},          {"x.", true},
      {"", false},               {"..", false},           {"../x", false},          {"..\\x", false},
      {"a/../../x", false},      {"a\\..\\..\\x", false}, {"a/..", false},          {"...", false},
      {".../x", false},          {"a/. ./x", false},      {".. /x", false},         {"C:x", false},
      {"C:\\x", false},          {"c:/x", false},         {"x:stream", false},      {"a/b:c", false},
      {"//x", false},            {"\\\\server\\share\\x", false},                   {"/\\x", false},
      {"CON", false},            {"con.txt", false},      {"a/aux.tar.gz", false},  {"NUL ", false},
      {"prn", false},            {"COM1", false},         {"lpt9.log", false},      {"sub/Com0", false},
      {"COM\xB9", false},        {"conin$", false},       {"CONOUT$.x", false},     {"clock$", false},
      {std::string("ok\0../x", 7), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    ASSERT_LE(c.name.size(), 200u);
    memcpy(EntryPath, c.name.data(), c.name.size());
    EntryPath[c.name.size()] = 0;
    HostResetBoxes();
    int code = CatchUnwind([&] { CheckEntryName(static_cast<int>(c.name.size())); });
    EXPECT_EQ(code, c.safe ? 0 : 2);
    if (!c.safe) EXPECT_EQ(LastBoxText(), Unsafe(c.name.c_str()));
  }
}

// ---- hostile archives, end to end

// The unzip folder is <temp>/work/out. Drive C: is a folder of its own, and so
// is the root of UNC names: a write that escaped would show in one of them,
// or beside "out" in <temp>/work.
class HostileNameTest : public WalkerTest {
 protected:
  std::string work, cdrive, unc;
  void SetUp() override {
    WalkerTest::SetUp();
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is needed to write the archives";
    work = temp / "work";
    out = work + "/out";
    cdrive = temp / "cdrive";
    unc = temp / "unc";
    fs::create_directories(work);
    fs::create_directories(cdrive);
    fs::create_directories(unc + "/server/share");
    HostMapDrive('C', cdrive.c_str(), DRIVE_FIXED, "SYSTEM");
    HostSetUncRoot(unc.c_str());
  }
  // An archive of ok.txt, the hostile entry, then after.txt, by Python's zipfile.
  std::string PythonArchive(const std::string& name, const std::string& file) {
    std::string list = temp / "names.txt";
    WriteText(list, name);
    std::string zip = temp / file;
    std::string script =
        "import sys, zipfile\n"
        "name = open(sys.argv[1], 'rb').read().decode('latin-1')\n"
        "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('ok.txt'), b'ok')\n"
        "    z.writestr(zipfile.ZipInfo(name), b'' if name.endswith('/') else b'evil')\n"
        "    z.writestr(zipfile.ZipInfo('after.txt'), b'after')\n";
    WriteText(temp / "write.py", script);
    EXPECT_EQ(Shell("python3 " + Quote(temp / "write.py") + " " + Quote(list) + " " + Quote(zip)), 0);
    return zip;
  }
};

TEST_F(HostileNameTest, NoNameLeadsAWriteOutsideTheFolder) {
  struct {
    std::string name;
    const char* landsAt;  // relative to out; nullptr: refused with message 2
  } cases[] = {
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"..\\x", nullptr},
      {"C:x", nullptr},
      {"C:\\x", nullptr},
      {"C:/x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"//server/share/x", nullptr},
      {"//x", nullptr},
      {"x:stream", nullptr},
      {"ok.txt:stream", nullptr},
      {".../x", nullptr},
      {"CON", nullptr},
      {"sub/aux.txt", nullptr},
      {"../up/", nullptr},
      {"//x/", nullptr},
      {"C:/", nullptr},
      {"a/../../b/", nullptr},
      {"", nullptr},
      {"/abs", "abs"},
      {"\\abs", "abs"},
      {"/abs/dir/", "abs/dir/"},
      {"./dot.txt", "dot.txt"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    auto& c = cases[i];
    SCOPED_TRACE("name \"" + c.name + "\"");
    fs::remove_all(work);
    fs::create_directories(work);
    HostResetBoxes();
    std::string zip = PythonArchive(c.name, "hostile" + std::to_string(i) + ".zip");
    int code = RunOn(zip, out);
    if (c.landsAt == nullptr) {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(HostBoxCount, 1);
      EXPECT_EQ(LastBoxText(), Unsafe(c.name));
      EXPECT_EQ(ListTree(out), (std::vector<std::string>{"ok.txt"})) << "nothing after the refused entry";
    } else {
      EXPECT_EQ(code, 0) << LastBoxText();
      EXPECT_EQ(HostBoxCount, 0);
      EXPECT_TRUE(Exists(out + "/" + c.landsAt));
      EXPECT_EQ(ReadText(out + "/after.txt"), "after");
    }
    for (auto& n : ListTree(work)) EXPECT_EQ(n.rfind("out/", 0), 0u) << n << " was written beside the folder";
    EXPECT_TRUE(ListTree(cdrive).empty()) << "a write reached drive C:";
    EXPECT_EQ(ListTree(unc), (std::vector<std::string>{"server/", "server/share/"})) << "a write reached a share";
  }
}

// A zero byte inside a stored name: the terminated text would differ from
// what the header says. Python cuts names at a zero byte, so this archive is
// crafted.
TEST_F(HostileNameTest, ZeroByteInsideANameIsRefused) {
  std::string name("ok\0/../../x", 11);
  Entry e;
  e.name = name;
  e.data = {'e'};
  EXPECT_EQ(RunOn(Archive(BuildZip({e})), out), 2);
  EXPECT_EQ(LastBoxText(), Unsafe("ok"));
  EXPECT_FALSE(Exists(out));
}

// ---- the 263-character limit

// UnzipFolder, one separator and a 200-byte name make exactly 263
// characters, or one more.
TEST_F(WalkerTest, OutputPathOfTwoHundredSixtyThreeCharactersFitsAndOneMoreDoesNot) {
  std::string fileName = std::string(100, 'n') + "/" + std::string(99, 'm');
  std::string folderName = std::string(100, 'n') + "/" + std::string(98, 'm') + "/";
  ASSERT_EQ(fileName.size(), 200u);
  ASSERT_EQ(folderName.size(), 200u);
  for (const std::string& name : {fileName, folderName}) {
    for (int extra : {0, 1}) {
      SCOPED_TRACE((name.back() == '/' ? "folder, " : "file, ") + std::to_string(263 + extra));
      size_t folderLength = 263 + extra - 1 - name.size();
      std::string folder = temp.path + "/";
      ASSERT_LT(folder.size(), folderLength);
      folder += std::string(folderLength - folder.size(), 'p');
      ASSERT_EQ(folder.size() + 1 + name.size(), static_cast<size_t>(263 + extra));
      fs::remove_all(folder);
      HostResetBoxes();
      Entry e = TextEntry(name, name.back() == '/' ? "" : "deep\n");
      int code = RunOn(Archive(BuildZip({e})), folder);
      if (extra == 0) {
        EXPECT_EQ(code, 0) << LastBoxText();
        EXPECT_TRUE(Exists(folder + "/" + name));
      } else {
        EXPECT_EQ(code, 2);
        EXPECT_EQ(LastBoxText(), "The unzip folder and the file name " + name +
                                     " together are too long for Windows.\nUnzip operation cancelled.");
        EXPECT_FALSE(Exists(folder)) << "nothing is made for a refused entry";
      }
    }
  }
  // A folder that already ends in a separator takes none more.
  std::string folder = temp.path + "/";
  folder += std::string(263 - 200 - folder.size() - 1, 'q') + "/";
  EXPECT_EQ(RunOn(Archive(BuildZip({TextEntry(fileName, "x")})), folder), 0) << LastBoxText();
}

}  // namespace
