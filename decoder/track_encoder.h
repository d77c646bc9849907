// From sectors to the cells of one revolution of a track, laid out as an
// IBM-style floppy controller formats and writes it, MFM or FM: the
// inverse of the decoder, which reads such cells back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flux_decoder.h"

namespace mektarn::flux {

// One sector as it goes on the track.
struct EncodedSector {
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  bool bad_id_crc = false;  // the ID field's CRC does not check
  bool has_data = true;     // false: an ID field and no data field
  bool deleted = false;     // data mark F8 in place of FB
  bool bad_data_crc = false;
  // The data field's 128 << n bytes (n at most 6).
  const std::uint8_t* data = nullptr;
};

struct TrackCells {
  // Cells packed eight to a byte, the first in the most significant bit:
  // 16 cells a byte of the track (a clock and a data cell a bit).
  std::vector<std::uint8_t> cells;
  int gap3 = 0;  // the gap written after each sector's data field
};

// The longest N written: the decoder and ImageDisk go no further, and a
// sector of N 7 fills more than a revolution at any rate.
constexpr std::uint8_t kMaxEncodedN = 6;

// Bytes of the track with the shortest gap 3 and no gap 4b: the index
// area and every sector's fields with their sync and gaps.
std::size_t ShortestTrackBytes(const std::vector<EncodedSector>& sectors, Encoding encoding);

// The revolution of `revolution_bytes` bytes (at the track's data rate)
// that holds the sectors in this order. Gap 3 is the usual one, or what
// shares out the room left when that does not fit; false when not even
// the shortest gap 3 leaves room for them.
bool EncodeTrack(const std::vector<EncodedSector>& sectors, Encoding encoding,
                 std::size_t revolution_bytes, TrackCells& out);

}  // namespace mektarn::flux
