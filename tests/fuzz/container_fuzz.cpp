// Fuzz target: the container steps start-up runs over its own file.
//
// The input is a whole self-extractor file. The StubRecord is taken from the
// input's first Marker, as the builder patched it there (the Marker and what
// follows it, up to 60 bytes); an input without one gives its first 60 bytes
// as the record, Marker included; a shorter one keeps the stub's own record.
// The file is written to a per-process temp folder and opened as OwnPath, and
// the steps run in start-up's order, each as start-up runs it, outside a run,
// where a fatal error ends the process (here a jump back, code 100, after its
// exit code was checked against the box it showed):
// CheckStubCrc, ReadHeaderBlock, CheckEocd (when the record names an end
// record), CheckEntryPoint.
//
// Checks, for every input, each step against the input's bytes read here:
//   - CheckStubCrc returns exactly when the CRC-32 (zlib's) of the file's
//     first ArchiveOffset bytes, from 0 or from the section table, with the
//     Marker's CRC field read as zero, is the record's StubCrc (or that is 0);
//   - ReadHeaderBlock returns exactly when the block holds its five
//     terminated strings within their capacities, and then hands them on as
//     they stand in the file; whatever it ends with, UnzipFolder holds at most
//     260 characters, HeaderCaption 64, InfoText 511, InitialMessage 513;
//   - CheckEocd returns exactly when the end record's signature lies at
//     EocdOffset;
//   - CheckEntryPoint never ends the process, and passes exactly when the
//     file's NT headers are whole and carry the recorded AddressOfEntryPoint;
//   - no step leaves a descriptor open;
//   - a step that returns shows no box; one that ends the process showed its
//     error box (or, for a spanned set, gave up at the disk prompt);
//   - (ASan, UBSan, LSan) no overflow, no undefined behaviour, and nothing a
//     step that returned left allocated.
// Memory a step had when it ended the process is the end of the process's
// business: it is tracked through link-time wrappers around GlobalAlloc and
// GlobalFree and released here. The same wrapper refuses blocks over 64 MiB,
// as a machine without that much memory would, so a huge ArchiveOffset is
// the null block it is on Windows, not a real allocation.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../unit/core_env.h"
#include "common/bytes.h"
#include "extract/span.h"

namespace {

constexpr size_t AllocationCap = 64u << 20;
const unsigned char Marker[MarkerSize] = {'Q', 'D', 'V', 0x01, 's', 'f', 'x', 0x02};

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "container fuzz: %s\n", what);
    abort();
  }
}

// ---- blocks allocated while a step runs

bool Tracking;
std::set<void*>* Live;

}  // namespace

#if UINTPTR_MAX > 0xFFFFFFFFu
#define GLOBAL_ALLOC_REAL __real__Z11GlobalAllocjm
#define GLOBAL_ALLOC_WRAP __wrap__Z11GlobalAllocjm
#else
#define GLOBAL_ALLOC_REAL __real__Z11GlobalAllocjj
#define GLOBAL_ALLOC_WRAP __wrap__Z11GlobalAllocjj
#endif

extern "C" HGLOBAL GLOBAL_ALLOC_REAL(UINT flags, size_t bytes);
extern "C" HGLOBAL GLOBAL_ALLOC_WRAP(UINT flags, size_t bytes) {
  if (bytes > AllocationCap) return nullptr;
  HGLOBAL block = GLOBAL_ALLOC_REAL(flags, bytes);
  if (Tracking && block != nullptr) Live->insert(block);
  return block;
}
extern "C" HGLOBAL __real__Z10GlobalFreePv(HGLOBAL memory);
extern "C" HGLOBAL __wrap__Z10GlobalFreePv(HGLOBAL memory) {
  if (Live != nullptr) Live->erase(memory);
  return __real__Z10GlobalFreePv(memory);
}

