// Every entry decompressed before anything is written: its CRC-32 and size
// must be the central record's, or the self-extractor would fail on the
// user's machine instead of here. Entries in methods the stub cannot read
// (bzip2, LZMA, Zstandard, XZ) are decoded with their own libraries,
// checked the same way and deflated again.
//
// Format notes.
//   - Deflate (8): a raw stream that must end exactly at the compressed
//     size: the stub reads the next record right behind what the decoder
//     took, so trailing bytes would derail its walk.
//   - Bzip2 (12): one or more bzip2 streams ("BZh..."), back to back.
//   - LZMA (14): u8 major and u8 minor version of the encoder, u16 size of
//     the properties (5), the properties (lc/lp/pb byte and u32 dictionary
//     size), then the raw LZMA stream. Flag bit 1 says an end marker follows
//     the data; the uncompressed size is known either way, so the decoder is
//     told the size and allowed the marker.
//   - Zstandard (93): one or more zstd frames.
//   - XZ (95): a complete .xz stream.
//   - Traditional encryption: a 12-byte header, then the data, all
//     encrypted. After decrypting the header its last byte must equal the
//     high byte of the CRC-32, or of the DOS time when flag bit 3 is set:
//     the stub makes the same check before it writes anything.
// The password given for the check is used here only; it is never written.
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "mksfx.h"

namespace {

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint16_t MethodBzip2 = 12;
constexpr uint16_t MethodLzma = 14;
constexpr uint16_t MethodZstd = 93;
constexpr uint16_t MethodXz = 95;
constexpr uint16_t FlagBitDescriptor = 0x0008;
// Bits 1 and 2 describe the options of the original method; deflate's
// "normal" is both clear.
constexpr uint16_t FlagBitsMethodOptions = 0x0006;
constexpr uint16_t VersionStored = 10;
constexpr uint16_t VersionDeflate = 20;
constexpr size_t EncryptionHeaderSize = 12;
// The LZMA header in a ZIP entry: version (2), properties size (2), properties (5).
constexpr size_t LzmaHeaderSize = 9;
constexpr size_t LzmaPropertiesSize = 5;
// libdeflate's highest level: the slowest and the smallest.
constexpr int RecompressLevel = 12;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

const char* MethodName(uint16_t method) {
  switch (method) {
    case MethodBzip2: return "bzip2";
    case MethodLzma: return "LZMA";
    case MethodZstd: return "Zstandard";
    case MethodXz: return "XZ";
    default: return "deflate";
  }
}

// Traditional PKWARE decryption: three keys updated with every plain byte.
struct ZipKeys {
  uint32_t K0 = 0x12345678, K1 = 0x23456789, K2 = 0x34567890;
  void Update(unsigned char plain) {
    K0 = CrcStep(K0, plain);
    K1 = (K1 + (K0 & 0xFF)) * 134775813 + 1;
    K2 = CrcStep(K2, static_cast<unsigned char>(K1 >> 24));
  }
  // One step of the CRC-32 register, without pre- and post-conditioning.
  static uint32_t CrcStep(uint32_t crc, unsigned char byte) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
      for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
        table[n] = c;
      }
      made = true;
    }
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  }
  unsigned char Decrypt(unsigned char c) {
    uint32_t t = (K2 & 0xFFFF) | 2;
    unsigned char plain = c ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    Update(plain);
    return plain;
  }
};

// Decoders: each fills out (sized one byte beyond the expected size, so
// that a longer result shows) and returns the byte count, or -1 when the
// stream is damaged or does not end within the compressed data.
long long InflateRaw(libdeflate_decompressor* d, const unsigned char* in, size_t inSize, Bytes& out) {
  size_t used = 0, made = 0;
  libdeflate_result r = libdeflate_deflate_decompress_ex(d, in, inSize, out.data(), out.size(), &used, &made);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return static_cast<long long>(out.size());
  if (r != LIBDEFLATE_SUCCESS || used != inSize) return -1;
  return static_cast<long long>(made);
}

