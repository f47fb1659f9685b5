// The record walker: one run reads the archive's records strictly forward,
// from ArchiveOffset to the end record (or, in a spanned set, to the first
// central-directory header), and writes every entry below UnzipFolder.
//
// Format notes. Records are told apart by their 4-byte signature, compared
// with the ZipSignatures assembled in memory (never with literal constants:
// no complete signature may occur in the stub's bytes). Only the local
// headers drive extraction; the central directory is stepped over and a data
// descriptor is never read, only skipped. Every skip is a forward seek (in a
// spanned set it may go on on the next disks), so the walk always ends: each
// record read moves the archive forward by at least its 4 signature bytes,
// and no untrusted size ever moves it back.
//
// A stored name is decoded once, right after it is read (names.cpp): bit 11,
// the Unicode Path extra field or the OEM code page. From there on EntryPath
// holds the UTF-8 form of the characters that reach the file system, and
// every check and every message works on that.
#include "extract/walker.h"

#include <windows.h>

#include <cstring>

#include "common/fatal.h"
#include "common/meter_messages.h"
#include "common/state.h"
#include "common/ui_hooks.h"
#include "container/messages.h"
#include "container/stub_record.h"
#include "extract/decrypt.h"
#include "extract/entry.h"
#include "extract/feed.h"
#include "extract/names.h"
#include "extract/paths.h"
#include "extract/span.h"
#include "inflate/crc32.h"
#include "inflate/inflate.h"

unsigned char EntryHeader[EntryHeaderSize];
int HasDescriptor;
char EntryPath[Utf8PathBufferSize];

// Central-directory file header, after its 4-byte signature:
//    4  u16  version made by        ...
//   28  u16  file name length       at most 200
//   30  u16  extra field length
//   32  u16  file comment length
//   46  n    name, extra field, comment
constexpr int CentralHeaderSize = 42;
// End-of-central-directory record, after its signature:
//   20  u16  comment length; the comment follows at 22
constexpr int EndRecordSize = 18;
constexpr int DescriptorSize = 16;       // signature, CRC-32, compressed and uncompressed size
constexpr int EncryptionHeaderSize = 12;
constexpr int PasswordMessageSize = 300;
static_assert(EntryHeaderSize == 26 && CentralHeaderSize == 42 && EndRecordSize == 18,
              "each record is read in one read of its fixed part");
static_assert(MaxStoredName + 1 <= Utf8PathBufferSize, "a stored name and its terminator fit EntryPath");

