// D88 layout, as far as this reader interprets it. All integers little-endian.
//
// A file is a run of disks back to back; disk k+1 starts where disk k's size
// says it ends. Each disk begins with a 688-byte header:
//   0x00  16  name, NUL-terminated unless all 16 bytes are used
//   0x10  11  terminator, reserved, write protect (0x1A): not interpreted
//   0x1B   1  media type
//   0x1C   4  disk size, header included
//   0x20 656  164 track offsets from the start of the disk; 0 = no track
// A track is a run of sectors, each a 16-byte header and then its data:
//   0x00   4  C, H, R, N (nominal data length 128 << N)
//   0x04   2  number of sectors on this track
//   0x06   1  density: 0x00 double, 0x40 single
//   0x07   1  deleted-data mark: 0x10 when set
//   0x08   1  status: the controller's result when the sector was read
//   0x09   5  reserved
//   0x0E   2  number of data bytes that follow this header
#include "d88_image.h"

#include <algorithm>
#include <cstring>

#include "le.h"

namespace mektarn {
namespace {

constexpr std::int64_t kDiskHeaderSize = 0x2B0;
constexpr std::int64_t kSectorHeaderSize = 16;
constexpr int kMediaTypeAt = 0x1B;
constexpr int kDiskSizeAt = 0x1C;
constexpr int kTrackTableAt = 0x20;
constexpr int kSectorCountAt = 0x04;
constexpr int kDensityAt = 0x06;
constexpr int kDeletedAt = 0x07;
constexpr int kStatusAt = 0x08;
constexpr int kDataLengthAt = 0x0E;

}  // namespace

bool D88Image::Open(const char* path) {
  file_.Close();
  walks_.clear();
  if (path == nullptr) {
    disk_count_ = 0;
    media_type_ = -1;
    current_disk_ = -1;
    return true;
  }
  if (!file_.Open(path)) return false;
  IndexDisks();
  return true;
}

void D88Image::OpenMemory(std::vector<std::uint8_t> bytes) {
  file_.OpenMemory(std::move(bytes));
  IndexDisks();
}

void D88Image::IndexDisks() {
  walks_.clear();
  std::uint8_t header[kDiskHeaderSize];
  std::int64_t offset = 0;
  disk_count_ = 0;
  // A negative disk size would send the next disk before the file's start;
  // indexing ends there instead.
  while (disk_count_ < kMaxDisks && offset >= 0 &&
         file_.Read(offset, header, kDiskHeaderSize) == kDiskHeaderSize) {
    disk_offsets_[disk_count_++] = offset;
    offset += ReadLe32(header + kDiskSizeAt);
  }
}

bool D88Image::SelectDisk(std::int32_t index) {
  if (!file_.IsOpen()) return false;
  current_disk_ = -1;
  disk_offset_ = -1;
  media_type_ = -1;
  disk_size_ = 0;
  std::memset(disk_name_, 0, sizeof disk_name_);
  std::fill(std::begin(track_table_), std::end(track_table_), 0);
  if (index < 0 || index >= disk_count_) return false;

  std::uint8_t header[kDiskHeaderSize];
  if (file_.Read(disk_offsets_[index], header, kDiskHeaderSize) !=
      kDiskHeaderSize) {
    return false;
  }
  disk_offset_ = disk_offsets_[index];
  for (int t = 0; t < kTrackCount; ++t) {
    track_table_[t] = ReadLe32(header + kTrackTableAt + 4 * t);
  }
  media_type_ = header[kMediaTypeAt];
  disk_size_ = ReadLe32(header + kDiskSizeAt);
  // The name field may use all 16 bytes with no NUL; the 17th character of
  // disk_name_ is never written, so the name stays terminated.
  for (int i = 0; i < kNameLength && header[i] != 0; ++i) {
    disk_name_[i] = static_cast<char>(header[i]);
  }
  current_disk_ = index;
  return true;
}

void D88Image::SetSectorRange(std::int32_t first, std::int32_t last) {
  first_sector_ = first;
  last_sector_ = last;
}

std::int64_t D88Image::TrackStart(std::int32_t track) const {
  if (!file_.IsOpen() || disk_offset_ < 0 || track < 0 ||
      track >= kTrackCount) {
    return -1;
  }
  const std::int32_t entry = track_table_[track];
  // An entry equal to the disk size passes on purpose: it names an empty
  // track at the very end of the disk. A negative entry would point before
  // the disk and is refused like an absent track.
  if (entry <= 0 || entry > disk_size_) return -1;
  return disk_offset_ + entry;
}

const D88Image::TrackWalk& D88Image::WalkFrom(std::int64_t start) {
  for (std::size_t i = walks_.size(); i-- > 0;) {
    if (walks_[i].start == start) {
      std::rotate(walks_.begin() + static_cast<std::ptrdiff_t>(i),
                  walks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, walks_.end());
      return walks_.back();
    }
  }
  TrackWalk walk;
  walk.start = start;
  bool read_ended = false;
  std::int64_t pos = start;
  // A sector count of 0 does not end a listing; only a header that is the
  // last by its own count, the bound or the end of the file does.
  for (std::int64_t p = 0; p < kMaxWalk; ++p) {
    std::uint8_t header[kSectorHeaderSize];
    if (file_.Read(pos, header, kSectorHeaderSize) != kSectorHeaderSize) {
      walk.cut = true;
      break;
    }
    const WalkedHeader w{pos,
                         static_cast<std::uint32_t>(header[0]) |
                             static_cast<std::uint32_t>(header[1]) << 8 |
                             static_cast<std::uint32_t>(header[2]) << 16 |
                             static_cast<std::uint32_t>(header[3]) << 24,
                         ReadLe16(header + kSectorCountAt),
                         ReadLe16(header + kDataLengthAt),
                         header[kDensityAt],
                         header[kDeletedAt],
                         header[kStatusAt]};
    walk.headers.push_back(w);
    // A read ends at a count of 0, before comparing the ID.
    if (w.count == 0) read_ended = true;
    if (!read_ended) walk.read_end = walk.headers.size();
    pos += kSectorHeaderSize + w.length;
    if (p == w.count - 1) break;
  }
  walk.by_id.reserve(walk.read_end);
  for (std::size_t i = 0; i < walk.read_end; ++i) {
    walk.by_id.emplace_back(walk.headers[i].id, static_cast<std::uint32_t>(i));
  }
  std::sort(walk.by_id.begin(), walk.by_id.end());

  std::size_t kept = walk.headers.size();
  for (const TrackWalk& w : walks_) kept += w.headers.size();
  while (!walks_.empty() && kept > kWalkBudget) {
    kept -= walks_.front().headers.size();
    walks_.erase(walks_.begin());
  }
  walks_.push_back(std::move(walk));
  return walks_.back();
}

std::int64_t D88Image::FirstMatch(const TrackWalk& walk, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n) {
  // An ID outside a byte matches no header.
  if ((c | h | r | n) & ~0xFF) return -1;
  const auto id = static_cast<std::uint32_t>(c | h << 8 | r << 16) |
                  static_cast<std::uint32_t>(n) << 24;
  const auto it = std::lower_bound(walk.by_id.begin(), walk.by_id.end(),
                                   std::make_pair(id, std::uint32_t{0}));
  return it != walk.by_id.end() && it->first == id ? static_cast<std::int64_t>(it->second) : -1;
}

std::int32_t D88Image::ReadSector(std::int32_t track, std::int32_t c,
                                  std::int32_t h, std::int32_t r,
                                  std::int32_t n, std::uint8_t* dst,
                                  std::int32_t capacity) {
  // Nothing can be copied into no room, so there is no need to look.
  if (capacity <= 0) return 0;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return 0;
  const TrackWalk& walk = WalkFrom(start);
  const std::int64_t at = FirstMatch(walk, c, h, r, n);
  if (at < 0) return 0;
  const WalkedHeader& w = walk.headers[static_cast<std::size_t>(at)];
  const std::int32_t k = std::min<std::int32_t>(w.length, capacity);
  // Data cut short by the end of the file still counts as read; what did
  // not arrive keeps what dst held before.
  file_.Read(w.pos + kSectorHeaderSize, dst, k);
  return k;
}

bool D88Image::FindSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                          std::int32_t n, SectorInfo& info) {
  const std::int64_t start = TrackStart(track);
  if (start < 0) return false;
  const TrackWalk& walk = WalkFrom(start);
  const std::int64_t at = FirstMatch(walk, c, h, r, n);
  if (at < 0) return false;
  const WalkedHeader& w = walk.headers[static_cast<std::size_t>(at)];
  info.data_pos = w.pos + kSectorHeaderSize;
  info.data_length = w.length;
  info.density = w.density;
  info.deleted = w.deleted;
  info.status = w.status;
  // by_id holds the matches in walk order: a second one is a header the
  // walk would meet if it went on past this one.
  const auto it = std::upper_bound(walk.by_id.begin(), walk.by_id.end(),
                                   std::make_pair(w.id, static_cast<std::uint32_t>(at)));
  info.repeated = it != walk.by_id.end() && it->first == w.id;
  return true;
}

