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

std::int64_t D88Image::Walk(std::int64_t pos, std::int64_t index, std::int32_t c,
                           std::int32_t h, std::int32_t r, std::int32_t n,
                           std::uint8_t* header, std::int64_t* at) {
  for (std::int64_t p = index;; ++p) {
    if (file_.Read(pos, header, kSectorHeaderSize) != kSectorHeaderSize) return -1;
    const std::int32_t count = ReadLe16(header + kSectorCountAt);
    // Tested before the ID, so that such a header never matches.
    if (count == 0) return -1;
    if (header[0] == c && header[1] == h && header[2] == r && header[3] == n) {
      *at = p;
      return pos;
    }
    pos += kSectorHeaderSize + ReadLe16(header + kDataLengthAt);
    if (p == count - 1) return -1;
  }
}

std::int32_t D88Image::ReadSector(std::int32_t track, std::int32_t c,
                                  std::int32_t h, std::int32_t r,
                                  std::int32_t n, std::uint8_t* dst,
                                  std::int32_t capacity) {
  // Nothing can be copied into no room, so there is no need to look.
  if (capacity <= 0) return 0;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return 0;
  std::uint8_t header[kSectorHeaderSize];
  std::int64_t index = 0;
  const std::int64_t pos = Walk(start, 0, c, h, r, n, header, &index);
  if (pos < 0) return 0;
  const std::int32_t k = std::min<std::int32_t>(ReadLe16(header + kDataLengthAt), capacity);
  // Data cut short by the end of the file still counts as read; what did
  // not arrive keeps what dst held before.
  file_.Read(pos + kSectorHeaderSize, dst, k);
  return k;
}

bool D88Image::FindSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                          std::int32_t n, SectorInfo& info) {
  const std::int64_t start = TrackStart(track);
  if (start < 0) return false;
  std::uint8_t header[kSectorHeaderSize];
  std::int64_t index = 0;
  const std::int64_t pos = Walk(start, 0, c, h, r, n, header, &index);
  if (pos < 0) return false;
  info.data_pos = pos + kSectorHeaderSize;
  info.data_length = ReadLe16(header + kDataLengthAt);
  info.density = header[kDensityAt];
  info.deleted = header[kDeletedAt];
  info.status = header[kStatusAt];
  // The walk ends at the header that is last by its own count.
  info.repeated = false;
  if (index != ReadLe16(header + kSectorCountAt) - 1) {
    std::uint8_t other[kSectorHeaderSize];
    std::int64_t other_index = 0;
    info.repeated =
        Walk(info.data_pos + info.data_length, index + 1, c, h, r, n, other, &other_index) >= 0;
  }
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
  std::int64_t pos = TrackStart(track);
  if (pos < 0) return listing;
  // A sector count of 0 does not end the listing; only a header that is the
  // last by its own count, the limit or the end of the file does.
  for (std::int64_t p = 0; p < limit; ++p) {
    std::uint8_t header[kSectorHeaderSize];
    if (file_.Read(pos, header, kSectorHeaderSize) != kSectorHeaderSize) {
      listing.cut_by_end = true;
      break;
    }
    ListedSector s;
    s.c = header[0];
    s.h = header[1];
    s.r = header[2];
    s.n = header[3];
    s.count = ReadLe16(header + kSectorCountAt);
    s.info.data_pos = pos + kSectorHeaderSize;
    s.info.data_length = ReadLe16(header + kDataLengthAt);
    s.info.density = header[kDensityAt];
    s.info.deleted = header[kDeletedAt];
    s.info.status = header[kStatusAt];
    listing.sectors.push_back(s);
    pos = s.info.data_pos + s.info.data_length;
    if (p == s.count - 1) break;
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