namespace {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsSignature(const unsigned char* bytes, ZipSignatureSlot slot) {
  return memcmp(bytes, ZipSignatures[slot], 4) == 0;
}

bool Spanned() { return HasFlag(FlagSpanned); }
int FirstDiskExe() { return HasFlag(FlagFirstDiskExe) ? 1 : 0; }

// Reads the fixed part of a record; in a spanned set a short read moves to
// the next disk and reads the part again from that disk's start.
void ReadRecordPart(unsigned char* part, UINT size, int spannedCode, int plainCode) {
  if (_lread(ArchiveFile, part, size) == size) return;
  if (!Spanned()) ReadError(plainCode);
  RequestDisk(static_cast<uint16_t>(CurrentDisk + 1), FirstDiskExe());
  if (_lread(ArchiveFile, part, size) != size) ReadError(spannedCode);
}

// The stored copier: input chunks go to the StagingBuffer as they come; the
// same bytes, flushes and input requests as taking them one by one with GetByte.
void CopyStored() {
  for (;;) {
    if (Available == 0 && RefillInput() == 0) return;
    uint32_t piece = IoChunk - StagedCount;
    if (piece > Available) piece = Available;
    memcpy(WritePos, ReadPos, piece);
    WritePos += piece;
    ReadPos += piece;
    Available -= piece;
    StagedCount += piece;
    if (StagedCount == IoChunk) FlushStaging();
  }
}

// Reads the extra field of a local header into the InputBuffer, which no
// entry uses before its data begins; returns the bytes kept. A field longer
// than the buffer keeps its first IoChunk bytes and the rest is skipped. In a
// spanned set the field may go on on the next disk, as its skip could.
int ReadExtraField(uint32_t length) {
  UINT keep = length < IoChunk ? length : IoChunk;
  UINT got = _lread(ArchiveFile, InputBuffer, keep);
  if (got != keep) {
    if (!Spanned() || got == HFILE_ERROR_COUNT) ReadError(1);
    RequestDisk(static_cast<uint16_t>(CurrentDisk + 1), FirstDiskExe());
    if (_lread(ArchiveFile, InputBuffer + got, keep - got) != keep - got) ReadError(1);
  }
  SkipForward(length - keep);
  return static_cast<int>(keep);
}

// Decodes the stored name in EntryPath (nameLength bytes) and leaves the
// archive behind the extra field. Returns the length of EntryPath's text
// afterwards. A valid name flagged UTF-8, and an ASCII name without an extra
// field, are their own UTF-8 and the extra field is skipped as before; any
// other name may take its characters from a Unicode Path field. A name with a
// zero byte is left for CheckEntryName.
int DecodeStoredName(int nameLength) {
  const unsigned char* stored = reinterpret_cast<const unsigned char*>(EntryPath);
  bool flagged = (EntryFlags() & NameFlagUtf8) != 0;
  if ((flagged && IsValidUtf8(stored, nameLength)) || (EntryExtraLength() == 0 && IsAsciiText(EntryPath))) {
    SkipForward(EntryExtraLength());
    return nameLength;
  }
  int extraLength = EntryExtraLength() > 0 ? ReadExtraField(EntryExtraLength()) : 0;
  WCHAR decoded[WidePathUnits];
  int units = DecodeEntryName(stored, nameLength, flagged, InputBuffer, extraLength, decoded, WidePathUnits);
  if (units < 0) {
    if (memchr(stored, 0, nameLength) != nullptr) return nameLength;
    FatalWithName(3, EntryPath);  // a Unicode Path name longer than any output path
  }
  return Utf16ToUtf8(decoded, EntryPath, Utf8PathBufferSize);
}

// What an unwind leaves open is closed here: the entry's output file, and
// the tables of a block the decoder was in.
void CloseAfterUnwind() {
  if (OutputFile != NoFile) {
    _lclose(OutputFile);
    OutputFile = NoFile;
  }
  ReleaseDecoderTables();
}

// _llseek takes a signed offset: a size of 2 GiB or more would seek back.
void SeekForward(uint32_t count) {
  constexpr uint32_t MaxStep = 0x7FFFFFFF;
  while (count > MaxStep) {
    _llseek(ArchiveFile, static_cast<LONG>(MaxStep), FILE_CURRENT);
    count -= MaxStep;
  }
  if (count > 0) _llseek(ArchiveFile, static_cast<LONG>(count), FILE_CURRENT);
}

// In a spanned set a skip can run past the end of the disk's file: an entry
// the user declined to overwrite goes on on the next disk. A plain seek would
// leave the walk at the next disk's start, inside that entry's data, reading
// it as records; the rest is passed over there instead, as reading it would
// have gone on there. A skip that ends exactly at the file's end asks for no
// disk: the next record's read does. Each turn asks for the disk after the
// one just found in the drive, so each waits for the user, who can cancel:
// a run of empty disks cannot keep the loop going by itself.
void SkipAcrossDisks(uint32_t count) {
  for (;;) {
    LONG here = _llseek(ArchiveFile, 0, FILE_CURRENT);
    LONG end = _llseek(ArchiveFile, 0, FILE_END);
    if (here == HFILE_ERROR || end == HFILE_ERROR || end < here) {
      // No size to go by: the plain seek from where the walk stood.
      if (here != HFILE_ERROR) _llseek(ArchiveFile, here, FILE_BEGIN);
      SeekForward(count);
      return;
    }
    uint32_t left = static_cast<uint32_t>(end - here);
    if (count <= left) {
      _llseek(ArchiveFile, here + static_cast<LONG>(count), FILE_BEGIN);
      return;
    }
    count -= left;
    RequestDisk(static_cast<uint16_t>(CurrentDisk + 1), FirstDiskExe());
  }
}

}  // namespace

void SkipForward(uint32_t count) {
  if (Spanned())
    SkipAcrossDisks(count);
  else
    SeekForward(count);
}

void ReadEntryName(int n, char* buffer) {
  if (_lread(ArchiveFile, buffer, static_cast<UINT>(n)) != static_cast<UINT>(n)) ReadError(1);
  buffer[n] = 0;
}

