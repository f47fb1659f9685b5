// Drive letters through Wine's mount manager, as winecfg changes them.
//
// A disk swap while the stub waits at a disk prompt must look like a new
// disk to GetVolumeInformationA. The wineserver caches volume labels, so
// rewriting the .windows-label file is not enough; redefining the drive
// through the mount manager is.
//
// The request (Wine's own control code, device type 'm' = 0x6d, function 32,
// buffered, read and write access) takes this record followed by the strings
// it points at:
//   off  width  field
//    0   u32    size of the whole request
//    4   u32    type: a DRIVE_* value (DRIVE_REMOVABLE for a floppy)
//    8   u32    file system type (0 here)
//   12   u32    serial number (0 here)
//   16   u64    unix device (0 here)
//   24   u16    drive letter, lower case
//   26   u16    offset of the Unix folder (zero-terminated); 0 removes the drive
//   28   u16    offset of the Unix device; 0: none
//   30   u16    offset of the label; 0: none
// This is the layout of Wine 6 and later.
#include <cstring>

#include "driver.h"

namespace {

constexpr DWORD DefineUnixDrive = CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr size_t RecordSize = 32;

void Put16(std::vector<unsigned char>& b, size_t at, unsigned v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

void Put32(std::vector<unsigned char>& b, size_t at, unsigned long v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

bool SendRequest(std::vector<unsigned char>& request, std::string& error) {
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) {
    error = "cannot open the mount manager, error " + std::to_string(GetLastError());
    return false;
  }
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(manager, DefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                            &returned, nullptr);
  DWORD code = GetLastError();
  CloseHandle(manager);
  if (!ok) error = "the mount manager refused the drive, error " + std::to_string(code);
  return ok != FALSE;
}

std::vector<unsigned char> Request(char letter, int type, const std::string& unixPath) {
  std::vector<unsigned char> request(RecordSize + (unixPath.empty() ? 0 : unixPath.size() + 1), 0);
  Put32(request, 0, static_cast<unsigned long>(request.size()));
  Put32(request, 4, static_cast<unsigned long>(type));
  Put16(request, 24, static_cast<unsigned>(letter | 0x20));
  if (!unixPath.empty()) {
    Put16(request, 26, RecordSize);
    std::memcpy(request.data() + RecordSize, unixPath.c_str(), unixPath.size() + 1);
  }
  return request;
}

bool IsLetter(char letter) { return (letter | 0x20) >= 'a' && (letter | 0x20) <= 'z'; }

}  // namespace

bool DefineDrive(char letter, const std::string& unixPath, int driveType, std::string& error) {
  if (!IsLetter(letter) || unixPath.empty()) {
    error = "a drive letter and a Unix folder are needed";
    return false;
  }
  std::vector<unsigned char> request = Request(letter, driveType, unixPath);
  return SendRequest(request, error);
}

bool UndefineDrive(char letter, std::string& error) {
  if (!IsLetter(letter)) {
    error = "not a drive letter";
    return false;
  }
  std::vector<unsigned char> request = Request(letter, DRIVE_NO_ROOT_DIR, "");
  return SendRequest(request, error);
}
