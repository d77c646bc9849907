// Read-only access to the sectors of a D88 floppy-disk image.
//
// The reader never prints and never throws: every outcome is a bool or a
// byte count, and a byte count of 0 means nothing was read.
#pragma once

#include <cstdint>
#include <string>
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

class D88Image {
 public:
  static constexpr int kMaxDisks = 64;
  static constexpr int kTrackCount = 164;
  static constexpr int kNameLength = 16;
  // No sector count can ask for more headers than 65,535, so no walk of a
  // track goes on past this many, whatever the counts of a damaged image say.
  static constexpr std::int32_t kMaxWalk = 65536;
  // Headers all walks of one opened image read at most: several times what
  // an image of 64 disks of long tracks asks for, and a bound on the time
  // any image can cost, however its tracks are laid over each other.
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
  // Every header a walk from one start meets, read once: the walk of a
  // listing, which goes on past a count of 0, and within it the walk of a
  // read, which ends before such a header. Each field is kept apart, 11
  // bytes a header: a lookup scans the IDs only, and a position is the sum
  // of the lengths before it.
  struct TrackWalk {
    std::int64_t start;
    std::vector<std::uint32_t> ids;  // C, H, R, N from the lowest byte up
    std::vector<std::uint16_t> counts, lengths;
    std::vector<std::uint8_t> density, deleted, status;
    // Where every kStride-th header lies, so that finding a position adds
    // up at most kStride lengths.
    static constexpr std::size_t kStride = 64;
    std::vector<std::int64_t> checkpoints;
    std::size_t read_end = 0;  // headers a read may match
    bool cut = false;          // the file ended where a header was due
    std::string lost;          // the system failed to read the next header
    bool over_budget = false;  // the run's budget of headers was spent
    bool read_ended = false;   // a header of count 0 was met
    bool done = false;         // no header will be added
    std::int64_t next_pos = 0; // where the next header would be read
    std::size_t size() const { return ids.size(); }
    std::int64_t PositionOf(std::size_t index) const;
  };
  // Walks kept at most, counted in headers: a few tracks of the longest
  // kind (700 KiB each), many of the usual one: enough for every track one
  // run of mektarn reads.
  static constexpr std::size_t kWalkBudget = 8 * kMaxWalk;
  std::int64_t walked_ = 0;

  void IndexDisks();
  // File position of the track's first sector header, or -1 if the track
  // cannot be read.
  std::int64_t TrackStart(std::int32_t track) const;
  // The walk from start, read up to the end of what reads may match, or
  // whole for a listing.
  const TrackWalk& WalkFrom(std::int64_t start, bool whole = false);
  void Extend(TrackWalk& walk, bool whole);
  // The first header from index `from` on that a read of this ID matches,
  // as an index into the walk; -1 when none does.
  static std::int64_t NextMatch(const TrackWalk& walk, std::uint32_t id, std::size_t from);
  SectorInfo InfoOf(const TrackWalk& walk, std::size_t index) const;
  void NoteUnreadable(SectorInfo& info) const;

  BufferedFile file_;
  // Walks by their start, most recently used last; tracks that share a
  // start share one walk.
  std::vector<TrackWalk> walks_;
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
