// A read-only file with positional reads served from one in-memory window.
//
// The reader walks a track from its first header on every call, so the same
// few kilobytes are read again and again; keeping them in memory turns those
// re-reads and the seeks between them into copies, and only a read outside
// the window reaches the operating system.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system_file.h"

namespace mektarn {

// Bytes the system failed to give however often asked: a bad block of a
// file, a sector a drive cannot read. They read as zeros.
struct ReadFailure {
  std::int64_t pos = 0;
  std::int64_t length = 0;
  std::string reason;  // the system's words, "Input/output error"
};

class BufferedFile {
 public:
  // Room for the longest track a walk may cover, so that walking it again
  // stays in memory; peak memory stays small all the same.
  static constexpr std::int64_t kWindowSize = 1024 * 1024;
  // What one read from the system asks for first: a few ordinary tracks.
  // Reading more than that up front costs more than it saves on small
  // images: each page it fills is a fault of its own, and the game's run
  // reads three such chunks of which it uses a few sectors.
  static constexpr std::int64_t kChunkSize = 32 * 1024;
  // What a read far from the window asks for: a few sectors.
  static constexpr std::int64_t kJumpSize = 4 * 1024;

  BufferedFile() = default;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // A read the system fails is tried again in pieces of this size, so that
  // one bad sector costs only its own bytes.
  static constexpr std::int64_t kPieceSize = 512;
  static constexpr int kTries = 3;
  static constexpr std::size_t kKnownRanges = 4096;
  // Where a failure ends opening: a file whose first disk header cannot be
  // read gives nothing to go on.
  static constexpr std::int64_t kMustRead = 688;

  // Fails for anything but a regular file or a block device (path in
  // UTF-8), or when its first kMustRead bytes cannot be read; error() then
  // tells why.
  bool Open(const char* path);
  // Reads from bytes in memory instead, such as an image made from another
  // container, with the ranges of them that stand for bytes the source
  // could not give.
  void OpenMemory(std::vector<std::uint8_t> bytes, std::vector<ReadFailure> failures = {});
  void Close();
  bool IsOpen() const { return file_.IsOpen() || in_memory_; }
  // The bytes read from, when they are in memory; null for a file.
  const std::vector<std::uint8_t>* memory() const { return in_memory_ ? &memory_ : nullptr; }
  // Those bytes handed back, the file closed: no copy of a whole image.
  std::vector<std::uint8_t> TakeMemory() {
    std::vector<std::uint8_t> bytes = std::move(memory_);
    Close();
    return bytes;
  }
  const std::string& error() const { return error_; }
  std::int64_t size() const { return size_; }

  // Copies up to n bytes from position pos into dst and returns how many
  // arrived: fewer at the end of the file, none past it or for n <= 0.
  std::int64_t Read(std::int64_t pos, std::uint8_t* dst, std::int64_t n);
  // The same, past the window: for bytes read once, in order, that would
  // only push out what the window holds.
  std::int64_t ReadThrough(std::int64_t pos, std::uint8_t* dst, std::int64_t n);
  // Makes at least n bytes from pos readable in place, as far as the file
  // and the window allow, and points data at them: returns how many bytes
  // from pos on may be read there (often more than n, never more than the
  // file holds), 0 past the end. Good until the next call of any reading
  // method.
  std::int64_t Peek(std::int64_t pos, std::int64_t n, const std::uint8_t*& data);

  // Reads [pos, pos + n) of a file through, once, only to learn which of
  // its bytes the system cannot give; ranges probed before, and ranges any
  // read has already brought from the system, are not read again.
  void Probe(std::int64_t pos, std::int64_t n);
  // Reads the whole file through once, in pieces of up to `size` bytes of
  // buffer, giving each piece to seen(piece, length) in order, and counts
  // it as probed: a caller that needs every byte (a checksum of the file)
  // learns the bad blocks on the way, and Probe has nothing left to read.
  // Returns the bytes given, fewer when the file ends early; nothing for
  // bytes in memory.
  template <typename Seen>
  std::int64_t ProbeWhole(std::uint8_t* buffer, std::int64_t size, Seen&& seen) {
    if (in_memory_ || !file_.IsOpen() || size <= 0) return 0;
    std::int64_t pos = 0;
    while (pos < size_) {
      const std::int64_t got = ReadFromFile(pos, buffer, std::min(size, size_ - pos));
      if (got <= 0) break;
      seen(static_cast<const std::uint8_t*>(buffer), got);
      pos += got;
    }
    NoteRead(0, pos, true);
    return pos;
  }

  // Why bytes of [pos, pos + n) could not be read, or null when all of
  // those read so far could.
  const std::string* FailureIn(std::int64_t pos, std::int64_t n) const;
  const std::vector<ReadFailure>& failures() const { return failures_; }

 private:
  std::int64_t ReadFromFile(std::int64_t pos, std::uint8_t* dst, std::int64_t n);
  // Reads [pos, pos + n) piece by piece after a failed read; pieces that
  // still fail become zeros and are noted.
  std::int64_t ReadPieces(std::int64_t pos, std::uint8_t* dst, std::int64_t n);
  void NoteFailure(std::int64_t pos, std::int64_t n, const std::string& reason);
  // Makes the window hold [pos, pos + n) where it can (n at most its
  // capacity); returns how many bytes from pos on it holds.
  std::int64_t Hold(std::int64_t pos, std::int64_t n);
  // Records [pos, end) as known: its failures, if any, are noted.
  // A range that would make the list longer than kKnownRanges is kept
  // only when always is set.
  void NoteRead(std::int64_t pos, std::int64_t end, bool always);

  SystemFile file_;
  bool in_memory_ = false;
  std::vector<std::uint8_t> memory_;
  std::string error_;
  std::int64_t size_ = 0;
  // Sorted by position, neighbours with one reason merged: a drive that
  // reads nothing stays one entry.
  std::vector<ReadFailure> failures_;
  // Ranges read from the system, by Probe or any read, [first, second),
  // sorted and merged; at most kKnownRanges of them, so that a walk of
  // headers far apart does not make the list long.
  std::vector<std::pair<std::int64_t, std::int64_t>> probed_;
  // Not value-initialised: only what the system writes into it is touched.
  std::unique_ptr<std::uint8_t[]> window_;
  std::int64_t capacity_ = 0;
  std::int64_t window_pos_ = 0;
  std::int64_t window_len_ = 0;
};

}  // namespace mektarn
