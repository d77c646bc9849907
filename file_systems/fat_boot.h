// The boot sector of a FAT12 floppy, as MS-DOS, MSX-DOS, the PC-98, the
// FM TOWNS and Human68k write it.
//
// Byte layout of the boot sector (all fields little-endian):
//   0x00  3  jump (EB xx 90 on MS-DOS; EB FE 90 on MSX-DOS; "IPL4" then a
//            jump on the FM TOWNS)
//   0x03  8  maker's name ("X68IPL30" on Human68k 3)
//   0x0B  2  bytes per sector
//   0x0D  1  sectors per cluster
//   0x0E  2  reserved sectors (the boot sector among them)
//   0x10  1  number of FATs
//   0x11  2  root directory entries
//   0x13  2  total sectors (0: the 32-bit field at 0x20)
//   0x15  1  media byte (F0, F8 to FF)
//   0x16  2  sectors per FAT
//   0x18  2  sectors per track
//   0x1A  2  heads
//   0x26  1  29 when a serial number and label follow
//   0x2B 11  volume label
// Human68k 2's floppies start with 60 xx (a 68000 branch) and
// "Hudson soft 2.00", and hold their parameters big-endian:
//   0x12  2  bytes per sector
//   0x14  1  sectors per cluster
//   0x15  1  number of FATs
//   0x16  2  reserved sectors
//   0x18  2  root directory entries
//   0x1A  2  total sectors
//   0x1C  1  media byte
//   0x1D  1  sectors per FAT
// with no sectors per track or heads: those come from the disk's size.
//
// The volume then lies in logical sectors, numbered along the tracks in
// order (side 0 then side 1 of each cylinder): the reserved sectors, the
// FATs, the root directory, then the clusters from number 2 on. The FAT
// starts with the media byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mektarn {

enum class FatKind { kMsDos, kMsxDos, kPc98, kFmTowns, kHuman68k };

// "MS-DOS", "MSX-DOS", "PC-98", "FM TOWNS", "Human68k".
const char* FatKindName(FatKind kind);

// What a boot sector says, checked against itself.
struct FatParameters {
  FatKind kind = FatKind::kMsDos;
  std::uint32_t bytes_per_sector = 0;  // 128 to 1024
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fats = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t total_sectors = 0;
  std::uint8_t media = 0;
  std::uint32_t sectors_per_fat = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t heads = 0;
  // Worked out from the above.
  std::uint32_t root_sectors = 0;       // the root directory's
  std::uint32_t first_root_sector = 0;  // logical sector number
  std::uint32_t first_data_sector = 0;  // of cluster 2
  std::uint32_t clusters = 0;           // numbered 2 to clusters + 1
};

// The parameters of a boot sector whose fields agree with each other and
// describe a FAT12 volume, or nothing. size is what is at hand of it.
std::optional<FatParameters> ReadBootParameters(const std::uint8_t* boot, std::size_t size);

// The geometry a valid boot sector gives a raw image of file_size bytes.
struct FatGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectors = 0;      // a track
  int sector_size = 0;  // bytes
};

// bytes are the image's first `size` bytes: the boot sector and as far as
// the FAT's first byte (which must be the media byte; 4096 bytes reach it
// on every floppy). Nothing unless the boot sector is valid and its volume
// fills the file exactly in whole cylinders.
std::optional<FatGeometry> FatBootGeometry(const std::uint8_t* bytes, std::size_t size,
                                           std::int64_t file_size);

}  // namespace mektarn
