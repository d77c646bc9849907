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
  walked_ = 0;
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

void D88Image::OpenMemory(std::vector<std::uint8_t> bytes, std::vector<ReadFailure> failures) {
  file_.OpenMemory(std::move(bytes), std::move(failures));
  IndexDisks();
}

void D88Image::IndexDisks() {
  walks_.clear();
  walked_ = 0;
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

std::int64_t D88Image::TrackWalk::PositionOf(std::size_t index) const {
  std::int64_t pos = checkpoints[index / kStride];
  for (std::size_t i = index / kStride * kStride; i < index; ++i) {
    pos += kSectorHeaderSize + lengths[i];
  }
  return pos;
}

const D88Image::TrackWalk& D88Image::WalkFrom(std::int64_t start, bool whole) {
  for (std::size_t i = walks_.size(); i-- > 0;) {
    if (walks_[i].start == start) {
      std::rotate(walks_.begin() + static_cast<std::ptrdiff_t>(i),
                  walks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, walks_.end());
      Extend(walks_.back(), whole);
      return walks_.back();
    }
  }
  TrackWalk walk;
  walk.start = start;
  walk.next_pos = start;
  Extend(walk, whole);
  std::size_t kept = walk.size();
  for (const TrackWalk& w : walks_) kept += w.size();
  while (!walks_.empty() && kept > kWalkBudget) {
    kept -= walks_.front().size();
    walks_.erase(walks_.begin());
  }
  walks_.push_back(std::move(walk));
  return walks_.back();
}

void D88Image::Extend(TrackWalk& walk, bool whole) {
  // A sector count of 0 does not end a listing; only a header that is the
  // last by its own count, the bound or the end of the file does. A read
  // needs the walk only up to such a header, which is all mektarn asks
  // for: the rest is walked when a listing wants it.
  while (!walk.done && (whole || !walk.read_ended)) {
    const std::size_t p = walk.size();
    if (p >= static_cast<std::size_t>(kMaxWalk)) {
      walk.done = true;
      break;
    }
    if (walked_ >= kRunWalkBudget) {
      walk.over_budget = true;
      walk.done = true;
      break;
    }
    ++walked_;
    std::uint8_t header[kSectorHeaderSize];
    if (file_.Read(walk.next_pos, header, kSectorHeaderSize) != kSectorHeaderSize) {
      walk.cut = true;
      walk.done = true;
      break;
    }
    // A header the system failed to give reads as zeros, which would end
    // or mislead the walk: nothing after it can be placed. (An image made
    // in memory names its unreadable sectors by their whole header instead.)
    if (file_.memory() == nullptr) {
      if (const std::string* failure = file_.FailureIn(walk.next_pos, kSectorHeaderSize)) {
        walk.lost = *failure;
        walk.done = true;
        break;
      }
    }
    const std::uint16_t count = ReadLe16(header + kSectorCountAt);
    const std::uint16_t length = ReadLe16(header + kDataLengthAt);
    if (p % TrackWalk::kStride == 0) walk.checkpoints.push_back(walk.next_pos);
    walk.ids.push_back(static_cast<std::uint32_t>(header[0]) |
                       static_cast<std::uint32_t>(header[1]) << 8 |
                       static_cast<std::uint32_t>(header[2]) << 16 |
                       static_cast<std::uint32_t>(header[3]) << 24);
    walk.counts.push_back(count);
    walk.lengths.push_back(length);
    walk.density.push_back(header[kDensityAt]);
    walk.deleted.push_back(header[kDeletedAt]);
    walk.status.push_back(header[kStatusAt]);
    // A read ends at a count of 0, before comparing the ID.
    if (count == 0) walk.read_ended = true;
    if (!walk.read_ended) walk.read_end = walk.size();
    walk.next_pos += kSectorHeaderSize + length;
    if (p + 1 == count) walk.done = true;
  }
}

SectorInfo D88Image::InfoOf(const TrackWalk& walk, std::size_t index) const {
  SectorInfo info;
  info.data_pos = walk.PositionOf(index) + kSectorHeaderSize;
  info.data_length = walk.lengths[index];
  info.density = walk.density[index];
  info.deleted = walk.deleted[index];
  info.status = walk.status[index];
  NoteUnreadable(info);
  return info;
}

void D88Image::NoteUnreadable(SectorInfo& info) const {
  // The header counts too: a header read as zeros says nothing true.
  const std::string* reason = file_.FailureIn(info.data_pos - kSectorHeaderSize,
                                              kSectorHeaderSize + info.data_length);
  if (reason != nullptr) info.unreadable = *reason;
}

std::int64_t D88Image::NextMatch(const TrackWalk& walk, std::uint32_t id, std::size_t from) {
  for (std::size_t i = from; i < walk.read_end; ++i) {
    if (walk.ids[i] == id) return static_cast<std::int64_t>(i);
  }
  return -1;
}

namespace {

// C, H, R, N as one value, from the lowest byte up; -1 for an ID outside a
// byte, which matches no header.
std::int64_t PackedId(std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n) {
  if ((c | h | r | n) & ~0xFF) return -1;
  return static_cast<std::int64_t>(c | h << 8 | r << 16) | static_cast<std::int64_t>(n) << 24;
}

}  // namespace

std::int32_t D88Image::ReadSector(std::int32_t track, std::int32_t c,
                                  std::int32_t h, std::int32_t r,
                                  std::int32_t n, std::uint8_t* dst,
                                  std::int32_t capacity) {
  // Nothing can be copied into no room, so there is no need to look.
  if (capacity <= 0) return 0;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return 0;
  const std::int64_t id = PackedId(c, h, r, n);
  if (id < 0) return 0;
  const TrackWalk& walk = WalkFrom(start);
  const std::int64_t at = NextMatch(walk, static_cast<std::uint32_t>(id), 0);
  if (at < 0) return 0;
  const auto index = static_cast<std::size_t>(at);
  const std::int32_t k = std::min<std::int32_t>(walk.lengths[index], capacity);
  // Data cut short by the end of the file still counts as read; what did
  // not arrive keeps what dst held before.
  file_.Read(walk.PositionOf(index) + kSectorHeaderSize, dst, k);
  return k;
}

bool D88Image::FindSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                          std::int32_t n, SectorInfo& info) {
  const std::int64_t start = TrackStart(track);
  if (start < 0) return false;
  const std::int64_t id = PackedId(c, h, r, n);
  if (id < 0) return false;
  const TrackWalk& walk = WalkFrom(start);
  const std::int64_t at = NextMatch(walk, static_cast<std::uint32_t>(id), 0);
  if (at < 0) return false;
  info = InfoOf(walk, static_cast<std::size_t>(at));
  // A header the walk would meet if it went on past this one.
  info.repeated = NextMatch(walk, static_cast<std::uint32_t>(id), static_cast<std::size_t>(at) + 1) >= 0;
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
  const TrackWalk& walk = WalkFrom(start, true);
  listing.total = static_cast<std::int32_t>(walk.size());
  const std::size_t n = std::min(walk.size(), static_cast<std::size_t>(std::max(limit, 0)));
  listing.cut_by_end = walk.cut && n == walk.size();
  if (n == walk.size()) {
    listing.lost = walk.lost;
    listing.over_budget = walk.over_budget;
  }
  listing.sectors.reserve(n);
  std::int64_t pos = walk.start;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = walk.ids[i];
    ListedSector s;
    s.c = static_cast<std::uint8_t>(id & 0xFF);
    s.h = static_cast<std::uint8_t>(id >> 8 & 0xFF);
    s.r = static_cast<std::uint8_t>(id >> 16 & 0xFF);
    s.n = static_cast<std::uint8_t>(id >> 24);
    s.count = walk.counts[i];
    s.info.data_pos = pos + kSectorHeaderSize;
    s.info.data_length = walk.lengths[i];
    s.info.density = walk.density[i];
    s.info.deleted = walk.deleted[i];
    s.info.status = walk.status[i];
    NoteUnreadable(s.info);
    listing.sectors.push_back(s);
    pos = s.info.data_pos + s.info.data_length;
  }
  return listing;
}

void D88Image::ProbeTrack(std::int32_t track) {
  if (file_.memory() != nullptr) return;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return;
  const TrackWalk& walk = WalkFrom(start, true);
  if (walk.size() == 0) return;
  const std::size_t last = walk.size() - 1;
  const std::int64_t end = walk.PositionOf(last) + kSectorHeaderSize + walk.lengths[last];
  file_.Probe(start, end - start);
}

const std::string* D88Image::GetTrackReadFailure(std::int32_t track) {
  const std::int64_t start = TrackStart(track);
  if (start < 0) return nullptr;
  const TrackWalk& walk = WalkFrom(start);
  return walk.lost.empty() ? nullptr : &walk.lost;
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
