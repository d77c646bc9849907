#include "made_disk.h"

#include <algorithm>

namespace mektarn {

void MadeDisk::BeginTrack() {
  track_.clear();
  sectors_ = 0;
}

MadeDisk::Added MadeDisk::AddSector(const MadeSector& s, const std::uint8_t* data) {
  if (sectors_ >= kMaxSectors) return Added::kTrackFull;
  const auto grows = static_cast<std::int64_t>(kMadeSectorHeaderSize) + s.length;
  if (kept_bytes_ + static_cast<std::int64_t>(track_.size()) + grows > kMaxMadeImage) {
    return Added::kTooLarge;
  }
  AppendSectorHeader(track_, s);
  if (data != nullptr) {
    track_.insert(track_.end(), data, data + s.length);
  } else {
    track_.resize(track_.size() + s.length, 0);
  }
  ++sectors_;
  return Added::kAdded;
}

MadeDisk::Ended MadeDisk::EndTrack(int index) {
  Ended ended = Ended::kKept;
  if (index < 0 || index >= kTracks) {
    ended = Ended::kTrackTooHigh;
  } else if (kept_[static_cast<std::size_t>(index)]) {
    ended = Ended::kAlreadyKept;
  } else if (sectors_ == 0) {
    ended = Ended::kNoSector;
  }
  if (ended != Ended::kKept) {
    BeginTrack();
    return ended;
  }
  // Every header says how many sectors the track holds: known only now.
  for (std::size_t at = 0; at < track_.size();) {
    track_[at + 4] = static_cast<std::uint8_t>(sectors_ & 0xFF);
    track_[at + 5] = static_cast<std::uint8_t>(sectors_ >> 8);
    at += kMadeSectorHeaderSize + (track_[at + 0x0E] | static_cast<std::size_t>(track_[at + 0x0F]) << 8);
  }
  kept_bytes_ += static_cast<std::int64_t>(track_.size());
  tracks_[static_cast<std::size_t>(index)] = std::move(track_);
  kept_[static_cast<std::size_t>(index)] = true;
  ++kept_count_;
  BeginTrack();
  return ended;
}

std::vector<std::uint8_t> MadeDisk::Finish(std::uint8_t media) {
  std::vector<std::uint8_t> image = StartMadeImage(media);
  image.reserve(static_cast<std::size_t>(kept_bytes_));
  for (int t = 0; t < kTracks; ++t) {
    auto& track = tracks_[static_cast<std::size_t>(t)];
    if (!kept_[static_cast<std::size_t>(t)]) continue;
    StartMadeTrack(image, t);
    image.insert(image.end(), track.begin(), track.end());
    std::vector<std::uint8_t>().swap(track);
  }
  FinishMadeImage(image);
  return image;
}

}  // namespace mektarn