namespace {

std::string Folder;
std::string FilePath;

void RemoveFolder() {
  unlink(FilePath.c_str());
  rmdir(Folder.c_str());
}

bool SetUpOnce() {
  SetUpCoreEnv();
  Live = new std::set<void*>;
  char name[] = "/tmp/vorlix-container-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) return false;
  Folder = name;
  FilePath = Folder + "/self.exe";
  atexit(RemoveFolder);
  return true;
}

int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

// ---- each rule, read from the input's bytes

bool StubCrcHolds(const uint8_t* data, size_t size) {
  uint32_t expected = StubCrc();
  if (expected == 0) return true;
  uint32_t n = ArchiveOffset();
  if (n == 0 || n > size) return false;
  unsigned char marker[MarkerSize];
  for (int i = 0; i < MarkerSize; i++) marker[i] = StubRecord[i];
  size_t found = n;
  for (size_t at = 0; at + MarkerSize <= n; at++)
    if (memcmp(data + at, marker, MarkerSize) == 0) {
      found = at;
      break;
    }
  if (found == n || n - found < MarkerSize + 4) return false;
  std::vector<uint8_t> range(data, data + n);
  memset(&range[found + MarkerSize], 0, 4);
  size_t start = 0;
  if (HasFlag(FlagCrcAfterHeaders)) {
    if (n < 64) return false;
    uint64_t lfanew = ReadU32(&range[60]);
    if (lfanew + 248 >= n) return false;
    start = lfanew + 248;
  }
  return crc32(0, &range[start], static_cast<uInt>(n - start)) == expected;
}

struct HeaderStrings {
  bool valid = false;
  std::string folder, message, caption, info;
};

// The folder as a run keeps it: an ANSI folder (code page 1252 on the host)
// in UTF-8, written here from the code page's table.
std::string Cp1252ToUtf8(const std::string& ansi) {
  static const uint16_t High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (unsigned char c : ansi) {
    unsigned code = c >= 0x80 && c < 0xA0 ? High[c - 0x80] : c;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

HeaderStrings ParseHeaderBlock(const uint8_t* data, size_t size) {
  HeaderStrings s;
  uint64_t header = HeaderOffset(), archive = ArchiveOffset();
  if (header == 0) {
    s.valid = true;
    return s;
  }
  // A spanned set asks for its first disk first; no drive is mapped here.
  if (header > archive || archive - header > HeaderBlockMax || archive > size || HasFlag(FlagSpanned)) return s;
  if (header > 0x7FFFFFFF) return s;  // a negative seek
  // With FlagUtf8Strings the folder is UTF-8: 260 characters take up to 780 bytes.
  const int folderCapacity = HasFlag(FlagUtf8Strings) ? 3 * MAX_PATH : MAX_PATH;
  const int capacity[5] = {folderCapacity, HeaderBlockMax, InitialMessageSize - 1, HeaderCaptionSize - 1,
                           InfoTextSize - 1};
  std::string* into[5] = {&s.folder, nullptr, &s.message, &s.caption, &s.info};
  uint64_t at = header;
  for (int i = 0; i < 5; i++) {
    uint64_t p = at;
    while (p < archive && data[p] != 0) p++;
    if (p == archive || p - at > static_cast<uint64_t>(capacity[i])) return s;
    if (into[i]) into[i]->assign(reinterpret_cast<const char*>(data + at), p - at);
    at = p + 1;
  }
  s.valid = true;
  if (!HasFlag(FlagUtf8Strings)) s.folder = Cp1252ToUtf8(s.folder);
  return s;
}

bool EocdHolds(const uint8_t* data, size_t size) {
  int64_t at = static_cast<LONG>(EocdOffset());
  return at >= 0 && static_cast<uint64_t>(at) + 4 <= size && memcmp(data + at, "PK\x05\x06", 4) == 0;
}

bool EntryPointHolds(const uint8_t* data, size_t size) {
  if (size < 64) return false;
  int64_t lfanew = static_cast<LONG>(ReadU32(data + 60));
  if (lfanew < 0 || static_cast<uint64_t>(lfanew) + 248 > size) return false;
  return ReadU32(data + lfanew + 40) == EntryPoint();
}

// ---- the steps

// Runs a step as start-up does; returns 0 when it returned, 100 when it ended
// the process. Checks what it showed, and that the exit code is the class of
// what it showed: a damaged file after an error box, the user's decline after
// a disk prompt. Blocks it still held when it ended the process are released.
template <typename Step>
int RunStep(Step step, const char* name) {
  HostResetBoxes();
  Live->clear();
  Tracking = true;
  int code = CatchUnwind(step, false);
  Tracking = false;
  if (code != 0 && code != EndedWith(ExitDamaged) && code != EndedWith(ExitDeclined)) {
    fprintf(stderr, "container fuzz: %s ended with %d\n", name, code);
    abort();
  }
  if (code == 0) {
    if (HostBoxCount != 0) {
      fprintf(stderr, "container fuzz: %s returned after a box: %s\n", name, LastBoxText().c_str());
      abort();
    }
  } else {
    Check(HostBoxCount > 0, "a step ended the process without a box");
    UINT type = HostBoxes[HostBoxCount - 1].type;
    Check((type & 0xF) == MB_OK ? (type & MB_ICONERROR) != 0 : (type & 0xF) == MB_ABORTRETRYIGNORE,
          "a step ended the process after a box that was neither an error nor a disk prompt");
    Check(code == EndedWith((type & 0xF) == MB_OK ? ExitDamaged : ExitDeclined),
          "the exit code is not the class of the box shown");
    code = 100;
  }
  return code;
}

// After a step that ended the process: its blocks are released. After one
// that returned they stay its own, and LSan sees any it lost.
void ReleaseAfterExit(int code) {
  if (code == 0) {
    Live->clear();
    return;
  }
  for (void* block : *Live) {
    if (block == InitialMessage) InitialMessage = nullptr;
    __real__Z10GlobalFreePv(block);
  }
  Live->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUpOnce();
  Check(ready, "no temp folder");
  {
    std::ofstream file(FilePath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(file.good(), "the file could not be written");
  }

  SetUpCoreEnv();
  for (int i = 0; i < MarkerSize; i++) StubRecord[i] = Marker[i];
  size_t record = size;
  for (size_t at = 0; at + MarkerSize <= size; at++)
    if (memcmp(data + at, Marker, MarkerSize) == 0) {
      record = at;
      break;
    }
  if (record < size) {
    for (size_t i = 0; i < StubRecordSize && record + i < size; i++) StubRecord[i] = data[record + i];
  } else if (size >= StubRecordSize) {
    for (int i = 0; i < StubRecordSize; i++) StubRecord[i] = data[i];
  }

  lstrcpynA(OwnPath, FilePath.c_str(), PathBufferSize);
  memset(UnzipFolder, 0, PathBufferSize);
  memset(HeaderCaption, 0, HeaderCaptionSize);
  memset(InfoText, 0, InfoTextSize);
  InitialMessage = nullptr;
  CurrentDisk = 1;
  ArchiveFile = NoFile;
  OutputFile = NoFile;
  ActiveRecovery = nullptr;

  int freeDescriptor = LowestFreeDescriptor();
  int opened = RunStep([] { OpenArchiveFile(); }, "OpenArchiveFile");
  Check(opened == 0, "the file could not be opened");

  int crc = RunStep([] { CheckStubCrc(); }, "CheckStubCrc");
  ReleaseAfterExit(crc);
  Check((crc == 0) == StubCrcHolds(data, size),
        crc == 0 ? "CheckStubCrc passed a file whose CRC does not hold" : "CheckStubCrc refused a file whose CRC holds");

  HeaderStrings expected = ParseHeaderBlock(data, size);
  int header = RunStep([] { ReadHeaderBlock(); }, "ReadHeaderBlock");
  Check(lstrlenA(UnzipFolder) <= 3 * MAX_PATH, "UnzipFolder over 260 characters of UTF-8");
  Check(lstrlenA(HeaderCaption) <= HeaderCaptionSize - 1, "HeaderCaption over 64 characters");
  Check(lstrlenA(InfoText) <= InfoTextSize - 1, "InfoText over 511 characters");
  Check(InitialMessage == nullptr || lstrlenA(InitialMessage) <= InitialMessageSize - 1,
        "InitialMessage over 513 characters");
  Check((header == 0) == expected.valid,
        header == 0 ? "ReadHeaderBlock took a block outside the format" : "ReadHeaderBlock refused a good block");
  if (header == 0) {
    Check(expected.folder == UnzipFolder, "UnzipFolder is not the block's first string");
    Check(expected.info == InfoText, "InfoText is not the block's fifth string");
    Check(expected.message.empty() ? InitialMessage == nullptr
                                   : InitialMessage != nullptr && expected.message == InitialMessage,
          "InitialMessage is not the block's third string");
    Check((HasFlag(FlagCaption) ? expected.caption : std::string()) == HeaderCaption,
          "HeaderCaption is not the block's fourth string under FlagCaption, or not empty without it");
  }
  ReleaseAfterExit(header);

  // A spanned set's first disk is asked for, which closes the ArchiveFile;
  // start-up would not go on after that, the steps here do.
  if (ArchiveFile == NoFile) ArchiveFile = _lopen(OwnPath, OF_SHARE_DENY_WRITE);
  if (EocdOffset() != 0) {
    int eocd = RunStep([] { CheckEocd(); }, "CheckEocd");
    ReleaseAfterExit(eocd);
    Check((eocd == 0) == EocdHolds(data, size),
          eocd == 0 ? "CheckEocd passed without the end record at EocdOffset" : "CheckEocd refused the end record at EocdOffset");
  }

  static bool passed;
  passed = false;
  int entry = RunStep([] { passed = CheckEntryPoint(); }, "CheckEntryPoint");
  ReleaseAfterExit(entry);
  Check(entry == 0, "CheckEntryPoint ended the process");
  Check(passed == EntryPointHolds(data, size),
        passed ? "CheckEntryPoint passed without the recorded entry point" : "CheckEntryPoint refused the recorded entry point");

  if (InitialMessage != nullptr) GlobalFree(InitialMessage);
  InitialMessage = nullptr;
  if (ArchiveFile != NoFile) _lclose(ArchiveFile);
  ArchiveFile = NoFile;
  Check(LowestFreeDescriptor() == freeDescriptor, "the steps left a descriptor open");
  return 0;
}
