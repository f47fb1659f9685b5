// Reading the input archive and rewriting it for the stub.
//
// Format notes. The stub never looks at the central directory: it walks the
// LOCAL headers from ArchiveOffset and trusts their flags, method, CRC and
// compressed size; after a bit-3 entry it steps over exactly 16 bytes. Many
// writers that cannot seek (zip to a pipe, jar, bsdtar, Python's zipfile on a
// stream) set bit 3 and leave zeros in the local header, with a descriptor of
// 12 bytes (no signature), 16 (signature), or 20/24 (zip64 sizes) behind the
// data. 7z -si reserves a zip64 extra block in the local header and puts
// 0xFFFFFFFF in its size fields. So the central directory is the truth, and
// every local header is written anew from it:
//   - CRC and sizes from the central record; bit 3 cleared, descriptor dropped;
//   - except an encrypted bit-3 entry: its password check byte is the high
//     byte of the DOS time, not of the CRC, so it keeps bit 3, and gets the
//     16-byte signed descriptor the stub steps over;
//   - a zip64 block in the local extra field is removed (the central record,
//     which must not be zip64, holds the sizes);
//   - name, method, time, date and the rest of the extra field stay.
// Entries are written in the order of their local headers; bytes no central
// record accounts for (a prefix, a spanning marker, deleted entries) are
// dropped. The central records are kept byte for byte but for bit 3 and the
// local-header offset; the end record keeps its comment.
//
// Refused: zip64 in the central directory or end records, disks other than 0,
// AES (method 99), strong encryption (flag bits 6 and 13), methods other than
// 0 and 8 unless allowed, names over 200 bytes, names that could reach out of
// the destination unless allowed, entries that overlap or disagree with their
// central record in more than what is said above.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "mksfx.h"

