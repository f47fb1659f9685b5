// The entry being processed by a run: its local header, read in one piece.
//
// Local file header, after its 4-byte signature (offsets from the record start):
//    4  u16  version needed        (not used)
//    6  u16  flags                 bit 0 encrypted, bit 3 data descriptor follows
//    8  u16  compression method    0 stored, 8 deflated
//   10  u16  DOS time              high byte: password check byte under bit 3
//   12  u16  DOS date
//   14  u32  CRC-32                high byte: password check byte otherwise
//   18  u32  compressed size
//   22  u32  uncompressed size
//   26  u16  name length           at most 200
//   28  u16  extra field length
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/state.h"

constexpr int EntryHeaderSize = 26;  // the bytes after the signature
constexpr int MaxStoredName = 200;

extern unsigned char EntryHeader[EntryHeaderSize];
extern int HasDescriptor;
extern char EntryPath[Utf8PathBufferSize];

inline uint16_t EntryFlags() { return ReadU16(EntryHeader + 2); }
inline uint16_t EntryMethod() { return ReadU16(EntryHeader + 4); }
inline uint16_t EntryTime() { return ReadU16(EntryHeader + 6); }
inline uint16_t EntryDate() { return ReadU16(EntryHeader + 8); }
inline uint32_t EntryCrc() { return ReadU32(EntryHeader + 10); }
inline uint32_t EntryCompressedSize() { return ReadU32(EntryHeader + 14); }
inline uint32_t EntryUncompressedSize() { return ReadU32(EntryHeader + 18); }
inline uint16_t EntryNameLength() { return ReadU16(EntryHeader + 22); }
inline uint16_t EntryExtraLength() { return ReadU16(EntryHeader + 24); }
