#include "raw_image.h"

#include <algorithm>

namespace mektarn {

Conversion RawToD88(const Source& source) {
  constexpr int kTracks = 160, kSectors = 9, kSize = 512;
  Conversion result;
  result.summary = "raw sector image, " + std::to_string(source.size) + " bytes";
  std::vector<std::uint8_t>& image = result.image;
  image = StartMadeImage(0x10);
  image.reserve(kMadeHeaderSize +
                static_cast<std::size_t>(kTracks * kSectors) * (kMadeSectorHeaderSize + kSize));
  // A track at a time: one read for nine sectors.
  std::vector<std::uint8_t> track(kSectors * kSize);
  for (int t = 0; t < kTracks; ++t) {
    std::fill(track.begin(), track.end(), std::uint8_t{0});
    const std::int64_t at = static_cast<std::int64_t>(t) * kSectors * kSize;
    source.read_once(at, track.data(), kSectors * kSize);
    StartMadeTrack(image, t);
    for (int r = 1; r <= kSectors; ++r) {
      const std::int64_t from = at + (r - 1) * kSize;
      const std::string* failure = source.failure ? source.failure(from, kSize) : nullptr;
      MadeSector s{static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                   static_cast<std::uint8_t>(r), 2, kSectors, 0, 0, 0, kSize};
      if (failure != nullptr) {
        s.status = 0xF0;
        s.length = 0;
        result.failures.push_back({static_cast<std::int64_t>(image.size()),
                                   static_cast<std::int64_t>(kMadeSectorHeaderSize), *failure});
        result.Note("track " + std::to_string(t) + " (C " + std::to_string(t / 2) + ", H " +
                    std::to_string(t % 2) + ") R " + std::to_string(r) + ": unreadable (" +
                    *failure + ")");
      }
      AppendSectorHeader(image, s);
      const auto data = track.begin() + (r - 1) * kSize;
      image.insert(image.end(), data, data + s.length);
    }
  }
  FinishMadeImage(image);
  return result;
}

}  // namespace mektarn
