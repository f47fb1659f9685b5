// Spanned disk sets. The stub reads a set strictly forward: it opens the
// file of each disk from its start and goes on to the next disk whenever a
// read comes up short, and it stops at the first central-directory header.
// So the archive is cut into plain consecutive pieces, one per disk, that
// joined give the archive's bytes unchanged; its offsets are counted from
// its first local header, as in a file of its own. No spanning marker is
// written in front (the walker would only step over it).
//
// Each disk's file is named after the self-extractor, with the extension the
// stub puts in place of everything from the last '.' of its own name:
//   FlagFirstDiskExe set:   every disk holds STEM.EXE. Disk 1's is the
//                           self-extractor, its last section holding the
//                           header block and the first piece of the archive,
//                           cut where the file alignment falls, so the file
//                           ends with archive bytes and without padding (the
//                           stub would read padding as archive). The others
//                           hold the following pieces.
//   FlagFirstDiskExe clear: disk 1 holds the self-extractor STEM.EXE (stub
//                           and header block only) and STEM.ZIP with the
//                           first piece; every other disk holds STEM.ZIP.
// No disk holds more than the disk size in files. Labels are
// "PKBACK# 001", "PKBACK# 002", ...
//
// Where a cut may fall. The stub goes on to the next disk only where a read
// comes up short, and not for every read:
//   - a record signature (4 bytes) or a local header (26 bytes) that comes up
//     short is read again, whole, from the next disk's start: the bytes on
//     the old disk are lost, so neither may be cut;
//   - a name, an encryption header (12 bytes) that comes up short is fatal;
//   - an extra field, a folder entry's data and a data descriptor are
//     stepped over by seeking, which cannot cross to the next disk;
//   - compressed data may be cut anywhere: a short chunk is used as it is
//     and the rest follows from the next disk.
// So a cut falls at the start of a record or inside an entry's data (not in
// its encryption header), and never in a descriptor or in the central
// directory's first signature. Data skipped because the user declined to
// overwrite a file is stepped over by seeking too; an entry that straddles
// two disks cannot be skipped that way, which no cut can avoid for entries
// larger than a disk.
#include <algorithm>
#include <cassert>
#include <cstdio>

#include "common/bytes.h"
#include "container/stub_record.h"
#include "mksfx.h"

namespace {

// The stub reads the disk number as a 16-bit value.
constexpr size_t DiskLimit = 0xFFFF;

Bytes Piece(const Bytes& data, uint64_t from, uint64_t count) {
  return Bytes(data.begin() + from, data.begin() + from + count);
}

// A cut c with From < c < To is not allowed.
struct Zone {
  uint64_t From, To;
};

// The zones of the normalised archive, from its own local headers.
std::vector<Zone> ForbiddenCuts(const ZipOutput& zip) {
  const Bytes& d = zip.Data;
  std::vector<Zone> zones;
  uint64_t at = 0;
  while (at < zip.CentralOffset) {
    assert(at + 30 <= d.size() && ReadU32(&d[at]) == 0x04034B50);
    uint16_t flags = ReadU16(&d[at + 6]);
    uint32_t csize = ReadU32(&d[at + 18]), usize = ReadU32(&d[at + 22]);
    uint32_t nameLength = ReadU16(&d[at + 26]), extraLength = ReadU16(&d[at + 28]);
    bool folder = nameLength > 0 && (d[at + 30 + nameLength - 1] == '/' || d[at + 30 + nameLength - 1] == '\\');
    uint64_t dataStart = at + 30 + nameLength + extraLength, dataEnd = dataStart + csize;
    uint64_t headerEnd = dataStart + ((flags & 1) && !folder ? 12 : 0);
    zones.push_back({at, folder && usize == 0 ? dataEnd : headerEnd});
    at = dataEnd;
    if (flags & 8) {
      zones.push_back({dataEnd - 1, dataEnd + 16});
      at += 16;
    }
  }
  zones.push_back({zip.CentralOffset, zip.CentralOffset + 4});
  return zones;
}

// The largest cut in (start, limit] that no zone forbids and at which
// base + cut is a multiple of align; start when there is none.
uint64_t ChooseCut(const std::vector<Zone>& zones, uint64_t start, uint64_t limit, uint64_t base, uint32_t align) {
  uint64_t cut = limit;
  for (;;) {
    uint64_t aligned = (base + cut) / align * align;
    if (aligned <= base + start) return start;
    cut = aligned - base;
    auto inside = std::find_if(zones.begin(), zones.end(), [&](const Zone& z) { return z.From < cut && cut < z.To; });
    if (inside == zones.end()) return cut;
    cut = inside->From;
  }
}

}  // namespace

