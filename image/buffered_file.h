// A read-only file with positional reads served from one in-memory window.
//
// The reader walks a track from its first header on every call, so the same
// few kilobytes are read again and again; keeping the last window in memory
// turns those re-reads and the seeks between them into copies, and only a
// read outside the window reaches the operating system.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

namespace mektarn {

class BufferedFile {
 public:
  // Large enough for a whole track of any ordinary layout, small enough that
  // a run never holds more than this much of an image in memory.
  static constexpr std::int64_t kWindowSize = 1024 * 1024;

  BufferedFile() = default;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Fails for anything that cannot be read and positioned like a regular
  // file: a missing path, a directory, a pipe.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return stream_.is_open(); }

  // Copies up to n bytes from position pos into dst and returns how many
  // arrived: fewer at the end of the file, none past it or for n <= 0.
  std::int64_t Read(std::int64_t pos, std::uint8_t* dst, std::int64_t n);

 private:
  std::int64_t ReadFromStream(std::int64_t pos, std::uint8_t* dst,
                              std::int64_t n);

  std::ifstream stream_;
  std::int64_t size_ = 0;
  std::vector<std::uint8_t> window_;
  std::int64_t window_pos_ = 0;
  std::int64_t window_len_ = 0;
};

}  // namespace mektarn
