#include "buffered_file.h"

#include <algorithm>
#include <cstring>

namespace mektarn {

bool BufferedFile::Open(const char* path) {
  Close();
  if (!file_.Open(path, error_)) return false;
  size_ = file_.size();
  capacity_ = std::min(size_, kWindowSize);
  window_.reset(new std::uint8_t[static_cast<std::size_t>(std::max<std::int64_t>(capacity_, 1))]);
  // Some files open and report a size but cannot be read; only a read tells
  // them apart, so read the start now.
  const std::int64_t want = std::min(size_, kChunkSize);
  window_len_ = ReadFromFile(0, window_.get(), want);
  if (window_len_ != want) {
    Close();
    error_ = "it is not a file that can be read from any position";
    return false;
  }
  window_pos_ = 0;
  return true;
}

void BufferedFile::OpenMemory(std::vector<std::uint8_t> bytes) {
  Close();
  memory_ = std::move(bytes);
  in_memory_ = true;
  size_ = static_cast<std::int64_t>(memory_.size());
}

void BufferedFile::Close() {
  file_.Close();
  in_memory_ = false;
  memory_ = std::vector<std::uint8_t>();
  error_.clear();
  size_ = 0;
  window_.reset();
  capacity_ = 0;
  window_pos_ = 0;
  window_len_ = 0;
}

std::int64_t BufferedFile::ReadThrough(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
  if (!IsOpen() || n <= 0 || pos < 0 || pos >= size_) return 0;
  n = std::min(n, size_ - pos);
  if (in_memory_) {
    std::memcpy(dst, memory_.data() + pos, static_cast<std::size_t>(n));
    return n;
  }
  return ReadFromFile(pos, dst, n);
}

std::int64_t BufferedFile::ReadFromFile(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
  return file_.ReadAt(pos, dst, n);
}

std::int64_t BufferedFile::Read(std::int64_t pos, std::uint8_t* dst,
                                std::int64_t n) {
  if (!IsOpen() || n <= 0 || pos < 0 || pos >= size_) return 0;
  n = std::min(n, size_ - pos);
  if (in_memory_) {
    std::memcpy(dst, memory_.data() + pos, static_cast<std::size_t>(n));
    return n;
  }
  const std::int64_t end = window_pos_ + window_len_;
  if (pos < window_pos_ || pos > end || n > end - pos) {
    if (n > capacity_) return ReadFromFile(pos, dst, n);
    if (pos >= window_pos_ && pos <= end && pos + n - window_pos_ <= capacity_) {
      // A walk running on past the window's end: keep what the window holds,
      // so that the next walk from the same track start is still served.
      const std::int64_t want = std::min(
          {std::max(kChunkSize, pos + n - end), capacity_ - window_len_, size_ - end});
      window_len_ += ReadFromFile(end, window_.get() + window_len_, want);
    } else {
      // A jump: a walk whose headers lie far apart would otherwise read a
      // whole chunk for every 16-byte header. A walk that runs on from
      // here grows the window by chunks again.
      window_pos_ = pos;
      window_len_ = ReadFromFile(
          pos, window_.get(), std::min({std::max(kJumpSize, n), capacity_, size_ - pos}));
    }
    n = std::min(n, window_pos_ + window_len_ - pos);
    if (n <= 0) return 0;
  }
  std::memcpy(dst, window_.get() + (pos - window_pos_), static_cast<std::size_t>(n));
  return n;
}

}  // namespace mektarn
