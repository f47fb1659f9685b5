// The executable side: read the stub, add one last section holding the
// header block and the archive, fill the StubRecord, and leave the headers
// the way signing tools expect them (aligned raw data, a true image checksum).
//
// PE32 layout notes (offsets from e_lfanew, the u32 at file offset 60):
//    0  "PE\0\0"
//    4  file header: u16 Machine (0x14C), u16 NumberOfSections, u32 TimeDateStamp,
//       u32 PointerToSymbolTable, u32 NumberOfSymbols, u16 SizeOfOptionalHeader (224),
//       u16 Characteristics
//   24  optional header: u16 Magic (0x10B) ... u32 SizeOfInitializedData at 32,
//       u32 AddressOfEntryPoint at 40, u32 SectionAlignment at 56,
//       u32 FileAlignment at 60, u32 SizeOfImage at 80, u32 SizeOfHeaders at 84,
//       u32 CheckSum at 88, data directories from 120 (8 bytes each; the
//       security directory, where a signature goes, is number 4, at 152)
//  248  section table, 40 bytes a section:
//       name[8], u32 VirtualSize, u32 VirtualAddress, u32 SizeOfRawData,
//       u32 PointerToRawData, 12 bytes of relocation and line data,
//       u32 Characteristics
//
// The stub CRC with FlagCrcAfterHeaders starts at e_lfanew + 248, the first
// byte of the section table; that is why the optional header must be exactly
// 224 bytes. Order of the last steps: the StubCrc over its range, then the
// checksum over the whole file, which covers the StubCrc field. Without
// FlagCrcAfterHeaders the CRC range covers the checksum field as well, so the
// two cannot both be right; the checksum is then left 0, which Windows
// accepts for executables (and a signature would break the CRC anyway).
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "container/stub_record.h"
#include "mksfx.h"

