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
  // A directory opens and even reports a size on some systems; only a read
  // tells it apart from a file, so read the start now.
  const std::int64_t want = std::min(size_, kWindowSize);
  window_.resize(static_cast<std::size_t>(want));
  window_len_ = ReadFromStream(0, window_.data(), want);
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
  window_.clear();
  window_.shrink_to_fit();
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
  if (pos < window_pos_ || pos - window_pos_ > window_len_ ||
      n > window_len_ - (pos - window_pos_)) {
    const auto capacity = static_cast<std::int64_t>(window_.size());
    if (n > capacity) return ReadFromStream(pos, dst, n);
    window_pos_ = pos;
    window_len_ = ReadFromStream(pos, window_.data(), std::min(capacity, size_ - pos));
    n = std::min(n, window_len_);
  }
  std::memcpy(dst, window_.data() + (pos - window_pos_),
              static_cast<std::size_t>(n));
  return n;
}

}  // namespace mektarn
