#include "folder_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include "system_file.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mektarn {
namespace {

namespace fs = std::filesystem;

// What a name that is no regular file is, in a user's words.
std::string KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "not a regular file";
  }
}

}  // namespace

#if defined(_WIN32)

FolderFile ReadFolderFile(const std::string& name, std::size_t limit) {
  FolderFile file;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(fs::u8path(name), ec);
  if (status.type() == fs::file_type::not_found) return file;
  if (!ec && status.type() != fs::file_type::regular) {
    file.other = KindOf(status.type());
    return file;
  }
  // A reparse point (a link or junction) is opened as itself, never
  // followed, and then refused.
  HANDLE h = CreateFileW(WidePath(name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return file;
    file.error = WindowsReason(code);
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    file.other = "not a regular file";
    return file;
  }
  file.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                        info.nFileSizeLow);
  file.bytes.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(file.size), limit));
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(h, file.bytes.data() + got, static_cast<DWORD>(file.bytes.size() - got), &n,
                  nullptr)) {
      file.error = WindowsReason(GetLastError());
      CloseHandle(h);
      return file;
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(h);
  // A file cut while it was read is as long as what arrived.
  if (got < file.bytes.size()) {
    file.bytes.resize(got);
    file.size = static_cast<std::int64_t>(got);
  }
  file.present = true;
  return file;
}

#else

FolderFile ReadFolderFile(const std::string& name, std::size_t limit) {
  FolderFile file;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(name, ec);
  if (status.type() == fs::file_type::not_found) return file;
  if (!ec && status.type() != fs::file_type::regular) {
    file.other = KindOf(status.type());
    return file;
  }
  // The name may have changed since it was looked at: O_NOFOLLOW refuses a
  // link put there meanwhile, O_NONBLOCK keeps a FIFO from holding the run.
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return file;
    if (errno == ELOOP) {
      file.other = KindOf(fs::file_type::symlink);
    } else {
      file.error = std::strerror(errno);
    }
    return file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    file.other = "not a regular file";
    return file;
  }
  file.size = static_cast<std::int64_t>(st.st_size);
  file.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)));
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    const ssize_t n = read(fd, file.bytes.data() + got, file.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.error = std::strerror(errno);
      close(fd);
      return file;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // A file cut while it was read is as long as what arrived.
  if (got < file.bytes.size()) {
    file.bytes.resize(got);
    file.size = static_cast<std::int64_t>(got);
  }
  file.present = true;
  return file;
}

#endif

}  // namespace mektarn
