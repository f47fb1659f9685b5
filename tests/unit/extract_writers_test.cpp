// Archives of one realistic file set made at test time by real writers, each
// extracted by a run and by Info-ZIP's unzip; the two trees must agree byte
// for byte, with every file's time.
#include "walker_fixture.h"

namespace {

using namespace walkertest;

// Python's zipfile writing to a file: a seekable output, so every local
// header carries its sizes and CRC. Folders get entries of their own.
const char PythonWriter[] =
    "import os, sys, zipfile\n"
    "method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED\n"
    "with zipfile.ZipFile(sys.argv[2], 'w', method) as z:\n"
    "    for top, dirs, files in sorted(os.walk('.')):\n"
    "        dirs.sort()\n"
    "        if top != '.':\n"
    "            z.write(top, top[2:])\n"
    "        for f in sorted(files):\n"
    "            z.write(os.path.join(top, f), os.path.join(top, f)[2:])\n";

// bsdtar streams even into a file: bit 3 set, CRC and sizes zero in the local
// header, a 16-byte signed descriptor behind the data. The builder fills the
// local headers from the central directory before such an archive reaches
// the stub; this does the same, so the stub's descriptor skip is tested on a
// real writer's layout.
const char FillLocalHeaders[] =
    "import struct, sys, zipfile\n"
    "data = bytearray(open(sys.argv[1], 'rb').read())\n"
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "    struct.pack_into('<III', data, i.header_offset + 14, i.CRC, i.compress_size, i.file_size)\n"
    "open(sys.argv[1], 'wb').write(data)\n";

struct Writer {
  const char* label;
  const char* tool;     // what must be installed
  std::string command;  // run inside the file set; {zip} is the archive
  bool fillLocal;
};

class RealWritersTest : public WalkerTest {
 protected:
  std::string src;
  void SetUp() override {
    WalkerTest::SetUp();
    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is the reference and is not installed";
    src = temp / "src";
    MakeFileSet(src);
    WriteText(temp / "pywriter.py", PythonWriter);
    WriteText(temp / "fill.py", FillLocalHeaders);
  }
};

TEST_F(RealWritersTest, EveryWriterExtractsLikeUnzip) {
  std::string seven = SevenZip();
  std::string py = Quote(temp / "pywriter.py");
  std::vector<Writer> writers = {
      {"zip -0 (stored)", "zip", "zip -q -r -0 {zip} .", false},
      {"zip -9", "zip", "zip -q -r -9 {zip} .", false},
      {"zip -D (no folder entries)", "zip", "zip -q -r -D {zip} .", false},
      {"7z deflate", seven.empty() ? "7zz" : seven.c_str(), seven + " a -tzip {zip} . >/dev/null", false},
      {"7z stored", seven.empty() ? "7zz" : seven.c_str(), seven + " a -tzip -mx=0 {zip} . >/dev/null", false},
      {"7z -mx=9", seven.empty() ? "7zz" : seven.c_str(), seven + " a -tzip -mx=9 {zip} . >/dev/null", false},
      {"python zipfile stored", "python3", "python3 " + py + " stored {zip}", false},
      {"python zipfile deflated", "python3", "python3 " + py + " deflated {zip}", false},
      {"bsdtar deflate, local headers filled", "bsdtar", "bsdtar --format zip -cf {zip} .", true},
      {"bsdtar store, local headers filled", "bsdtar",
       "bsdtar --format zip --options zip:compression=store -cf {zip} .", true},
  };
  int count = 0;
  std::string missing;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.label);
    if (!HaveTool(w.tool) || (w.fillLocal && !HaveTool("python3"))) {
      missing += std::string(" ") + w.label;
      continue;
    }
    std::string n = std::to_string(count++);
    std::string zip = temp / ("w" + n + ".zip");
    std::string command = w.command;
    command.replace(command.find("{zip}"), 5, Quote(zip));
    ASSERT_EQ(Shell("cd " + Quote(src) + " && " + command), 0) << command;
    if (w.fillLocal) ASSERT_EQ(Shell("python3 " + Quote(temp / "fill.py") + " " + Quote(zip)), 0);
    std::string ref = temp / ("ref" + n), mine = temp / ("out" + n);
    ASSERT_EQ(Shell("unzip -o -q " + Quote(zip) + " -d " + Quote(ref)), 0);
    HostResetBoxes();
    EXPECT_EQ(RunOn(zip, mine), 0) << LastBoxText();
    EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
    EXPECT_EQ(FilesUnzipped, 6u) << "every file of the set, and no folder, is counted";
    EXPECT_EQ(CompareTrees(ref, mine), "");
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed, not compared:" << missing;
}

// A second run over the same folder with OverwriteAll rewrites every file to
// the same bytes and times.
TEST_F(RealWritersTest, RunOverItsOwnOutputWithOverwriteAll) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  std::string zip = temp / "z.zip";
  ASSERT_EQ(Shell("cd " + Quote(src) + " && zip -q -r " + Quote(zip) + " ."), 0);
  ASSERT_EQ(Shell("unzip -o -q " + Quote(zip) + " -d " + Quote(temp / "ref")), 0);
  RunSetup setup;
  setup.overwriteAll = true;
  EXPECT_EQ(RunOn(zip, out, setup), 0);
  EXPECT_EQ(RunOn(zip, out, setup), 0);
  EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
  EXPECT_EQ(CompareTrees(temp / "ref", out), "");
}

}  // namespace