namespace {

constexpr uint32_t LocalSignature = 0x04034B50;
constexpr uint32_t CentralSignature = 0x02014B50;
constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint32_t DescriptorSignature = 0x08074B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr uint16_t Zip64ExtraTag = 0x0001;
constexpr uint16_t FlagBitEncrypted = 0x0001;
constexpr uint16_t FlagBitDescriptor = 0x0008;
constexpr uint16_t FlagBitStrong = 0x0040;
constexpr uint16_t FlagBitMaskedHeader = 0x2000;
constexpr uint16_t MethodAes = 99;
constexpr uint32_t Zip64EndSignature = 0x06064B50;
constexpr size_t Zip64EndSize = 56;
constexpr size_t Zip64LocatorSize = 20;
// "Version needed" values: 1.0 stored, 2.0 deflate, folders and encryption,
// 4.5 zip64.
constexpr uint16_t VersionStored = 10;
constexpr uint16_t VersionDeflate = 20;
constexpr uint16_t VersionZip64 = 45;
// The stub's EntryPath holds names of at most 200 bytes (message 50 beyond).
constexpr size_t NameLimit = 200;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;
constexpr size_t EndRecordSize = 22;
// The end record's comment is at most 65535 bytes long.
constexpr size_t EndSearchSpan = EndRecordSize + 0xFFFF;
// How much padding behind the end record is looked through: bsdtar writing
// to a stream pads to its 10240-byte block; 64 KiB leaves room for more.
constexpr size_t TrailerAllowance = 0x10000;

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

uint64_t ReadU64(const unsigned char* p) { return ReadU32(p) | uint64_t(ReadU32(p + 4)) << 32; }

bool Has(const Bytes& data, uint64_t at, uint64_t count) { return at <= data.size() && count <= data.size() - at; }

// End of central directory record:
//   off width field
//    0   4    signature 50 4B 05 06
//    4   u16  number of this disk
//    6   u16  disk where the central directory starts
//    8   u16  central records on this disk
//   10   u16  central records in total
//   12   u32  central directory size
//   16   u32  central directory offset, from the archive's first byte
//   20   u16  comment length, comment follows
//
// Found by scanning back over at most a 65535-byte comment. Some writers
// (bsdtar to a stream) pad the archive with zeros behind the record, so the
// last signature whose comment fits inside the file wins, preferring one
// whose comment ends exactly at the end of the file.
uint64_t FindEndRecord(const Bytes& data) {
  if (data.size() < EndRecordSize) Refuse(ExitInput, "not a ZIP archive (too short for an end record)");
  uint64_t last = data.size() - EndRecordSize;
  uint64_t first = data.size() > EndSearchSpan + TrailerAllowance ? data.size() - EndSearchSpan - TrailerAllowance : 0;
  uint64_t fitting = UINT64_MAX;
  for (uint64_t at = last + 1; at-- > first;) {
    if (ReadU32(&data[at]) != EndSignature) continue;
    uint64_t end = at + EndRecordSize + ReadU16(&data[at + 20]);
    uint32_t cdSize = ReadU32(&data[at + 12]);
    if (cdSize != 0xFFFFFFFF && cdSize > at) continue;  // a central directory that cannot precede it
    if (end == data.size()) return at;
    if (end < data.size() && fitting == UINT64_MAX) fitting = at;
  }
  if (fitting == UINT64_MAX) Refuse(ExitInput, "not a ZIP archive (no end-of-central-directory record)");
  return fitting;
}

// Looks through an extra field (blocks of u16 tag, u16 size, data) for the
// block with the tag; returns its offset within the field, or -1.
long FindExtraBlock(const unsigned char* extra, size_t length, uint16_t tag) {
  size_t at = 0;
  while (at + 4 <= length) {
    size_t size = ReadU16(extra + at + 2);
    if (at + 4 + size > length) break;
    if (ReadU16(extra + at) == tag) return static_cast<long>(at);
    at += 4 + size;
  }
  return -1;
}

bool NameIsUnsafe(const std::string& name, std::string* why) {
  if (name.empty()) return *why = "empty name", true;
  if (name.find('\0') != std::string::npos) return *why = "NUL byte in the name", true;
  if (name[0] == '/' || name[0] == '\\') {
    *why = name.size() > 1 && (name[1] == '/' || name[1] == '\\') ? "UNC name" : "absolute name";
    return true;
  }
  if (name.find(':') != std::string::npos) {
    *why = name.size() > 1 && name[1] == ':' ? "drive letter" : "':' names a drive or a stream";
    return true;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    if (name.compare(start, stop - start, "..") == 0 && stop - start == 2) return *why = "'..' component", true;
    start = stop + 1;
  }
  return false;
}

// Central directory file header:
//   off width field                 off width field
//    0   4    signature 50 4B 01 02  28  u16  name length
//    4   u16  version made by        30  u16  extra length
//    6   u16  version needed         32  u16  comment length
//    8   u16  flags                  34  u16  disk number start
//   10   u16  method                 36  u16  internal attributes
//   12   u16  time                   38  u32  external attributes
//   14   u16  date                   42  u32  local header offset
//   16   u32  CRC-32                 46  name, extra, comment
//   20   u32  compressed size
//   24   u32  uncompressed size
//
// Zip64 extra block (tag 0x0001) of a central record: the 64-bit values of
// the fields that hold their maximum, in this order and only those:
// uncompressed size, compressed size, local header offset (u64 each), then
// the disk number (u32). A value that fits its field is lowered into it and
// the block dropped; only a size of 4 GiB - 1 or more truly needs zip64.
struct CentralValues {
  uint64_t UncompressedSize, CompressedSize, LocalOffset;
  uint32_t Disk;
  long Zip64Block;  // offset of the zip64 block in the extra field, or -1
  bool Complete;    // every field at its maximum had its 64-bit value
};

CentralValues ReadCentralValues(const unsigned char* c) {
  size_t nameLength = ReadU16(c + 28), extraLength = ReadU16(c + 30);
  const unsigned char* extra = c + CentralHeaderSize + nameLength;
  CentralValues v{ReadU32(c + 24), ReadU32(c + 20), ReadU32(c + 42), ReadU16(c + 34), -1, true};
  v.Zip64Block = FindExtraBlock(extra, extraLength, Zip64ExtraTag);
  size_t blockSize = v.Zip64Block >= 0 ? ReadU16(extra + v.Zip64Block + 2) : 0;
  const unsigned char* block = v.Zip64Block >= 0 ? extra + v.Zip64Block + 4 : nullptr;
  size_t used = 0;
  auto take = [&](uint64_t& value) {
    if (used + 8 > blockSize) {
      v.Complete = false;
      return;
    }
    value = ReadU64(block + used);
    used += 8;
  };
  if (v.UncompressedSize == 0xFFFFFFFF) take(v.UncompressedSize);
  if (v.CompressedSize == 0xFFFFFFFF) take(v.CompressedSize);
  if (v.LocalOffset == 0xFFFFFFFF) take(v.LocalOffset);
  if (v.Disk == 0xFFFF) {
    if (used + 4 <= blockSize)
      v.Disk = ReadU32(block + used);
    else
      v.Complete = false;
  }
  return v;
}

// What an entry needs to be extracted, as "version needed" says it: 2.0
// for deflate, encryption and folders, 1.0 for a stored file.
uint16_t VersionNeeded(uint16_t method, bool encrypted, bool isFolder) {
  return method == 8 || encrypted || isFolder ? VersionDeflate : VersionStored;
}

void ReadCentralRecord(const Bytes& data, uint64_t at, uint64_t cdEnd, int64_t delta, const ZipPolicy& policy,
                       ZipEntry& e) {
  if (at + CentralHeaderSize > cdEnd || ReadU32(&data[at]) != CentralSignature)
    Refuse(ExitDamaged, "damaged ZIP: central directory record expected at offset " + std::to_string(at));
  const unsigned char* c = &data[at];
  size_t nameLength = ReadU16(c + 28), extraLength = ReadU16(c + 30), commentLength = ReadU16(c + 32);
  e.CentralOffset = at;
  e.CentralLength = static_cast<uint32_t>(CentralHeaderSize + nameLength + extraLength + commentLength);
  if (at + e.CentralLength > cdEnd)
    Refuse(ExitDamaged, "damaged ZIP: central directory record at offset " + std::to_string(at) + " runs past it");
  e.Name.assign(reinterpret_cast<const char*>(c + CentralHeaderSize), nameLength);
  uint16_t flags = ReadU16(c + 8);
  e.CentralFlags = flags;
  e.Method = ReadU16(c + 10);
  e.Crc = ReadU32(c + 16);
  std::string name = Quoted(e.Name);

  CentralValues v = ReadCentralValues(c);
  if (!v.Complete)
    Refuse(ExitUnsupported, "zip64 entry " + name + " has fields at their maximum without their zip64 values");
  if (v.UncompressedSize >= 0xFFFFFFFF || v.CompressedSize >= 0xFFFFFFFF)
    Refuse(ExitUnsupported, "zip64 entry " + name + " is 4 GiB or larger and truly needs zip64, which the "
                            "self-extractor cannot read");
  e.CompressedSize = static_cast<uint32_t>(v.CompressedSize);
  e.UncompressedSize = static_cast<uint32_t>(v.UncompressedSize);
  e.Zip64 = v.Zip64Block >= 0;
  if (v.Disk != 0) Refuse(ExitUnsupported, "entry " + name + " lies on another disk of a split archive");
  if (e.Method == MethodAes) Refuse(ExitUnsupported, "AES-encrypted entry " + name + " is not supported");
  if (flags & (FlagBitStrong | FlagBitMaskedHeader))
    Refuse(ExitUnsupported, "strongly encrypted entry " + name + " is not supported");
  if (nameLength > NameLimit)
    Refuse(ExitNames, "entry name of " + std::to_string(nameLength) + " bytes is over the 200-byte limit: " + name);
  std::string why;
  if (NameIsUnsafe(e.Name, &why)) {
    if (!policy.AllowUnsafeNames)
      Refuse(ExitNames, "unsafe entry name " + name + " (" + why + "); --allow-unsafe-names builds anyway");
    Warn("unsafe entry name " + name + " (" + why + ") kept as asked");
  }
  e.IsFolder = !e.Name.empty() && (e.Name.back() == '/' || e.Name.back() == '\\');
  // The stub steps over a folder entry's data only when its uncompressed size is 0.
  if (e.IsFolder && e.UncompressedSize != 0)
    Refuse(ExitUnsupported, "folder entry " + name + " carries " + std::to_string(e.UncompressedSize) + " bytes of data");
  e.Encrypted = (flags & FlagBitEncrypted) != 0;
  // The method is looked at only for a file with data beyond an encryption header.
  bool readsMethod = !e.IsFolder && e.CompressedSize > (e.Encrypted ? 12u : 0u);
  if (e.Method != 0 && e.Method != 8 && readsMethod) {
    if (MethodIsRecompressible(e.Method) && !e.Encrypted) {
      e.Recompress = true;
    } else if (!policy.AllowMethods) {
      std::string reason = MethodIsRecompressible(e.Method)
                               ? " and is encrypted, so it cannot be recompressed without its password"
                               : ", which the self-extractor cannot extract";
      Refuse(ExitUnsupported, "entry " + name + " uses compression method " + std::to_string(e.Method) + reason +
                                  "; --allow-methods builds anyway");
    } else {
      Warn("entry " + name + " uses compression method " + std::to_string(e.Method) +
           "; the self-extractor will stop at it");
    }
  }
  // 12 bytes of encryption header precede the data of an encrypted entry.
  if (e.Encrypted && e.CompressedSize < 12)
    Refuse(ExitDamaged, "damaged ZIP: encrypted entry " + name + " is shorter than its encryption header");
  if (delta < 0 && v.LocalOffset < static_cast<uint64_t>(-delta))
    Refuse(ExitDamaged, "damaged ZIP: the local header of " + name + " would lie before the start of the file");
  e.LocalOffset = v.LocalOffset + delta;

  // The central record as it will be written: no zip64 block, the lowered
  // values in their fields, disk 0. The local-header offset is set later.
  e.Central.assign(c, c + e.CentralLength);
  if (v.Zip64Block >= 0) {
    size_t blockAt = CentralHeaderSize + nameLength + v.Zip64Block;
    size_t blockLength = 4 + ReadU16(c + blockAt + 2);
    e.Central.erase(e.Central.begin() + blockAt, e.Central.begin() + blockAt + blockLength);
    WriteU16(&e.Central[30], static_cast<uint32_t>(extraLength - blockLength));
  }
  WriteU32(&e.Central[20], e.CompressedSize);
  WriteU32(&e.Central[24], e.UncompressedSize);
  WriteU16(&e.Central[34], 0);
}

// Local file header:
//   off width field                 off width field
//    0   4    signature 50 4B 03 04  18  u32  compressed size
//    4   u16  version needed         22  u32  uncompressed size
//    6   u16  flags                  26  u16  name length
//    8   u16  method                 28  u16  extra length
//   10   u16  time                   30  name, extra, then the data
//   12   u16  date
//   14   u32  CRC-32
//
// Checked against the central record: the name byte for byte, the method and
// the encryption bit always; CRC and sizes when bit 3 is clear (through the
// zip64 block when the size fields hold 0xFFFFFFFF). With bit 3 the local
// values are whatever the writer knew then, and only the descriptor counts.
void ReadLocalHeader(const Bytes& data, uint64_t cdStart, ZipEntry& e) {
  std::string name = Quoted(e.Name);
  if (!Has(data, e.LocalOffset, LocalHeaderSize) || e.LocalOffset + LocalHeaderSize > cdStart ||
      ReadU32(&data[e.LocalOffset]) != LocalSignature)
    Refuse(ExitDamaged, "damaged ZIP: no local header for " + name + " at offset " + std::to_string(e.LocalOffset));
  const unsigned char* h = &data[e.LocalOffset];
  e.LocalVersion = ReadU16(h + 4);
  e.LocalFlags = ReadU16(h + 6);
  e.Time = ReadU16(h + 10);
  e.Date = ReadU16(h + 12);
  uint32_t crc = ReadU32(h + 14), csize = ReadU32(h + 18), usize = ReadU32(h + 22);
  size_t nameLength = ReadU16(h + 26), extraLength = ReadU16(h + 28);
  e.DataOffset = e.LocalOffset + LocalHeaderSize + nameLength + extraLength;
  if (e.DataOffset + e.CompressedSize > cdStart)
    Refuse(ExitDamaged, "damaged ZIP: data of " + name + " runs into the central directory or past the end");
  if (nameLength != e.Name.size() || memcmp(h + LocalHeaderSize, e.Name.data(), nameLength) != 0)
    Refuse(ExitDamaged, "inconsistent ZIP: local header at offset " + std::to_string(e.LocalOffset) +
                            " names another entry than its central record " + name);
  if (ReadU16(h + 8) != e.Method)
    Refuse(ExitDamaged, "inconsistent ZIP: local and central compression methods of " + name + " differ");
  if (((e.LocalFlags & FlagBitEncrypted) != 0) != e.Encrypted)
    Refuse(ExitDamaged, "inconsistent ZIP: local and central encryption flags of " + name + " differ");
  if (e.LocalFlags & (FlagBitStrong | FlagBitMaskedHeader))
    Refuse(ExitUnsupported, "strongly encrypted entry " + name + " is not supported");

  // The local extra field, without its zip64 block.
  const unsigned char* extra = h + LocalHeaderSize + nameLength;
  long zip64 = FindExtraBlock(extra, extraLength, Zip64ExtraTag);
  e.LocalExtra.assign(extra, extra + extraLength);
  uint64_t zip64Usize = usize, zip64Csize = csize;
  if (zip64 >= 0) {
    size_t blockSize = ReadU16(extra + zip64 + 2);
    const unsigned char* block = extra + zip64 + 4;
    // The block holds the 64-bit sizes whose 32-bit fields are 0xFFFFFFFF,
    // uncompressed first.
    size_t used = 0;
    if (usize == 0xFFFFFFFF && used + 8 <= blockSize) {
      zip64Usize = ReadU64(block + used);
      used += 8;
    }
    if (csize == 0xFFFFFFFF && used + 8 <= blockSize) zip64Csize = ReadU64(block + used);
    e.LocalExtra.erase(e.LocalExtra.begin() + zip64, e.LocalExtra.begin() + zip64 + 4 + blockSize);
    e.Zip64 = true;
  }

  std::vector<std::string> changes;
  if (zip64 >= 0) changes.push_back("zip64 block removed");
  if (e.LocalFlags & FlagBitDescriptor) {
    if (crc != e.Crc || csize != e.CompressedSize || usize != e.UncompressedSize) changes.push_back("CRC and sizes filled in");
    e.KeepsDescriptor = e.Encrypted;
    // Descriptor forms: 16 bytes (signature, CRC, 32-bit sizes), 24 (with
    // 64-bit sizes), 12 and 20 (the same without the signature). An entry
    // whose local header had a zip64 block has the 64-bit forms, tried first:
    // with an uncompressed size of 0 the 24-byte form also reads as a 16-byte
    // one.
    uint64_t at = e.DataOffset + e.CompressedSize;
    auto fits = [&](uint64_t n) { return at + n <= cdStart; };
    auto u32 = [&](uint64_t p) { return ReadU32(&data[p]); };
    auto u64 = [&](uint64_t p) { return ReadU64(&data[p]); };
    auto signedForm = [&](bool wide) {
      uint64_t n = wide ? 24 : 16;
      return fits(n) && u32(at) == DescriptorSignature && u32(at + 4) == e.Crc &&
             (wide ? u64(at + 8) == e.CompressedSize && u64(at + 16) == e.UncompressedSize
                   : u32(at + 8) == e.CompressedSize && u32(at + 12) == e.UncompressedSize);
    };
    auto unsignedForm = [&](bool wide) {
      uint64_t n = wide ? 20 : 12;
      return fits(n) && u32(at) == e.Crc &&
             (wide ? u64(at + 4) == e.CompressedSize && u64(at + 12) == e.UncompressedSize
                   : u32(at + 4) == e.CompressedSize && u32(at + 8) == e.UncompressedSize);
    };
    bool wideFirst = zip64 >= 0;
    if (signedForm(wideFirst))
      e.DescriptorLength = wideFirst ? 24 : 16;
    else if (signedForm(!wideFirst))
      e.DescriptorLength = wideFirst ? 16 : 24;
    else if (unsignedForm(wideFirst))
      e.DescriptorLength = wideFirst ? 20 : 12;
    else if (unsignedForm(!wideFirst))
      e.DescriptorLength = wideFirst ? 12 : 20;
    else
      Refuse(ExitDamaged, "inconsistent ZIP: the data descriptor of " + name + " is missing or disagrees with its central record");
    if (e.DescriptorLength == 20 || e.DescriptorLength == 24) e.Zip64 = true;
    if (e.KeepsDescriptor) {
      if (e.DescriptorLength != 16) changes.push_back("descriptor rewritten in the 16-byte form");
    } else {
      changes.push_back(std::to_string(e.DescriptorLength) + "-byte descriptor removed");
    }
  } else {
    if (crc != e.Crc || zip64Csize != e.CompressedSize || zip64Usize != e.UncompressedSize)
      Refuse(ExitDamaged, "inconsistent ZIP: local and central CRC or sizes of " + name + " differ");
    if (csize != e.CompressedSize || usize != e.UncompressedSize) changes.push_back("sizes filled in");
  }
  for (size_t i = 0; i < changes.size(); i++) e.Normalised += (i ? ", " : "") + changes[i];
}



// Zip64 end-of-central-directory locator and record:
//   locator, 20 bytes just before the end record:
//    0   4    signature 50 4B 06 07
//    4   u32  disk holding the zip64 end record
//    8   u64  offset of the zip64 end record
//   16   u32  number of disks
//   zip64 end record, 56 bytes and any extensible data:
//    0   4    signature 50 4B 06 06   24  u64  central records on this disk
//    4   u64  size of the rest         32  u64  central records in total
//   12   u16  version made by          40  u64  central directory size
//   14   u16  version needed           48  u64  central directory offset
//   16   u32  number of this disk
//   20   u32  disk where the directory starts
// The record normally lies right before the locator, which is where it is
// looked for first: a prefix shifts the offset the locator gives.
uint64_t FindZip64End(const Bytes& data, uint64_t locator) {
  if (locator >= Zip64EndSize && ReadU32(&data[locator - Zip64EndSize]) == Zip64EndSignature)
    return locator - Zip64EndSize;
  uint64_t given = ReadU64(&data[locator + 8]);
  if (given + Zip64EndSize <= locator && ReadU32(&data[given]) == Zip64EndSignature) return given;
  Refuse(ExitDamaged, "damaged ZIP: the zip64 end record the locator points to is missing");
}

// Walks count central records from start; true when they all carry the
// signature and end exactly at cdEnd.
bool DirectoryFits(const Bytes& data, uint64_t start, uint64_t count, uint64_t cdEnd) {
  uint64_t at = start;
  for (uint64_t i = 0; i < count; i++) {
    if (at + CentralHeaderSize > cdEnd || ReadU32(&data[at]) != CentralSignature) return false;
    at += CentralHeaderSize + ReadU16(&data[at + 28]) + ReadU16(&data[at + 30]) + ReadU16(&data[at + 32]);
  }
  return at == cdEnd;
}

// True when every central record from start, shifted by delta, points at a
// local header signature.
bool LocalsFit(const Bytes& data, uint64_t start, uint64_t count, int64_t delta) {
  uint64_t at = start;
  for (uint64_t i = 0; i < count; i++) {
    const unsigned char* c = &data[at];
    CentralValues v = ReadCentralValues(c);
    uint64_t local = v.LocalOffset + delta;
    if ((delta < 0 && v.LocalOffset < static_cast<uint64_t>(-delta)) || !Has(data, local, 4) ||
        ReadU32(&data[local]) != LocalSignature)
      return false;
    at += CentralHeaderSize + ReadU16(c + 28) + ReadU16(c + 30) + ReadU16(c + 32);
  }
  return true;
}

// Where the central directory really begins. The end record gives its size
// and its offset from the archive's first byte; bytes in front of the
// archive (an executable, junk) shift every offset by the same delta, which
// the directory's place right before its end tells. Like unzip, when no
// directory starts there, the offset is taken as it stands (the size field
// is wrong); when neither holds, the directory is looked for by scanning
// back for a central signature from which the records run exactly to the
// end. A place counts when its records also point at local headers once
// shifted by the delta it implies. displaced is set when the first guess,
// the normal one, did not hold.
struct DirectoryPlace {
  uint64_t Start;
  int64_t Delta;
};
DirectoryPlace FindDirectory(const Bytes& data, uint64_t count, uint64_t cdSize, uint64_t cdField, uint64_t cdEnd,
                             bool* displaced) {
  *displaced = false;
  auto holds = [&](uint64_t start) {
    int64_t delta = static_cast<int64_t>(start) - static_cast<int64_t>(cdField);
    return DirectoryFits(data, start, count, cdEnd) && LocalsFit(data, start, count, delta);
  };
  auto place = [&](uint64_t start) {
    return DirectoryPlace{start, static_cast<int64_t>(start) - static_cast<int64_t>(cdField)};
  };
  bool sizeFits = cdSize <= cdEnd;
  if (sizeFits && holds(cdEnd - cdSize)) return place(cdEnd - cdSize);
  *displaced = true;
  if (cdField <= cdEnd && holds(cdField)) return place(cdField);
  if (count > 0 && cdEnd >= CentralHeaderSize) {
    for (uint64_t at = cdEnd - CentralHeaderSize + 1; at-- > 0;)
      if (ReadU32(&data[at]) == CentralSignature && holds(at)) return place(at);
  }
  // Nothing consistent: read from the normal place, so that the first
  // record or local header that does not fit says what is wrong.
  *displaced = false;
  if (!sizeFits) Refuse(ExitDamaged, "damaged ZIP: central directory larger than what precedes its end record");
  if (!DirectoryFits(data, cdEnd - cdSize, count, cdEnd))
    Refuse(ExitDamaged, "damaged ZIP: central directory not found: its size, its offset and its " +
                            std::to_string(count) + " records disagree");
  return place(cdEnd - cdSize);
}

}  // namespace

