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
  Forget();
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

std::vector<std::uint8_t> D88Image::TakeMemoryImage() {
  std::vector<std::uint8_t> bytes = file_.TakeMemory();
  Open(nullptr);
  return bytes;
}

void D88Image::Forget() {
  strands_.clear();
  walks_.clear();
  last_walk_ = nullptr;
  kept_runs_ = 0;
  kept_entries_ = 0;
  clock_ = 0;
  walked_ = 0;
}

void D88Image::IndexDisks() {
  Forget();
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

D88Image::Cursor D88Image::Locate(std::int64_t pos) {
  // The strands that start nearest before pos are the likeliest to hold
  // it; past a few, a new strand costs less than looking further. Finding
  // none only costs reading the headers again.
  constexpr int kCandidates = 8;
  auto it = strands_.upper_bound(pos);
  for (int tries = 0; it != strands_.begin() && tries < kCandidates; ++tries) {
    --it;
    Strand& s = it->second;
    if (s.start == pos) return {&s, 0, 0};
    if (s.next_pos < pos || s.runs.empty()) continue;
    // The run that starts last at or before pos, and pos a whole number of
    // its steps on: its own header, or the strand's end.
    const auto after = std::upper_bound(s.runs.begin(), s.runs.end(), pos,
                                        [](std::int64_t p, const Run& run) { return p < run.pos; });
    const Run& run = *(after - 1);
    const std::int64_t steps = (pos - run.pos) / run.Step();
    if ((pos - run.pos) % run.Step() == 0 && steps <= run.n &&
        (steps < run.n || after == s.runs.end())) {
      return {&s, static_cast<std::size_t>(after - s.runs.begin()) - 1,
              static_cast<std::uint32_t>(steps)};
    }
  }
  Strand& s = strands_[pos];
  s.start = pos;
  s.next_pos = pos;
  s.used = clock_;
  return {&s, 0, 0};
}

bool D88Image::Reach(Cursor& cursor) {
  for (;;) {
    Strand& s = *cursor.strand;
    if (cursor.run < s.runs.size()) {
      if (cursor.k < s.runs[cursor.run].n) return true;
      if (cursor.run + 1 < s.runs.size()) {
        ++cursor.run;
        cursor.k = 0;
        continue;
      }
    }
    if (s.end == Strand::End::kOpen) {
      Grow(s);
    } else if (s.end == Strand::End::kJoined) {
      cursor = Locate(s.next_pos);
      cursor.strand->used = clock_;
    } else {
      return false;
    }
  }
}

void D88Image::Grow(Strand& s) {
  // A strand that reaches the start of another goes on as that one.
  auto next = strands_.lower_bound(s.next_pos);
  if (next != strands_.end() && &next->second == &s) ++next;
  if (next != strands_.end() && next->first == s.next_pos) {
    s.end = Strand::End::kJoined;
    return;
  }
  const std::uint8_t* bytes = nullptr;
  const std::int64_t base = s.next_pos;
  const std::int64_t held = file_.Peek(base, kSectorHeaderSize, bytes);
  if (held < kSectorHeaderSize) {
    s.end = Strand::End::kCut;
    return;
  }
  // A header the system failed to give reads as zeros, which would end
  // or mislead the walk: nothing after it can be placed. (An image made
  // in memory names its unreadable sectors by their whole header instead.)
  const bool failures = file_.memory() == nullptr && !file_.failures().empty();
  // Headers parsed at most at once: a read may need only the first few.
  constexpr int kBatch = 4096;
  for (int k = 0; k < kBatch && s.next_pos - base <= held - kSectorHeaderSize; ++k) {
    if (failures) {
      if (const std::string* failure = file_.FailureIn(s.next_pos, kSectorHeaderSize)) {
        s.lost = *failure;
        s.end = Strand::End::kLost;
        return;
      }
    }
    const std::uint8_t* h = bytes + (s.next_pos - base);
    Header header;
    header.id = static_cast<std::uint32_t>(h[0]) | static_cast<std::uint32_t>(h[1]) << 8 |
                static_cast<std::uint32_t>(h[2]) << 16 | static_cast<std::uint32_t>(h[3]) << 24;
    header.count = ReadLe16(h + kSectorCountAt);
    header.length = ReadLe16(h + kDataLengthAt);
    header.density = h[kDensityAt];
    header.deleted = h[kDeletedAt];
    header.status = h[kStatusAt];
    // A run's count stays far below its type's limit: no walk takes more
    // than kMaxWalk headers of it, nor any strand more than the budget.
    if (!s.runs.empty() && s.runs.back().header == header) {
      ++s.runs.back().n;
    } else {
      s.runs.push_back({s.next_pos, 1, header});
      ++kept_runs_;
    }
    s.next_pos += kSectorHeaderSize + header.length;
    while (next != strands_.end() && next->first < s.next_pos) ++next;
    if (next != strands_.end() && next->first == s.next_pos) {
      s.end = Strand::End::kJoined;
      return;
    }
  }
}

void D88Image::Trim() {
  // Down to half, so that trimming is rare.
  if (kept_runs_ > kKeptRuns) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> order;
    order.reserve(strands_.size());
    for (const auto& [start, s] : strands_) order.emplace_back(s.used, start);
    std::sort(order.begin(), order.end());
    for (const auto& [used, start] : order) {
      if (kept_runs_ <= kKeptRuns / 2) break;
      const auto it = strands_.find(start);
      kept_runs_ -= it->second.runs.size();
      strands_.erase(it);
    }
  }
  if (kept_entries_ > kKeptEntries) {
    std::vector<std::pair<std::uint64_t, Walk*>> order;
    for (auto& [start, w] : walks_) {
      if (w.indexed) order.emplace_back(w.used, &w);
    }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, w] : order) {
      if (kept_entries_ <= kKeptEntries / 2) break;
      kept_entries_ -= w->index.size();
      w->index = std::vector<IndexEntry>();
      w->indexed = false;
    }
  }
}

