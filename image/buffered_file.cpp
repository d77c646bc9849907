#include "buffered_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace mektarn {

bool BufferedFile::Open(const char* path) {
  Close();
  // The stream's own buffer would only add a second copy of every byte.
  stream_.rdbuf()->pubsetbuf(nullptr, 0);
  // Paths are UTF-8; on Windows that is the only way to reach every name,
  // elsewhere the bytes pass through unchanged.
  stream_.open(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
  if (!stream_.is_open()) return false;
  stream_.seekg(0, std::ios::end);
  const std::streamoff end = stream_.tellg();
  if (!stream_ || end < 0) {
    Close();
    return false;
  }
  size_ = static_cast<std::int64_t>(end);
  capacity_ = std::min(size_, kWindowSize);
  window_.reset(new std::uint8_t[static_cast<std::size_t>(std::max<std::int64_t>(capacity_, 1))]);
  // A directory opens and even reports a size on some systems; only a read
  // tells it apart from a file, so read the start now.
  const std::int64_t want = std::min(size_, kChunkSize);
  window_len_ = ReadFromStream(0, window_.get(), want);
  if (window_len_ != want) {
    Close();
    return false;
  }
  window_pos_ = 0;
  return true;
}

void BufferedFile::Close() {
  if (stream_.is_open()) stream_.close();
  stream_.clear();
  size_ = 0;
  window_.reset();
  capacity_ = 0;
  window_pos_ = 0;
  window_len_ = 0;
}

std::int64_t BufferedFile::ReadFromStream(std::int64_t pos, std::uint8_t* dst,
                                          std::int64_t n) {
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
  if (!stream_) return 0;
  stream_.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
  const std::int64_t got = static_cast<std::int64_t>(stream_.gcount());
  if (stream_.bad()) return 0;
  return got;
}

std::int64_t BufferedFile::Read(std::int64_t pos, std::uint8_t* dst,
                                std::int64_t n) {
  if (!IsOpen() || n <= 0 || pos < 0 || pos >= size_) return 0;
  n = std::min(n, size_ - pos);
  const std::int64_t end = window_pos_ + window_len_;
  if (pos < window_pos_ || pos > end || n > end - pos) {
    if (n > capacity_) return ReadFromStream(pos, dst, n);
    if (pos >= window_pos_ && pos <= end && pos + n - window_pos_ <= capacity_) {
      // A walk running on past the window's end: keep what the window holds,
      // so that the next walk from the same track start is still served.
      const std::int64_t want = std::min(
          {std::max(kChunkSize, pos + n - end), capacity_ - window_len_, size_ - end});
      window_len_ += ReadFromStream(end, window_.get() + window_len_, want);
    } else {
      window_pos_ = pos;
      window_len_ = ReadFromStream(
          pos, window_.get(), std::min({std::max(kChunkSize, n), capacity_, size_ - pos}));
    }
    n = std::min(n, window_pos_ + window_len_ - pos);
    if (n <= 0) return 0;
  }
  std::memcpy(dst, window_.get() + (pos - window_pos_), static_cast<std::size_t>(n));
  return n;
}

}  // namespace mektarn
