// NFD layout. Integers little-endian.
//
//   0x000   16  "T98FDDIMAGE.R0" or "T98FDDIMAGE.R1", NUL-padded
//   0x010  256  comment, NUL-terminated
//   0x110    4  header size: the sector data starts there
//   0x114    1  write protect (non-zero: protected)
//   0x115    1  heads
// Revision 0: from 0x120, 163 tracks of 26 sector entries of 16 bytes, as
// far as the header reaches:
//   C, H, R, N, MFM (1 MFM, 0 FM), DDAM (1 deleted data), BIOS status,
//   ST0, ST1, ST2, PDA (disk type: 0x10 2DD, 0x30 and 0x90 2HD), 5 reserved
//   An entry whose C is 0xFF holds no sector. Each sector's 128 << N bytes
//   follow the header in entry order.
// Revision 1: from 0x120, 164 track offsets (u32, 0: no track), an offset
// of further information (u32) and 12 reserved bytes. At a track's offset:
//   sectors (u16), diagnostic records (u16), 12 reserved bytes, then
//   sector entries: C, H, R, N, MFM, DDAM, BIOS status, ST0, ST1, ST2,
//     retries, PDA, 4 reserved
//   diagnostic entries: command, C, H, R, N, BIOS status, ST0, ST1, ST2,
//     retries, length (u32), PDA, reserved
//   The data follows the header track by track, in the order of the
//   tracks' offsets: each sector's 128 << N bytes, then as many again for
//   each retry (the repeated reads); then each diagnostic record's length
//   bytes, and as many again for each retry.
// ST1 bits: 0x01 missing address mark, 0x04 no data, 0x20 CRC error;
// ST2 bits: 0x01 missing data address mark, 0x20 CRC error in the data
// field, 0x40 deleted data read.
#include "nfd_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "le.h"
#include "made_disk.h"
#include "summary_text.h"

