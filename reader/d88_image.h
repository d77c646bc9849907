// Read-only access to the sectors of a D88 floppy-disk image.
//
// The reader never prints and never throws: every outcome is a bool or a
// byte count, and a byte count of 0 means nothing was read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "buffered_file.h"

namespace mektarn {

// What a sector's header says about how it was read from the original
// disk, and where its data lies.
struct SectorInfo {
  std::int64_t data_pos = 0;     // file position of the first data byte
  std::int32_t data_length = 0;  // the header's data length
  std::uint8_t density = 0;      // 0x00 double, 0x40 single
  std::uint8_t deleted = 0;      // 0x10 for a deleted-data mark
  std::uint8_t status = 0;       // the controller's result when it was read
  // A walk that went on past this header would meet the same ID again.
  bool repeated = false;
  // Why the system could not read the header or data, empty when it could;
  // such bytes read as zeros.
  std::string unreadable;
};

// A sector header as a listing of its track meets it.
struct ListedSector {
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  std::int32_t count = 0;  // the header's sector count
  SectorInfo info;         // repeated is left false
};

// The same in 24 bytes, for listings of many headers: no string, and
// nothing to allocate per header. Why bytes of it could not be read is
// asked of the image (GetReadFailure) when it matters.
struct HeaderRecord {
  std::int64_t pos = 0;  // file position of the header; its data follows
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  std::uint16_t count = 0;   // the header's sector count
  std::uint16_t length = 0;  // the header's data length
  std::uint8_t density = 0, deleted = 0, status = 0;
};

// The headers of a track in stored order, walked as GetSectorIds walks it.
struct TrackListing {
  std::vector<ListedSector> sectors;
  // The file ended where the walk expected another header.
  bool cut_by_end = false;
  // Headers the walk met, the listed ones and any past the limit.
  std::int32_t total = 0;
  // Why the walk ended at a header the system could not read, or empty:
  // what follows it on the track is unknown.
  std::string lost;
  // The walk stopped because the image's walks had met as many headers as
  // any image may make them meet.
  bool over_budget = false;
};

// Headers alike in a row, as damaged and hostile tracks hold them by the
// thousand: n headers that say the same, each right after the one before,
// the k-th at first.pos + k * (16 + first.length).
struct HeaderRun {
  HeaderRecord first;
  std::uint32_t n = 0;
};

// How a listing of HeaderRuns ended: TrackListing without its sectors.
struct ListingEnd {
  bool cut_by_end = false;
  std::int32_t total = 0;
  const std::string* lost = nullptr;  // null when not lost
  bool over_budget = false;
};

class D88Image {
 public:
  static constexpr int kMaxDisks = 64;
  static constexpr int kTrackCount = 164;
  static constexpr int kNameLength = 16;
  // No sector count can ask for more headers than 65,535, so no walk of a
  // track goes on past this many, whatever the counts of a damaged image say.
  static constexpr std::int32_t kMaxWalk = 65536;
  // Headers all walks of one opened image meet at most: several times what
  // an image of 64 disks of long tracks asks for, and a bound on the time
  // any image can cost, however its tracks are laid over each other. Each
  // walk counts its headers once, however many walks share them; a listing
  // hands a walk's headers out once for that count, and counts them again
  // every further time.
  static constexpr std::int64_t kRunWalkBudget = std::int64_t{1} << 21;

  D88Image() = default;
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Indexes the disks of the image at path (UTF-8); a null path closes the
  // image.
  // Leaves the current disk as it was: call SelectDisk afterwards.
  bool Open(const char* path);
  // Indexes the disks of an image held in memory, made from another
  // container, with the ranges of it that stand for sectors the source could
  // not give; closes any image open before.
  void OpenMemory(std::vector<std::uint8_t> bytes, std::vector<ReadFailure> failures = {});
  // What the system failed to read of the image so far.
  const std::vector<ReadFailure>& GetReadFailures() const { return file_.failures(); }
  // Why bytes of the image in [pos, pos + n) could not be read, or null.
  const std::string* GetReadFailure(std::int64_t pos, std::int64_t n) const {
    return file_.FailureIn(pos, n);
  }
  // The bytes of an image opened with OpenMemory; null for a file.
  const std::vector<std::uint8_t>* GetMemoryImage() const { return file_.memory(); }
  // Those bytes handed back; the image is closed.
  std::vector<std::uint8_t> TakeMemoryImage();
  // Why the last Open failed, in words a user can act on.
  const std::string& GetOpenError() const { return file_.error(); }
  // Size of the open image file in bytes, 0 when none is open.
  std::int64_t GetFileSize() const { return file_.size(); }
  // Bytes of the image file itself, for telling what kind of file it is.
  std::int64_t ReadFileBytes(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return file_.Read(pos, dst, n);
  }
  // The same for bytes read once, in order, such as a whole file converted.
  std::int64_t ReadFileBytesOnce(std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return file_.ReadThrough(pos, dst, n);
  }
  std::int32_t GetDiskCount() const { return disk_count_; }
  bool SelectDisk(std::int32_t index);
  // Index of the current disk, -1 when there is none.
  std::int32_t GetCurrentDisk() const { return current_disk_; }
  const char* GetDiskName() const { return disk_name_; }
  std::int32_t GetMediaType() const { return media_type_; }
  // File offset of an indexed disk, -1 for an index not indexed.
  std::int64_t GetDiskOffset(std::int32_t index) const {
    return index >= 0 && index < disk_count_ ? disk_offsets_[index] : -1;
  }
  // The current disk's size field, 0 when there is no current disk.
  std::int32_t GetDiskSize() const { return disk_size_; }
  // The current disk's track-table entry, 0 for an index outside the table.
  std::int32_t GetTrackOffset(std::int32_t track) const {
    return track >= 0 && track < kTrackCount ? track_table_[track] : 0;
  }

