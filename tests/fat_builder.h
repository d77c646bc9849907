// Formats disks built in memory with a FAT12 file system, for tests.
//
// A volume is laid over a Disk of d88_builder: its boot sector, FATs and
// root directory are written into the disk's sectors, and the files' data
// where it is given; a file without data keeps what its sectors held, so
// that a disk of any content can be given a file system over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d88_builder.h"

namespace mektarn::fixture {

struct FatFile {
  std::string name;  // up to 8 bytes, padded with spaces
  std::string ext;   // up to 3
  std::uint8_t attributes = 0x20;
  std::uint16_t date = (13 << 9) | (4 << 5) | 12;  // 1993-04-12
  std::uint16_t time = (10 << 11) | (20 << 5);    // 10:20
  std::uint16_t first_cluster = 0;  // 0: none
  std::uint16_t clusters = 0;       // a contiguous chain
  std::uint32_t size = 0;           // 0: clusters whole
  Bytes data;                       // written over the clusters when given
};

// A 720 KB MS-DOS floppy unless changed: 80 x 2 x 9 x 512, the game's
// layout.
struct FatVolume {
  Bytes jump = {0xEB, 0x3C, 0x90};
  std::string maker = "MSDOS3.3";
  std::uint16_t bytes_per_sector = 512;
  std::uint8_t sectors_per_cluster = 2;
  std::uint16_t reserved = 1;
  std::uint8_t fats = 2;
  std::uint16_t root_entries = 112;
  std::uint16_t total_sectors = 1440;
  std::uint8_t media = 0xF9;
  std::uint16_t sectors_per_fat = 3;
  std::uint16_t sectors_per_track = 9;
  std::uint16_t heads = 2;
  std::string label;  // a volume entry first in the root when given
  std::vector<FatFile> files;
};

// The boot sector alone.
Bytes FatBootSector(const FatVolume& volume);
// The volume as a raw image: every logical sector in order, files' data
// where given, zeros elsewhere.
Bytes FatRawImage(const FatVolume& volume);
// The volume laid over the disk's sectors (logical sector s on track
// 2 * C + H as the volume's geometry numbers it); sectors the disk lacks
// are made.
void FormatFat(Disk& disk, const FatVolume& volume);
// Sets entry `cluster` of every FAT of a volume laid over a disk.
void SetFatEntry(Disk& disk, const FatVolume& volume, unsigned cluster, unsigned value);
// The first data sector's logical number.
unsigned FirstDataSector(const FatVolume& volume);

}  // namespace mektarn::fixture