namespace mektarn {
namespace {

constexpr std::int64_t kMapAt = 0x120;
constexpr int kR0Tracks = 163;
constexpr int kR0Entries = 26;
constexpr std::int64_t kR1HeaderEnd = 0x3C0;
constexpr int kEntrySize = 16;
constexpr int kMaxSizeCode = 7;

std::uint8_t MediaOf(std::uint8_t pda) {
  switch (pda) {
    case 0x10: return 0x10;
    case 0x30:
    case 0x90: return 0x20;
    default: return 0x00;
  }
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One sector entry as both revisions give it.
struct Entry {
  std::uint8_t c, h, r, n;
  bool mfm, ddam;
  std::uint8_t st1, st2;
  int retries;  // repeated reads stored after the first
  std::uint8_t pda;
};

class Reader {
 public:
  Reader(const ReadAt& read, std::int64_t size, Conversion& result)
      : read_(read), size_(size), result_(result) {}

  // Adds an entry's sector, and its retries, from the data at pos_; false
  // when reading must stop (the note is made).
  bool Sector(const Entry& e, const std::string& where) {
    if (e.n > kMaxSizeCode) {
      result_.Note("reading stopped at " + where + ": sector R " + std::to_string(e.r) +
                   " has size code " + std::to_string(e.n) + ", above 7", true);
      return false;
    }
    if (media_ < 0) media_ = MediaOf(e.pda);
    const std::int64_t length = std::int64_t{128} << e.n;
    MadeSector s{e.c, e.h, e.r, e.n, 0, static_cast<std::uint8_t>(e.mfm ? 0x00 : 0x40),
                 static_cast<std::uint8_t>(e.ddam ? 0x10 : 0x00), NfdStatus(e.st1, e.st2, e.ddam), 0};
    // A sector whose mark was not found has no data worth keeping.
    const bool unread = s.status == 0xC0 || s.status == 0xE0 || s.status == 0xF0;
    s.length = unread ? 0 : static_cast<std::uint16_t>(length);
    data_.resize(static_cast<std::size_t>(length));
    for (int copy = 0; copy <= e.retries; ++copy) {
      if (length > size_ - std::min(pos_, size_) || read_(pos_, data_.data(), length) != length) {
        result_.Note("reading stopped at " + where + ": the file ends inside sector R " +
                     std::to_string(e.r) + "'s data; " +
                     Plural(disk_.TrackSectors(), "sector", "sectors") + " kept", true);
        return false;
      }
      pos_ += length;
      const MadeDisk::Added added = disk_.AddSector(s, data_.data());
      if (added == MadeDisk::Added::kTrackFull) {
        result_.Note("reading stopped at " + where + ": it holds more than 65535 sectors", true);
        return false;
      }
      if (added == MadeDisk::Added::kTooLarge) {
        result_.Note("reading stopped at " + where + ": the image would pass 16 MiB", true);
        too_large_ = true;
        return false;
      }
    }
    return true;
  }

  // Keeps the track begun, unless the image would pass its bound with it.
  void End(int index) {
    if (!too_large_) disk_.EndTrack(index);
  }

  Conversion Finish() {
    const auto media = static_cast<std::uint8_t>(std::max(media_, 0));
    if (media == 0x10) result_.summary += ", 2DD";
    if (media == 0x20) result_.summary += ", 2HD";
    result_.summary += ", " + std::to_string(size_) + " bytes";
    result_.image = disk_.Finish(media);
    return std::move(result_);
  }

  const ReadAt& read_;
  std::int64_t size_;
  Conversion& result_;
  MadeDisk disk_;
  std::int64_t pos_ = 0;  // of the next sector data
  int media_ = -1;
  bool too_large_ = false;
  std::vector<std::uint8_t> data_;
};

void ReadR0(Reader& reader, std::int64_t header_size) {
  const ReadAt& read = reader.read_;
  std::uint8_t e[kEntrySize];
  for (int t = 0; t < kR0Tracks; ++t) {
    const std::string where = "track " + std::to_string(t);
    reader.disk_.BeginTrack();
    bool stop = false;
    for (int k = 0; k < kR0Entries && !stop; ++k) {
      const std::int64_t at = kMapAt + (static_cast<std::int64_t>(t) * kR0Entries + k) * kEntrySize;
      if (at + kEntrySize > header_size) {
        reader.End(t);
        return;
      }
      if (read(at, e, kEntrySize) != kEntrySize) {
        reader.result_.Note("reading stopped at " + where + ": the file ends inside its sector map", true);
        reader.End(t);
        return;
      }
      if (e[0] == 0xFF) continue;
      stop = !reader.Sector({e[0], e[1], e[2], e[3], e[4] != 0, e[5] != 0, e[8], e[9], 0, e[10]},
                            where);
    }
    reader.End(t);
    if (stop) return;
  }
}

void ReadR1(Reader& reader, std::int64_t header_size) {
  const ReadAt& read = reader.read_;
  std::uint8_t table[MadeDisk::kTracks * 4];
  if (header_size < kR1HeaderEnd) {
    reader.result_.Note("no track read: the header size " + std::to_string(header_size) +
                        " leaves no room for the track table", true);
    return;
  }
  read(kMapAt, table, sizeof table);
  // The data lies in the order of the tracks' offsets.
  std::vector<std::pair<std::int64_t, int>> order;
  for (int t = 0; t < MadeDisk::kTracks; ++t) {
    const std::int64_t offset = static_cast<std::uint32_t>(ReadLe32(table + 4 * t));
    if (offset != 0) order.emplace_back(offset, t);
  }
  std::sort(order.begin(), order.end());
  std::uint8_t e[kEntrySize];
  for (const auto& [offset, t] : order) {
    const std::string where = "track " + std::to_string(t);
    if (offset > reader.size_ - kEntrySize || read(offset, e, kEntrySize) != kEntrySize) {
      reader.result_.Note("reading stopped at " + where + ": its sector map at byte " +
                          std::to_string(offset) + " lies past the end of the file", true);
      return;
    }
    const int sectors = ReadLe16(e), diagnostics = ReadLe16(e + 2);
    reader.disk_.BeginTrack();
    std::int64_t at = offset + kEntrySize;
    for (int k = 0; k < sectors; ++k, at += kEntrySize) {
      if (read(at, e, kEntrySize) != kEntrySize) {
        reader.result_.Note("reading stopped at " + where + ": the file ends inside its sector map", true);
        reader.End(t);
        return;
      }
      if (!reader.Sector({e[0], e[1], e[2], e[3], e[4] != 0, e[5] != 0, e[8], e[9], e[10], e[11]},
                         where)) {
        reader.End(t);
        return;
      }
    }
    reader.End(t);
    // Diagnostic reads stand for no sector of their own; their data is
    // passed over.
    for (int k = 0; k < diagnostics; ++k, at += kEntrySize) {
      if (read(at, e, kEntrySize) != kEntrySize) {
        reader.result_.Note("reading stopped at " + where + ": the file ends inside its sector map", true);
        return;
      }
      const std::int64_t length = static_cast<std::uint32_t>(ReadLe32(e + 10));
      // At most 256 copies of at most 4 GiB: no overflow in 64 bits; the
      // position stays just past the end of the file once it gets there.
      const std::int64_t skip = length * (e[9] + 1);
      const std::int64_t room = reader.size_ - std::min(reader.pos_, reader.size_);
      reader.pos_ = skip > room ? reader.size_ + 1 : reader.pos_ + skip;
    }
    if (diagnostics > 0) {
      reader.result_.Note(where + ": " + Plural(diagnostics, "diagnostic record", "diagnostic records") +
                          " passed over");
    }
  }
}

}  // namespace

std::uint8_t NfdStatus(std::uint8_t st1, std::uint8_t st2, bool deleted) {
  if (st1 & 0x01) return (st2 & 0x01) ? 0xF0 : 0xE0;
  if (st1 & 0x20) return (st2 & 0x20) ? 0xB0 : 0xA0;
  if (st1 & 0x04) return 0xC0;
  return deleted || (st2 & 0x40) ? 0x10 : 0x00;
}

bool IsNfd(const ReadAt& read, std::int64_t size) {
  std::uint8_t h[14];
  return size >= 14 && read(0, h, 14) == 14 &&
         (std::memcmp(h, "T98FDDIMAGE.R0", 14) == 0 || std::memcmp(h, "T98FDDIMAGE.R1", 14) == 0);
}

Conversion NfdToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  Reader reader(read, size, result);
  std::uint8_t h[kMapAt] = {};
  read(0, h, kMapAt);
  const bool r1 = h[13] == '1';
  std::string comment(reinterpret_cast<const char*>(h + 0x10), 256);
  comment.resize(std::min(comment.find('\0'), comment.size()));
  const std::int64_t header_size = static_cast<std::uint32_t>(ReadLe32(h + 0x110));
  result.summary = std::string("NFD ") + (r1 ? "r1" : "r0") + ", " +
                   std::to_string(h[0x115]) + (h[0x115] == 1 ? " head" : " heads") +
                   (h[0x114] != 0 ? ", write-protected" : "");
  if (comment.find_first_not_of(' ') != std::string::npos) result.summary += ", " + CommentLine(comment);
  if (size < kMapAt) {
    result.Note("no track read: the file ends inside its header", true);
    return reader.Finish();
  }
  if (header_size < kMapAt || header_size > size) {
    result.Note("no track read: the header size " + std::to_string(header_size) +
                (header_size < kMapAt ? " is below the header" : " passes the end of the file"), true);
    return reader.Finish();
  }
  reader.pos_ = header_size;
  if (r1) {
    ReadR1(reader, header_size);
  } else {
    ReadR0(reader, header_size);
  }
  return reader.Finish();
}

}  // namespace mektarn
