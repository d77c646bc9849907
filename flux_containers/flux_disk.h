// The D88 image made from the tracks of a flux or bitcell container: each
// track decoded as it is read, its sectors kept, then laid out in track
// order. What a container could not read, and what the decoder found
// doubtful, becomes a note of the conversion; sectors read good only in a
// later revolution, by a later pass of the decoder, made from several
// revolutions or corrected become facts, and what the decoder found on
// each track a line of the conversion's decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flux_decoder.h"
#include "made_image.h"

namespace mektarn {

// Whether a track index is among those asked for (all of them when
// wanted is null).
inline bool Wanted(const std::vector<bool>* wanted, int track) {
  return wanted == nullptr ||
         (track >= 0 && static_cast<std::size_t>(track) < wanted->size() &&
          (*wanted)[static_cast<std::size_t>(track)]);
}

class FluxDisk {
 public:
  static constexpr int kTracks = 164;
  // A track of more sectors than a D88 header can count keeps the first.
  static constexpr std::size_t kMaxSectors = 65535;

  explicit FluxDisk(Conversion& conversion) : conversion_(conversion) {}

  // Decodes the flux of cylinder c, head h and keeps its sectors as track
  // 2 * c + h. False once the made image is full: reading may stop.
  bool AddTrack(int cylinder, int head, const flux::FluxTrack& track);
  // Lays the kept tracks out as the conversion's image.
  void Finish();

  // "track 12 (C 6, H 0)": how a note names a track.
  static std::string TrackName(int cylinder, int head);
  flux::TrackDecoder& decoder() { return decoder_; }
  bool full() const { return full_; }
  // A line of the conversion's facts, bounded as its notes are.
  void Fact(std::string text);

 private:
  Conversion& conversion_;
  flux::TrackDecoder decoder_;
  std::array<std::vector<std::uint8_t>, kTracks> tracks_;
  std::int64_t total_ = static_cast<std::int64_t>(kMadeHeaderSize);
  bool full_ = false;
  bool high_density_ = false;
  int highest_cylinder_ = -1;
  std::size_t more_facts_ = 0;
  // Per track: what the decoder found, empty for none.
  std::array<std::string, kTracks> found_;
  int corrected_ = 0;  // sectors corrected at a cell
};

}  // namespace mektarn
