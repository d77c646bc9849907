// What d88info reports of an image: the file through the door, its disks
// as it believes them, each track as its headers show it, the disk mektarn
// judges and the sectors of its runs. The writers of each form (text,
// brief, JSON, map, sectors) take what they show from here and never
// read the image themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "d88_image.h"
#include "digest.h"
#include "fat12.h"
#include "disk_header.h"
#include "file_hash.h"
#include "game_disk.h"
#include "layout.h"
#include "open_image.h"

namespace mektarn {

// What one listing shows at most, so that the output of a damaged image of
// 65,536 headers a track stays something a person can read.
constexpr std::size_t kShownDoubts = 20;   // notes under a layout line
constexpr std::size_t kListedIds = 1000;   // IDs of a track with --sectors or --json
constexpr std::size_t kListedFiles = 500;  // files of a disk's file system

struct SectorId {
  int c, h, r, n;
};

// What the map shows of a sector: its mark, and its ID, to tell whether
// it is the one mektarn reads.
struct Cell {
  char mark = 0;  // 0: no sector of this R on the track
  std::uint8_t c = 0, h = 0, n = 0;
};
using CellRow = std::array<Cell, 256>;

// The most common layout of a disk's tracks: "16 sectors of 256 bytes per
// track, both sides, 40 cylinders", or as collectors write it, 40x2x16x256.
struct DiskShape {
  std::map<std::pair<std::size_t, int>, int> layouts;  // (sectors, N) -> tracks
  // The last track of the most common layout, and the sectors of each
  // track after its cylinder: those are the extra a dump went on to read.
  std::map<int, std::pair<std::pair<std::size_t, int>, std::size_t>> tracks;  // -> layout, sectors
  int highest_track = -1;
  bool second_side = false;

  void Add(int track, std::size_t sectors, int n);
  std::pair<std::size_t, int> Most() const;
  // The cylinders of the common layout, up to the last that holds it.
  int Cylinders() const;
  std::string Text() const;
  std::string Layout() const;
  // What lies on the cylinders after those: "1 sector on cylinder 80",
  // "12 sectors on cylinders 80 to 81", or empty.
  std::string Extra() const;
  // The kinds of disk such tracks are on: 2HD for more than 6,500 bytes a
  // track, else 2DD for more than 42 cylinders, else 2D or 2DD. Empty
  // when that cannot be told.
  std::string Kind() const;
};

// Why a media byte does not fit the tracks (a 2D byte on a disk of 80
// cylinders, a 2HD byte on 9 x 512 tracks), or empty. A disk of fewer
// tracks than its kind holds fits: many dumps keep only the used ones.
std::string MediaMisfit(std::uint8_t media, const DiskShape& shape);

// The sectors of mektarn's runs on the disk it judges.
struct RunsReport {
  struct Missing {
    std::string file;
    int track, c, h;
    std::vector<int> r;
  };
  struct Doubtful {
    std::string file;
    RunSector sector;
    std::string doubts;
  };
  std::vector<Missing> missing;
  std::vector<Doubtful> doubtful;
  std::size_t lacking = 0;
};

// What the walk of a disk gathers besides its tracks and shape; each
// costs only the forms that show it.
struct WalkWants {
  bool hashes = false;  // the checksums of the sector data
  bool groups = false;  // tracks alike folded into lines, with their notes
  bool ids = false;     // every track's IDs
  bool cells = false;   // the map's cells
};

// What a track's layout line is made from, gathered as its headers are met.
struct TrackSummary;

// One dump of a merge and the SHA-1 of its file: what a catalogue names
// each by. A folder has no bytes of its own to hash.
struct DumpHash {
  std::string path;
  bool folder = false;
  FileHash hash;
};

class ImageReport {
 public:
  // What the walk from one place shows, whichever track starts there: on
  // a damaged image many tracks, of many disks, may share one.
  struct TrackView {
    std::int64_t start = -1;
    struct Listed {
      SectorId id;
      std::uint8_t density, deleted, status;
      std::uint16_t length;
      std::string doubts;
    };
    std::vector<Listed> sectors;  // the first kListedIds, in stored order
    std::int32_t total = 0;       // headers the walk met
    std::size_t count = 0;        // headers listed: all but past the run's bound
    int first_n = 0;              // N of the first header
    std::string layout;           // Describe, without the note on C/H
    int c = -1, h = -1;           // the C/H of every header, -1 when they differ
    // The first kShownDoubts doubtful headers, "(C c, H h) R r: ...", and
    // how many there are in all.
    std::vector<std::string> doubts;
    std::size_t doubt_count = 0;
    std::string cut;  // "1 of 16 sectors before the end of the image"
    bool over_budget = false;  // the walk stopped at the run's bound
    std::vector<SectorId> ids;  // of the first kListedIds headers
    CellRow cells{};            // the first header of each R
    // Where the data of each sector lies, in R order, the first of a
    // repeated ID only and none the system could not read: what the
    // checksums of the sector data cover.
    std::vector<std::pair<std::int64_t, std::int64_t>> data;
  };