std::string DiskLabel(int number) {
  char label[32];
  snprintf(label, sizeof label, "PKBACK# %03d", number);
  return label;
}

std::vector<Disk> CutSpannedSet(const Stub& stub, const Bytes& headerBlock, const ZipOutput& zip,
                                const RecordValues& values, const SpanPlan& plan, const std::string& stem,
                                Layout& layout) {
  const Bytes& archive = zip.Data;
  uint64_t size = plan.DiskSize;
  std::vector<Zone> zones = ForbiddenCuts(zip);
  std::vector<Disk> disks(1);
  std::string ownName = stem + ".EXE";
  std::string pieceName = plan.FirstDiskExe ? ownName : stem + ".ZIP";
  auto tooSmall = [&](uint64_t from) {
    Refuse(ExitSpan, "disks of " + std::to_string(size) + " bytes are too small: no place to cut the archive after offset " +
                         std::to_string(from) + " where the self-extractor could go on to the next disk");
  };
  uint64_t cut;  // end of disk 1's piece of the archive

  if (plan.FirstDiskExe) {
    // Disk 1's file is a whole executable: it ends at a file-alignment boundary.
    uint64_t archiveOffset = uint64_t(stub.SectionEnd) + headerBlock.size();
    if (size <= archiveOffset)
      Refuse(ExitSpan, "a disk of " + std::to_string(size) + " bytes cannot hold the self-extractor's first " +
                           std::to_string(archiveOffset + 1) + " bytes");
    uint64_t room = size - archiveOffset;
    uint64_t whole = (archiveOffset + archive.size() + stub.FileAlignment - 1) / stub.FileAlignment * stub.FileAlignment;
    cut = whole <= size ? archive.size() : ChooseCut(zones, 0, room, archiveOffset, stub.FileAlignment);
    if (cut == 0) tooSmall(0);
    disks[0].Files.push_back({ownName, BuildExecutable(stub, headerBlock, Piece(archive, 0, cut), values, layout)});
  } else {
    Bytes exe = BuildExecutable(stub, headerBlock, Bytes(), values, layout);
    if (exe.size() >= size)
      Refuse(ExitSpan, "a disk of " + std::to_string(size) + " bytes cannot hold the " + std::to_string(exe.size()) +
                           "-byte self-extractor and a piece of the archive");
    uint64_t room = size - exe.size();
    cut = room >= archive.size() ? archive.size() : ChooseCut(zones, 0, room, 0, 1);
    if (cut == 0) tooSmall(0);
    disks[0].Files.push_back({ownName, std::move(exe)});
    disks[0].Files.push_back({pieceName, Piece(archive, 0, cut)});
  }
  if (cut == archive.size() && !plan.AllowSingle)
    Refuse(ExitSpan, "everything fits on one disk of " + std::to_string(size) +
                         " bytes; --span-allow-single makes a one-disk set");
  while (cut < archive.size()) {
    if (disks.size() == DiskLimit) Refuse(ExitSpan, "more than 65535 disks");
    uint64_t next = archive.size() - cut <= size ? archive.size() : ChooseCut(zones, cut, cut + size, 0, 1);
    if (next == cut) tooSmall(cut);
    disks.push_back({{{pieceName, Piece(archive, cut, next - cut)}}});
    cut = next;
  }
  return disks;
}