D88Image::Walk& D88Image::WalkFrom(std::int64_t start, bool whole) {
  if (last_walk_ == nullptr || last_walk_->start != start) {
    const auto [it, made] = walks_.try_emplace(start);
    if (made) {
      it->second.start = start;
      it->second.next_pos = start;
    }
    last_walk_ = &it->second;
  }
  Walk& walk = *last_walk_;
  walk.used = ++clock_;
  Extend(walk, whole);
  return walk;
}

void D88Image::Extend(Walk& walk, bool whole) {
  if (walk.done || (!whole && walk.read_known)) return;
  Cursor at;
  if (walk.hint_start >= 0) {
    const auto it = strands_.find(walk.hint_start);
    if (it != strands_.end() && walk.hint_run < it->second.runs.size() &&
        walk.hint_k <= it->second.runs[walk.hint_run].n) {
      at = {&it->second, walk.hint_run, walk.hint_k};
    }
  }
  if (at.strand == nullptr) at = Locate(walk.next_pos);
  at.strand->used = clock_;
  // A sector count of 0 does not end a listing; only a header that is the
  // last by its own count, the bound or the end of the file does. A read
  // needs the walk only up to such a header, which is all mektarn asks
  // for: the rest is walked when a listing wants it. The walk meets its
  // headers one by one as the reader's rules say, a run at a time.
  while (!walk.done && (whole || !walk.read_known)) {
    if (walk.met >= static_cast<std::uint32_t>(kMaxWalk)) {
      walk.done = true;
      break;
    }
    if (walked_ >= kRunWalkBudget) {
      walk.over_budget = true;
      walk.done = true;
      break;
    }
    if (!Reach(at)) {
      ++walked_;
      if (at.strand->end == Strand::End::kCut) {
        walk.cut = true;
      } else {
        walk.lost = at.strand->lost;
      }
      walk.done = true;
      break;
    }
    const Run& run = at.strand->runs[at.run];
    const Header& header = run.header;
    std::int64_t take = std::min<std::int64_t>(
        {run.n - at.k, kMaxWalk - std::int64_t{walk.met}, kRunWalkBudget - walked_});
    // A read ends at a count of 0, before comparing the ID.
    if (header.count == 0 && !walk.read_known) {
      walk.read_known = true;
      walk.read_end = walk.met;
      if (!whole) take = 1;
    }
    // The header at position count - 1 of the walk's own is its last.
    const std::int64_t last = std::int64_t{header.count} - 1 - walk.met;
    if (last >= 0 && last < take) {
      take = last + 1;
      walk.done = true;
    }
    walked_ += take;
    walk.met += static_cast<std::uint32_t>(take);
    walk.listable += static_cast<std::uint32_t>(take);
    walk.next_pos += take * run.Step();
    at.k += static_cast<std::uint32_t>(take);
  }
  if (walk.done && !walk.read_known) {
    walk.read_known = true;
    walk.read_end = walk.met;
  }
  walk.hint_start = at.strand->start;
  walk.hint_run = at.run;
  walk.hint_k = at.k;
}

