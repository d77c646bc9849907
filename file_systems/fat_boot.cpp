#include "fat_boot.h"

#include <cstring>

namespace mektarn {

namespace {

std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]}; }
std::uint32_t Le32(const std::uint8_t* p) {
  return Le16(p) | (Le16(p + 2) << 16);
}

bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool Starts(const std::uint8_t* p, std::size_t size, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return at <= size && n <= size - at && std::memcmp(p + at, text, n) == 0;
}

// The rest follows from the fields; false when they cannot describe a
// FAT12 volume.
bool Complete(FatParameters& p) {
  if (p.bytes_per_sector < 128 || p.bytes_per_sector > 1024 || !PowerOfTwo(p.bytes_per_sector)) {
    return false;
  }
  if (p.sectors_per_cluster == 0 || p.sectors_per_cluster > 128 ||
      !PowerOfTwo(p.sectors_per_cluster)) {
    return false;
  }
  if (p.reserved < 1 || p.fats < 1 || p.fats > 2 || p.root_entries == 0) return false;
  if (p.media != 0xF0 && p.media < 0xF8) return false;
  if (p.sectors_per_fat == 0 || p.sectors_per_track == 0 || p.sectors_per_track > 255) return false;
  if (p.heads == 0 || p.heads > 2) return false;
  // No floppy holds more than 82 cylinders of two sides; the bound also
  // keeps every sum below far from overflow.
  if (p.total_sectors == 0 || p.total_sectors > 164 * p.sectors_per_track) return false;
  p.root_sectors = (p.root_entries * 32 + p.bytes_per_sector - 1) / p.bytes_per_sector;
  p.first_root_sector = p.reserved + p.fats * p.sectors_per_fat;
  p.first_data_sector = p.first_root_sector + p.root_sectors;
  if (p.sectors_per_fat > p.total_sectors || p.root_entries > 32 * p.total_sectors ||
      p.first_data_sector >= p.total_sectors) {
    return false;
  }
  p.clusters = (p.total_sectors - p.first_data_sector) / p.sectors_per_cluster;
  // FAT12 numbers at most 4084 clusters, and the FAT must hold an entry of
  // 12 bits for each, and for the two entries before them.
  if (p.clusters == 0 || p.clusters > 4084) return false;
  return (p.clusters + 2) * 3 <= p.sectors_per_fat * p.bytes_per_sector * 2;
}

}  // namespace

const char* FatKindName(FatKind kind) {
  switch (kind) {
    case FatKind::kMsDos: return "MS-DOS";
    case FatKind::kMsxDos: return "MSX-DOS";
    case FatKind::kPc98: return "PC-98";
    case FatKind::kFmTowns: return "FM TOWNS";
    case FatKind::kHuman68k: return "Human68k";
  }
  return "FAT12";
}

std::optional<FatParameters> ReadBootParameters(const std::uint8_t* boot, std::size_t size) {
  if (boot == nullptr || size < 0x24) return std::nullopt;
  FatParameters p;
  if (boot[0] == 0x60 && Starts(boot, size, 2, "Hudson soft ")) {
    p.kind = FatKind::kHuman68k;
    p.bytes_per_sector = Be16(boot + 0x12);
    p.sectors_per_cluster = boot[0x14];
    p.fats = boot[0x15];
    p.reserved = Be16(boot + 0x16);
    p.root_entries = Be16(boot + 0x18);
    p.total_sectors = Be16(boot + 0x1A);
    p.media = boot[0x1C];
    p.sectors_per_fat = boot[0x1D];
    // Its floppies are the X68000's 2HD of 8 sectors of 1024 bytes, and
    // the 2DD and 2HC of 9 and 15 sectors of 512 bytes, two sides each.
    p.heads = 2;
    if (p.bytes_per_sector == 1024) {
      p.sectors_per_track = 8;
    } else if (p.bytes_per_sector == 512 && p.total_sectors <= 1440) {
      p.sectors_per_track = 9;
    } else if (p.bytes_per_sector == 512 && p.total_sectors <= 2400) {
      p.sectors_per_track = 15;
    } else {
      p.sectors_per_track = 18;
    }
  } else {
    p.bytes_per_sector = Le16(boot + 0x0B);
    p.sectors_per_cluster = boot[0x0D];
    p.reserved = Le16(boot + 0x0E);
    p.fats = boot[0x10];
    p.root_entries = Le16(boot + 0x11);
    p.total_sectors = Le16(boot + 0x13);
    if (p.total_sectors == 0) p.total_sectors = Le32(boot + 0x20);
    p.media = boot[0x15];
    p.sectors_per_fat = Le16(boot + 0x16);
    p.sectors_per_track = Le16(boot + 0x18);
    p.heads = Le16(boot + 0x1A);
    if (Starts(boot, size, 3, "X68IPL30")) {
      p.kind = FatKind::kHuman68k;
    } else if (Starts(boot, size, 0, "IPL4")) {
      p.kind = FatKind::kFmTowns;
    } else if (boot[0] == 0xEB && boot[1] == 0xFE && boot[2] == 0x90) {
      // A jump to itself: no PC boots from it, MSX's disk ROM never jumps
      // there but to the code at 0x1E.
      p.kind = FatKind::kMsxDos;
    } else if (p.bytes_per_sector == 1024 || Starts(boot, size, 3, "NEC")) {
      p.kind = FatKind::kPc98;
    }
  }
  if (!Complete(p)) return std::nullopt;
  return p;
}

std::optional<FatGeometry> FatBootGeometry(const std::uint8_t* bytes, std::size_t size,
                                           std::int64_t file_size) {
  const std::optional<FatParameters> p = ReadBootParameters(bytes, size);
  if (!p) return std::nullopt;
  const std::size_t fat = std::size_t{p->reserved} * p->bytes_per_sector;
  if (fat >= size || bytes[fat] != p->media) return std::nullopt;
  const std::uint32_t cylinder = p->sectors_per_track * p->heads;
  if (p->total_sectors % cylinder != 0) return std::nullopt;
  if (file_size != std::int64_t{p->total_sectors} * p->bytes_per_sector) return std::nullopt;
  FatGeometry g;
  g.cylinders = static_cast<int>(p->total_sectors / cylinder);
  g.heads = static_cast<int>(p->heads);
  g.sectors = static_cast<int>(p->sectors_per_track);
  g.sector_size = static_cast<int>(p->bytes_per_sector);
  return g;
}

}  // namespace mektarn
