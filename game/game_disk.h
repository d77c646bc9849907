// Which disk of an image is the game's, decided before anything is
// written: the first whose MDAT data holds all sixteen records. Both
// mektarn and d88info decide it here, so that they never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d88_image.h"
#include "layout.h"

namespace mektarn {

// A sector of a run as the current disk holds it.
struct SectorRead {
  RunSector sector;
  bool present = false;       // on its track
  // For a sector not found: why the track could not be read past a header,
  // empty when the track was read to its end.
  std::string lost;
  std::string doubts;         // why its bytes are not a trustworthy copy
  // Its bytes are not the disk's: missing, unreadable, a read error, or
  // short. A deleted-data mark or a repeated ID alone is no damage.
  bool damaged = false;
  std::int64_t from_image = 0;  // bytes of its place in the file that came from the image
  // What a warning says of it: its doubts, "not in the image" or
  // "unreadable (REASON)"; empty for a good sector.
  std::string Warning() const;
};

// A run read sector by sector: a sector that is missing or short leaves
// zeros in its own place only.
struct RunRead {
  std::vector<std::uint8_t> bytes;  // the run's kept bytes
  std::vector<SectorRead> sectors;  // each kept sector, in run order
  std::int64_t from_image = 0;      // of bytes.size()
  // The doubts of each sector that has some, and "not in the image" for
  // each that is missing, in run order.
  std::vector<std::pair<RunSector, std::string>> Warnings() const;
};

RunRead ReadRun(D88Image& image, const Extraction& run);

// A sector of a run the drive or the file system could not give.
struct UnreadableSector {
  const char* file;  // the run's file, as mektarn names it in a warning
  RunSector sector;
  std::string text;  // "unreadable (Input/output error)", with any other doubts
};

struct GameDisk {
  // The disk whose MDAT data holds all sixteen records, -1 when none does.
  std::int32_t disk = -1;
  // The disk the runs are judged on when none does: disk 0 when it holds a
  // kept sector whole, else the lowest that does; -1 when none does.
  std::int32_t considered = -1;
  // Records the MDAT data of `disk`, or else of `considered`, holds.
  std::size_t records = 0;
  // When no disk qualifies, why, in mektarn's words: "none of the sectors
  // mektarn reads are in this image; it is not the right disk" and the like.
  std::string refusal;
  // The MDAT data of `disk` as read; of `considered` when none qualifies.
  RunRead mdat;
  // When none qualifies: the damaged sectors of the MDAT data of
  // `considered`, which make the refusal say that it is a damaged dump. A
  // sector missing counts only when the disk holds its sector number on
  // another track mektarn reads: a disk of another format lacks it
  // everywhere.
  std::vector<std::pair<RunSector, std::string>> damage;
  // When no disk qualifies, the sectors of the runs on `considered` that
  // could not be read: a verdict on the records means nothing before them.
  std::vector<UnreadableSector> unreadable;
  // When a file system on `considered` gives the sectors mektarn reads to
  // files of other names: its kind ("MS-DOS") and those files, which the
  // refusal names. Such a disk is refused whatever its sectors hold.
  std::string file_system;
  std::vector<std::string> foreign_files;
};

// The refusal, then one line for each damaged sector (at most
// kNamedDamage), then how many more there are, then for a damaged dump
// what to do next.
constexpr std::size_t kNamedDamage = 16;
constexpr char kNextStep[] =
    "--salvage writes what the disk holds whole; another dump of the disk, given with --merge, "
    "may give the rest; d88info --compare shows where dumps differ";
std::vector<std::string> RefusalLines(const GameDisk& game);

// Looks at every disk, leaving the game's disk current (or none).
GameDisk FindGameDisk(D88Image& image);

// The bytes of the MDAT area after the end of record 16 of the data read:
// the room edited records may grow into.
std::size_t MdatBytesFree(const RunRead& mdat);

// The track indexes the runs read, for containers slow to decode.
const std::vector<bool>& TracksRead();
// Those and the tracks a floppy's file system starts on (its boot sector,
// FAT and root folder lie on cylinder 0), whose evidence the verdict
// weighs: what a container slow to decode must give for mektarn to judge
// a disk as d88info does.
const std::vector<bool>& TracksJudged();

// "track 5 (C 2, H 1) R 4"
std::string SectorName(const RunSector& sector);

}  // namespace mektarn