long long DecodeBzip2(const unsigned char* in, size_t inSize, Bytes& out) {
  size_t made = 0, used = 0;
  while (used < inSize) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return -1;
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + used));
    s.avail_in = static_cast<unsigned>(std::min<size_t>(inSize - used, 0x7FFFFFFF));
    int r = BZ_OK;
    while (r == BZ_OK) {
      if (made == out.size()) break;
      s.next_out = reinterpret_cast<char*>(out.data() + made);
      s.avail_out = static_cast<unsigned>(std::min<size_t>(out.size() - made, 0x7FFFFFFF));
      unsigned before = s.avail_out;
      r = BZ2_bzDecompress(&s);
      made += before - s.avail_out;
      if (r == BZ_OK && s.avail_in == 0 && s.avail_out != 0) r = BZ_DATA_ERROR;  // input ends inside the stream
    }
    size_t took = static_cast<size_t>(s.next_in - reinterpret_cast<const char*>(in + used));
    BZ2_bzDecompressEnd(&s);
    if (made == out.size()) return static_cast<long long>(made);
    if (r != BZ_STREAM_END) return -1;
    used += took;
  }
  return static_cast<long long>(made);
}

long long RunLzma(lzma_stream& s, const unsigned char* in, size_t inSize, Bytes& out) {
  s.next_in = in;
  s.avail_in = inSize;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  size_t made = out.size() - s.avail_out;
  bool whole = s.avail_in == 0;
  lzma_end(&s);
  if (made == out.size()) return static_cast<long long>(made);
  return r == LZMA_STREAM_END && whole ? static_cast<long long>(made) : -1;
}

long long DecodeLzma(const unsigned char* in, size_t inSize, uint32_t expected, Bytes& out) {
  if (inSize < LzmaHeaderSize || ReadU16(in + 2) != LzmaPropertiesSize) return -1;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, in + 4, LzmaPropertiesSize) != LZMA_OK) return -1;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(*options, expected);
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_ret r = lzma_raw_decoder(&s, filters);
  free(filters[0].options);
  if (r != LZMA_OK) return -1;
  return RunLzma(s, in + LzmaHeaderSize, inSize - LzmaHeaderSize, out);
}

long long DecodeXz(const unsigned char* in, size_t inSize, Bytes& out) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return -1;
  return RunLzma(s, in, inSize, out);
}

long long DecodeZstd(const unsigned char* in, size_t inSize, Bytes& out) {
  size_t made = ZSTD_decompress(out.data(), out.size(), in, inSize);
  if (ZSTD_isError(made)) return ZSTD_getErrorCode(made) == ZSTD_error_dstSize_tooSmall ? static_cast<long long>(out.size()) : -1;
  return static_cast<long long>(made);
}

struct Checker {
  libdeflate_decompressor* Inflater = libdeflate_alloc_decompressor();
  libdeflate_compressor* Deflater = nullptr;
  Bytes Plain;      // the entry decompressed, one byte of room beyond its size
  Bytes Decrypted;  // an encrypted entry's data, decrypted
  ~Checker() {
    libdeflate_free_decompressor(Inflater);
    if (Deflater) libdeflate_free_compressor(Deflater);
  }
};

// The deflated form of plain, or plain itself when deflate does not make it
// smaller; returns the method.
uint16_t Recompress(Checker& c, const unsigned char* plain, size_t size, Bytes& out) {
  if (size > 0) {
    if (!c.Deflater) c.Deflater = libdeflate_alloc_compressor(RecompressLevel);
    if (!c.Deflater) Refuse(ExitTooLarge, "out of memory for the deflate compressor");
    out.resize(libdeflate_deflate_compress_bound(c.Deflater, size));
    size_t made = libdeflate_deflate_compress(c.Deflater, plain, size, out.data(), out.size());
    if (made > 0 && made < size) {
      out.resize(made);
      return MethodDeflated;
    }
  }
  out.assign(plain, plain + size);
  return MethodStored;
}

