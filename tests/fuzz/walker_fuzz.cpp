// Fuzz target: one extraction run over an arbitrary archive.
//
// The input is the archive file itself. It is written to a per-process temp
// folder and RunUnzip extracts it into <sandbox>/out, as the dialog would
// start a run: a fixed password entered, every message box answered here.
// A hash of the input picks the rest of the setup, so that the fuzzer's
// mutations spread over it without moving any archive byte: the overwrite
// answers (Yes or No, now and then Cancel), OverwriteAll, the meter, no
// password at all, an abort confirmed at some poll, the unzip folder spelled
// as a host path or through a mapped drive, and a spanned walk over up to
// three disks that all hold the input.
//
// Checks, for every input:
//   - RunUnzip returns 0, 1 or 2, with no recovery point, run or output file
//     left behind, and no descriptor left open;
//   - 0 showed no error box; 1 came from Cancel at the overwrite question,
//     answered last; 2 came after an error box, a disk prompt given up, or
//     the confirmed abort;
//   - every file or folder the run creates lies inside the unzip folder, both
//     as the host resolves it and as Windows would read the path: each
//     creation is checked through link-time wrappers around _lcreat and
//     CreateDirectoryA, and around CreateFileW and CreateDirectoryW, which
//     names beyond ASCII take;
//   - nothing beside the unzip folder changes: the temp folder's other
//     contents (sentinel files and folders, the UNC root) are compared with
//     their first listing after every run;
//   - (ASan, UBSan, LSan) no overflow, no undefined behaviour, and nothing an
//     unwind leaves allocated; (libFuzzer) the run ends.
// Output is bounded: a host write budget makes a zip bomb a short write (a
// fatal error like a full disk), and the output tree is deleted after each run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../unit/core_env.h"
#include "extract/entry.h"
#include "extract/names.h"
#include "extract/span.h"
#include "extract/walker.h"

