#include "fat_builder.h"

#include <algorithm>

namespace mektarn::fixture {

namespace {

void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void PutText(Bytes& b, std::size_t at, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

void PutFatEntry(Bytes& fat, unsigned cluster, unsigned value) {
  const std::size_t at = cluster + cluster / 2;
  if (at + 1 >= fat.size()) return;
  if (cluster % 2 == 0) {
    fat[at] = static_cast<std::uint8_t>(value & 0xFF);
    fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | ((value << 4) & 0xF0));
    fat[at + 1] = static_cast<std::uint8_t>((value >> 4) & 0xFF);
  }
}

unsigned RootSectors(const FatVolume& v) {
  return (v.root_entries * 32u + v.bytes_per_sector - 1u) / v.bytes_per_sector;
}

// The system area (boot sector, FATs, root directory) as bytes.
Bytes SystemArea(const FatVolume& v) {
  const unsigned bps = v.bytes_per_sector;
  Bytes area(std::size_t{FirstDataSector(v)} * bps, 0);
  const Bytes boot = FatBootSector(v);
  std::copy(boot.begin(), boot.end(), area.begin());
  Bytes fat(std::size_t{v.sectors_per_fat} * bps, 0);
  PutFatEntry(fat, 0, 0xF00u | v.media);
  PutFatEntry(fat, 1, 0xFFF);
  for (const FatFile& f : v.files) {
    for (unsigned k = 0; k < f.clusters; ++k) {
      const unsigned c = f.first_cluster + k;
      PutFatEntry(fat, c, k + 1 == f.clusters ? 0xFFFu : c + 1);
    }
  }
  for (unsigned i = 0; i < v.fats; ++i) {
    std::copy(fat.begin(), fat.end(),
              area.begin() + static_cast<std::ptrdiff_t>((v.reserved + i * v.sectors_per_fat) * bps));
  }
  std::size_t entry = (std::size_t{v.reserved} + std::size_t{v.fats} * v.sectors_per_fat) * bps;
  if (!v.label.empty()) {
    PutText(area, entry, v.label, 11);
    area[entry + 11] = 0x08;
    entry += 32;
  }
  const unsigned cluster_bytes = v.sectors_per_cluster * bps;
  for (const FatFile& f : v.files) {
    PutText(area, entry, f.name, 8);
    PutText(area, entry + 8, f.ext, 3);
    area[entry + 11] = f.attributes;
    Put16(area, entry + 22, f.time);
    Put16(area, entry + 24, f.date);
    Put16(area, entry + 26, f.first_cluster);
    const std::uint32_t size = f.size != 0 ? f.size : f.clusters * cluster_bytes;
    Put16(area, entry + 28, size & 0xFFFF);
    Put16(area, entry + 30, size >> 16);
    entry += 32;
  }
  return area;
}

}  // namespace

unsigned FirstDataSector(const FatVolume& v) {
  return unsigned{v.reserved} + unsigned{v.fats} * v.sectors_per_fat + RootSectors(v);
}

Bytes FatBootSector(const FatVolume& v) {
  Bytes boot(v.bytes_per_sector, 0);
  std::copy(v.jump.begin(), v.jump.end(), boot.begin());
  PutText(boot, 3, v.maker, 8);
  Put16(boot, 0x0B, v.bytes_per_sector);
  boot[0x0D] = v.sectors_per_cluster;
  Put16(boot, 0x0E, v.reserved);
  boot[0x10] = v.fats;
  Put16(boot, 0x11, v.root_entries);
  Put16(boot, 0x13, v.total_sectors);
  boot[0x15] = v.media;
  Put16(boot, 0x16, v.sectors_per_fat);
  Put16(boot, 0x18, v.sectors_per_track);
  Put16(boot, 0x1A, v.heads);
  if (v.bytes_per_sector >= 512) {
    boot[v.bytes_per_sector - 2] = 0x55;
    boot[v.bytes_per_sector - 1] = 0xAA;
  }
  return boot;
}

Bytes FatRawImage(const FatVolume& v) {
  const unsigned bps = v.bytes_per_sector;
  Bytes image(std::size_t{v.total_sectors} * bps, 0);
  const Bytes area = SystemArea(v);
  std::copy(area.begin(), area.end(), image.begin());
  const std::size_t data = std::size_t{FirstDataSector(v)} * bps;
  const std::size_t cluster_bytes = std::size_t{v.sectors_per_cluster} * bps;
  for (const FatFile& f : v.files) {
    if (f.data.empty() || f.first_cluster < 2) continue;
    const std::size_t at = data + (f.first_cluster - 2u) * cluster_bytes;
    const std::size_t n = std::min(f.data.size(), image.size() - std::min(at, image.size()));
    std::copy(f.data.begin(), f.data.begin() + static_cast<std::ptrdiff_t>(n),
              image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

namespace {

Sector& SectorOf(Disk& disk, const FatVolume& v, unsigned lsn) {
  const unsigned track_order = lsn / v.sectors_per_track;
  const int c = static_cast<int>(track_order / v.heads);
  const int h = static_cast<int>(track_order % v.heads);
  const int r = static_cast<int>(lsn % v.sectors_per_track) + 1;
  const int t = 2 * c + h;
  if (Sector* s = FindSector(disk, t, r)) return *s;
  Sector s;
  s.c = static_cast<std::uint8_t>(c);
  s.h = static_cast<std::uint8_t>(h);
  s.r = static_cast<std::uint8_t>(r);
  std::uint8_t n = 0;
  while ((128u << n) < v.bytes_per_sector) ++n;
  s.n = n;
  s.data.assign(v.bytes_per_sector, 0);
  disk.tracks[t].sectors.push_back(s);
  return disk.tracks[t].sectors.back();
}

void WriteSectors(Disk& disk, const FatVolume& v, unsigned first, const Bytes& bytes) {
  const unsigned bps = v.bytes_per_sector;
  for (std::size_t at = 0; at < bytes.size(); at += bps) {
    Sector& s = SectorOf(disk, v, first + static_cast<unsigned>(at / bps));
    s.data.assign(bps, 0);
    const std::size_t n = std::min<std::size_t>(bps, bytes.size() - at);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + n), s.data.begin());
  }
}

}  // namespace

void FormatFat(Disk& disk, const FatVolume& v) {
  WriteSectors(disk, v, 0, SystemArea(v));
  for (const FatFile& f : v.files) {
    if (f.data.empty() || f.first_cluster < 2) continue;
    WriteSectors(disk, v, FirstDataSector(v) + (f.first_cluster - 2u) * v.sectors_per_cluster,
                 f.data);
  }
}

void SetFatEntry(Disk& disk, const FatVolume& v, unsigned cluster, unsigned value) {
  for (unsigned i = 0; i < v.fats; ++i) {
    Bytes fat;
    const unsigned first = v.reserved + i * v.sectors_per_fat;
    for (unsigned s = 0; s < v.sectors_per_fat; ++s) {
      const Bytes& d = SectorOf(disk, v, first + s).data;
      fat.insert(fat.end(), d.begin(), d.end());
    }
    PutFatEntry(fat, cluster, value);
    WriteSectors(disk, v, first, fat);
  }
}

}  // namespace mektarn::fixture
