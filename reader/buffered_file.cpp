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
  // them apart, so read the start now. A bad sector further on is only
  // noted: the rest of the file may still hold what the user wants.
  const std::int64_t want = std::min(size_, kChunkSize);
  window_len_ = ReadFromFile(0, window_.get(), want);
  const std::int64_t must = std::min(size_, kMustRead);
  const std::string* failure = FailureIn(0, must);
  if (window_len_ < must || failure != nullptr) {
    const std::string reason =
        failure != nullptr ? *failure : "it is not a file that can be read from any position";
    Close();
    error_ = reason;
    return false;
  }
  window_pos_ = 0;
  return true;
}

void BufferedFile::OpenMemory(std::vector<std::uint8_t> bytes, std::vector<ReadFailure> failures) {
  Close();
  memory_ = std::move(bytes);
  in_memory_ = true;
  size_ = static_cast<std::int64_t>(memory_.size());
  failures_ = std::move(failures);
  std::sort(failures_.begin(), failures_.end(),
            [](const ReadFailure& a, const ReadFailure& b) { return a.pos < b.pos; });
}

void BufferedFile::Probe(std::int64_t pos, std::int64_t n) {
  if (in_memory_ || !file_.IsOpen() || pos < 0 || n <= 0 || pos >= size_) return;
  const std::int64_t end = pos + std::min(n, size_ - pos);
  // The parts of [pos, end) not known yet.
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  std::int64_t at = pos;
  auto it = std::partition_point(probed_.begin(), probed_.end(),
                                 [pos](const auto& range) { return range.second <= pos; });
  for (; it != probed_.end() && it->first < end; ++it) {
    if (it->first > at) gaps.emplace_back(at, it->first);
    at = std::max(at, it->second);
  }
  if (at < end) gaps.emplace_back(at, end);
  if (gaps.empty()) return;
  constexpr std::int64_t kProbeChunk = 1024 * 1024;
  std::vector<std::uint8_t> scratch(
      static_cast<std::size_t>(std::min(kProbeChunk, end - pos)));
  for (const auto& [first, last] : gaps) {
    for (std::int64_t p = first; p < last;) {
      const std::int64_t want = std::min<std::int64_t>(kProbeChunk, last - p);
      const std::int64_t got = ReadFromFile(p, scratch.data(), want);
      if (got <= 0) break;
      p += got;
    }
  }
  // Kept whatever the count of ranges: a probe covers a whole track, and
  // the next listing of it must not read it again.
  NoteRead(pos, end, true);
}

void BufferedFile::NoteRead(std::int64_t pos, std::int64_t end, bool always) {
  if (pos >= end) return;
  // Reads mostly go forward: the common case extends the last range.
  if (!probed_.empty() && probed_.back().first <= pos) {
    if (probed_.back().second >= pos) {
      probed_.back().second = std::max(probed_.back().second, end);
      return;
    }
    if (probed_.size() < kKnownRanges || always) probed_.emplace_back(pos, end);
    return;
  }
  // The ranges that touch [pos, end) become one.
  auto first = std::partition_point(probed_.begin(), probed_.end(),
                                    [pos](const auto& range) { return range.second < pos; });
  auto last = first;
  while (last != probed_.end() && last->first <= end) ++last;
  if (first == last) {
    if (probed_.size() < kKnownRanges || always) probed_.insert(first, {pos, end});
    return;
  }
  first->first = std::min(first->first, pos);
  first->second = std::max((last - 1)->second, end);
  probed_.erase(first + 1, last);
}

const std::string* BufferedFile::FailureIn(std::int64_t pos, std::int64_t n) const {
  if (failures_.empty() || n <= 0) return nullptr;
  // The first failure that ends after pos; ranges do not overlap, so their
  // ends are sorted as their starts are.
  auto it = std::partition_point(failures_.begin(), failures_.end(), [pos](const ReadFailure& f) {
    return f.pos + f.length <= pos;
  });
  if (it != failures_.end() && it->pos < pos + n) return &it->reason;
  return nullptr;
}

void BufferedFile::NoteFailure(std::int64_t pos, std::int64_t n, const std::string& reason) {
  auto it = std::partition_point(failures_.begin(), failures_.end(),
                                 [pos](const ReadFailure& f) { return f.pos < pos; });
  if (it != failures_.begin()) {
    ReadFailure& before = *(it - 1);
    if (before.pos + before.length == pos && before.reason == reason) {
      before.length += n;
      return;
    }
  }
  failures_.insert(it, ReadFailure{pos, n, reason});
}

