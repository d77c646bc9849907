// A FAT12 file system read from the current disk of a D88Image: its label,
// its files and folders, and the sectors each lies on.
//
// Byte layout of a directory entry (32 bytes, fields little-endian):
//   0x00  8  name, padded with spaces; a first byte 00 ends the
//            directory, E5 marks an entry deleted, 05 stands for E5 (a
//            Shift_JIS lead byte)
//   0x08  3  extension
//   0x0B  1  attributes: 01 read-only, 02 hidden, 04 system, 08 volume
//            label, 10 folder, 20 archive; 0F a long name's piece
//   0x0C 10  Human68k: the name's 9th to 18th bytes, 00 after the last
//   0x16  2  time: hours << 11 | minutes << 5 | seconds / 2
//   0x18  2  date: (year - 1980) << 9 | month << 5 | day
//   0x1A  2  first cluster
//   0x1C  4  size in bytes
// The FAT holds an entry of 12 bits a cluster, two to three bytes: the
// entry of an even cluster k is the low 12 bits of the 16 at byte
// k * 3 / 2, of an odd one the high 12. 000 is free, FF7 bad, FF8 to FFF
// the end of a chain, anything else the next cluster.
//
// Everything is bounded by the disk: each chain stops at a cluster met
// before, a folder's entries are read once, and no more clusters are
// walked in all than a few times the volume holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d88_image.h"
#include "fat_boot.h"

namespace mektarn {

// A sector as the disk holds it: track index (2 * C + H), C, H, R.
struct FatSector {
  std::int32_t track = 0, c = 0, h = 0, r = 0;
};

struct FatFile {
  // The name's bytes as stored, "NAME.EXT" (Shift_JIS on Japanese
  // systems), with the folders it lies in before it, each ending in '/'.
  std::string path;
  std::string name;  // the last part alone
  std::uint32_t size = 0;
  std::uint16_t date = 0, time = 0;
  std::uint8_t attributes = 0;
  bool folder = false;
  std::vector<std::uint32_t> clusters;  // in chain order
  std::vector<FatSector> sectors;       // in the file's order
  // What is wrong with its chain, empty when nothing is: "its chain
  // loops at cluster 7", "its chain leads to cluster 5000, past the last".
  std::string problem;
};

// What a sector of the volume holds.
// kLost: a cluster the FAT gives out that no entry leads to.
enum class FatUse : std::uint8_t { kOutside, kReserved, kFat, kRoot, kFree, kFile, kLost, kBad };

struct FatFileSystem {
  FatParameters boot;
  // The label as stored, spaces at its end dropped; empty when none.
  std::string label;
  std::vector<FatFile> files;  // folders among them, in the order met
  // Entries past kMaxEntries were passed over.
  bool entries_cut = false;
  // Problems of the volume as a whole: "FAT 1 is unreadable; FAT 2 read".
  std::vector<std::string> problems;
  // For each logical sector: what it holds and, for kFile, the file's
  // index in `files`.
  std::vector<FatUse> use;
  std::vector<std::int32_t> owner;

  // The logical sector of a place on the disk, or -1 outside the volume.
  std::int64_t LogicalSector(std::int32_t c, std::int32_t h, std::int32_t r) const;
  // The file that holds a sector, or -1; its use in `*what` when asked.
  std::int32_t OwnerOf(std::int32_t c, std::int32_t h, std::int32_t r,
                       FatUse* what = nullptr) const;
};

// No volume's listing holds more entries than this.
constexpr std::size_t kMaxEntries = 4096;
// Folders deeper than this are not opened.
constexpr int kMaxDepth = 16;

// The file system of the current disk, or nothing when its boot sector
// and FAT do not show a valid one.
std::optional<FatFileSystem> ReadFatFileSystem(D88Image& image);

// "1993-04-12 10:20", or empty for a date of zero.
std::string FatDateText(std::uint16_t date, std::uint16_t time);

}  // namespace mektarn
