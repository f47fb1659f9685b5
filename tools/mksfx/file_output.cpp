// Files in and out. Output is written whole or not at all: into a temporary
// file (or folder) beside the destination, renamed into place at the end, so
// a refusal or a failed write never leaves a partial self-extractor behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mksfx.h"

namespace {

// The temporary file or folder being written, removed if we never rename it.
std::string PendingPath;
bool PendingIsFolder = false;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WriteAll(int fd, const Bytes& data, const std::string& what) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Refuse(ExitOutput, "cannot write " + what + ": " + strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* d = readdir(dir)) {
      if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) RemoveTree(path + "/" + d->d_name);
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

void WriteNewFile(const std::string& path, const Bytes& data, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) Refuse(ExitOutput, "cannot create " + path + ": " + strerror(errno));
  WriteAll(fd, data, path);
  if (close(fd) != 0) Refuse(ExitOutput, "cannot write " + path + ": " + strerror(errno));
}

}  // namespace

void RemovePendingOutput() {
  if (PendingPath.empty()) return;
  if (PendingIsFolder)
    RemoveTree(PendingPath);
  else
    unlink(PendingPath.c_str());
  PendingPath.clear();
}

Bytes ReadWholeFile(const std::string& path, int failCode) {
  bool standardInput = path == "-";
  int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY);
  if (fd < 0) Refuse(failCode, "cannot read " + path + ": " + strerror(errno));
  Bytes data;
  struct stat st;
  if (!standardInput && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= 0xFFFFFFFFull)
    data.reserve(st.st_size);
  unsigned char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      if (!standardInput) close(fd);
      Refuse(failCode, "cannot read " + path + ": " + strerror(error));
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
    // Sizes and offsets in the self-extractor are 32-bit values.
    if (data.size() > 0xFFFFFFFF) Refuse(ExitTooLarge, path + " is 4 GiB or larger");
  }
  if (!standardInput) close(fd);
  return data;
}

void WriteFileWhole(const std::string& path, const Bytes& data, bool executable) {
  std::string temp = FolderOf(path) + "/." + NameOf(path) + ".mksfx-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) Refuse(ExitOutput, "cannot write " + path + ": " + strerror(errno));
  PendingPath = temp;
  PendingIsFolder = false;
  // mkstemp makes the file 0600; give it the mode a new file would get.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, (executable ? 0777 : 0666) & ~mask);
  WriteAll(fd, data, path);
  if (fsync(fd) != 0 && errno != EINVAL) {
    int error = errno;
    close(fd);
    Refuse(ExitOutput, "cannot write " + path + ": " + strerror(error));
  }
  if (close(fd) != 0) Refuse(ExitOutput, "cannot write " + path + ": " + strerror(errno));
  if (rename(temp.c_str(), path.c_str()) != 0) Refuse(ExitOutput, "cannot write " + path + ": " + strerror(errno));
  PendingPath.clear();
}

// DIR/diskN, each with its files and the ".windows-label" file from which
// Wine takes the volume label of a drive mapped to that folder. The disk
// folders are made inside a temporary folder in DIR and moved out at the end.
void WriteDiskSet(const std::string& folder, const std::vector<Disk>& disks) {
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    Refuse(ExitOutput, "cannot create folder " + folder + ": " + strerror(errno));
  for (size_t i = 0; i < disks.size(); i++) {
    std::string target = folder + "/disk" + std::to_string(i + 1);
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) Refuse(ExitOutput, target + " already exists; remove it first");
  }
  std::string temp = folder + "/.mksfx-XXXXXX";
  if (mkdtemp(temp.data()) == nullptr) Refuse(ExitOutput, "cannot write in " + folder + ": " + strerror(errno));
  PendingPath = temp;
  PendingIsFolder = true;
  mode_t mask = umask(0);
  umask(mask);
  for (size_t i = 0; i < disks.size(); i++) {
    std::string disk = temp + "/disk" + std::to_string(i + 1);
    if (mkdir(disk.c_str(), 0777) != 0) Refuse(ExitOutput, "cannot create " + disk + ": " + strerror(errno));
    std::string label = DiskLabel(static_cast<int>(i + 1));
    WriteNewFile(disk + "/.windows-label", Bytes(label.begin(), label.end()), 0666 & ~mask);
    for (const DiskFile& file : disks[i].Files) WriteNewFile(disk + "/" + file.Name, file.Data, 0777 & ~mask);
  }
  for (size_t i = 0; i < disks.size(); i++) {
    std::string name = "/disk" + std::to_string(i + 1);
    if (rename((temp + name).c_str(), (folder + name).c_str()) != 0) {
      int error = errno;
      for (size_t k = 0; k < i; k++) RemoveTree(folder + "/disk" + std::to_string(k + 1));
      Refuse(ExitOutput, "cannot move " + folder + name + " into place: " + strerror(error));
    }
  }
  rmdir(temp.c_str());
  PendingPath.clear();
}
