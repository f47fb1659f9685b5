// The self-extractor file: the StubRecord the builder patches, its option
// bits, the HeaderBlock, the ZIP signatures, and the integrity rules run at
// start-up.
//
// StubRecord, 60 bytes, packed, little-endian, found in the file by its Marker:
//   off  width  field
//    0   8      Marker "QDV" 01 "sfx" 02
//    8   u32    StubCrc        CRC-32 of the stub range; 0: not checked
//   12   u32    ArchiveOffset  first archive record; end of the HeaderBlock and of the CRC range
//   16   u32    HeaderOffset   HeaderBlock; 0: none
//   20   u32    EocdOffset     end-of-central-directory record; 0: not probed
//   24   u32    TotalSize      sum of the entries' uncompressed sizes
//   28   u32    Flags          option bits below
//   32   10     reserved
//   42   u16    CompleteMark   0: the builder did not finish the file
//   44   10     reserved (byte 44 is 8 in the stub)
//   54   u32    EntryPoint     expected AddressOfEntryPoint (unaligned)
//   58   u16    reserved
#pragma once

#include <cstdint>

constexpr int StubRecordSize = 60;
constexpr int MarkerSize = 8;
constexpr int StubCrcField = 8;
constexpr int ArchiveOffsetField = 12;
constexpr int HeaderOffsetField = 16;
constexpr int EocdOffsetField = 20;
constexpr int TotalSizeField = 24;
constexpr int FlagsField = 28;
constexpr int CompleteMarkField = 42;
constexpr int EntryPointField = 54;

constexpr uint32_t FlagOverwrite = 0x2;
constexpr uint32_t FlagCaption = 0x10;
constexpr uint32_t FlagPassword = 0x100;
constexpr uint32_t FlagUnattended = 0x200;
constexpr uint32_t FlagCrcAfterHeaders = 0x800;
constexpr uint32_t FlagSpanned = 0x1000;
constexpr uint32_t FlagFirstDiskExe = 0x8000;
constexpr uint32_t FlagCaptionTitle = 0x40000;
constexpr uint32_t FlagPromptButtons = 0x80000;
constexpr uint32_t FlagPromptOkCancel = 0x100000;
// The header block's strings (folder, initial message, caption, -info text)
// are UTF-8, and are shown through the wide calls. The builder sets it only
// when a string holds a character beyond ASCII.
constexpr uint32_t FlagUtf8Strings = 0x200000;

// The record as loaded with the image. Volatile: the builder patches the file,
// so the compiler must never fold the initial values into the code.
extern volatile unsigned char StubRecord[StubRecordSize];

uint32_t StubField32(int offset);
uint16_t StubField16(int offset);
inline uint32_t StubCrc() { return StubField32(StubCrcField); }
inline uint32_t ArchiveOffset() { return StubField32(ArchiveOffsetField); }
inline uint32_t HeaderOffset() { return StubField32(HeaderOffsetField); }
inline uint32_t EocdOffset() { return StubField32(EocdOffsetField); }
inline uint32_t TotalSize() { return StubField32(TotalSizeField); }
inline uint32_t StubFlags() { return StubField32(FlagsField); }
inline bool HasFlag(uint32_t flag) { return (StubFlags() & flag) != 0; }
inline uint16_t CompleteMark() { return StubField16(CompleteMarkField); }
inline uint32_t EntryPoint() { return StubField32(EntryPointField); }

// The five ZIP signatures, assembled in memory from their stored tails so that
// no complete signature occurs in the stub's bytes. Compare with memcmp on 4 bytes.
enum ZipSignatureSlot { SignatureLocal, SignatureCentral, SignatureEnd, SignatureSpanMarker, SignatureDescriptor };
extern char ZipSignatures[5][5];
void AssembleSignatures();

// Integrity rules. Each failure goes through HeaderCorrupt or FatalError,
// except CheckEntryPoint, whose caller shows message 39. (The header block
// is read by start-up: ReadHeaderBlock in container.h.)
void CheckStubCrc();
bool CheckEntryPoint();
void CheckEocd();

constexpr int HeaderBlockMax = 1256;
