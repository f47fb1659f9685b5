// A folder made into an archive, the same bytes for the same folder: names
// sorted by their bytes (so "a/" comes before "a/x"), every sub-folder as its
// own entry (name ending in '/'), DOS times from the modification times in
// local time, fixed attributes and versions, no extra fields. The archive
// then goes through the same reading and checks as any input archive.
//
// Names are the file system's bytes, taken as UTF-8: a name with any byte of
// 0x80 or above is stored with general-purpose bit 11 (the name is UTF-8) in
// its local and central headers, so that every reader, the stub included,
// decodes it as UTF-8 rather than in the OEM code page. A name that is not
// valid UTF-8 cannot be told to any reader: it is refused.
#include <dirent.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/utf8.h"
#include "mksfx.h"

namespace {

struct FolderItem {
  std::string Name;  // stored name, '/' separated, '/' at the end for folders
  std::string Path;  // where it is on disk
  bool IsFolder;
  time_t Modified;
};

// MS-DOS, version 2.0 (deflate; folders). Attributes: 0x10 folder, 0x20 archive.
constexpr uint16_t VersionMadeBy = 20;
constexpr uint16_t VersionStored = 10;
constexpr uint16_t VersionDeflated = 20;
constexpr uint32_t AttributeFolder = 0x10;
constexpr uint32_t AttributeFile = 0x20;
constexpr uint16_t NameIsUtf8 = 0x800;  // general-purpose bit 11
// A UTF-8 name is marked as made on NTFS (host 10), whose attributes are the
// same as FAT's: Debian's unzip takes a name made on FAT for OEM bytes even
// under bit 11, and would list it garbled.
constexpr uint16_t MadeOnNtfs = 10 << 8;

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The path as bash's printf %q writes one that needs $'...': valid UTF-8 as
// it is, the usual backslash escapes, any other byte as three octal digits.
std::string ShellEscaped(const std::string& path) {
  std::string out = "$'";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path.data());
  for (size_t i = 0; i < path.size();) {
    unsigned char c = p[i];
    size_t length = Utf8SequenceLength(p + i, path.size() - i);
    static const char Escapes[] = "\\a\\b\\t\\n\\v\\f\\r";
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 7 && c <= 13) {
      out.append(Escapes + 2 * (c - 7), 2);
    } else if (c == 0x1B) {
      out += "\\E";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
      length = 1;
    } else {
      out.append(path, i, length);
    }
    i += length == 0 ? 1 : length;
  }
  return out + "'";
}

// Refuses a name that holds bytes of 0x80 or above but is not UTF-8.
void CheckNameBytes(const std::string& name, const std::string& path) {
  if (!IsUtf8Text(name)) Refuse(ExitNames, "file name is not valid UTF-8: " + ShellEscaped(path));
}

void Collect(const std::string& path, const std::string& prefix, std::vector<FolderItem>& items) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) Refuse(ExitInput, "cannot read folder " + path + ": " + strerror(errno));
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string full = path + "/" + name;
    CheckNameBytes(name, full);
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) Refuse(ExitInput, "cannot read " + full + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      items.push_back({prefix + name + "/", full, true, st.st_mtime});
      Collect(full, prefix + name + "/", items);
    } else if (S_ISREG(st.st_mode)) {
      items.push_back({prefix + name, full, false, st.st_mtime});
    } else {
      Refuse(ExitInput, "cannot store " + full + ": not a regular file or folder");
    }
  }
}

// DOS date and time: date = (year - 1980) << 9 | month << 5 | day,
// time = hour << 11 | minute << 5 | second / 2. Years outside 1980-2107
// are clamped to the nearest representable moment.
void DosDateTime(time_t t, uint16_t* date, uint16_t* time) {
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    *date = (0 << 9) | (1 << 5) | 1;
    *time = 0;
    return;
  }
  if (year > 2107) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Raw deflate with libdeflate, whose level 12 (an optimal parse over the
// whole buffer) gives smaller streams than zlib's 9. Returns nothing when
// deflate does not make the data smaller.
Bytes Deflate(libdeflate_compressor* compressor, const Bytes& data) {
  Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
  size_t made = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
  out.resize(made < data.size() ? made : 0);
  return out;
}

}  // namespace