template <class Visitor>
void D88Image::ForEachRun(std::int64_t start, std::uint32_t n, Visitor&& visit) {
  Cursor at = Locate(start);
  at.strand->used = clock_;
  std::int64_t pos = start;
  while (n > 0 && Reach(at)) {
    const Run& run = at.strand->runs[at.run];
    const std::uint32_t take = std::min(run.n - at.k, n);
    visit(pos, run.header, take);
    pos += take * run.Step();
    at.k += take;
    n -= take;
  }
}

void D88Image::BuildIndex(Walk& walk) {
  std::vector<IndexEntry>& index = walk.index;
  index.clear();
  ForEachRun(walk.start, walk.read_end,
             [&index](std::int64_t pos, const Header& h, std::uint32_t count) {
               if (!index.empty() && index.back().id == h.id) {
                 index.back().repeated = 1;
               } else {
                 index.push_back({pos, h.id, h.length, count > 1});
               }
             });
  // Positions grow along the walk: the first of an ID is the lowest.
  std::sort(index.begin(), index.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.id != b.id ? a.id < b.id : a.pos < b.pos;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (kept > 0 && index[kept - 1].id == index[i].id) {
      index[kept - 1].repeated = 1;
    } else {
      index[kept++] = index[i];
    }
  }
  index.resize(kept);
  if (index.capacity() > 2 * kept) index.shrink_to_fit();
  walk.indexed = true;
  kept_entries_ += kept;
}

D88Image::Walk& D88Image::ReadyToRead(std::int64_t start) {
  Walk& walk = WalkFrom(start);
  if (!walk.indexed) BuildIndex(walk);
  return walk;
}

const D88Image::IndexEntry* D88Image::Lookup(const Walk& walk, std::uint32_t id) const {
  const auto it = std::lower_bound(walk.index.begin(), walk.index.end(), id,
                                   [](const IndexEntry& e, std::uint32_t v) { return e.id < v; });
  return it != walk.index.end() && it->id == id ? &*it : nullptr;
}

SectorInfo D88Image::InfoOf(const IndexEntry& entry) {
  SectorInfo info;
  // What a read does not need is read again from the header.
  std::uint8_t header[kSectorHeaderSize] = {};
  file_.Read(entry.pos, header, kSectorHeaderSize);
  info.data_pos = entry.pos + kSectorHeaderSize;
  info.data_length = entry.length;
  info.density = header[kDensityAt];
  info.deleted = header[kDeletedAt];
  info.status = header[kStatusAt];
  info.repeated = entry.repeated != 0;
  NoteUnreadable(info);
  return info;
}

void D88Image::NoteUnreadable(SectorInfo& info) const {
  // The header counts too: a header read as zeros says nothing true.
  const std::string* reason = file_.FailureIn(info.data_pos - kSectorHeaderSize,
                                              kSectorHeaderSize + info.data_length);
  if (reason != nullptr) info.unreadable = *reason;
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
  Trim();
  const IndexEntry* entry = Lookup(ReadyToRead(start), static_cast<std::uint32_t>(id));
  if (entry == nullptr) return 0;
  const std::int32_t k = std::min<std::int32_t>(entry->length, capacity);
  // Data cut short by the end of the file still counts as read; what did
  // not arrive keeps what dst held before.
  file_.Read(entry->pos + kSectorHeaderSize, dst, k);
  return k;
}

