// mksfx: turns a ZIP archive or a folder into a Vorlix self-extractor.
//
// The pieces, in the order a build runs them:
//   zip_input.cpp     reads the input archive from its central directory,
//                     refuses what the stub cannot extract, and rewrites it
//                     so that the stub's walk over the local headers is exact
//   folder_input.cpp  makes that archive from a folder instead
//   header_block.cpp  the five header strings the stub reads at start-up
//   pe_output.cpp     adds the last PE section and fills the StubRecord
//   span_output.cpp   cuts a spanned disk set
//   file_output.cpp   writes files whole or not at all
//
// Every refusal goes through Refuse(), which throws; main() catches it once,
// prints the one-line message and exits with the code. Nothing else unwinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Little-endian fields appended to a record being written.
inline void PutU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, v);
  PutU16(out, v >> 16);
}

// Exit codes; the README lists them for users.
enum ExitCode {
  ExitOk = 0,
  ExitUsage = 1,         // the command line is wrong
  ExitInput = 2,         // input unreadable, or not a ZIP archive / folder
  ExitDamaged = 3,       // ZIP damaged or inconsistent
  ExitUnsupported = 4,   // zip64, AES, strong encryption, other methods, split input
  ExitNames = 5,         // entry names the stub must not write
  ExitTooLarge = 6,      // sizes beyond what the format can carry
  ExitHeaderText = 7,    // a header string over its capacity
  ExitStub = 8,          // the stub is not usable
  ExitOutput = 9,        // the output cannot be written
  ExitSpan = 10,         // the spanned set cannot be made
};

struct Refusal {
  int Code;
  std::string Text;
};

[[noreturn]] void Refuse(int code, const std::string& text);
void Warn(const std::string& text);

// One entry of the input archive, as its central record and local header say.
struct ZipEntry {
  std::string Name;
  uint16_t LocalVersion = 0;
  uint16_t LocalFlags = 0;
  uint16_t Method = 0;
  uint16_t Time = 0;  // the local header's; the check byte of bit-3 entries comes from it
  uint16_t Date = 0;
  uint32_t Crc = 0;   // from the central record
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint64_t LocalOffset = 0;   // in the input, prefix included
  uint64_t DataOffset = 0;    // first byte of the stored data in the input
  uint32_t DescriptorLength = 0;  // 0, 12, 16, 20 or 24 bytes in the input
  Bytes LocalExtra;           // local extra field, zip64 block removed
  uint64_t CentralOffset = 0; // central record in the input
  uint32_t CentralLength = 0; // 46 + name + extra + comment
  bool Encrypted = false;
  bool KeepsDescriptor = false;  // encrypted and bit 3: the check byte needs it
  bool IsFolder = false;         // the name ends in '/' or '\'
  bool Zip64 = false;            // a zip64 block or descriptor, lowered
  uint16_t CentralFlags = 0;
  Bytes Central;                 // the central record as written, offset to be set
  bool Recompress = false;       // a method the stub cannot read, made deflate
  Bytes Replacement;             // the recompressed data, when Recompress
  std::string Normalised;        // what the rewrite changes; empty: nothing
};

struct ZipInput {
  Bytes Data;                        // the whole input
  std::vector<ZipEntry> Entries;     // central-directory order
  std::vector<size_t> LocalOrder;    // indices into Entries, by local offset
  Bytes Comment;                     // the end record's comment
  uint64_t TotalSize = 0;            // sum of the uncompressed sizes
  uint64_t DroppedBytes = 0;         // input bytes that no entry covers
  bool AnyEncrypted = false;
  bool Zip64 = false;                // zip64 end records, lowered
  bool DirectoryDisplaced = false;   // found elsewhere than the end record says
  size_t Recompressed = 0;           // entries recompressed to deflate
  size_t Verified = 0;               // entries whose CRC-32 and size were checked
};

struct ZipPolicy {
  bool AllowMethods = false;
  bool AllowUnsafeNames = false;
  bool Verify = true;        // decompress every entry and compare CRC-32 and size
  bool HasPassword = false;  // check encrypted entries too, with Password
  std::string Password;      // never stored in the output
};

// The normalised archive with offsets counted from its own first byte.
struct ZipOutput {
  Bytes Data;
  uint32_t CentralOffset = 0;
  uint32_t EocdOffset = 0;
  std::vector<uint32_t> OffsetFields;  // where the u32 offsets to rebase lie
};

