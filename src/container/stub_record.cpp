#include "container/stub_record.h"

#include <windows.h>

#include <cstring>

#include "common/bytes.h"
#include "common/fatal.h"
#include "common/state.h"
#include "container/messages.h"
#include "inflate/crc32.h"

// Writable data, so the builder's patch is what the running stub reads.
// Byte 44 carries 8, as every stub of this format does.
volatile unsigned char StubRecord[StubRecordSize] = {
    'Q', 'D', 'V', 0x01, 's', 'f', 'x', 0x02,  // Marker
    0, 0, 0, 0,                                // StubCrc
    0, 0, 0, 0,                                // ArchiveOffset
    0, 0, 0, 0,                                // HeaderOffset
    0, 0, 0, 0,                                // EocdOffset
    0, 0, 0, 0,                                // TotalSize
    0, 0, 0, 0,                                // Flags
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // reserved
    0, 0,                                      // CompleteMark
    8, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // reserved
    0, 0, 0, 0,                                // EntryPoint
    0, 0,                                      // reserved
};
static_assert(sizeof StubRecord == 60, "the record is 60 bytes, packed");

uint32_t StubField32(int offset) {
  return static_cast<uint32_t>(StubRecord[offset]) | static_cast<uint32_t>(StubRecord[offset + 1]) << 8 |
         static_cast<uint32_t>(StubRecord[offset + 2]) << 16 | static_cast<uint32_t>(StubRecord[offset + 3]) << 24;
}
uint16_t StubField16(int offset) {
  return static_cast<uint16_t>(StubRecord[offset] | StubRecord[offset + 1] << 8);
}

// The signatures without their leading 'P', each with its terminator, in the
// order: descriptor, span marker, end, central, local. Read through a volatile
// view, so the compiler cannot fold a whole signature into an immediate
// operand in the code bytes.
namespace {
volatile const char SignatureTails[5][4] = {{0x4B, 0x07, 0x08, 0}, {'K', '0', '0', 0}, {0x4B, 0x05, 0x06, 0},
                                   {0x4B, 0x01, 0x02, 0}, {0x4B, 0x03, 0x04, 0}};
const ZipSignatureSlot TailSlots[5] = {SignatureDescriptor, SignatureSpanMarker, SignatureEnd, SignatureCentral,
                                       SignatureLocal};
}  // namespace

char ZipSignatures[5][5];

void AssembleSignatures() {
  for (int i = 0; i < 5; i++) {
    char* slot = ZipSignatures[TailSlots[i]];
    slot[0] = 'P';
    for (int j = 0; j < 4; j++) slot[1 + j] = SignatureTails[i][j];
  }
}

// Stub CRC rule: the CRC-32 of the file's first ArchiveOffset bytes, from 0 or
// (FlagCrcAfterHeaders) from the section table, with the file's copy of
// StubCrc read as zero. The copy is found by the record's own Marker bytes,
// never by a second literal, which could itself occur first.
void CheckStubCrc() {
  if (StubCrc() == 0) return;
  uint32_t n = ArchiveOffset();
  HGLOBAL handle = GlobalAlloc(GHND, n);
  if (handle == nullptr) HeaderCorrupt();
  unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(handle));
  if (bytes == nullptr) HeaderCorrupt();
  if (_llseek(ArchiveFile, 0, FILE_BEGIN) != 0 || n == 0) HeaderCorrupt();
  if (_lread(ArchiveFile, bytes, n) != n) HeaderCorrupt();

  unsigned char marker[MarkerSize];
  for (int i = 0; i < MarkerSize; i++) marker[i] = StubRecord[i];
  uint32_t found = n;
  for (uint32_t at = 0; at + MarkerSize <= n; at++) {
    if (bytes[at] == marker[0] && memcmp(bytes + at, marker, MarkerSize) == 0) {
      found = at;
      break;
    }
  }
  // A Marker whose CRC field would reach past the range is outside the format.
  if (found == n || n - found < MarkerSize + 4) HeaderCorrupt();
  memset(bytes + found + MarkerSize, 0, 4);

  uint32_t start = 0;
  if (HasFlag(FlagCrcAfterHeaders)) {
    if (n < 64) HeaderCorrupt();
    uint32_t lfanew = ReadU32(bytes + 60);
    if (lfanew >= n || n - lfanew <= 248) HeaderCorrupt();
    start = lfanew + 248;
  }
  Crc32Register = 0xFFFFFFFFu;
  UpdateCrc32(bytes + start, n - start);
  Crc32Register = ~Crc32Register;
  if (Crc32Register != StubCrc()) HeaderCorrupt();
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// Entry-point rule, on a second handle of its own: the executable's
// AddressOfEntryPoint (NT headers + 40) must be the one the builder recorded.
bool CheckEntryPoint() {
  constexpr int NtHeadersSize = 248;
  unsigned char* headers = static_cast<unsigned char*>(LocalAlloc(LPTR, NtHeadersSize));
  if (headers == nullptr) return false;
  bool passed = false;
  HFILE file = _lopen(OwnPath, OF_SHARE_DENY_NONE);
  if (file != HFILE_ERROR) {
    if (_lread(file, headers, 64) == 64) {
      // A failed seek returns -1, which an e_lfanew of 0xFFFFFFFF would equal.
      LONG lfanew = static_cast<LONG>(ReadU32(headers + 60));
      if (lfanew >= 0 && _llseek(file, lfanew, FILE_BEGIN) == lfanew &&
          _lread(file, headers, NtHeadersSize) == NtHeadersSize)
        passed = ReadU32(headers + 40) == EntryPoint();
    }
    _lclose(file);
  }
  LocalFree(headers);
  return passed;
}

// EOCD rule: the end record's signature must lie at EocdOffset. An offset of
// 2 GiB or more is refused before the seek, whose failure (-1) an offset of
// 0xFFFFFFFF would equal.
void CheckEocd() {
  char signature[4];
  LONG at = static_cast<LONG>(EocdOffset());
  if (at < 0 || _llseek(ArchiveFile, at, FILE_BEGIN) != at || _lread(ArchiveFile, signature, 4) != 4 ||
      memcmp(signature, ZipSignatures[SignatureEnd], 4) != 0)
    FatalError(MessageText(39), ExitDamaged);
}