bool IsUtf8Text(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(p + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

Bytes ZipFolder(const std::string& folder, int level) {
  std::vector<FolderItem> items;
  Collect(folder, "", items);
  std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.Name < b.Name; });
  if (items.size() > 0xFFFF) Refuse(ExitTooLarge, "more than 65535 entries need zip64, which is not supported");

  Bytes zip, central;
  libdeflate_compressor* compressor = level > 0 ? libdeflate_alloc_compressor(level) : nullptr;
  if (level > 0 && compressor == nullptr) Refuse(ExitTooLarge, "out of memory for the deflate compressor");
  struct Release {
    libdeflate_compressor* c;
    ~Release() {
      if (c) libdeflate_free_compressor(c);
    }
  } release{compressor};
  for (const FolderItem& item : items) {
    if (item.Name.size() > 0xFFFF) Refuse(ExitNames, "name too long: " + item.Name);
    Bytes stored;
    uint32_t crc = 0, size = 0;
    uint16_t method = 0, version = item.IsFolder ? VersionDeflated : VersionStored;
    if (!item.IsFolder) {
      Bytes data = ReadWholeFile(item.Path, ExitInput);
      if (data.size() > 0xFFFFFFFFull)
        Refuse(ExitTooLarge, "file " + item.Path + " is 4 GiB or larger and needs zip64, which is not supported");
      size = static_cast<uint32_t>(data.size());
      crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
      if (compressor && !data.empty()) {
        Bytes packed = Deflate(compressor, data);
        // Stored when deflate does not make it smaller.
        if (!packed.empty()) {
          stored.swap(packed);
          method = 8;
          version = VersionDeflated;
        }
      }
      if (method == 0) stored.swap(data);
    }
    if (zip.size() + stored.size() > 0xFFFFFFFF) Refuse(ExitTooLarge, "the archive grows to 4 GiB");
    uint16_t date, time;
    DosDateTime(item.Modified, &date, &time);
    uint32_t offset = static_cast<uint32_t>(zip.size());
    uint16_t flags = IsAscii(item.Name) ? 0 : NameIsUtf8;

    PutU32(zip, 0x04034B50);
    PutU16(zip, version);
    PutU16(zip, flags);
    PutU16(zip, method);
    PutU16(zip, time);
    PutU16(zip, date);
    PutU32(zip, crc);
    PutU32(zip, static_cast<uint32_t>(stored.size()));
    PutU32(zip, size);
    PutU16(zip, static_cast<uint32_t>(item.Name.size()));
    PutU16(zip, 0);  // extra length
    zip.insert(zip.end(), item.Name.begin(), item.Name.end());
    zip.insert(zip.end(), stored.begin(), stored.end());

    PutU32(central, 0x02014B50);
    PutU16(central, flags != 0 ? MadeOnNtfs | VersionMadeBy : VersionMadeBy);
    PutU16(central, version);
    PutU16(central, flags);
    PutU16(central, method);
    PutU16(central, time);
    PutU16(central, date);
    PutU32(central, crc);
    PutU32(central, static_cast<uint32_t>(stored.size()));
    PutU32(central, size);
    PutU16(central, static_cast<uint32_t>(item.Name.size()));
    PutU16(central, 0);  // extra length
    PutU16(central, 0);  // comment length
    PutU16(central, 0);  // disk
    PutU16(central, 0);  // internal attributes
    PutU32(central, item.IsFolder ? AttributeFolder : AttributeFile);
    PutU32(central, offset);
    central.insert(central.end(), item.Name.begin(), item.Name.end());
  }
  uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  PutU32(zip, 0x06054B50);
  PutU16(zip, 0);
  PutU16(zip, 0);
  PutU16(zip, static_cast<uint32_t>(items.size()));
  PutU16(zip, static_cast<uint32_t>(items.size()));
  PutU32(zip, static_cast<uint32_t>(central.size()));
  PutU32(zip, centralOffset);
  PutU16(zip, 0);  // comment length
  return zip;
}