void CheckEntry(Checker& c, ZipInput& zip, ZipEntry& e, const ZipPolicy& policy) {
  std::string name = Quoted(e.Name);
  const unsigned char* data = zip.Data.data() + e.DataOffset;
  size_t size = e.CompressedSize;
  if (e.Encrypted) {
    // Without the password neither check nor recompression can be done.
    if (!policy.HasPassword) return;
    ZipKeys keys;
    for (unsigned char ch : policy.Password) keys.Update(ch);
    unsigned char header[EncryptionHeaderSize];
    for (size_t i = 0; i < EncryptionHeaderSize; i++) header[i] = keys.Decrypt(data[i]);
    unsigned char check = (e.LocalFlags & FlagBitDescriptor) ? e.Time >> 8 : e.Crc >> 24;
    if (header[EncryptionHeaderSize - 1] != check)
      Refuse(ExitUsage, "--password does not open encrypted entry " + name + " (its check byte differs)");
    c.Decrypted.resize(size - EncryptionHeaderSize);
    for (size_t i = 0; i < c.Decrypted.size(); i++) c.Decrypted[i] = keys.Decrypt(data[EncryptionHeaderSize + i]);
    data = c.Decrypted.data();
    size = c.Decrypted.size();
  }
  // A stored entry is checked where it lies; the others are decoded into
  // Plain, one byte larger than their size so that a longer result shows.
  const unsigned char* plain = data;
  if (e.Method != MethodStored) c.Plain.resize(size_t(e.UncompressedSize) + 1);
  long long made;
  switch (e.Method) {
    case MethodStored: made = static_cast<long long>(size); break;
    case MethodDeflated: made = size ? InflateRaw(c.Inflater, data, size, c.Plain) : 0; break;
    case MethodBzip2: made = DecodeBzip2(data, size, c.Plain); break;
    case MethodLzma: made = DecodeLzma(data, size, e.UncompressedSize, c.Plain); break;
    case MethodZstd: made = DecodeZstd(data, size, c.Plain); break;
    case MethodXz: made = DecodeXz(data, size, c.Plain); break;
    default: return;  // kept as it is under --allow-methods; nothing decodes it
  }
  if (e.Method != MethodStored) plain = c.Plain.data();
  // A folder or an empty file of any method holds no stream.
  if (size == 0 && e.UncompressedSize == 0) made = 0;
  std::string what = e.Encrypted ? " (or the password is wrong)" : "";
  if (made < 0)
    Refuse(ExitDamaged, "damaged ZIP: the " + std::string(MethodName(e.Method)) + " data of " + name +
                            " is damaged or does not end at its compressed size" + what);
  if (made != e.UncompressedSize)
    Refuse(ExitDamaged, "damaged ZIP: " + name + " decompresses to " +
                            (made > e.UncompressedSize ? "more than" : std::to_string(made) + " bytes, not") + " the " +
                            std::to_string(e.UncompressedSize) + " bytes its central record says" + what);
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, plain, e.UncompressedSize));
  if (crc != e.Crc) {
    char text[64];
    snprintf(text, sizeof text, " has CRC-32 %08x, not %08x", crc, e.Crc);
    Refuse(ExitDamaged, "damaged ZIP: entry " + name + text + " as its central record says" + what);
  }
  zip.Verified++;

  if (!e.Recompress) return;
  uint16_t from = e.Method;
  e.Method = Recompress(c, plain, e.UncompressedSize, e.Replacement);
  e.CompressedSize = static_cast<uint32_t>(e.Replacement.size());
  uint16_t need = e.Method == MethodDeflated ? VersionDeflate : VersionStored;
  e.LocalVersion = static_cast<uint16_t>((e.LocalVersion & 0xFF00) | need);
  e.LocalFlags &= ~FlagBitsMethodOptions;
  WriteU16(&e.Central[6], (ReadU16(&e.Central[6]) & 0xFF00) | need);
  WriteU16(&e.Central[8], ReadU16(&e.Central[8]) & ~FlagBitsMethodOptions);
  WriteU16(&e.Central[10], e.Method);
  WriteU32(&e.Central[20], e.CompressedSize);
  e.Normalised += std::string(e.Normalised.empty() ? "" : ", ") + MethodName(from) + " recompressed to " +
                  (e.Method == MethodDeflated ? "deflate" : "stored");
  zip.Recompressed++;
}

}  // namespace

bool MethodIsRecompressible(uint16_t method) {
  return method == MethodBzip2 || method == MethodLzma || method == MethodZstd || method == MethodXz;
}

void CheckEntries(ZipInput& zip, const ZipPolicy& policy) {
  Checker c;
  if (!c.Inflater) Refuse(ExitTooLarge, "out of memory for the deflate decoder");
  for (ZipEntry& e : zip.Entries) {
    if (!policy.Verify && !e.Recompress) continue;
    CheckEntry(c, zip, e, policy);
  }
}
