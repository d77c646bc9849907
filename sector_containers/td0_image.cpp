// Teledisk layout. Integers little-endian; every CRC is TelediskCrc.
//
// A 12-byte header, never compressed:
//    0  2  "TD" plain, or "td": everything after the header is compressed
//          (LZHUF from version 2.0 on, 12-bit LZW in 1.x)
//    2  1  volume sequence        3  1  check byte
//    4  1  version, ten times it in decimal: 21 (0x15) is 2.1
//    5  1  data rate: 0 250 kbit/s, 1 300, 2 500; bit 7: FM
//    6  1  drive type             7  1  stepping; bit 7: a comment block follows
//    8  1  DOS allocation flag    9  1  sides (1: one side)
//   10  2  CRC of bytes 0-9
// Then, compressed or not, the comment block when stepping bit 7 is set:
//    0  2  CRC of bytes 2 to the end of the text
//    2  2  text length L
//    4  6  year - 1900, month 0-11, day, hour, minute, second
//   10  L  text, each line ended by a NUL
// Then track records up to one whose sector count is 0xFF:
//    sector count, cylinder, head (bit 7: FM), CRC (low byte, of the three)
//    for each sector: C, H, R, N, flags, CRC (low byte, of the sector's
//    bytes), then, unless flags 0x10 or 0x20 or N above 7, a data block:
//    size (u16, counting the encoding byte), encoding, size - 1 bytes:
//      0  the sector's bytes
//      1  pairs of a count (u16) and two bytes repeated that many times
//      2  fragments: 0, n and n bytes; or L > 0, n and 2L bytes repeated n times
// Sector flags: 0x01 duplicate in the track, 0x02 CRC error, 0x04 deleted
// data, 0x10 not read (DOS allocation), 0x20 ID without data, 0x40 data
// without ID.
#include "td0_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crc16.h"
#include "le.h"
#include "lzhuf.h"
#include "made_disk.h"
#include "summary_text.h"

namespace mektarn {
namespace {

constexpr int kHeaderSize = 12;
constexpr int kCommentHeaderSize = 10;
constexpr int kAdvancedFrom = 20;
constexpr int kMaxSizeCode = 7;
// Teledisk's own stream holds little more than the image made from it; a
// stream that goes on past this is not one it wrote.
constexpr std::int64_t kMaxStream = 2 * kMaxMadeImage;
// Records that keep nothing are passed over, but only this many: a stream
// of nothing else would make a note per four bytes.
constexpr int kMaxPassedOver = 1024;

constexpr std::uint8_t kFlagCrcError = 0x02;
constexpr std::uint8_t kFlagDeleted = 0x04;
constexpr std::uint8_t kFlagNotAllocated = 0x10;
constexpr std::uint8_t kFlagNoData = 0x20;
constexpr std::uint8_t kFlagNoId = 0x40;

// The bytes after the header, as they are or decompressed.
class Stream {
 public:
  Stream(const ReadAt& read, std::int64_t size, bool compressed) : read_(read), size_(size) {
    if (compressed) lz_ = std::make_unique<LzhufReader>(read, kHeaderSize, size, kMaxStream);
  }
  // False when the stream ends before n bytes.
  bool Get(std::uint8_t* dst, std::int64_t n) {
    if (lz_) return lz_->Read(dst, n) == n;
    const std::int64_t got = pos_ < size_ ? read_(pos_, dst, n) : 0;
    pos_ += std::max<std::int64_t>(got, 0);
    return got == n;
  }
  bool TooLong() const { return lz_ && lz_->limit_reached(); }

