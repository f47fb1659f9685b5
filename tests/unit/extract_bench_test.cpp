// One timed run over an archive named by the environment, for
// bench/extract_vs_unzip.sh. Disabled: it runs only when asked for by name
// (--gtest_also_run_disabled_tests). The time is printed, never asserted.
#include <chrono>

#include "walker_fixture.h"

namespace {

using namespace walkertest;

TEST(ExtractBench, DISABLED_RunOverTheArchiveNamedByTheEnvironment) {
  const char* archive = std::getenv("VORLIX_BENCH_ARCHIVE");
  const char* folder = std::getenv("VORLIX_BENCH_OUT");
  if (archive == nullptr || folder == nullptr) GTEST_SKIP() << "set VORLIX_BENCH_ARCHIVE and VORLIX_BENCH_OUT";
  SetUpCoreEnv();
  RunSetup setup;
  setup.overwriteAll = true;
  setup.totalSize = 100u << 20;
  auto start = std::chrono::steady_clock::now();
  int code = RunOn(archive, folder, setup);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(code, 0) << LastBoxText();
  EXPECT_EQ(HostBoxCount, 0) << LastBoxText();
  std::printf("vorlix_seconds=%.3f files=%u bytes_flushed=%u\n", seconds, FilesUnzipped, BytesDone);
}

}  // namespace