void ParseZip(ZipInput& zip, const ZipPolicy& policy) {
  const Bytes& data = zip.Data;
  uint64_t eocd = FindEndRecord(data);
  const unsigned char* r = &data[eocd];
  uint64_t count = ReadU16(r + 10), cdSize = ReadU32(r + 12), cdField = ReadU32(r + 16);
  uint32_t disk = ReadU16(r + 4), cdDisk = ReadU16(r + 6), countHere = ReadU16(r + 8);
  bool atMaximum = disk == 0xFFFF || cdDisk == 0xFFFF || countHere == 0xFFFF || count == 0xFFFF ||
                   cdSize == 0xFFFFFFFF || cdField == 0xFFFFFFFF;
  // Where the central directory ends: at the end record, or at the zip64
  // end record in front of it.
  uint64_t cdEnd = eocd;
  if (eocd >= Zip64LocatorSize && ReadU32(&data[eocd - Zip64LocatorSize]) == Zip64LocatorSignature) {
    uint64_t locator = eocd - Zip64LocatorSize;
    if (ReadU32(&data[locator + 4]) != 0 || ReadU32(&data[locator + 16]) > 1)
      Refuse(ExitUnsupported, "the archive is split over several disks; join it into one file first");
    cdEnd = FindZip64End(data, locator);
    const unsigned char* z = &data[cdEnd];
    // A field at its maximum takes its value from the zip64 record.
    if (disk == 0xFFFF) disk = ReadU32(z + 16);
    if (cdDisk == 0xFFFF) cdDisk = ReadU32(z + 20);
    uint64_t countHere64 = countHere == 0xFFFF ? ReadU64(z + 24) : countHere;
    if (count == 0xFFFF) count = ReadU64(z + 32);
    if (cdSize == 0xFFFFFFFF) cdSize = ReadU64(z + 40);
    if (cdField == 0xFFFFFFFF) cdField = ReadU64(z + 48);
    if (countHere64 != count) disk = 1;  // records on other disks: refused below
    zip.Zip64 = true;
  } else if (atMaximum) {
    Refuse(ExitUnsupported, "zip64 archive (end record fields at their maximum) without its zip64 end record "
                            "is not supported");
  }
  if (disk != 0 || cdDisk != 0 || (!zip.Zip64 && countHere != count))
    Refuse(ExitUnsupported, "the archive is split over several disks; join it into one file first");
  // The stub's end record has a 16-bit count.
  if (count > 0xFFFF)
    Refuse(ExitUnsupported, "zip64 archive of " + std::to_string(count) +
                                " entries: over 65,535 entries truly needs zip64, which the self-extractor cannot read");
  zip.Comment.assign(r + EndRecordSize, r + EndRecordSize + ReadU16(r + 20));
  if (cdSize > cdEnd && cdField > cdEnd)
    Refuse(ExitDamaged, "damaged ZIP: central directory larger than what precedes its end record");

  bool displaced = false;
  DirectoryPlace found = FindDirectory(data, count, cdSize, cdField, cdEnd, &displaced);
  uint64_t cdStart = found.Start;
  if (displaced)
    Warn("the central directory is not where the end record says (offset " + std::to_string(cdField) + ", size " +
         std::to_string(cdSize) + "); found at offset " + std::to_string(cdStart) + " with its " +
         std::to_string(count) + " records, " + std::to_string(cdEnd - cdStart) + " bytes");
  zip.DirectoryDisplaced = displaced;

  zip.Entries.resize(count);
  uint64_t at = cdStart;
  for (uint64_t i = 0; i < count; i++) {
    ReadCentralRecord(data, at, cdEnd, found.Delta, policy, zip.Entries[i]);
    at += zip.Entries[i].CentralLength;
  }

  for (ZipEntry& e : zip.Entries) {
    ReadLocalHeader(data, cdStart, e);
    zip.TotalSize += e.UncompressedSize;
    zip.AnyEncrypted |= e.Encrypted;
    // Zip64 lowered: "version needed" drops to what the entry itself needs.
    if (e.Zip64 || zip.Zip64) {
      uint16_t need = VersionNeeded(e.Method, e.Encrypted, e.IsFolder);
      bool lowered = false;
      if ((e.LocalVersion & 0xFF) >= VersionZip64) {
        e.LocalVersion = static_cast<uint16_t>((e.LocalVersion & 0xFF00) | need);
        lowered = true;
      }
      if ((ReadU16(&e.Central[6]) & 0xFF) >= VersionZip64) {
        WriteU16(&e.Central[6], (ReadU16(&e.Central[6]) & 0xFF00) | need);
        lowered = true;
      }
      if (lowered || e.Zip64) e.Normalised += std::string(e.Normalised.empty() ? "" : ", ") + "zip64 lowered";
    }
  }
  if (zip.TotalSize > 0xFFFFFFFFull)
    Refuse(ExitTooLarge, "total uncompressed size " + std::to_string(zip.TotalSize) + " is over 4 GiB - 1");

  // Entries in the order of their local headers. Any two that share bytes
  // (one local header claimed twice, data running into the next entry) are
  // refused: that is how overlapping "zip bombs" are built.
  zip.LocalOrder.resize(count);
  for (uint32_t i = 0; i < count; i++) zip.LocalOrder[i] = i;
  std::sort(zip.LocalOrder.begin(), zip.LocalOrder.end(),
            [&](size_t a, size_t b) { return zip.Entries[a].LocalOffset < zip.Entries[b].LocalOffset; });
  uint64_t covered = 0, previousEnd = 0;
  for (size_t k = 0; k < zip.LocalOrder.size(); k++) {
    const ZipEntry& e = zip.Entries[zip.LocalOrder[k]];
    if (k > 0 && e.LocalOffset < previousEnd)
      Refuse(ExitDamaged, "overlapping entries: " + Quoted(e.Name) + " begins inside " +
                              Quoted(zip.Entries[zip.LocalOrder[k - 1]].Name));
    previousEnd = e.DataOffset + e.CompressedSize + e.DescriptorLength;
    covered += previousEnd - e.LocalOffset;
  }
  zip.DroppedBytes = cdStart - covered;
}

