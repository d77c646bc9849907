// The tracks of a container gathered in the order the container gives
// them, then laid out as a D88 image in ascending order: the containers
// that are turned into D88 at the door share it, and with it the bound on
// the made image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "made_image.h"

namespace mektarn {

class MadeDisk {
 public:
  static constexpr int kTracks = 164;
  // A D88 header counts a track's sectors in 16 bits.
  static constexpr int kMaxSectors = 65535;

  enum class Added { kAdded, kTrackFull, kTooLarge };
  enum class Ended { kKept, kTrackTooHigh, kAlreadyKept, kNoSector };

  // Starts a track; one begun and not ended is dropped.
  void BeginTrack();
  // Appends a sector to the track begun, with s.length bytes from data (all
  // zero when data is null). Nothing is added when the track holds
  // kMaxSectors already or the image would pass kMaxMadeImage.
  Added AddSector(const MadeSector& s, const std::uint8_t* data);
  int TrackSectors() const { return sectors_; }
  // Keeps the track begun as track `index`, each header counting its
  // sectors; what it does not keep is dropped.
  Ended EndTrack(int index);
  bool Has(int index) const { return index >= 0 && index < kTracks && kept_[static_cast<std::size_t>(index)]; }
  int KeptTracks() const { return kept_count_; }
  // The image with every kept track, in ascending order.
  std::vector<std::uint8_t> Finish(std::uint8_t media);

 private:
  std::array<std::vector<std::uint8_t>, kTracks> tracks_;
  std::array<bool, kTracks> kept_{};
  int kept_count_ = 0;
  std::vector<std::uint8_t> track_;
  int sectors_ = 0;
  std::int64_t kept_bytes_ = static_cast<std::int64_t>(kMadeHeaderSize);
};

}  // namespace mektarn