bool D88Image::FindSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                          std::int32_t n, SectorInfo& info) {
  const std::int64_t start = TrackStart(track);
  if (start < 0) return false;
  const std::int64_t id = PackedId(c, h, r, n);
  if (id < 0) return false;
  Trim();
  const IndexEntry* entry = Lookup(ReadyToRead(start), static_cast<std::uint32_t>(id));
  if (entry == nullptr) return false;
  info = InfoOf(*entry);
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

ListingEnd D88Image::ListRuns(std::int32_t track, std::int32_t limit,
                                 std::vector<HeaderRun>& out) {
  out.clear();
  ListingEnd end;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return end;
  Trim();
  Walk& walk = WalkFrom(start, true);
  end.total = static_cast<std::int32_t>(walk.met);
  std::uint32_t n = std::min(walk.met, static_cast<std::uint32_t>(std::max(limit, 0)));
  // The walk's own count covers one listing of it; every further one
  // counts again, so that listing shared walks over and over stays
  // bounded like walking them.
  const std::uint32_t free = std::min(n, walk.listable);
  walk.listable -= free;
  const std::int64_t more = n - free;
  const std::int64_t room = std::max<std::int64_t>(kRunWalkBudget - walked_, 0);
  if (more > room) {
    n = free + static_cast<std::uint32_t>(room);
    end.over_budget = true;
  }
  walked_ += std::min(more, room);
  if (n == walk.met) {
    end.cut_by_end = walk.cut;
    end.lost = walk.lost.empty() ? nullptr : &walk.lost;
    end.over_budget = end.over_budget || walk.over_budget;
  }
  ForEachRun(start, n, [&out](std::int64_t pos, const Header& h, std::uint32_t count) {
    HeaderRun run;
    run.first.pos = pos;
    run.first.c = static_cast<std::uint8_t>(h.id & 0xFF);
    run.first.h = static_cast<std::uint8_t>(h.id >> 8 & 0xFF);
    run.first.r = static_cast<std::uint8_t>(h.id >> 16 & 0xFF);
    run.first.n = static_cast<std::uint8_t>(h.id >> 24);
    run.first.count = h.count;
    run.first.length = h.length;
    run.first.density = h.density;
    run.first.deleted = h.deleted;
    run.first.status = h.status;
    run.n = count;
    out.push_back(run);
  });
  return end;
}

TrackListing D88Image::ListSectors(std::int32_t track, std::int32_t limit) {
  TrackListing listing;
  std::vector<HeaderRun> runs;
  const ListingEnd end = ListRuns(track, limit, runs);
  listing.total = end.total;
  listing.cut_by_end = end.cut_by_end;
  if (end.lost != nullptr) listing.lost = *end.lost;
  listing.over_budget = end.over_budget;
  for (const HeaderRun& run : runs) {
    const HeaderRecord& record = run.first;
    for (std::uint32_t k = 0; k < run.n; ++k) {
      ListedSector s;
      s.c = record.c;
      s.h = record.h;
      s.r = record.r;
      s.n = record.n;
      s.count = record.count;
      s.info.data_pos = record.pos + k * (kSectorHeaderSize + record.length) + kSectorHeaderSize;
      s.info.data_length = record.length;
      s.info.density = record.density;
      s.info.deleted = record.deleted;
      s.info.status = record.status;
      NoteUnreadable(s.info);
      listing.sectors.push_back(s);
    }
  }
  return listing;
}

void D88Image::ProbeTrack(std::int32_t track) {
  if (file_.memory() != nullptr) return;
  const std::int64_t start = TrackStart(track);
  if (start < 0) return;
  Trim();
  const Walk& walk = WalkFrom(start, true);
  if (walk.met == 0) return;
  file_.Probe(start, walk.next_pos - start);
}

const std::string* D88Image::GetTrackReadFailure(std::int32_t track) {
  const std::int64_t start = TrackStart(track);
  if (start < 0) return nullptr;
  Trim();
  const Walk& walk = WalkFrom(start);
  return walk.lost.empty() ? nullptr : &walk.lost;
}

std::int32_t D88Image::GetSectorIds(std::int32_t track, std::uint8_t* out,
                                    std::int32_t capacity) {
  if (capacity < 4) return 0;
  std::vector<HeaderRun> runs;
  ListRuns(track, capacity / 4, runs);
  std::int32_t total = 0;
  for (const HeaderRun& run : runs) {
    for (std::uint32_t k = 0; k < run.n; ++k) {
      out[total++] = run.first.c;
      out[total++] = run.first.h;
      out[total++] = run.first.r;
      out[total++] = run.first.n;
    }
  }
  return total;
}

}  // namespace mektarn