 private:
  const ReadAt& read_;
  std::int64_t size_;
  std::int64_t pos_ = kHeaderSize;
  std::unique_ptr<LzhufReader> lz_;
};

enum class Expanded { kWhole, kWrongSize, kBadEncoding };

// The sector's bytes from its data block, `want` of them; whatever the
// block holds beyond them is dropped and what it lacks is zero.
Expanded Expand(const std::vector<std::uint8_t>& block, std::size_t want,
                std::vector<std::uint8_t>& out) {
  out.clear();
  const std::size_t n = block.size();
  // Enough to tell a block that holds too much, without letting a large
  // repeat count grow the buffer.
  const auto add = [&](const std::uint8_t* bytes, std::size_t len, std::size_t times) {
    for (std::size_t t = 0; t < times && out.size() <= want; ++t) {
      out.insert(out.end(), bytes, bytes + len);
    }
  };
  bool whole = true;
  switch (block[0]) {
    case 0:
      out.assign(block.begin() + 1, block.begin() + static_cast<std::ptrdiff_t>(std::min(n, want + 2)));
      if (n - 1 != want) whole = false;
      break;
    case 1: {
      std::size_t at = 1;
      for (; n - at >= 4; at += 4) add(&block[at + 2], 2, ReadLe16(&block[at]));
      whole = at == n;
      break;
    }
    case 2: {
      std::size_t at = 1;
      while (at < n) {
        if (n - at < 2) {
          whole = false;
          break;
        }
        const std::size_t kind = block[at], count = block[at + 1];
        at += 2;
        const std::size_t len = kind == 0 ? count : 2 * kind;
        if (n - at < len) {
          whole = false;
          break;
        }
        add(&block[at], len, kind == 0 ? 1 : count);
        at += len;
      }
      break;
    }
    default:
      return Expanded::kBadEncoding;
  }
  if (out.size() != want) whole = false;
  out.resize(want, 0);
  return whole ? Expanded::kWhole : Expanded::kWrongSize;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::uint16_t TelediskCrc(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
  return Crc16<0xA097>(crc, data, n);
}

bool IsTd0(const ReadAt& read, std::int64_t size) {
  std::uint8_t h[kHeaderSize];
  if (size < kHeaderSize || read(0, h, kHeaderSize) != kHeaderSize) return false;
  const bool plain = h[0] == 'T' && h[1] == 'D', advanced = h[0] == 't' && h[1] == 'd';
  return (plain || advanced) && TelediskCrc(h, 10) == ReadLe16(h + 10);
}

Conversion Td0ToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  MadeDisk disk;
  std::uint8_t h[kHeaderSize] = {};
  read(0, h, kHeaderSize);
  const bool compressed = h[0] == 't';
  const int version = h[4], rate = h[5] & 0x7F;
  const bool fm = (h[5] & 0x80) != 0;
  result.summary = "Teledisk " + std::to_string(version / 10) + "." + std::to_string(version % 10) +
                   (compressed ? ", advanced compression" : "") + ", " +
                   (rate == 0 ? "250 kbit/s" : rate == 1 ? "300 kbit/s" : rate == 2 ? "500 kbit/s"
                                                                           : "data rate " + std::to_string(rate)) +
                   (fm ? " FM" : "") + (h[9] == 1 ? ", one side" : ", two sides");
  std::uint8_t media = rate == 2 ? 0x20 : 0x00;
  const auto finish = [&]() {
    result.summary += ", " + std::to_string(size) + " bytes";
    result.image = disk.Finish(media);
    return std::move(result);
  };
  if (compressed && version < kAdvancedFrom) {
    result.Note("Teledisk 1.x compression is not read", true);
    return finish();
  }

  Stream stream(read, size, compressed);
  const std::string ends = compressed ? "the compressed data ends" : "the file ends";
  // Why the stream gave out inside a record, and what was kept of it.
  const auto cut = [&](const std::string& kept) {
    return (stream.TooLong() ? std::string("the decompressed data passes 32 MiB") : ends + " inside it") +
           kept;
  };
  if (h[7] & 0x80) {
    std::uint8_t c[kCommentHeaderSize];
    if (!stream.Get(c, kCommentHeaderSize)) {
      result.Note("reading stopped in the comment block: " + cut(""), true);
      return finish();
    }
    std::vector<std::uint8_t> text(ReadLe16(c + 2));
    if (!stream.Get(text.data(), static_cast<std::int64_t>(text.size()))) {
      result.Note("reading stopped in the comment block: " + cut(""), true);
      return finish();
    }
    char date[64];
    std::snprintf(date, sizeof date, ", made %04d-%02d-%02d %02d:%02d:%02d", c[4] + 1900, c[5] + 1,
                  c[6], c[7], c[8], c[9]);
    result.summary += date;
    const std::string comment(text.begin(), text.end());
    if (comment.find_first_not_of(std::string("\0 \r\n", 4)) != std::string::npos) {
      result.summary += ", " + CommentLine(comment.substr(comment.find_first_not_of(std::string("\0 \r\n", 4))));
    }
    if (TelediskCrc(text.data(), text.size(), TelediskCrc(c + 2, 8)) != ReadLe16(c)) {
      result.Note("the comment block does not match its CRC");
    }
  }

  int record = 0, highest_cylinder = -1, passed_over = 0, empty = 0;
  std::int64_t not_allocated = 0, no_id = 0;
  std::vector<std::uint8_t> block, data;
  for (;;) {
    std::uint8_t t[4];
    if (!stream.Get(t, 1)) {
      if (stream.TooLong()) {
        result.Note("reading stopped after track record " + std::to_string(record) +
                    ": the decompressed data passes 32 MiB", true);
      } else {
        result.Note("reading stopped after track record " + std::to_string(record) + ": " + ends +
                    " before the end-of-image mark", true);
      }
      break;
    }
    if (t[0] == 0xFF) {
      result.facts.push_back("read " + Plural(record, "track record", "track records") +
                             " to the end-of-image mark");
      break;
    }
    ++record;
    std::string where = "track record " + std::to_string(record);
    if (!stream.Get(t + 1, 3)) {
      result.Note("reading stopped at " + where + ": " + cut(""), true);
      break;
    }
    const int cylinder = t[1], head = t[2] & 0x7F;
    where += " (cylinder " + std::to_string(cylinder) + ", head " + std::to_string(head) + ")";
    if ((TelediskCrc(t, 3) & 0xFF) != t[3]) {
      result.Note("reading stopped at " + where + ": its header does not match its CRC", true);
      break;
    }
    const std::uint8_t density = fm || (t[2] & 0x80) ? 0x40 : 0x00;
    disk.BeginTrack();
    std::string stop;
    for (int s = 0; s < t[0] && stop.empty(); ++s) {
      std::uint8_t id[6];
      if (!stream.Get(id, 6)) {
        stop = cut("; " + Plural(disk.TrackSectors(), "sector", "sectors") + " kept");
        break;
      }
      const std::uint8_t flags = id[4];
      const std::string sector = "sector R " + std::to_string(id[2]);
      const bool has_block = !(flags & (kFlagNotAllocated | kFlagNoData)) && id[3] <= kMaxSizeCode;
      bool damaged = false;
      if (has_block) {
        std::uint8_t length[2];
        if (!stream.Get(length, 2)) {
          stop = cut("; " + Plural(disk.TrackSectors(), "sector", "sectors") + " kept");
          break;
        }
        block.resize(ReadLe16(length));
        if (block.empty()) {
          stop = sector + "'s data block is empty";
          break;
        }
        if (!stream.Get(block.data(), static_cast<std::int64_t>(block.size()))) {
          stop = cut("; " + Plural(disk.TrackSectors(), "sector", "sectors") + " kept");
          break;
        }
        const std::size_t want = std::size_t{128} << id[3];
        const Expanded expanded = Expand(block, want, data);
        if (expanded == Expanded::kBadEncoding) {
          stop = sector + "'s data block has encoding " + std::to_string(block[0]) +
                 ", which is not defined";
          break;
        }
        if (flags & kFlagNoId) {
          ++no_id;
          continue;
        }
        if (expanded == Expanded::kWrongSize) {
          damaged = true;
          result.Note(where + ": " + sector + "'s data block does not make " +
                      std::to_string(want) + " bytes; kept as a CRC error");
        } else if ((TelediskCrc(data.data(), data.size()) & 0xFF) != id[5]) {
          damaged = true;
          result.Note(where + ": " + sector + " does not match its CRC; kept as a CRC error");
        }
      } else if (flags & kFlagNoId) {
        ++no_id;
        continue;
      }
      MadeSector made{id[0], id[1], id[2], id[3], 0, density, 0, 0, 0};
      made.deleted = (flags & kFlagDeleted) ? 0x10 : 0x00;
      if (!has_block) {
        made.status = 0xF0;
        if (flags & kFlagNotAllocated) ++not_allocated;
      } else {
        made.status = (damaged || (flags & kFlagCrcError)) ? 0xB0 : made.deleted;
        made.length = static_cast<std::uint16_t>(data.size());
      }
      if (disk.AddSector(made, has_block ? data.data() : nullptr) != MadeDisk::Added::kAdded) {
        stop = "the image would pass 16 MiB";
        disk.BeginTrack();
      }
    }
    const int index = 2 * cylinder + head;
    const bool kept = head <= 1 && stop.rfind("the image", 0) != 0 &&
                      disk.EndTrack(index) == MadeDisk::Ended::kKept;
    if (kept) {
      highest_cylinder = std::max(highest_cylinder, cylinder);
    } else if (stop.empty()) {
      if (head > 1) {
        result.Note(where + " skipped: head " + std::to_string(head) + " is not 0 or 1");
      } else if (index >= MadeDisk::kTracks) {
        result.Note(where + " skipped: its track " + std::to_string(index) + " is above 163");
      } else if (disk.Has(index)) {
        result.Note(where + " skipped: track " + std::to_string(index) + " is already kept");
      } else {
        ++empty;
      }
    }
    if (!stop.empty()) {
      result.Note("reading stopped at " + where + ": " + stop, true);
      break;
    }
    if (!kept && ++passed_over == kMaxPassedOver) {
      result.Note("reading stopped after track record " + std::to_string(record) + ": " +
                  std::to_string(kMaxPassedOver) + " track records kept no sector", true);
      break;
    }
  }
  if (empty > 0) {
    result.Note(Plural(empty, "track record held", "track records held") + " no sector; passed over");
  }
  if (no_id > 0) {
    result.Note(Plural(no_id, "sector with data but no ID was", "sectors with data but no ID were") +
                " skipped");
  }
  if (not_allocated > 0) {
    result.Note(Plural(not_allocated, "sector was", "sectors were") +
                " left unread by Teledisk's DOS allocation mode; kept with no data");
  }
  if (media == 0x00 && highest_cylinder >= 42) media = 0x10;
  return finish();
}

}  // namespace mektarn
