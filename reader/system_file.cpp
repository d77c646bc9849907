#include "system_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mektarn {

#if defined(_WIN32)

std::wstring WidePath(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      size);
  return wide;
}

std::string WindowsReason(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    default:
      return "Windows error " + std::to_string(code);
  }
}

bool SystemFile::Open(const char* path, std::string& reason) {
  Close();
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = "it is a directory";
    return false;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = WindowsReason(GetLastError());
    return false;
  }
  const DWORD type = GetFileType(h);
  LARGE_INTEGER size;
  if (type != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    reason = type == FILE_TYPE_PIPE   ? "it is a FIFO"
             : type == FILE_TYPE_CHAR ? "it is a character device"
                                      : "it is not a file that can be read from any position";
    CloseHandle(h);
    return false;
  }
  handle_ = h;
  size_ = size.QuadPart;
  return true;
}

void SystemFile::Close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  size_ = 0;
}

bool SystemFile::IsOpen() const { return handle_ != nullptr; }

std::int64_t SystemFile::ReadAt(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
  last_error_.clear();
  std::int64_t total = 0;
  while (total < n) {
    OVERLAPPED at{};
    const std::int64_t where = pos + total;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(n - total, 1 << 30));
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), dst + total, want, &got, &at)) {
      const DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF) last_error_ = WindowsReason(code);
      break;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

#else

bool SystemFile::Open(const char* path, std::string& reason) {
  Close();
  // Non-blocking, so that a FIFO without a writer cannot hold the open; the
  // type check below then refuses it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  const char* refused = nullptr;
  if (fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    refused = "it is a directory";
  } else if (S_ISFIFO(st.st_mode)) {
    refused = "it is a FIFO";
  } else if (S_ISCHR(st.st_mode)) {
    refused = "it is a character device";
  } else if (S_ISSOCK(st.st_mode)) {
    refused = "it is a socket";
  } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    refused = "it is not a file that can be read from any position";
  }
  // A block device reports no size in its status; its end does.
  off_t end = -1;
  if (refused == nullptr) end = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
  if (refused == nullptr && end < 0) {
    refused = "it is not a file that can be read from any position";
  }
  // Back to blocking reads. Of the flags F_SETFL changes, only O_NONBLOCK
  // was set at the open.
  if (refused == nullptr) fcntl(fd, F_SETFL, 0);
  if (refused != nullptr) {
    reason = refused;
    close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::int64_t>(end);
  return true;
}

void SystemFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool SystemFile::IsOpen() const { return fd_ >= 0; }

std::int64_t SystemFile::ReadAt(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
  last_error_.clear();
  std::int64_t total = 0;
  while (total < n) {
    // One call never asks for more than a read can return in one piece.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - total, 1 << 30));
    const ssize_t got = pread(fd_, dst + total, want, static_cast<off_t>(pos + total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) last_error_ = std::strerror(errno);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

#endif

}  // namespace mektarn