std::int64_t BufferedFile::ReadPieces(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
  std::int64_t done = 0;
  while (done < n) {
    const std::int64_t at = pos + done;
    const std::int64_t piece = std::min(n - done, kPieceSize - at % kPieceSize);
    std::uint8_t* into = dst + done;
    if (FailureIn(at, piece) != nullptr) {
      // Known bad: asking a drive again only costs its retries.
      std::memset(into, 0, static_cast<std::size_t>(piece));
      done += piece;
      continue;
    }
    std::string reason;
    bool read = false;
    for (int t = 0; t < kTries && !read; ++t) {
      const std::int64_t got = file_.ReadAt(at, into, piece);
      if (got == piece) {
        read = true;
      } else if (file_.last_error().empty()) {
        return done + got;  // the end of the file
      } else {
        reason = file_.last_error();
      }
    }
    if (!read) {
      std::memset(into, 0, static_cast<std::size_t>(piece));
      NoteFailure(at, piece, reason);
    }
    done += piece;
  }
  return done;
}

void BufferedFile::Close() {
  file_.Close();
  in_memory_ = false;
  memory_ = std::vector<std::uint8_t>();
  error_.clear();
  size_ = 0;
  failures_.clear();
  probed_.clear();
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
  // Kept however many ranges are known: a pass through a whole file, as a
  // checksum makes, spares the probes of every track after it.
  const std::int64_t got = ReadFromFile(pos, dst, n);
  NoteRead(pos, pos + std::max<std::int64_t>(got, 0), true);
  return got;
}

std::int64_t BufferedFile::ReadFromFile(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
  std::int64_t got = file_.ReadAt(pos, dst, n);
  if (got != n && !file_.last_error().empty()) got += ReadPieces(pos + got, dst + got, n - got);
  NoteRead(pos, pos + std::max<std::int64_t>(got, 0), false);
  return got;
}

std::int64_t BufferedFile::Hold(std::int64_t pos, std::int64_t n) {
  const std::int64_t end = window_pos_ + window_len_;
  if (pos < window_pos_ || pos > end || n > end - pos) {
    if (pos >= window_pos_ && pos - end <= kJumpSize && pos + n - window_pos_ <= capacity_) {
      // A walk running on past the window's end, or a read just after it:
      // keep what the window holds, so that the next walk from the same
      // track start is still served, and read the few bytes between. A
      // walk that keeps running on reads as much again as the window
      // holds, so that a long one costs few reads however small the first.
      const std::int64_t want = std::min({std::max({kChunkSize, window_len_, pos + n - end}),
                                          capacity_ - window_len_, size_ - end});
      window_len_ += ReadFromFile(end, window_.get() + window_len_, want);
    } else {
      // A jump: a walk whose headers lie far apart would otherwise read a
      // whole chunk for every 16-byte header. A walk that runs on from
      // here grows the window by chunks again.
      window_pos_ = pos;
      window_len_ = ReadFromFile(
          pos, window_.get(), std::min({std::max(kJumpSize, n), capacity_, size_ - pos}));
    }
  }
  return std::max<std::int64_t>(window_pos_ + window_len_ - pos, 0);
}

std::int64_t BufferedFile::Read(std::int64_t pos, std::uint8_t* dst,
                                std::int64_t n) {
  if (!IsOpen() || n <= 0 || pos < 0 || pos >= size_) return 0;
  n = std::min(n, size_ - pos);
  if (in_memory_) {
    std::memcpy(dst, memory_.data() + pos, static_cast<std::size_t>(n));
    return n;
  }
  if (n > capacity_) return ReadFromFile(pos, dst, n);
  n = std::min(n, Hold(pos, n));
  if (n <= 0) return 0;
  std::memcpy(dst, window_.get() + (pos - window_pos_), static_cast<std::size_t>(n));
  return n;
}

std::int64_t BufferedFile::Peek(std::int64_t pos, std::int64_t n, const std::uint8_t*& data) {
  if (!IsOpen() || n <= 0 || pos < 0 || pos >= size_) return 0;
  if (in_memory_) {
    data = memory_.data() + pos;
    return size_ - pos;
  }
  const std::int64_t held = Hold(pos, std::min({n, size_ - pos, capacity_}));
  if (held > 0) data = window_.get() + (pos - window_pos_);
  return held;
}

}  // namespace mektarn