void ParseZip(ZipInput& zip, const ZipPolicy& policy);
// Bzip2 (12), LZMA (14), Zstandard (93) and XZ (95): decoded with their
// libraries and recompressed to deflate.
bool MethodIsRecompressible(uint16_t method);
// Decompresses every entry that can be (policy.Verify; encrypted ones only
// with the password) and recompresses the marked ones; a CRC-32 or size
// that disagrees is a refusal naming the entry.
void CheckEntries(ZipInput& zip, const ZipPolicy& policy);
ZipOutput WriteNormalisedZip(const ZipInput& zip);
// Adds base to every local-header offset in the central directory and to
// the end record's central-directory offset.
void RebaseZip(ZipOutput& out, uint32_t base);

// A deterministic archive of the folder's contents (sorted names, DOS times
// from the modification times, fixed attributes).
Bytes ZipFolder(const std::string& folder, int level);
// True when text is well-formed UTF-8 (ASCII included).
bool IsUtf8Text(const std::string& text);

struct HeaderStrings {
  std::string Folder, Message, Caption, Info;
};
Bytes MakeHeaderBlock(const HeaderStrings& strings);
// True when a header string holds a byte of 0x80 or above: the strings are
// then UTF-8 (the command line's) and the record carries FlagUtf8Strings.
// A string that is not valid UTF-8 is refused (ExitHeaderText).
bool HeaderStringsAreUtf8(const HeaderStrings& strings);

// The parsed stub, ready to receive its last section.
struct Stub {
  Bytes Data;
  uint32_t NtOffset = 0;         // e_lfanew
  uint32_t RecordOffset = 0;     // the Marker's file offset
  uint32_t EntryPoint = 0;
  uint32_t FileAlignment = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SectionCount = 0;
  uint32_t SectionEnd = 0;       // file-aligned end of the last section's raw data
  uint32_t NextVirtualAddress = 0;
};
Stub ReadStub(const std::string& path);

// What goes into the StubRecord besides the offsets of the layout.
struct RecordValues {
  bool ProbeEocd = false;     // EocdOffset filled in (not for spanned sets)
  uint32_t EocdInArchive = 0; // the end record's offset within the archive
  uint32_t TotalSize = 0;
  uint32_t Flags = 0;
  bool WriteStubCrc = true;
};
// Where BuildExecutable put things, and the checks it computed.
struct Layout {
  uint32_t HeaderOffset = 0;
  uint32_t ArchiveOffset = 0;
  uint32_t EocdOffset = 0;
  uint32_t StubCrc = 0;
  uint32_t CheckSum = 0;
};

// Where the section data will begin in the file.
inline uint32_t SectionStart(const Stub& stub) { return stub.SectionEnd; }
// The self-extractor: stub, then one section holding the header block and
// archiveBytes. A single file's archive comes rebased to SectionStart plus
// the block's size; a spanned set's first piece keeps offsets from its start.
Bytes BuildExecutable(const Stub& stub, const Bytes& headerBlock, const Bytes& archiveBytes,
                      const RecordValues& values, Layout& layout);
uint32_t PeCheckSum(const Bytes& image, uint32_t checkSumOffset);

struct SpanPlan {
  uint64_t DiskSize = 0;  // bytes of files a disk holds
  bool FirstDiskExe = false;
  bool AllowSingle = false;
};
struct DiskFile {
  std::string Name;
  Bytes Data;
};
struct Disk {
  std::vector<DiskFile> Files;
};
// Cuts the set; the archive pieces, joined, are zip.Data unchanged.
std::vector<Disk> CutSpannedSet(const Stub& stub, const Bytes& headerBlock, const ZipOutput& zip,
                                const RecordValues& values, const SpanPlan& plan,
                                const std::string& stem, Layout& layout);
std::string DiskLabel(int number);

Bytes ReadWholeFile(const std::string& path, int failCode);
// Writes through a temporary file in the destination folder, renamed at the end.
void WriteFileWhole(const std::string& path, const Bytes& data, bool executable);
void WriteDiskSet(const std::string& folder, const std::vector<Disk>& disks);
// Removes the temporary file or folder of a write that did not finish.
void RemovePendingOutput();