  // Everything the listing of one disk gathers, whatever form shows it.
  struct DiskPass {
    DiskHeader header;
    // Tracks alike are folded into one line, with what is doubtful on
    // them listed under it, up to kShownDoubts lines.
    struct Group {
      int first, last;
      std::string line;
      std::vector<std::string> notes;
      std::size_t more = 0;
    };
    std::vector<int> present, unreadable;
    std::vector<Group> groups;
    // With --sectors: the IDs of each track and how many headers it has.
    std::vector<std::pair<int, std::pair<std::vector<SectorId>, std::int32_t>>> listing;
    std::map<int, CellRow> cells;  // with --map
    DiskShape shape;
    int stopped_at = -1;
    std::size_t doubtful = 0;
    Crc32 crc;
    Sha1 sha;
    std::uint64_t hashed_sectors = 0, hashed_bytes = 0;
  };

  // Opens path through the door, and reads a raw image of another disk
  // than the game's too. Empty when it is an image d88info lists; else
  // why not, and not_image tells whether it could be opened at all.
  std::string Open(const std::string& path, OpenedImage& opened, bool& not_image);
  // Opens several dumps of one disk as the disk they make together. Empty
  // when they make one; else why not, and failed names the file it
  // concerns.
  // folders tells, for each dump, whether it was read from a folder.
  std::string OpenMerged(const std::vector<std::string>& paths, OpenedImage& opened,
                         std::string& failed, std::vector<bool>& folders);
  // The SHA-1 of the open file. The tracks of a D88 file are read through
  // for bad blocks anyway, so one pass over the file does both, and the
  // tracks are not read again; any other container was read whole at the
  // door into the image it makes, and its file is read once more here.
  FileHash HashOpenFile(const std::string& path, std::vector<std::uint8_t>& buffer);
  // Which disks there are and which mektarn reads, decided as mektarn
  // decides it.
  void Judge();

  // Lists disk d track by track; each track's view goes to on_track too.
  void WalkDisk(int d, const WalkWants& wants, DiskPass& pass,
                const std::function<void(int, const TrackView&)>& on_track = {});
  // The kept sectors of a disk: which are missing, by file and track, and
  // which are doubtful or unreadable.
  RunsReport Runs(std::int32_t disk);
  // Whether disk 0 holds none of the sectors mektarn keeps (and the image
  // has a disk at all).
  bool Disk0HoldsNoKeptSector();
  // The FAT12 file system of disk d, or nothing when it holds none.
  std::optional<FatFileSystem> FileSystem(std::int32_t d);

  std::int64_t file_size() const { return file_size_; }
  std::int64_t image_size() const { return image_size_; }
  const BelievedDisks& believed() const { return believed_; }
  const GameDisk& game() const { return game_; }
  // The disk the runs are judged on: the game's, or the one considered.
  std::int32_t judged() const { return judged_; }
  D88Image& image() { return image_; }

 private:
  const TrackView& View(int d, int track);
  void ViewHeader(const HeaderRecord& header, std::int64_t pos, bool later, bool repeated,
                  TrackSummary& summary, std::vector<std::pair<int, std::size_t>>& by_r,
                  std::size_t times = 1);

  D88Image image_;
  std::int64_t file_size_ = 0;   // of the file as given
  std::int64_t image_size_ = 0;  // of the D88 image it is read as
  BelievedDisks believed_;
  GameDisk game_;
  std::int32_t judged_ = -1;
  TrackView view_;
  // Kept from one listing to the next for their room.
  std::vector<HeaderRun> runs_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_of_id_;  // (ID, run)
  std::vector<std::uint8_t> run_marks_;
};

}  // namespace mektarn