int RunUnzip() {
  RecoveryPoint point;
  volatile int runCode = 0;
  RunInProgress = 1;
  // Each run decides the outcome anew: a kept file or an unwind changes it.
  ProcessOutcome = ExitSuccess;
  MeterPercentSent = 0;  // the dialog put the meter at 0 before the run
  ForgetKnownFolders();
  SetCursor(WaitCursor);
  switch (setjmp(point.Jump)) {
    case 0:
      ActiveRecovery = &point;
      if (Spanned()) RequestDisk(1, FirstDiskExe());
      // A spanned set without its first disk in the executable starts at
      // offset 0 of the .ZIP file RequestDisk just opened.
      if (!Spanned() || FirstDiskExe()) {
        // A failed seek answers -1, so an offset that reads as negative
        // could pass for one that worked: it is refused as a failed seek.
        LONG start = static_cast<LONG>(ArchiveOffset());
        if (start < 0 || _llseek(ArchiveFile, start, FILE_BEGIN) != start) FatalError(MessageText(37));
      }
      WalkRecords();
      if (PollPutOff()) Unwind(2, ExitDeclined);
      runCode = 0;
      break;
    case 1:
      runCode = 1;
      CloseAfterUnwind();
      break;
    default:
      runCode = 2;
      CloseAfterUnwind();
      break;
  }
  SetCursor(ArrowCursor);
  RunInProgress = 0;
  ActiveRecovery = nullptr;
  return runCode;
}

// The signature table, compared in this order:
//   local header      ProcessEntry                  (both modes)
//   descriptor        message 31 / passed over      (plain / spanned)
//   central header    SkipCentralRecord / walk ends (plain / spanned)
//   end record        ReadEndRecord, walk ends      (both)
//   "PK00"            passed over                   (both)
//   anything else     message 31 / passed over      (plain / spanned)
void WalkRecords() {
  for (;;) {
    unsigned char signature[4];
    ReadRecordPart(signature, 4, 8, 9);
    if (IsSignature(signature, SignatureLocal)) {
      ProcessEntry();
    } else if (IsSignature(signature, SignatureDescriptor)) {
      if (!Spanned()) FatalError(MessageText(31));
    } else if (IsSignature(signature, SignatureCentral)) {
      if (Spanned()) return;
      SkipCentralRecord();
    } else if (IsSignature(signature, SignatureEnd)) {
      ReadEndRecord();
      return;
    } else if (!IsSignature(signature, SignatureSpanMarker) && !Spanned()) {
      FatalError(MessageText(31));
    }
  }
}

// The encryption header is read here, with the entry's other records: it
// comes off the archive and off the entry's compressed count; the keys and
// the check itself are the decryption's.
bool ReadEncryptionHeader() {
  if (PasswordText == nullptr) return false;
  unsigned char header[12];
  if (_lread(ArchiveFile, header, 12) != 12) ReadError(14);
  CompressedLeft -= 12;
  return CheckEncryptionHeader(header);
}

// Per file entry the order is fixed: header, name, extra field skipped, output
// path built, folders made, overwrite question, encryption header, output
// file, data, count, time stamp, close, CRC check, descriptor skipped.
void ProcessEntry() {
  ReadRecordPart(EntryHeader, EntryHeaderSize, 3, 4);
  PasswordNeeded = (EntryFlags() & 0x1) != 0;
  HasDescriptor = (EntryFlags() & 0x8) != 0;
  CompressedLeft = EntryCompressedSize();
  int nameLength = EntryNameLength();
  if (nameLength > MaxStoredName) FatalError(MessageText(50));
  ReadEntryName(nameLength, EntryPath);
  nameLength = DecodeStoredName(nameLength);
  // The name is untrusted: it must stay inside UnzipFolder and inside the
  // path buffers before anything is built from it.
  CheckEntryName(nameLength);
  CheckPathLength();

  lstrcpyA(CurrentOutputPath, EntryPath);
  if (IsSeparator(EntryPath[nameLength - 1])) {
    MakeFolders();
    // A folder holds no data. Whatever a writer stored for it is stepped
    // over, so that it is never taken for the next record.
    SkipForward(CompressedLeft);
  } else {
    BuildOutputPath();
    MakeFolders();
    if (!ConfirmOverwrite()) {
      SkipForward(CompressedLeft);  // the whole stored data, encryption header included
    } else {
      if (PasswordNeeded) {
        // Fewer stored bytes than the encryption header itself: taking the
        // header from CompressedLeft would wrap the count.
        if (CompressedLeft < EncryptionHeaderSize) FatalWithName(12, EntryPath);
        if (!ReadEncryptionHeader()) {
          char text[PasswordMessageSize];
          lstrcpynA(text, MessageText(PasswordText != nullptr ? 6 : 5), PasswordMessageSize);
          FatalError(text);
        }
      }
      ExtractEntry();
    }
  }
  if (HasDescriptor) SkipForward(DescriptorSize);
}

