#include "held_disk.h"

#include <algorithm>

namespace mektarn {

std::string HeldTrackName(int index) {
  return "track " + std::to_string(index) + " (C " + std::to_string(index / 2) + ", H " +
         std::to_string(index % 2) + ")";
}

bool HoldDisk(D88Image& image, HeldDisk& disk, std::string& why) {
  disk = HeldDisk();
  disk.media = static_cast<std::uint8_t>(image.GetMediaType());
  const std::int64_t at = image.GetDiskOffset(image.GetCurrentDisk());
  std::uint8_t protect = 0;
  if (at >= 0 && image.ReadFileBytes(at + 0x1A, &protect, 1) == 1) disk.write_protected = protect == 0x10;
  const std::int64_t file_size = image.GetFileSize();
  std::size_t held = 0;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    if (image.GetTrackOffset(t) == 0) continue;
    const TrackListing listing = image.ListSectors(t, D88Image::kMaxWalk);
    if (!listing.lost.empty()) {
      why = HeldTrackName(t) + " cannot be read whole (" + listing.lost + ")";
      return false;
    }
    if (listing.over_budget || listing.total > static_cast<std::int32_t>(listing.sectors.size())) {
      why = HeldTrackName(t) + " holds more sector headers than any track";
      return false;
    }
    if (listing.sectors.empty()) continue;
    HeldTrack track;
    track.index = t;
    for (const ListedSector& s : listing.sectors) {
      HeldSector sector;
      sector.c = s.c;
      sector.h = s.h;
      sector.r = s.r;
      sector.n = s.n;
      sector.density = s.info.density;
      sector.deleted = s.info.deleted;
      sector.status = s.info.status;
      const std::int64_t stored =
          std::clamp<std::int64_t>(std::min<std::int64_t>(s.info.data_length, file_size - s.info.data_pos), 0,
                                   s.info.data_length);
      if (s.info.unreadable.empty() && stored > 0) {
        if (held + static_cast<std::size_t>(stored) > kMaxHeldBytes) {
          why = HeldTrackName(t) + " takes the disk's sector data past " +
                std::to_string(kMaxHeldBytes >> 20) + " MiB, more than any floppy disk holds";
          return false;
        }
        held += static_cast<std::size_t>(stored);
        sector.data.resize(static_cast<std::size_t>(stored));
        const std::int64_t got = image.ReadFileBytes(s.info.data_pos, sector.data.data(), stored);
        sector.data.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
      }
      track.sectors.push_back(std::move(sector));
    }
    disk.tracks.push_back(std::move(track));
  }
  return true;
}

}  // namespace mektarn
