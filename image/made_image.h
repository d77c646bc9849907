// Writing a D88 image in memory, for the containers that are turned into
// one at the door: one disk, name all zero, not write-protected, tracks in
// ascending order right after the header.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace mektarn {

// Reads up to n bytes of a source at pos; fewer at its end.
using ReadAt = std::function<std::int64_t(std::int64_t pos, std::uint8_t* dst, std::int64_t n)>;

constexpr std::size_t kMadeHeaderSize = 0x2B0;
constexpr std::size_t kMadeSectorHeaderSize = 16;

struct MadeSector {
  std::uint8_t c, h, r, n;
  std::uint16_t count;  // sectors on the track
  std::uint8_t density, deleted, status;
  std::uint16_t length;  // data bytes that follow
};

// Starts an image: the header, all zero but the media byte.
std::vector<std::uint8_t> StartMadeImage(std::uint8_t media);
// Makes the track begin at the end of the image so far.
void StartMadeTrack(std::vector<std::uint8_t>& image, int track);
void AppendSectorHeader(std::vector<std::uint8_t>& image, const MadeSector& sector);
// Sets the disk size to the image's length.
void FinishMadeImage(std::vector<std::uint8_t>& image);

}  // namespace mektarn