namespace {

namespace fs = std::filesystem;

constexpr long long WriteBudget = 1 << 20;
constexpr int MaxDisks = 3;
const char Password[] = "vorlix";

void Check(bool ok, const char* what, const char* detail = "") {
  if (!ok) {
    fprintf(stderr, "walker fuzz: %s %s\n", what, detail);
    abort();
  }
}

struct Sandbox {
  std::string base;      // the per-process temp folder, as the host resolves it
  std::string input;     // base/input: the archive (a.ZIP, and a.EXE linked to it)
  std::string archive;   // base/input/a.ZIP
  std::string sandbox;   // base/sandbox: the unzip folder and its siblings
  std::string out;       // base/sandbox/out
  std::string unc;       // base/unc: the root of UNC names
  std::vector<std::string> listing;  // everything but the unzip folder, as first listed
};
Sandbox Box;

// Every name below base but the unzip folder's contents, with each file's
// size and bytes.
std::vector<std::string> ListOutside() {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(Box.base); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = it->path().string();
    if (path == Box.out) {
      it.disable_recursion_pending();
      continue;
    }
    std::string line = path;
    if (it->is_directory() && !it->is_symlink()) {
      line += "/";
    } else if (path != Box.archive && path != Box.input + "/a.EXE") {
      std::ifstream in(path, std::ios::binary);
      line += "=" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    names.push_back(line);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

void RemoveBase() {
  std::error_code ignored;
  fs::remove_all(Box.base, ignored);
}

bool SetUpOnce() {
  SetUpCoreEnv();
  char name[] = "/tmp/vorlix-walker-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) return false;
  char resolved[PATH_MAX];
  if (realpath(name, resolved) == nullptr) return false;
  Box.base = resolved;
  atexit(RemoveBase);
  Box.input = Box.base + "/input";
  Box.archive = Box.input + "/a.ZIP";
  Box.sandbox = Box.base + "/sandbox";
  Box.out = Box.sandbox + "/out";
  Box.unc = Box.base + "/unc";
  fs::create_directories(Box.input);
  fs::create_directories(Box.sandbox + "/sibling/deeper");
  fs::create_directories(Box.unc + "/server/share");
  std::ofstream(Box.archive) << "";
  fs::create_hard_link(Box.archive, Box.input + "/a.EXE");
  std::ofstream(Box.sandbox + "/keep.txt") << "beside the unzip folder";
  std::ofstream(Box.sandbox + "/outx") << "a name the unzip folder's starts";
  std::ofstream(Box.sandbox + "/sibling/deeper/leaf.txt") << "leaf";
  std::ofstream(Box.base + "/top.txt") << "above the sandbox";
  Box.listing = ListOutside();
  return true;
}

// ---- what the current run set up and saw

struct RunState {
  bool active = false;
  std::string unzipFolder;  // UnzipFolder as given, without a trailing separator
  uint64_t answers = 0;     // the overwrite answers, drawn from the input's hash
  int questions = 0;
  int errorBoxes = 0;
  int lastType = -1;
  int lastAnswer = 0;
  bool spanned = false;
};
RunState Run;

uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

uint64_t NextRandom(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Both separators are one to Windows (the walker turns '/' into '\\').
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A path the run creates, read as Windows reads it: the unzip folder (a
// folder only), or below it components that neither climb (dots and blanks
// only, two dots or more), nor name a drive or a stream (':'), nor a device.
void CheckWindowsPath(const char* path, bool folderEntry) {
  std::string p = Backslashed(path), folder = Backslashed(Run.unzipFolder);
  if (folderEntry && (p == folder || p == folder + "\\")) return;
  Check(p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 && IsSeparator(p[folder.size()]),
        "a path outside the unzip folder:", path);
  std::string rest = p.substr(folder.size() + 1);
  Check(rest.find(':') == std::string::npos, "a drive or stream below the unzip folder:", path);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) end++;
    std::string part = rest.substr(start, end - start);
    int dots = 0;
    bool onlyDots = true;
    for (char c : part) {
      if (c == '.') dots++;
      else if (c != ' ') onlyDots = false;
    }
    Check(!(onlyDots && dots >= 2), "a component that climbs:", path);
    std::string base = Upper(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* d : Devices) Check(base != d, "a device name:", path);
    bool numbered = base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                    ((base[3] >= '0' && base[3] <= '9') || base[3] == '\xB9' || base[3] == '\xB2' || base[3] == '\xB3');
    Check(!numbered, "a numbered device name:", path);
    start = end + 1;
  }
}

// The same path as the host resolves it: inside Box.out, or Box.out itself
// (a file named "." lands there, and its creation fails).
void CheckHostPath(const char* path) {
  char host[1200];
  HostPath(path, host, sizeof host);
  std::string normal = fs::path(host).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  bool inside = normal == Box.out || normal.compare(0, Box.out.size() + 1, Box.out + "/") == 0;
  Check(inside, "a host path outside the unzip folder:", host);
}

void CheckCreation(const char* path, bool folderEntry) {
  if (!Run.active) return;
  CheckWindowsPath(path, folderEntry);
  CheckHostPath(path);
}

// Answers every box of the run: the overwrite question from the input's hash,
// a disk prompt by inserting the disk asked for (up to MaxDisks, then Cancel),
// anything else with its first button.
void AnswerBox(int index) {
  const HostBox& box = HostBoxes[index];
  UINT type = box.type;
  int answer = IDOK;
  switch (type & 0xF) {
    case MB_YESNOCANCEL: {
      Run.questions++;
      uint64_t r = NextRandom(Run.answers);
      answer = (r & 15) == 0 ? IDCANCEL : (r & 16) ? IDYES : IDNO;
      break;
    }
    case MB_OKCANCEL: {
      // "Please insert disk %d in drive %s."
      int wanted = 0;
      const char* p = box.text;
      while (*p && (*p < '0' || *p > '9')) p++;
      while (*p >= '0' && *p <= '9') wanted = wanted * 10 + (*p++ - '0');
      if (Run.spanned && wanted >= 1 && wanted <= MaxDisks) {
        char label[32];
        snprintf(label, sizeof label, "PKBACK# %03d", wanted);
        HostMapDrive('A', Box.input.c_str(), DRIVE_REMOVABLE, label);
        answer = IDOK;
      } else {
        answer = IDCANCEL;
      }
      break;
    }
    case MB_ABORTRETRYIGNORE:
      answer = IDABORT;
      break;
    default:
      if (type & MB_ICONERROR) Run.errorBoxes++;
      answer = IDOK;
      break;
  }
  Run.lastType = static_cast<int>(type);
  Run.lastAnswer = answer;
  HostScriptAnswers(&answer, 1);
  // Only the box being answered is kept, so a run with many questions never
  // fills the host's record.
  HostBoxCount = 0;
}

}  // namespace

// Every file and folder the core creates passes here first.
extern "C" HFILE __real__Z7_lcreatPKci(LPCSTR path, int attribute);
extern "C" HFILE __wrap__Z7_lcreatPKci(LPCSTR path, int attribute) {
  CheckCreation(path, false);
  return __real__Z7_lcreatPKci(path, attribute);
}
extern "C" BOOL __real__Z16CreateDirectoryAPKcP20_SECURITY_ATTRIBUTES(LPCSTR path, LPSECURITY_ATTRIBUTES security);
extern "C" BOOL __wrap__Z16CreateDirectoryAPKcP20_SECURITY_ATTRIBUTES(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
  CheckCreation(path, true);
  return __real__Z16CreateDirectoryAPKcP20_SECURITY_ATTRIBUTES(path, security);
}

// Names beyond ASCII reach the file system through the wide calls: the same
// checks on their UTF-8, the form the run's own checks looked at.
extern "C" HANDLE __real__Z11CreateFileWPKDsjjP20_SECURITY_ATTRIBUTESjjPv(LPCWSTR path, DWORD access, DWORD share,
                                                                         LPSECURITY_ATTRIBUTES security,
                                                                         DWORD disposition, DWORD attributes,
                                                                         HANDLE templateFile);
extern "C" HANDLE __wrap__Z11CreateFileWPKDsjjP20_SECURITY_ATTRIBUTESjjPv(LPCWSTR path, DWORD access, DWORD share,
                                                                         LPSECURITY_ATTRIBUTES security,
                                                                         DWORD disposition, DWORD attributes,
                                                                         HANDLE templateFile) {
  char utf8[1200];
  Utf16ToUtf8(path, utf8, sizeof utf8);
  CheckCreation(utf8, false);
  return __real__Z11CreateFileWPKDsjjP20_SECURITY_ATTRIBUTESjjPv(path, access, share, security, disposition,
                                                                 attributes, templateFile);
}
extern "C" BOOL __real__Z16CreateDirectoryWPKDsP20_SECURITY_ATTRIBUTES(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
extern "C" BOOL __wrap__Z16CreateDirectoryWPKDsP20_SECURITY_ATTRIBUTES(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  char utf8[1200];
  Utf16ToUtf8(path, utf8, sizeof utf8);
  CheckCreation(utf8, true);
  return __real__Z16CreateDirectoryWPKDsP20_SECURITY_ATTRIBUTES(path, security);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUpOnce();
  Check(ready, "no temp folder");
  {
    std::ofstream file(Box.archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(file.good(), "the archive could not be written");
  }

  uint64_t h = Hash(data, size);
  SetUpCoreEnv();
  HostSetUncRoot(Box.unc.c_str());
  HostSetWriteBudget(WriteBudget);
  HostBoxHook = AnswerBox;
  WaitCursor = ArrowCursor = nullptr;

  Run = RunState();
  Run.answers = h | 1;
  Run.spanned = (h & 0x3) == 0;
  bool firstDiskExe = Run.spanned && (h & 0x4);
  bool throughDrive = (h & 0x8) != 0;
  bool trailingSeparator = (h & 0x10) != 0;
  OverwriteAll = (h & 0x60) == 0x60;
  MeterVisible = (h & 0x80) != 0;
  bool noPassword = (h & 0x700) == 0x700;
  HostAbortAtPoll = (h & 0x3800) == 0x3800 ? 1 + static_cast<int>((h >> 14) & 3) : 0;
  uint32_t totalSize = (h & 0x10000) ? 0 : static_cast<uint32_t>(h >> 17) & 0xFFFFF;

  uint32_t flags = 0;
  if (Run.spanned) flags |= FlagSpanned;
  if (firstDiskExe) flags |= FlagFirstDiskExe;
  SetStubField32(ArchiveOffsetField, 0);
  SetStubField32(FlagsField, flags);
  SetStubField32(TotalSizeField, totalSize);

  if (throughDrive) {
    HostMapDrive('D', Box.sandbox.c_str(), DRIVE_FIXED, "SANDBOX");
    Run.unzipFolder = "D:\\out";
  } else {
    Run.unzipFolder = Box.out;
  }
  lstrcpynA(UnzipFolder, (Run.unzipFolder + (trailingSeparator ? "\\" : "")).c_str(), PathBufferSize);
  if (Run.spanned) {
    HostMapDrive('A', Box.input.c_str(), DRIVE_REMOVABLE, "PKBACK# 001");
    lstrcpyA(OwnPath, "A:\\a.zip");
  } else {
    lstrcpynA(OwnPath, Box.archive.c_str(), PathBufferSize);
  }
  static char PasswordBuffer[sizeof Password];
  lstrcpyA(PasswordBuffer, Password);
  PasswordText = noPassword ? nullptr : PasswordBuffer;

  int freeDescriptor = LowestFreeDescriptor();
  ArchiveFile = _lopen(Box.archive.c_str(), OF_SHARE_DENY_WRITE);
  Check(ArchiveFile != HFILE_ERROR, "the archive could not be opened");
  FilesUnzipped = BytesDone = LastProgressMark = 0;
  HostPollCount = HostShowCount = 0;
  OutputFile = NoFile;
  ActiveRecovery = nullptr;
  CurrentDisk = 1;

  Run.active = true;
  int code = RunUnzip();
  Run.active = false;

  Check(code >= 0 && code <= 2, "a run code outside 0..2");
  Check(ActiveRecovery == nullptr, "the run left its recovery point armed");
  Check(RunInProgress == 0, "the run did not end");
  Check(OutputFile == NoFile, "the run left its output file open");
  if (ArchiveFile != NoFile) _lclose(ArchiveFile);
  ArchiveFile = NoFile;
  Check(LowestFreeDescriptor() == freeDescriptor, "the run left a descriptor open");

  bool aborted = HostAbortAtPoll != 0 && HostPollCount >= HostAbortAtPoll;
  bool lastWasError = Run.lastType >= 0 && (Run.lastType & 0xF) == MB_OK && (Run.lastType & MB_ICONERROR);
  bool lastWasGivenUp = Run.lastType >= 0 && (((Run.lastType & 0xF) == MB_OKCANCEL && Run.lastAnswer == IDCANCEL) ||
                                              ((Run.lastType & 0xF) == MB_ABORTRETRYIGNORE && Run.lastAnswer == IDABORT));
  bool lastWasCancel = Run.lastType >= 0 && (Run.lastType & 0xF) == MB_YESNOCANCEL && Run.lastAnswer == IDCANCEL;
  if (code == 0) Check(Run.errorBoxes == 0 && !aborted, "a run that showed an error or was aborted ended with 0");
  if (code == 1) Check(lastWasCancel, "run code 1 without Cancel at the overwrite question");
  if (code == 2) Check(lastWasError || lastWasGivenUp || aborted, "run code 2 without an error, a disk given up or an abort");
  Check(ListOutside() == Box.listing, "something beside the unzip folder changed");

  std::error_code ignored;
  fs::remove_all(Box.out, ignored);
  Check(!fs::exists(Box.out), "the unzip folder could not be removed");
  HostSetWriteBudget(-1);
  HostBoxHook = nullptr;
  return 0;
}
