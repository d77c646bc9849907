#include "disk_choice.h"

#include <vector>

#include "layout.h"
#include "sector_doubts.h"

namespace mektarn {

bool HoldsAnyKeptSector(D88Image& image) {
  std::vector<std::uint8_t> sector(kSectorSize);
  for (const RunSector& s : AllKeptSectors()) {
    if (image.ReadSector(s.track, s.c, s.h, s.r, kSizeCode, sector.data(), kSectorSize) ==
        kSectorSize) {
      return true;
    }
  }
  return false;
}

std::int32_t ChooseDisk(D88Image& image) {
  for (std::int32_t d = 0; d < image.GetDiskCount(); ++d) {
    if (image.SelectDisk(d) && HoldsAnyKeptSector(image)) return d;
  }
  return -1;
}

int BlankByte(D88Image& image) {
  std::vector<std::uint8_t> sector(kSectorSize);
  int value = -1;
  for (const RunSector& s : AllKeptSectors()) {
    SectorInfo info;
    if (!image.FindSector(s.track, s.c, s.h, s.r, kSizeCode, info)) continue;
    const std::int32_t k =
        image.ReadSector(s.track, s.c, s.h, s.r, kSizeCode, sector.data(), kSectorSize);
    // Only the bytes that are in the image count.
    const std::int64_t arrived = BytesBeforeEnd(info, k, image.GetFileSize());
    for (std::int64_t i = 0; i < arrived; ++i) {
      const std::uint8_t byte = sector[static_cast<std::size_t>(i)];
      if (value < 0) value = byte;
      if (byte != value) return -1;
    }
  }
  return value;
}

}  // namespace mektarn
