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
#include <algorithm>
#include <cstdio>

#include "container/stub_record.h"
#include "mksfx.h"

namespace {

// The stub reads the disk number as a 16-bit value.
constexpr size_t DiskLimit = 0xFFFF;

Bytes Piece(const Bytes& data, uint64_t from, uint64_t count) {
  return Bytes(data.begin() + from, data.begin() + from + count);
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
  std::vector<Disk> disks(1);
  std::string ownName = stem + ".EXE";
  std::string pieceName = plan.FirstDiskExe ? ownName : stem + ".ZIP";
  uint64_t first;  // archive bytes on disk 1

  if (plan.FirstDiskExe) {
    uint64_t fileLimit = size / stub.FileAlignment * stub.FileAlignment;
    uint64_t archiveOffset = uint64_t(stub.SectionEnd) + headerBlock.size();
    if (fileLimit <= archiveOffset)
      Refuse(ExitSpan, "a disk of " + std::to_string(size) + " bytes cannot hold the self-extractor's first " +
                           std::to_string(archiveOffset + 1) + " bytes (cut at the " +
                           std::to_string(stub.FileAlignment) + "-byte file alignment)");
    first = std::min<uint64_t>(fileLimit - archiveOffset, archive.size());
    disks[0].Files.push_back({ownName, BuildExecutable(stub, headerBlock, Piece(archive, 0, first), values, layout)});
  } else {
    Bytes exe = BuildExecutable(stub, headerBlock, Bytes(), values, layout);
    if (exe.size() >= size)
      Refuse(ExitSpan, "a disk of " + std::to_string(size) + " bytes cannot hold the " + std::to_string(exe.size()) +
                           "-byte self-extractor and a piece of the archive");
    first = std::min<uint64_t>(size - exe.size(), archive.size());
    disks[0].Files.push_back({ownName, std::move(exe)});
    disks[0].Files.push_back({pieceName, Piece(archive, 0, first)});
  }
  if (first == archive.size() && !plan.AllowSingle)
    Refuse(ExitSpan, "everything fits on one disk of " + std::to_string(size) +
                         " bytes; --span-allow-single makes a one-disk set");
  for (uint64_t at = first; at < archive.size(); at += size) {
    if (disks.size() == DiskLimit) Refuse(ExitSpan, "more than 65535 disks");
    disks.push_back({{{pieceName, Piece(archive, at, std::min<uint64_t>(size, archive.size() - at))}}});
  }
  return disks;
}