std::int32_t D88Image::ReadSectors(std::int32_t track, std::int32_t c,
                                   std::int32_t h, std::int32_t r,
                                   std::int32_t n, std::uint8_t* dst,
                                   std::int32_t length) {
  // No header can carry a size code outside one byte.
  if (n < 0 || n > 255) return 0;
  // From 24 on, 128 << n no longer fits 32 bits; such a chunk is simply
  // all that is still wanted.
  const std::int64_t nominal = n < 24 ? (std::int64_t{128} << n) : INT64_MAX;
  std::int32_t total = 0;
  while (total < length) {
    const std::int32_t chunk =
        static_cast<std::int32_t>(std::min<std::int64_t>(nominal, length - total));
    if (ReadSector(track, c, h, r, n, dst, chunk) < chunk) return total;
    dst += chunk;
    total += chunk;
    // A successful read bounds track, c, h and r by what a header and the
    // track table can hold, so none of the steps below can overflow.
    if (r == last_sector_) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = first_sector_;
    } else {
      ++r;
    }
  }
  return total;
}

TrackListing D88Image::ListSectors(std::int32_t track, std::int32_t limit) {
  TrackListing listing;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return listing;
  const TrackWalk& walk = WalkFrom(start);
  listing.total = static_cast<std::int32_t>(walk.headers.size());
  const std::size_t n = std::min(walk.headers.size(), static_cast<std::size_t>(std::max(limit, 0)));
  listing.cut_by_end = walk.cut && n == walk.headers.size();
  listing.sectors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const WalkedHeader& w = walk.headers[i];
    ListedSector s;
    s.c = static_cast<std::uint8_t>(w.id & 0xFF);
    s.h = static_cast<std::uint8_t>(w.id >> 8 & 0xFF);
    s.r = static_cast<std::uint8_t>(w.id >> 16 & 0xFF);
    s.n = static_cast<std::uint8_t>(w.id >> 24);
    s.count = w.count;
    s.info.data_pos = w.pos + kSectorHeaderSize;
    s.info.data_length = w.length;
    s.info.density = w.density;
    s.info.deleted = w.deleted;
    s.info.status = w.status;
    listing.sectors.push_back(s);
  }
  return listing;
}

std::int32_t D88Image::GetSectorIds(std::int32_t track, std::uint8_t* out,
                                    std::int32_t capacity) {
  if (capacity < 4) return 0;
  const TrackListing listing = ListSectors(track, capacity / 4);
  std::int32_t total = 0;
  for (const ListedSector& s : listing.sectors) {
    out[total++] = s.c;
    out[total++] = s.h;
    out[total++] = s.r;
    out[total++] = s.n;
  }
  return total;
}

}  // namespace mektarn