  // Sector numbers at which ReadSectors starts and ends every track.
  void SetSectorRange(std::int32_t first, std::int32_t last);

  std::int32_t ReadSector(std::int32_t track, std::int32_t c, std::int32_t h,
                          std::int32_t r, std::int32_t n, std::uint8_t* dst,
                          std::int32_t capacity);
  // Reads consecutive sectors from (c, h, r) on, moving on to the next side
  // and cylinder at the last sector number, until length bytes are read or a
  // sector is missing. Counts only complete chunks of 128 << n bytes.
  std::int32_t ReadSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                           std::int32_t r, std::int32_t n, std::uint8_t* dst,
                           std::int32_t length);
  // Finds the sector ReadSector would read, without reading its data.
  bool FindSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                  std::int32_t n, SectorInfo& info);
  // Lists at most limit headers of a track with all they say; an empty
  // listing for a track that cannot be read.
  TrackListing ListSectors(std::int32_t track, std::int32_t limit);
  // The same as runs of headers alike (out is cleared first, its room
  // kept), for a caller that looks at every header of long walks.
  ListingEnd ListRuns(std::int32_t track, std::int32_t limit, std::vector<HeaderRun>& out);
  // Reads the data of a track's sectors once, only to learn which of them
  // the system cannot give (a file: an image in memory has nothing to
  // learn).
  void ProbeTrack(std::int32_t track);
  // Reads the whole image file through once, giving its bytes to `seen` in
  // order (a checksum of the file), so that ProbeTrack has nothing left to
  // read; returns the bytes given, none for an image in memory.
  template <typename Seen>
  std::int64_t ProbeFile(std::uint8_t* buffer, std::int64_t size, Seen&& seen) {
    return file_.ProbeWhole(buffer, size, seen);
  }
  // Whether the walks of this image have met kRunWalkBudget headers: every
  // walk after that ends where it is.
  bool IsWalkBudgetSpent() const { return walked_ >= kRunWalkBudget; }
  // Why the walk of a track ended at a header the system could not read,
  // or null when it did not.
  const std::string* GetTrackReadFailure(std::int32_t track);
  // Stores C, H, R, N of each sector of a track, in stored order.
  std::int32_t GetSectorIds(std::int32_t track, std::uint8_t* out,
                            std::int32_t capacity);

 private:
  // A header as walks keep it: what a listing shows but its position.
  struct Header {
    std::uint32_t id;  // C, H, R, N from the lowest byte up
    std::uint16_t count, length;
    std::uint8_t density, deleted, status;
    bool operator==(const Header& o) const {
      return id == o.id && count == o.count && length == o.length && density == o.density &&
             deleted == o.deleted && status == o.status;
    }
  };
  // n headers alike, the first at pos.
  struct Run {
    std::int64_t pos;
    std::uint32_t n;
    Header header;
    std::int64_t Step() const { return 16 + std::int64_t{header.length}; }
  };
  // Headers as the file chains them, each read once: from `start`, every
  // header lies 16 bytes plus its data length after the one before, so a
  // chain's positions only grow and two chains that meet go on as one. A
  // strand knows nothing of where a walk ends: walks are windows on it,
  // and walks from different tracks that meet share it. Headers alike in a
  // row are kept as one run.
  struct Strand {
    std::int64_t start = 0;
    std::int64_t next_pos = 0;  // where the header after the last lies
    std::vector<Run> runs;
    enum class End : std::uint8_t { kOpen, kCut, kLost, kJoined } end = End::kOpen;
    std::string lost;        // for kLost: why the system failed the next header
    std::uint64_t used = 0;  // when a walk last needed it
  };
  // A place on a strand: header k of run `run`, or the strand's end when k
  // is the last run's n (or the strand has no run yet).
  struct Cursor {
    Strand* strand = nullptr;
    std::size_t run = 0;
    std::uint32_t k = 0;
  };
  // A sector a read may match, in a walk's index by ID: the first header
  // of each ID up to where reads end, sorted by ID.
  struct IndexEntry {
    std::int64_t pos;  // of the header
    std::uint32_t id;
    std::uint16_t length;
    std::uint8_t repeated;  // the ID comes again before reads end
  };
  // The walk from one track start: how far it has gone and why it ended,
  // and, once reads have asked, where each ID is.
  struct Walk {
    std::int64_t start = 0;
    std::int64_t next_pos = 0;   // where the next header would be met
    std::uint32_t met = 0;       // headers met, the listing's length
    std::uint32_t read_end = 0;  // headers a read may match, once read_known
    bool read_known = false;     // a header of count 0 met, or the walk done
    bool done = false;           // no header will be met
    bool cut = false;            // the file ended where a header was due
    bool over_budget = false;    // the run's budget of headers was spent
    bool indexed = false;
    std::string lost;            // the system failed to read the next header
    // Where next_pos lies on the strand from hint_start, while it is kept.
    std::int64_t hint_start = -1;
    std::size_t hint_run = 0;
    std::uint32_t hint_k = 0;
    // Headers listings may still hand out without counting them again.
    std::uint32_t listable = 0;
    std::vector<IndexEntry> index;
    std::uint64_t used = 0;
  };
  // Runs kept in strands, and index entries kept in walks, at most: what
  // one run of mektarn needs on any image, within its memory mark. Strands
  // and indexes needed least recently go first, and are made again from
  // the file when a walk needs them.
  static constexpr std::size_t kKeptRuns = std::size_t{1} << 17;
  static constexpr std::size_t kKeptEntries = std::size_t{1} << 17;

  void IndexDisks();
  void Forget();
  // File position of the track's first sector header, or -1 if the track
  // cannot be read.
  std::int64_t TrackStart(std::int32_t track) const;
  // The walk from start, met up to where reads end, or whole.
  Walk& WalkFrom(std::int64_t start, bool whole = false);
  void Extend(Walk& walk, bool whole);
  // The walk from start made ready for reads: met and indexed.
  Walk& ReadyToRead(std::int64_t start);
  void BuildIndex(Walk& walk);
  // The header at pos, on a kept strand or a new one.
  Cursor Locate(std::int64_t pos);
  // Makes the header at cursor known, reading on from the file or moving
  // on to a strand that goes on from there; false at the chain's end (the
  // strand then tells why).
  bool Reach(Cursor& cursor);
  // Reads the strand's next headers from the file, as many as lie in the
  // bytes at hand, up to a batch.
  void Grow(Strand& strand);
  // Drops what was needed least recently while more is kept than allowed.
  void Trim();
  // Calls visit(pos, header, count) for the first n headers of the walk
  // from start, a run of headers alike at a time.
  template <class Visitor>
  void ForEachRun(std::int64_t start, std::uint32_t n, Visitor&& visit);
  const IndexEntry* Lookup(const Walk& walk, std::uint32_t id) const;
  SectorInfo InfoOf(const IndexEntry& entry);
  void NoteUnreadable(SectorInfo& info) const;

  BufferedFile file_;
  std::map<std::int64_t, Strand> strands_;  // by start
  std::unordered_map<std::int64_t, Walk> walks_;  // by start
  Walk* last_walk_ = nullptr;  // the one asked for last
  std::size_t kept_runs_ = 0;
  std::size_t kept_entries_ = 0;
  std::uint64_t clock_ = 0;
  std::int64_t walked_ = 0;
  std::int32_t current_disk_ = -1;
  std::int32_t disk_count_ = 0;
  std::int32_t first_sector_ = 1;
  std::int32_t last_sector_ = 16;
  // Offsets are 64-bit: a disk may start beyond 2 GiB in a file of many
  // disks, although no single size or track offset can say so.
  std::int64_t disk_offsets_[kMaxDisks] = {};
  std::int32_t disk_size_ = 0;
  std::int64_t disk_offset_ = -1;
  std::int32_t track_table_[kTrackCount] = {};
  std::int32_t media_type_ = -1;
  char disk_name_[kNameLength + 1] = {};
};

}  // namespace mektarn
