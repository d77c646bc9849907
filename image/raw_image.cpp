#include "raw_image.h"

namespace mektarn {

std::vector<std::uint8_t> RawToD88(const ReadAt& read) {
  constexpr int kTracks = 160, kSectors = 9, kSize = 512;
  std::vector<std::uint8_t> image = StartMadeImage(0x10);
  image.reserve(kMadeHeaderSize +
                static_cast<std::size_t>(kTracks * kSectors) * (kMadeSectorHeaderSize + kSize));
  for (int t = 0; t < kTracks; ++t) {
    StartMadeTrack(image, t);
    for (int r = 1; r <= kSectors; ++r) {
      AppendSectorHeader(image, {static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                                 static_cast<std::uint8_t>(r), 2, kSectors, 0, 0, 0, kSize});
      const std::size_t at = image.size();
      image.resize(at + kSize, 0);
      read((static_cast<std::int64_t>(t) * kSectors + r - 1) * kSize, image.data() + at, kSize);
    }
  }
  FinishMadeImage(image);
  return image;
}

}  // namespace mektarn
