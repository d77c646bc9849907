// The operating system's side of reading an image: a read-only file that is
// read at absolute positions.
//
// Only a regular file or a block device (a floppy drive, a loop device) is
// accepted. Anything else is refused before a byte is read, with the reason
// a user can act on: a FIFO or a terminal could block the program for ever,
// and a character device such as /dev/zero would pass for an image of any
// size.
#pragma once

#include <cstdint>
#include <string>

namespace mektarn {

class SystemFile {
 public:
  SystemFile() = default;
  ~SystemFile() { Close(); }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  // path is UTF-8. On failure returns false and sets reason, such as
  // "No such file or directory" or "it is a FIFO".
  bool Open(const char* path, std::string& reason);
  void Close();
  bool IsOpen() const;
  std::int64_t size() const { return size_; }

  // Reads up to n bytes at pos; fewer only at the end of the file or when
  // the system reports an error, which last_error() then gives (empty
  // after a read that met no error).
  std::int64_t ReadAt(std::int64_t pos, std::uint8_t* dst, std::int64_t n);
  const std::string& last_error() const { return last_error_; }

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::int64_t size_ = 0;
  std::string last_error_;
};

#if defined(_WIN32)
// Windows reaches every file name only through UTF-16.
std::wstring WidePath(const std::string& utf8);
// The system's text for a Windows error code, in the terms the POSIX build
// uses where there is one.
std::string WindowsReason(unsigned long code);
#endif

}  // namespace mektarn
