#include "raw_image.h"

#include <algorithm>

namespace mektarn {

std::vector<std::uint8_t> RawToD88(const ReadAt& read) {
  constexpr int kTracks = 160, kSectors = 9, kSize = 512;
  std::vector<std::uint8_t> image = StartMadeImage(0x10);
  image.reserve(kMadeHeaderSize +
                static_cast<std::size_t>(kTracks * kSectors) * (kMadeSectorHeaderSize + kSize));
  // A track at a time: one read for nine sectors.
  std::vector<std::uint8_t> track(kSectors * kSize);
  for (int t = 0; t < kTracks; ++t) {
    std::fill(track.begin(), track.end(), std::uint8_t{0});
    read(static_cast<std::int64_t>(t) * kSectors * kSize, track.data(), kSectors * kSize);
    StartMadeTrack(image, t);
    for (int r = 1; r <= kSectors; ++r) {
      AppendSectorHeader(image, {static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                                 static_cast<std::uint8_t>(r), 2, kSectors, 0, 0, 0, kSize});
      const auto from = track.begin() + (r - 1) * kSize;
      image.insert(image.end(), from, from + kSize);
    }
  }
  FinishMadeImage(image);
  return image;
}

}  // namespace mektarn
