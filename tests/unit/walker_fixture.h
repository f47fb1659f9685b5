// What the native tests of the record walker share: a run over a real archive
// file into a real temporary folder, a small ZIP writer for crafted archives
// (each record's offset known, every field settable), an independent
// traditional-encryption encryptor, the real writers and Info-ZIP's unzip as
// black-box tools, and a byte-for-byte tree comparison.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/meter_messages.h"
#include "core_env.h"
#include "extract/entry.h"
#include "extract/walker.h"

namespace walkertest {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// ---- tools

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command with TZ=UTC (DOS times are local time); its exit status.
inline int Shell(const std::string& command) {
  int status = std::system(("TZ=UTC; export TZ; " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const std::string& name) { return Shell("command -v " + name + " >/dev/null 2>&1") == 0; }

// 7-Zip's command: 7zz where it exists, else 7z.
inline std::string SevenZip() {
  if (HaveTool("7zz")) return "7zz";
  if (HaveTool("7z")) return "7z";
  return "";
}

// ---- files

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

inline std::string ReadText(const std::string& path) {
  Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline time_t MTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

inline void SetMTime(const std::string& path, time_t when) {
  struct timespec ts[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// The sorted names below a folder, folders with a trailing '/'.
inline std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    names.push_back(e.is_directory() ? rel + "/" : rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Empty when the trees hold the same names, the same bytes in every file and
// the same modification time on every file; else a description of the first
// differences. Folder times are not compared: the walker does not stamp folders.
inline std::string CompareTrees(const std::string& expected, const std::string& actual) {
  std::vector<std::string> a = ListTree(expected), b = ListTree(actual);
  std::string out;
  if (a != b) {
    out += "names differ:\n expected:";
    for (auto& n : a) out += " " + n;
    out += "\n actual:  ";
    for (auto& n : b) out += " " + n;
    return out;
  }
  for (auto& n : a) {
    if (n.back() == '/') continue;
    if (ReadBytes(expected + "/" + n) != ReadBytes(actual + "/" + n)) out += "bytes differ: " + n + "\n";
    if (MTime(expected + "/" + n) != MTime(actual + "/" + n))
      out += "time differs: " + n + " " + std::to_string(MTime(expected + "/" + n)) + " vs " +
             std::to_string(MTime(actual + "/" + n)) + "\n";
  }
  return out;
}

// A temporary folder, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/vorlix-walk-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// A Windows-style spelling of a host path, as the walker's messages show it.
inline std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A realistic file set: text, binary, an empty file, nested and empty
// folders, a name with blanks, and a file of about 1 MB. Every file gets its
// own even-second time, which a DOS time can carry exactly.
inline void MakeFileSet(const std::string& root) {
  std::mt19937 random(1234);
  std::string text;
  for (int i = 0; i < 400; i++) text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  WriteText(root + "/readme.txt", text);
  Bytes binary(70000);
  for (auto& b : binary) b = static_cast<unsigned char>(random());
  WriteBytes(root + "/data/binary.bin", binary);
  WriteBytes(root + "/data/empty.dat", {});
  WriteText(root + "/data/nested/deeper/leaf.txt", "a leaf\r\nwith CRLF\r\n");
  WriteText(root + "/name with blanks.txt", "blanks\n");
  Bytes large;
  large.reserve(1 << 20);
  while (large.size() < (1 << 20) + 123) {
    if (random() % 3 == 0) large.push_back(static_cast<unsigned char>(random()));
    else large.insert(large.end(), text.begin() + (random() % 1000), text.begin() + 1000 + (random() % 1000));
  }
  large.resize((1 << 20) + 123);
  WriteBytes(root + "/big/large.bin", large);
  fs::create_directories(root + "/emptydir");
  time_t when = 981173106;  // 2001-02-03 04:05:06 UTC
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) SetMTime(e.path().string(), when += 86400 + 2);
}

// ---- a run over an archive file

struct RunSetup {
  uint32_t flags = 0;
  uint32_t archiveOffset = 0;
  uint32_t totalSize = 1;
  bool overwriteAll = false;
  const char* password = nullptr;  // PasswordText; nullptr: none entered
  int meterVisible = 0;
  const char* ownPath = nullptr;  // OwnPath; nullptr: the archive's own path
};

inline char TestPassword[64];

// Opens the archive as the ArchiveFile, fills the StubRecord and the settings
// as the dialog would, runs RunUnzip and returns its RunCode. Boxes, drives
// and scripted answers are left as the test set them.
inline int RunOn(const std::string& archive, const std::string& folder, const RunSetup& setup = RunSetup()) {
  lstrcpyA(OwnPath, setup.ownPath ? setup.ownPath : archive.c_str());
  ArchiveFile = _lopen(archive.c_str(), OF_SHARE_DENY_WRITE);
  EXPECT_NE(ArchiveFile, HFILE_ERROR) << archive;
  SetStubField32(ArchiveOffsetField, setup.archiveOffset);
  SetStubField32(FlagsField, setup.flags);
  SetStubField32(TotalSizeField, setup.totalSize);
  lstrcpynA(UnzipFolder, folder.c_str(), PathBufferSize);
  OverwriteAll = setup.overwriteAll;
  if (setup.password != nullptr) {
    lstrcpynA(TestPassword, setup.password, sizeof TestPassword);
    PasswordText = TestPassword;
  } else {
    PasswordText = nullptr;
  }
  MeterVisible = setup.meterVisible;
  FilesUnzipped = BytesDone = LastProgressMark = 0;
  HostPollCount = HostAbortAtPoll = HostShowCount = 0;
  OutputFile = NoFile;
  ActiveRecovery = nullptr;
  int code = RunUnzip();
  EXPECT_EQ(ActiveRecovery, nullptr);
  EXPECT_EQ(RunInProgress, 0);
  EXPECT_EQ(OutputFile, NoFile) << "the run left its output file open";
  if (ArchiveFile != NoFile) _lclose(ArchiveFile);
  ArchiveFile = NoFile;
  return code;
}

inline std::string ReadErrorText(const std::string& archive, int code) {
  return "Error reading " + archive + ".  Possible cause: bad disk or file transfer error. <" + std::to_string(code) +
         ">";
}

// ---- traditional encryption, written here apart from the stub's own code,
// from the published algorithm and zlib's CRC table.

struct Cipher {
  uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  const z_crc_t* table = get_crc_table();
  explicit Cipher(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  void Update(unsigned char plain) {
    k0 = table[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  unsigned char Stream() const {
    uint32_t t = (k2 & 0xFFFF) | 2;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
  }
  unsigned char Encrypt(unsigned char plain) {
    unsigned char c = plain ^ Stream();
    Update(plain);
    return c;
  }
  unsigned char Decrypt(unsigned char stored) {
    unsigned char p = stored ^ Stream();
    Update(p);
    return p;
  }
};

// ---- a ZIP writer for crafted archives

inline uint32_t Crc(const Bytes& data) { return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))); }

inline Bytes RawDeflate(const Bytes& data, int level = 6) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<unsigned char*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Entry {
  std::string name;            // stored as given, zero bytes included
  Bytes data;                  // the uncompressed content
  uint16_t method = 0;         // 0 stored, 8 deflated; any other value stores the data as is
  uint16_t time = 0x6000;      // 12:00:00
  uint16_t date = 0x3A21;      // 2009-01-01
  bool descriptor = false;     // flag bit 3 and a 16-byte signed descriptor
  std::string password;        // non-empty: traditional encryption
  Bytes header = Bytes(11, 0x5A);  // the first 11 plain bytes of the encryption header
  int checkFrom = -1;          // -1: the rule's byte (time under bit 3, else CRC); 0: CRC; 1: time
  bool overrideCrc = false;    // store crc instead of the data's CRC-32
  uint32_t crc = 0;
  bool overrideUncompressed = false;
  uint32_t uncompressed = 0;
  std::string centralName;     // non-empty: a different name in the central header
  Bytes extra;                 // local extra field
  uint16_t moreFlags = 0;      // further general-purpose bits (bit 11: the name is UTF-8)
};

struct Layout {
  std::vector<size_t> local;        // offset of each local header
  std::vector<size_t> dataStart;    // first stored byte of each entry
  std::vector<size_t> dataEnd;      // end of each entry's stored bytes (descriptor excluded)
  std::vector<size_t> central;      // offset of each central header
  size_t end = 0;                   // offset of the end record
};

inline void PutU16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
  PutU16(b, v);
  PutU16(b, v >> 16);
}
inline void PutSignature(Bytes& b, unsigned char c, unsigned char d) {
  b.push_back('P');
  b.push_back('K');
  b.push_back(c);
  b.push_back(d);
}

// The stored bytes of an entry: compressed, then encrypted behind its header.
inline Bytes StoredBytes(const Entry& e, uint32_t crc) {
  Bytes body = e.method == 8 ? RawDeflate(e.data) : e.data;
  if (e.password.empty()) return body;
  bool fromTime = e.checkFrom == 1 || (e.checkFrom == -1 && e.descriptor);
  Bytes plain = e.header;
  plain.resize(11);
  plain.push_back(fromTime ? static_cast<unsigned char>(e.time >> 8) : static_cast<unsigned char>(crc >> 24));
  plain.insert(plain.end(), body.begin(), body.end());
  Cipher cipher(e.password);
  Bytes out;
  for (unsigned char p : plain) out.push_back(cipher.Encrypt(p));
  return out;
}

inline Bytes BuildZip(const std::vector<Entry>& entries, Layout* layout = nullptr, const std::string& comment = "") {
  Bytes zip, central;
  Layout l;
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries) {
    uint32_t crc = e.overrideCrc ? e.crc : Crc(e.data);
    Bytes stored = StoredBytes(e, Crc(e.data));
    uint16_t flags = static_cast<uint16_t>((e.password.empty() ? 0 : 1) | (e.descriptor ? 8 : 0) | e.moreFlags);
    uint32_t usize = e.overrideUncompressed ? e.uncompressed : static_cast<uint32_t>(e.data.size());
    l.local.push_back(zip.size());
    offsets.push_back(static_cast<uint32_t>(zip.size()));
    PutSignature(zip, 3, 4);
    PutU16(zip, 20);
    PutU16(zip, flags);
    PutU16(zip, e.method);
    PutU16(zip, e.time);
    PutU16(zip, e.date);
    PutU32(zip, crc);
    PutU32(zip, static_cast<uint32_t>(stored.size()));
    PutU32(zip, usize);
    PutU16(zip, static_cast<uint32_t>(e.name.size()));
    PutU16(zip, static_cast<uint32_t>(e.extra.size()));
    zip.insert(zip.end(), e.name.begin(), e.name.end());
    zip.insert(zip.end(), e.extra.begin(), e.extra.end());
    l.dataStart.push_back(zip.size());
    zip.insert(zip.end(), stored.begin(), stored.end());
    l.dataEnd.push_back(zip.size());
    if (e.descriptor) {
      PutSignature(zip, 7, 8);
      PutU32(zip, crc);
      PutU32(zip, static_cast<uint32_t>(stored.size()));
      PutU32(zip, usize);
    }
    const std::string& cname = e.centralName.empty() ? e.name : e.centralName;
    PutSignature(central, 1, 2);
    PutU16(central, 20);
    PutU16(central, 20);
    PutU16(central, flags);
    PutU16(central, e.method);
    PutU16(central, e.time);
    PutU16(central, e.date);
    PutU32(central, crc);
    PutU32(central, static_cast<uint32_t>(stored.size()));
    PutU32(central, usize);
    PutU16(central, static_cast<uint32_t>(cname.size()));
    PutU16(central, 0);
    PutU16(central, 0);
    PutU16(central, 0);
    PutU16(central, 0);
    PutU32(central, 0);
    PutU32(central, offsets.back());
    central.insert(central.end(), cname.begin(), cname.end());
  }
  size_t centralStart = zip.size();
  for (size_t i = 0, at = 0; i < entries.size(); i++) {
    l.central.push_back(centralStart + at);
    const std::string& cname = entries[i].centralName.empty() ? entries[i].name : entries[i].centralName;
    at += 46 + cname.size();
  }
  zip.insert(zip.end(), central.begin(), central.end());
  l.end = zip.size();
  PutSignature(zip, 5, 6);
  PutU16(zip, 0);
  PutU16(zip, 0);
  PutU16(zip, static_cast<uint32_t>(entries.size()));
  PutU16(zip, static_cast<uint32_t>(entries.size()));
  PutU32(zip, static_cast<uint32_t>(central.size()));
  PutU32(zip, static_cast<uint32_t>(centralStart));
  PutU16(zip, static_cast<uint32_t>(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
  if (layout) *layout = l;
  return zip;
}

inline Entry TextEntry(const std::string& name, const std::string& text) {
  Entry e;
  e.name = name;
  e.data = Bytes(text.begin(), text.end());
  return e;
}

inline Entry FolderEntry(const std::string& name) {
  Entry e;
  e.name = name;
  return e;
}

// A test of the walker: the core environment, a temporary folder with the
// unzip folder "out" inside it, and a clean host platform.
class WalkerTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::string out;
  void SetUp() override {
    SetUpCoreEnv();
    HostSetUncRoot("");
    WaitCursor = ArrowCursor = nullptr;
    ASSERT_FALSE(temp.path.empty());
    out = temp / "out";
  }
  std::string Archive(const Bytes& zip, const std::string& name = "test.zip") {
    std::string path = temp / name;
    WriteBytes(path, zip);
    return path;
  }
};

}  // namespace walkertest