ZipOutput WriteNormalisedZip(const ZipInput& zip) {
  ZipOutput out;
  Bytes& o = out.Data;
  std::vector<uint32_t> newOffsets(zip.Entries.size());
  // Reserved whole: a self-extractor of gigabytes must not grow by doubling.
  uint64_t size = EndRecordSize + zip.Comment.size();
  for (const ZipEntry& e : zip.Entries)
    size += LocalHeaderSize + e.Name.size() + e.LocalExtra.size() + e.CompressedSize + 16 + e.Central.size();
  if (size <= 0xFFFFFFFFull) o.reserve(size);
  for (size_t index : zip.LocalOrder) {
    const ZipEntry& e = zip.Entries[index];
    if (o.size() > 0xFFFFFFFF) Refuse(ExitTooLarge, "the archive grows to 4 GiB");
    newOffsets[index] = static_cast<uint32_t>(o.size());
    uint16_t flags = e.KeepsDescriptor ? e.LocalFlags : e.LocalFlags & ~FlagBitDescriptor;
    PutU32(o, LocalSignature);
    PutU16(o, e.LocalVersion);
    PutU16(o, flags);
    PutU16(o, e.Method);
    PutU16(o, e.Time);
    PutU16(o, e.Date);
    PutU32(o, e.Crc);
    PutU32(o, e.CompressedSize);
    PutU32(o, e.UncompressedSize);
    PutU16(o, static_cast<uint32_t>(e.Name.size()));
    PutU16(o, static_cast<uint32_t>(e.LocalExtra.size()));
    o.insert(o.end(), e.Name.begin(), e.Name.end());
    o.insert(o.end(), e.LocalExtra.begin(), e.LocalExtra.end());
    if (e.Recompress)
      o.insert(o.end(), e.Replacement.begin(), e.Replacement.end());
    else
      o.insert(o.end(), zip.Data.begin() + e.DataOffset, zip.Data.begin() + e.DataOffset + e.CompressedSize);
    if (e.KeepsDescriptor) {
      PutU32(o, DescriptorSignature);
      PutU32(o, e.Crc);
      PutU32(o, e.CompressedSize);
      PutU32(o, e.UncompressedSize);
    }
  }
  out.CentralOffset = static_cast<uint32_t>(o.size());
  for (size_t i = 0; i < zip.Entries.size(); i++) {
    const ZipEntry& e = zip.Entries[i];
    size_t at = o.size();
    o.insert(o.end(), e.Central.begin(), e.Central.end());
    // Bit 3 follows the new local header, so that readers comparing the two agree.
    uint16_t flags = ReadU16(&o[at + 8]);
    flags = e.KeepsDescriptor ? flags | FlagBitDescriptor : flags & ~FlagBitDescriptor;
    WriteU16(&o[at + 8], flags);
    WriteU32(&o[at + 42], newOffsets[i]);
    out.OffsetFields.push_back(static_cast<uint32_t>(at + 42));
  }
  uint32_t cdSize = static_cast<uint32_t>(o.size()) - out.CentralOffset;
  out.EocdOffset = static_cast<uint32_t>(o.size());
  PutU32(o, EndSignature);
  PutU16(o, 0);
  PutU16(o, 0);
  PutU16(o, static_cast<uint32_t>(zip.Entries.size()));
  PutU16(o, static_cast<uint32_t>(zip.Entries.size()));
  PutU32(o, cdSize);
  PutU32(o, out.CentralOffset);
  out.OffsetFields.push_back(out.EocdOffset + 16);
  PutU16(o, static_cast<uint32_t>(zip.Comment.size()));
  o.insert(o.end(), zip.Comment.begin(), zip.Comment.end());
  if (o.size() > 0xFFFFFFFF) Refuse(ExitTooLarge, "the archive grows to 4 GiB");
  return out;
}

void RebaseZip(ZipOutput& out, uint32_t base) {
  for (uint32_t field : out.OffsetFields) WriteU32(&out.Data[field], ReadU32(&out.Data[field]) + base);
  out.OffsetFields.clear();
}
