// Inputs the fuzz targets found wrong, kept as plain tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "core_env.h"
#include "extract/walker.h"

namespace {

using Bytes = std::vector<unsigned char>;

class FuzzRegressionTest : public ::testing::Test {
 protected:
  std::string dir, path;
  void SetUp() override {
    SetUpCoreEnv();
    char t[] = "/tmp/vorlix-fuzzreg-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    path = dir + "/self.exe";
  }
  void TearDown() override {
    if (ArchiveFile != NoFile) _lclose(ArchiveFile);
    ArchiveFile = NoFile;
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  void Write(const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    lstrcpyA(OwnPath, path.c_str());
    ArchiveFile = _lopen(OwnPath, OF_SHARE_DENY_WRITE);
    ASSERT_NE(ArchiveFile, HFILE_ERROR);
  }
};

// An e_lfanew of 0xFFFFFFFF is the offset -1: the seek fails and returns -1,
// which must not be taken for the seek having landed there. Before the fix
// the NT headers were read from wherever the file stood (offset 64), so the
// rule passed on the bytes at 104.
TEST_F(FuzzRegressionTest, EntryPointRuleRefusesANegativeNtHeadersOffset) {
  Bytes data(400, 0);
  data[0] = 'M';
  data[1] = 'Z';
  WriteU32(&data[60], 0xFFFFFFFFu);
  WriteU32(&data[64 + 40], 0x1234);
  Write(data);
  SetStubField32(EntryPointField, 0x1234);
  EXPECT_FALSE(CheckEntryPoint());

  // The same bytes at a real e_lfanew pass: the refusal above is the offset's.
  WriteU32(&data[60], 64);
  Write(data);
  EXPECT_TRUE(CheckEntryPoint());
}

// The same for the end record: an EocdOffset of 0xFFFFFFFF must fail the rule
// even when the file stands at an end record's signature.
TEST_F(FuzzRegressionTest, EocdRuleRefusesANegativeOffset) {
  Bytes data(64, 0);
  const unsigned char end[] = {'P', 'K', 5, 6};
  for (int i = 0; i < 4; i++) data[32 + i] = end[i];
  Write(data);
  SetStubField32(EocdOffsetField, 0xFFFFFFFFu);
  ASSERT_EQ(_llseek(ArchiveFile, 32, FILE_BEGIN), 32);
  EXPECT_EQ(CatchUnwind([] { CheckEocd(); }, false), EndedWith(ExitDamaged));
  EXPECT_EQ(LastBoxText(), MessageText(39));

  SetStubField32(EocdOffsetField, 32);
  HostResetBoxes();
  EXPECT_EQ(CatchUnwind([] { CheckEocd(); }, false), 0);
  EXPECT_EQ(HostBoxCount, 0);
}

// The run's own positioning at ArchiveOffset: 0xFFFFFFFF is the offset -1,
// and a file standing at a local header must not pass for positioned.
TEST_F(FuzzRegressionTest, RunRefusesANegativeArchiveOffset) {
  Bytes data = {'P', 'K', 5, 6};  // an end record, the whole walk if it started here
  data.resize(22, 0);
  Write(data);
  lstrcpyA(UnzipFolder, dir.c_str());
  SetStubField32(ArchiveOffsetField, 0xFFFFFFFFu);
  ASSERT_EQ(_llseek(ArchiveFile, 0, FILE_BEGIN), 0);
  EXPECT_EQ(RunUnzip(), 2);
  EXPECT_EQ(LastBoxText(), "I/O error on file.  Possible cause: file transfer error.");

  SetStubField32(ArchiveOffsetField, 0);
  HostResetBoxes();
  EXPECT_EQ(RunUnzip(), 0);
  EXPECT_EQ(HostBoxCount, 0);
}

}  // namespace