void SkipCentralRecord() {
  unsigned char record[CentralHeaderSize];
  if (_lread(ArchiveFile, record, CentralHeaderSize) != CentralHeaderSize) ReadError(6);
  int nameLength = ReadU16(record + 24);
  if (nameLength > MaxStoredName) FatalError(MessageText(50));
  ReadEntryName(nameLength, EntryPath);
  SkipForward(ReadU16(record + 26));
  SkipForward(ReadU16(record + 28));
}

void ReadEndRecord() {
  unsigned char record[EndRecordSize];
  if (_lread(ArchiveFile, record, EndRecordSize) != EndRecordSize) ReadError(7);
  SkipForward(ReadU16(record + 16));
}

bool ConfirmOverwrite() {
  if (OverwriteAll) return true;
  if (!PathExists(EntryPath)) return true;
  if (MeterVisible) {
    // The meter is brought up to date while the question is up.
    if (TotalSize() != 0)
      SendDlgItemMessageA(DialogWindow, MeterControlId, MTR_SETPOS, ProgressPercent(BytesDone, TotalSize()), 0);
    InvalidateRect(GetDlgItem(DialogWindow, MeterControlId), nullptr, FALSE);
    UpdateWindow(DialogWindow);
  }
  lstrcpyA(CurrentOutputPath, EntryPath);
  int answer = ShowNameMessage(16, CurrentOutputPath, MB_YESNOCANCEL);
  if (answer == IDCANCEL) Unwind(1, ExitDeclined);
  // A file the user keeps is an entry not written: the run still goes on.
  if (answer != IDYES) ProcessOutcome = ExitDeclined;
  return answer == IDYES;
}

void CreateOutputFile() {
  lstrcpyA(CurrentOutputPath, EntryPath);
  OutputFile = CreateNamedFile(EntryPath);
  if (OutputFile == HFILE_ERROR) {
    OutputFile = NoFile;
    FatalWithName(28, CurrentOutputPath);
  }
}

void ExtractEntry() {
  Crc32Register = 0xFFFFFFFFu;
  Available = 0;
  StagedCount = 0;
  WritePos = StagingBuffer;
  CreateOutputFile();
  // With no stored bytes nothing is read, whatever the method says.
  if (CompressedLeft > 0) {
    switch (EntryMethod()) {
      case 0:
        ShowCurrentFile();
        CopyStored();
        break;
      case 8:
        ShowCurrentFile();
        InflateStream();  // a damaged stream shows as a CRC mismatch below
        break;
      default:
        FatalError(MessageText(29));
    }
  }
  FilesUnzipped++;
  // The last, partial buffer: CRC and write, but no progress.
  if (StagedCount > 0) {
    UpdateCrc32(StagingBuffer, StagedCount);
    CheckWrite(_lwrite(OutputFile, reinterpret_cast<const char*>(StagingBuffer), StagedCount));
  }
  StampFileTime();
  _lclose(OutputFile);
  OutputFile = NoFile;
  uint32_t computed = ~Crc32Register;
  if (computed != EntryCrc()) FatalWithName(30, CurrentOutputPath, computed, EntryCrc());
}

// DOS time and date, clamped field by field:
//   time  bits 0-4 seconds/2 (max 29), 5-10 minutes (max 59), 11-15 hours (max 23)
//   date  bits 0-4 day (0 -> 1), 5-8 month (0 -> 1, max 12), 9-15 years since 1980
// A day past its month's end (31 February) is still refused by the
// conversion; the file then keeps the time it was written at, rather than
// whatever an unconverted FILETIME would hold.
void StampFileTime() {
  uint32_t time = EntryTime();
  uint32_t date = EntryDate();
  uint32_t seconds = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
  uint32_t day = date & 0x1F, month = (date >> 5) & 0xF, years = date >> 9;
  if (seconds > 29) seconds = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  WORD clampedTime = static_cast<WORD>(seconds | minutes << 5 | hours << 11);
  WORD clampedDate = static_cast<WORD>(day | month << 5 | years << 9);
  FILETIME local = {}, universal = {};
  if (!DosDateTimeToFileTime(clampedDate, clampedTime, &local)) return;
  if (!LocalFileTimeToFileTime(&local, &universal)) return;
  HANDLE file = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(OutputFile));
  SetFileTime(file, &universal, &universal, &universal);
}
