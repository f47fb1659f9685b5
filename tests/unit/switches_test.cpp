// The command line: the -info switch and the AUTO / NOAUTO switch.
#include <gtest/gtest.h>

#include <string>

#include "container/container.h"
#include "core_env.h"

namespace {

struct SwitchCase {
  const char* tail;
  int unattendedBefore;
  int unattendedAfter;
  const char* folderAfter;  // UnzipFolder starts as "C:\header"
};

class SwitchesTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchesTest, SetsUnattendedAndFolder) {
  SetUpCoreEnv();
  const SwitchCase& c = GetParam();
  lstrcpyA(UnzipFolder, "C:\\header");
  Unattended = c.unattendedBefore;
  char tail[400];
  lstrcpyA(tail, c.tail);
  ParseSwitches(tail);
  EXPECT_EQ(Unattended, c.unattendedAfter);
  EXPECT_STREQ(UnzipFolder, c.folderAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, SwitchesTest,
    ::testing::Values(
        SwitchCase{" -auto", 0, 1, "C:\\header"},              // after a quoted program name
        SwitchCase{"  -auto", 0, 1, "C:\\header"},             // two blanks after the name
        SwitchCase{"/Auto", 0, 1, "C:\\header"},               // either switch character, any case
        SwitchCase{" -auto   \"C:\\My Files\" -x", 0, 1, "C:\\My Files"},
        SwitchCase{" -auto   C:\\My Files -x", 0, 1, "C:\\My Files -x"},  // unquoted: the rest of the tail
        SwitchCase{" -auto \"C:\\open", 0, 1, "C:\\open"},    // no closing quote
        SwitchCase{" -noauto C:\\x", 1, 0, "C:\\header"},      // switches a builder's default off
        SwitchCase{" -NOAUTOX", 1, 0, "C:\\header"},           // a prefix test
        SwitchCase{" -automatic", 0, 1, "MATIC"},              // so is AUTO's; the rest is a folder
        SwitchCase{" -x -auto", 0, 0, "C:\\header"},           // only the first switch character counts
        SwitchCase{" my-dir -auto", 0, 0, "C:\\header"},       // its '-' lies inside my-dir
        SwitchCase{" -aut", 0, 0, "C:\\header"},               // too short for either word
        SwitchCase{"", 1, 1, "C:\\header"},
        SwitchCase{" -auto    ", 0, 1, "C:\\header"}),        // blanks only: the folder stays
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(SwitchesTest, AFolderLongerThanTheBufferIsCut) {
  SetUpCoreEnv();
  char tail[700] = " -auto ";
  for (int i = 0; i < 600; i++) lstrcatA(tail, "a");
  ParseSwitches(tail);
  EXPECT_EQ(lstrlenA(UnzipFolder), MAX_PATH);
}

TEST(InfoSwitchTest, FoundAnywhereCaseSensitive) {
  EXPECT_TRUE(HasInfoSwitch(" -info"));
  EXPECT_TRUE(HasInfoSwitch("x-infox"));
  EXPECT_FALSE(HasInfoSwitch(" -INFO"));
  EXPECT_FALSE(HasInfoSwitch(" -inf"));
  EXPECT_FALSE(HasInfoSwitch(""));
}

TEST(LongModuleNameTest, ReplacesOnlyTheLastComponent) {
  char dir[] = "/tmp/vorlix-longname-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/Setup Program.exe";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  char path[PathBufferSize];
  lstrcpyA(path, file.c_str());
  UseLongModuleName(path);
  EXPECT_EQ(std::string(path), file);
  char missing[PathBufferSize] = "/tmp/no-such-folder-vorlix/x.exe";
  UseLongModuleName(missing);
  EXPECT_STREQ(missing, "/tmp/no-such-folder-vorlix/x.exe");
  remove(file.c_str());
  rmdir(dir);
}

}  // namespace
