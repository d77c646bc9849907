#include "flux_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "clock_recovery.h"
#include "crc16.h"

namespace mektarn::flux {
namespace {

// Zero cells before the first 1 of eight, high first.
constexpr std::array<std::uint8_t, 256> MakeLeadingZeros() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned n = 0;
    while (n < 8 && !(i & (0x80u >> n))) ++n;
    table[i] = static_cast<std::uint8_t>(n);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kLeadingZeros = MakeLeadingZeros();

}  // namespace

std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n) {
  return mektarn::Crc16<0x1021>(crc, data, n);
}

void CellWriter::Flush(std::uint64_t ticks) {
  pending_ += ticks;
  track_.intervals.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(pending_, 0xFFFFFFFFu)));
  pending_ = 0;
}

void CellWriter::Byte(std::uint8_t cells, std::uint32_t ticks) { Bits(cells, 8, ticks); }

void CellWriter::Bits(std::uint8_t cells, int count, std::uint32_t ticks) {
  // Only the count cells from the top are read.
  unsigned rest = count >= 8 ? cells : cells & (0xFF00u >> count) & 0xFF;
  unsigned used = 0;
  while (rest != 0) {
    const unsigned zeros = kLeadingZeros[rest];
    Flush(std::uint64_t{zeros + 1} * ticks);
    rest = (rest << (zeros + 1)) & 0xFF;
    used += zeros + 1;
  }
  pending_ += std::uint64_t{static_cast<unsigned>(count) - used} * ticks;
}

void AppendWrap(FluxTrack& track) {
  const std::size_t end = track.index.size() >= 2 ? track.index.back() : track.intervals.size();
  if (end != track.intervals.size() || end == 0) return;
  const std::size_t start = track.index.empty() ? 0 : std::min(track.index[0], end);
  std::uint64_t total = 0;
  for (std::size_t i = start; i < end; ++i) total += track.intervals[i];
  // An eighth of a revolution holds the longest field a track can have.
  std::uint64_t taken = 0;
  for (std::size_t i = start; i < end && taken < total / 8; ++i) {
    track.intervals.push_back(track.intervals[i]);
    taken += track.intervals[i];
  }
  if (track.index.size() < 2) track.index = {start, end};
}

const DecodedTrack& TrackDecoder::Decode(const FluxTrack& track) {
  result_ = DecodedTrack();
  result_.revolutions = static_cast<int>(track.Revolutions());
  const RateGuess rate = GuessRate(track);
  if (rate.kbps == 0) return result_;
  result_.rate_kbps = rate.kbps;
  Clock(track, rate.cell_ticks, Encoding::kMfm);
  Fields(Encoding::kMfm);
  result_.encoding = Encoding::kMfm;
  if (reads_.empty()) {
    // No MFM ID field anywhere: FM at half the rate, one cell a clock or
    // a data bit.
    Clock(track, rate.cell_ticks * 2, Encoding::kFm);
    Fields(Encoding::kFm);
    result_.encoding = reads_.empty() ? Encoding::kNone : Encoding::kFm;
  }
  Merge();
  return result_;
}

}  // namespace mektarn::flux