namespace {

constexpr uint32_t DosHeaderSize = 64;
constexpr uint32_t NtHeadersSize = 248;  // signature, file header, 224-byte optional header
constexpr uint32_t OptionalHeaderSize = 224;
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint16_t MachineI386 = 0x14C;
constexpr uint16_t MagicPe32 = 0x10B;
constexpr uint32_t NumberOfSectionsField = 6;
constexpr uint32_t SizeOfInitializedDataField = 32;
constexpr uint32_t AddressOfEntryPointField = 40;
constexpr uint32_t SectionAlignmentField = 56;
constexpr uint32_t FileAlignmentField = 60;
constexpr uint32_t SizeOfImageField = 80;
constexpr uint32_t SizeOfHeadersField = 84;
constexpr uint32_t CheckSumField = 88;
constexpr uint32_t SecurityDirectoryField = 152;
// Initialized data, discardable, readable: the section holds untrusted
// bytes that nothing executes or writes in memory (the stub reads both
// halves through the file), so it is neither writable nor executable.
constexpr uint32_t SectionCharacteristics = 0x42000040;
constexpr char SectionName[8] = {'.', 's', 'f', 'x', 0, 0, 0, 0};
// The PE format's sizes and the ZIP format's offsets are 32-bit: the file
// stays below 4 GiB. The offsets the stub seeks to from the start of the
// file (HeaderOffset, ArchiveOffset, EocdOffset) are signed 32-bit values
// and must stay below 2 GiB; behind them it only reads forward and skips.
constexpr uint64_t FileLimit = 0xFFFFFFFF;
constexpr uint64_t SeekLimit = 0x7FFFFFFF;
static_assert(StubRecordSize == 60 && MarkerSize == 8, "the record the builder fills");

const unsigned char Marker[MarkerSize] = {'Q', 'D', 'V', 0x01, 's', 'f', 'x', 0x02};

uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  uint64_t aligned = (value + alignment - 1) / alignment * alignment;
  if (aligned > FileLimit) Refuse(ExitTooLarge, "the self-extractor would reach 4 GiB");
  return static_cast<uint32_t>(aligned);
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

Stub ReadStub(const std::string& path) {
  Stub stub;
  stub.Data = ReadWholeFile(path, ExitStub);
  const Bytes& d = stub.Data;
  auto bad = [&](const std::string& why) { Refuse(ExitStub, "stub " + path + " " + why); };
  if (d.size() < DosHeaderSize || d[0] != 'M' || d[1] != 'Z') bad("is not an executable (no MZ header)");
  stub.NtOffset = ReadU32(&d[60]);
  uint32_t nt = stub.NtOffset;
  if (nt > d.size() || d.size() - nt < NtHeadersSize || memcmp(&d[nt], "PE\0\0", 4) != 0)
    bad("is not a PE executable");
  if (ReadU16(&d[nt + 4]) != MachineI386 || ReadU16(&d[nt + 24]) != MagicPe32 ||
      ReadU16(&d[nt + 20]) != OptionalHeaderSize)
    bad("is not a PE32 i386 executable with the standard 224-byte optional header");
  stub.SectionCount = ReadU16(&d[nt + NumberOfSectionsField]);
  stub.EntryPoint = ReadU32(&d[nt + AddressOfEntryPointField]);
  stub.FileAlignment = ReadU32(&d[nt + FileAlignmentField]);
  stub.SectionAlignment = ReadU32(&d[nt + SectionAlignmentField]);
  if (!PowerOfTwo(stub.FileAlignment) || stub.FileAlignment < 8 || !PowerOfTwo(stub.SectionAlignment) ||
      stub.SectionAlignment < stub.FileAlignment)
    bad("has unusual section or file alignment");
  if (ReadU32(&d[nt + SecurityDirectoryField]) != 0 || ReadU32(&d[nt + SecurityDirectoryField + 4]) != 0)
    bad("is already signed; sign the self-extractor instead");
  if (stub.SectionCount == 0) bad("has no sections");

  uint32_t table = nt + NtHeadersSize;
  uint64_t tableEnd = table + uint64_t(SectionHeaderSize) * stub.SectionCount;
  if (tableEnd > d.size()) bad("has a truncated section table");
  uint64_t firstRaw = ReadU32(&d[nt + SizeOfHeadersField]);
  uint64_t rawEnd = firstRaw, nextVa = 0;
  for (uint32_t i = 0; i < stub.SectionCount; i++) {
    const unsigned char* s = &d[table + i * SectionHeaderSize];
    uint32_t vsize = ReadU32(s + 8), va = ReadU32(s + 12), rsize = ReadU32(s + 16), raw = ReadU32(s + 20);
    if (rsize > 0) {
      firstRaw = std::min<uint64_t>(firstRaw, raw);
      rawEnd = std::max<uint64_t>(rawEnd, uint64_t(raw) + rsize);
    }
    nextVa = std::max<uint64_t>(nextVa, AlignUp(uint64_t(va) + (vsize ? vsize : rsize), stub.SectionAlignment));
  }
  // One more section header must fit in front of the first section's data,
  // in bytes that hold nothing yet.
  if (tableEnd + SectionHeaderSize > firstRaw)
    bad("has no room in its headers for one more section header");
  for (uint64_t at = tableEnd; at < tableEnd + SectionHeaderSize; at++)
    if (d[at] != 0) bad("has data where one more section header would go");
  stub.SectionEnd = AlignUp(rawEnd, stub.FileAlignment);
  stub.NextVirtualAddress = static_cast<uint32_t>(nextVa);
  for (uint64_t at = stub.SectionEnd; at < d.size(); at++)
    if (d[at] != 0) bad("has data behind its last section (symbols, an overlay or an archive)");
  stub.Data.resize(std::min<size_t>(d.size(), stub.SectionEnd));

  // Exactly one Marker: the stub finds its record by the first occurrence,
  // and the builder must patch that same one.
  size_t found = 0, count = 0;
  for (auto at = stub.Data.begin();; ++at) {
    at = std::search(at, stub.Data.end(), Marker, Marker + MarkerSize);
    if (at == stub.Data.end()) break;
    if (count++ == 0) found = at - stub.Data.begin();
  }
  if (count != 1) bad(count == 0 ? "has no StubRecord marker" : "has the StubRecord marker " + std::to_string(count) + " times");
  if (found + StubRecordSize > stub.Data.size()) bad("ends inside its StubRecord");
  stub.RecordOffset = static_cast<uint32_t>(found);
  const unsigned char* record = &stub.Data[found];
  if (ReadU32(record + ArchiveOffsetField) != 0 || ReadU16(record + CompleteMarkField) != 0)
    bad("already carries an archive; use the plain stub");
  return stub;
}

uint32_t PeCheckSum(const Bytes& image, uint32_t checkSumOffset) {
  // The image checksum: a 16-bit one's-complement-style sum of the file's
  // little-endian words with the carries folded back, the checksum field
  // itself counted as zero, plus the file's length.
  uint64_t sum = 0;
  for (size_t at = 0; at < image.size(); at += 2) {
    uint32_t word = image[at] | (at + 1 < image.size() ? image[at + 1] << 8 : 0);
    if (at >= checkSumOffset && at < checkSumOffset + 4) word = 0;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

Bytes BuildExecutable(const Stub& stub, const Bytes& headerBlock, const Bytes& archiveBytes,
                      const RecordValues& values, Layout& layout) {
  Bytes out = stub.Data;
  out.resize(stub.SectionEnd, 0);
  layout.HeaderOffset = stub.SectionEnd;
  layout.ArchiveOffset = stub.SectionEnd + static_cast<uint32_t>(headerBlock.size());
  uint64_t dataSize = headerBlock.size() + uint64_t(archiveBytes.size());
  uint32_t rawSize = AlignUp(dataSize, stub.FileAlignment);
  AlignUp(uint64_t(stub.SectionEnd) + rawSize, stub.FileAlignment);  // refuses 4 GiB and beyond
  if (layout.ArchiveOffset > SeekLimit) Refuse(ExitTooLarge, "the archive would begin beyond 2 GiB");
  // Reserved whole: growing by doubling would hold a gigabyte archive three times over.
  out.reserve(uint64_t(stub.SectionEnd) + rawSize);
  out.insert(out.end(), headerBlock.begin(), headerBlock.end());
  out.insert(out.end(), archiveBytes.begin(), archiveBytes.end());
  // Zero padding to the file alignment; it follows the end record and is never read.
  out.resize(uint64_t(stub.SectionEnd) + rawSize, 0);

  uint32_t nt = stub.NtOffset;
  unsigned char* s = &out[nt + NtHeadersSize + stub.SectionCount * SectionHeaderSize];
  memcpy(s, SectionName, 8);
  // The virtual size covers what the loader must map, not the data: the
  // whole of a large archive mapped at start would take the 32-bit address
  // space (a 2 GB self-extractor could not start at all). One section
  // alignment unit is the least a section maps; the stub never reads this
  // section through memory.
  uint32_t virtualSize = static_cast<uint32_t>(std::min<uint64_t>(dataSize, stub.SectionAlignment));
  WriteU32(s + 8, virtualSize);
  WriteU32(s + 12, stub.NextVirtualAddress);
  WriteU32(s + 16, rawSize);
  WriteU32(s + 20, stub.SectionEnd);
  WriteU32(s + 36, SectionCharacteristics);
  WriteU16(&out[nt + NumberOfSectionsField], stub.SectionCount + 1);
  WriteU32(&out[nt + SizeOfImageField], AlignUp(uint64_t(stub.NextVirtualAddress) + virtualSize,
                                                 stub.SectionAlignment));
  WriteU32(&out[nt + SizeOfInitializedDataField], ReadU32(&out[nt + SizeOfInitializedDataField]) + rawSize);
  WriteU32(&out[nt + CheckSumField], 0);

  unsigned char* record = &out[stub.RecordOffset];
  // An end record beyond 2 GiB cannot be reached by the stub's seek from the
  // start; 0 leaves the probe out.
  uint64_t eocd = uint64_t(layout.ArchiveOffset) + values.EocdInArchive;
  layout.EocdOffset = values.ProbeEocd && eocd <= SeekLimit ? static_cast<uint32_t>(eocd) : 0;
  WriteU32(record + StubCrcField, 0);
  WriteU32(record + ArchiveOffsetField, layout.ArchiveOffset);
  WriteU32(record + HeaderOffsetField, layout.HeaderOffset);
  WriteU32(record + EocdOffsetField, layout.EocdOffset);
  WriteU32(record + TotalSizeField, values.TotalSize);
  WriteU32(record + FlagsField, values.Flags);
  WriteU16(record + CompleteMarkField, 0xFFFF);
  WriteU32(record + EntryPointField, stub.EntryPoint);

  layout.StubCrc = 0;
  if (values.WriteStubCrc) {
    uint32_t start = (values.Flags & FlagCrcAfterHeaders) ? nt + NtHeadersSize : 0;
    layout.StubCrc = static_cast<uint32_t>(crc32(0, &out[start], layout.ArchiveOffset - start));
    WriteU32(record + StubCrcField, layout.StubCrc);
  }
  bool checksumInRange = values.WriteStubCrc && !(values.Flags & FlagCrcAfterHeaders);
  layout.CheckSum = checksumInRange ? 0 : PeCheckSum(out, nt + CheckSumField);
  WriteU32(&out[nt + CheckSumField], layout.CheckSum);
  return out;
}
