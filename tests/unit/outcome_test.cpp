// The process's exit code as each way of ending a run leaves it: a table of
// runs, each with the RunCode and the ProcessOutcome it must give. The Wine
// tables check the same codes through the real process's exit code; here
// every class is reached without a window, including no memory.
#include <functional>

#include "inflate/inflate.h"
#include "walker_fixture.h"

namespace {

using namespace walkertest;

Bytes TextBytes(size_t n) {
  std::string text;
  for (int i = 0; text.size() < n; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of a deflated entry\n";
  return Bytes(text.begin(), text.begin() + static_cast<long>(n));
}

struct OutcomeRow {
  const char* name;
  std::function<std::vector<Entry>()> entries;
  std::function<void(const std::string& out)> prepare;  // before the run: files in the way, answers, budgets
  int runCode;
  ExitCode outcome;
};

void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.name; }

Entry WithCrc(Entry e, uint32_t crc) {
  e.overrideCrc = true;
  e.crc = crc;
  return e;
}

Entry WithMethod(Entry e, uint16_t method) {
  e.method = method;
  return e;
}

Entry Deflated(const std::string& name, Bytes data) {
  Entry e;
  e.name = name;
  e.data = std::move(data);
  e.method = 8;
  return e;
}

void Existing(const std::string& out) { WriteText(out + "/b.txt", "old\n"); }

void Answer(int answer) { HostScriptAnswers(&answer, 1); }

const std::vector<Entry> TwoFiles() { return {TextEntry("a.txt", "a\n"), TextEntry("b.txt", "b\n")}; }

class OutcomeTest : public WalkerTest, public testing::WithParamInterface<OutcomeRow> {};

TEST_P(OutcomeTest, RunEndsWithItsExitCode) {
  const OutcomeRow& row = GetParam();
  fs::create_directories(out);
  ProcessOutcome = ExitFailed;  // left by an earlier run: each run decides afresh
  if (row.prepare) row.prepare(out);
  std::string zip = Archive(BuildZip(row.entries()));
  int code = RunOn(zip, out);
  HostSetWriteBudget(-1);
  HostSetLocalAllocBudget(-1);
  HostAbortAtPoll = 0;
  ReleaseDecoderTables();
  EXPECT_EQ(code, row.runCode) << LastBoxText();
  EXPECT_EQ(ProcessOutcome, row.outcome) << LastBoxText();
}

const OutcomeRow Rows[] = {
    // name                  entries                                                   prepare                                          run  outcome
    {"EveryEntryWritten",    TwoFiles,                                                 nullptr,                                          0, ExitSuccess},
    {"OverwriteYes",         TwoFiles,                                                 [](auto& o) { Existing(o); Answer(IDYES); },      0, ExitSuccess},
    {"OverwriteNoKeepsAFile", TwoFiles,                                                [](auto& o) { Existing(o); Answer(IDNO); },       0, ExitDeclined},
    {"OverwriteCancel",      TwoFiles,                                                 [](auto& o) { Existing(o); Answer(IDCANCEL); },   1, ExitDeclined},
    {"BadCrc",               [] { return std::vector<Entry>{WithCrc(TextEntry("a.txt", "a\n"), 1)}; }, nullptr,                          2, ExitFailed},
    {"UnsupportedMethod",    [] { return std::vector<Entry>{WithMethod(TextEntry("a.bz2", "bz"), 12)}; }, nullptr,                       2, ExitFailed},
    {"UnsafeName",           [] { return std::vector<Entry>{TextEntry("../up.txt", "up\n")}; },  nullptr,                                2, ExitFailed},
    {"DiskFull",             [] { return std::vector<Entry>{TextEntry("r.bin", std::string(5000, 'r'))}; },
                             [](auto&) { HostSetWriteBudget(3000); },                                                                    2, ExitFailed},
    {"NoMemoryForTables",    [] { return std::vector<Entry>{Deflated("t.txt", TextBytes(20000))}; },
                             [](auto&) { HostSetLocalAllocBudget(0); },                                                                  2, ExitRefused},
};

INSTANTIATE_TEST_SUITE_P(Runs, OutcomeTest, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<OutcomeRow>& info) { return std::string(info.param.name); });

// Outside a run there is no RecoveryPoint of a run: the unwind ends the
// process with the outcome as its exit code, and a disk prompt's Cancel is the
// user's, not a damage.
TEST_F(WalkerTest, OutsideARunTheProcessEndsWithTheOutcome) {
  EXPECT_EQ(CatchUnwind([] { HeaderCorrupt(); }, false), EndedWith(ExitDamaged));
  EXPECT_EQ(CatchUnwind([] { FatalError("x"); }, false), EndedWith(ExitFailed));
  EXPECT_EQ(CatchUnwind([] { FatalError("not enough memory", ExitRefused); }, false), EndedWith(ExitRefused));
  EXPECT_EQ(CatchUnwind([] { Unwind(2, ExitDeclined); }, false), EndedWith(ExitDeclined));
  // Inside a run the same unwinds return their RunCode and keep the class.
  EXPECT_EQ(CatchUnwind([] { Unwind(1, ExitDeclined); }), 1);
  EXPECT_EQ(ProcessOutcome, ExitDeclined);
  EXPECT_EQ(CatchUnwind([] { HeaderCorrupt(); }), 2);
  EXPECT_EQ(ProcessOutcome, ExitDamaged);
}

// A confirmed abort is the user's decision (RunOn clears the abort script,
// so the run is set up here as the dialog would).
TEST_F(WalkerTest, ConfirmedAbortIsDeclined) {
  std::string zip = Archive(BuildZip({Deflated("t.txt", TextBytes(20000))}));
  lstrcpyA(OwnPath, zip.c_str());
  ArchiveFile = _lopen(zip.c_str(), OF_SHARE_DENY_WRITE);
  SetStubField32(TotalSizeField, 1);
  lstrcpyA(UnzipFolder, out.c_str());
  OverwriteAll = 1;
  HostPollCount = 0;
  HostAbortAtPoll = 2;
  EXPECT_EQ(RunUnzip(), 2);
  HostAbortAtPoll = 0;
  _lclose(ArchiveFile);
  ArchiveFile = NoFile;
  EXPECT_EQ(ProcessOutcome, ExitDeclined);
}

// A run after a failed one starts from success.
TEST_F(WalkerTest, ASecondRunDecidesTheOutcomeAfresh) {
  EXPECT_EQ(RunOn(Archive(BuildZip({WithCrc(TextEntry("a.txt", "a\n"), 1)}), "bad.zip"), out), 2);
  EXPECT_EQ(ProcessOutcome, ExitFailed);
  EXPECT_EQ(RunOn(Archive(BuildZip(TwoFiles()), "good.zip"), temp / "again"), 0);
  EXPECT_EQ(ProcessOutcome, ExitSuccess);
}

}  // namespace
