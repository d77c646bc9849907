// What the door fuzz targets ask of every image the door makes: each disk
// walked, each sector listed, looked up and read into a buffer of exactly
// its size, and an image made in memory holding every byte its headers
// promise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "d88_image.h"
#include "open_image.h"

namespace mektarn::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline void WalkMadeImage(D88Image& image, const OpenedImage& opened) {
  // Only an image the door made (not one the input is) must be whole.
  const bool made = image.GetMemoryImage() != nullptr && opened.container != Container::kD88;
  std::vector<std::uint8_t> data;
  for (std::int32_t d = 0; d < image.GetDiskCount(); ++d) {
    if (!image.SelectDisk(d)) continue;
    for (int t = 0; t < D88Image::kTrackCount; ++t) {
      const TrackListing listing = image.ListSectors(t, 64);
      for (const ListedSector& s : listing.sectors) {
        if (made) {
          Check(s.info.data_length >= 0 && s.info.data_pos >= 0 &&
                s.info.data_pos + s.info.data_length <= image.GetFileSize());
        }
        SectorInfo info;
        if (!image.FindSector(t, s.c, s.h, s.r, s.n, info)) continue;
        const std::int32_t size = info.data_length > 0 ? info.data_length : 0;
        data.assign(static_cast<std::size_t>(size), 0);
        const std::int32_t got = image.ReadSector(t, s.c, s.h, s.r, s.n, data.data(), size);
        Check(got >= 0 && got <= size);
      }
    }
  }
}

}  // namespace mektarn::fuzz
