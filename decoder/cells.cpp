// A track read straight from a bitcell container's cells. Cells stored at
// one length are exactly the cells a phase-locked loop makes of their flux
// (every interval is a whole number of cells, so the loop never moves), so
// for a clean track the loop is work that finds what it was given. The
// marks are found by their patterns instead, a byte at a time; a track
// that is not read whole that way goes through flux and the loop after
// all, so that it reads as it always has.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "clock_recovery.h"
#include "flux_decoder.h"

namespace mektarn::flux {
namespace {

// A sync pattern of `bits` cells (at most 32) and, for each of the eight
// cells of a byte it may begin at, the two whole bytes that follow that
// byte: both lie inside the pattern, so a pair of bytes of the track that
// is none of the eight rules out eight places at once.
struct Pattern {
  std::uint32_t value;
  unsigned bits;
  std::array<std::uint16_t, 8> keys;
  std::array<std::uint64_t, 1024> any;  // the keys as a set of 65,536 bits
};

constexpr Pattern MakePattern(std::uint32_t value, unsigned bits) {
  Pattern p{value, bits, {}, {}};
  for (unsigned s = 0; s < 8; ++s) {
    // The pattern s cells into a window of five bytes; bytes 1 and 2.
    const std::uint64_t window = std::uint64_t{value} << (40 - bits - s);
    p.keys[s] = static_cast<std::uint16_t>(window >> 16);
    p.any[p.keys[s] >> 6] |= std::uint64_t{1} << (p.keys[s] & 63);
  }
  return p;
}

// A1 with a missing clock twice: where the PLL notes an MFM mark.
constexpr Pattern kMfmSync = MakePattern(0x44894489, 32);
// A 00 byte and the first half of a mark with clock C7: FM's.
constexpr Pattern kFmSync = MakePattern(0xAAAAF5, 24);

// `bits` cells from cell q on, the first the most significant.
std::uint32_t Window(const std::vector<std::uint32_t>& words, std::uint64_t q, unsigned bits) {
  const std::size_t w = static_cast<std::size_t>(q >> 5);
  const std::uint64_t two = (static_cast<std::uint64_t>(words[w]) << 32) | words[w + 1];
  return static_cast<std::uint32_t>((two << (q & 31)) >> (64 - bits));
}

// Calls found(q) for each cell q, in order, at which the pattern begins
// and ends within the first `cells`. words holds two words past them.
template <typename Found>
void FindPattern(const std::vector<std::uint32_t>& words, std::uint64_t cells, const Pattern& p,
                 Found found) {
  if (cells < p.bits) return;
  const std::uint64_t last = cells - p.bits;
  // Bytes 4w + j and the next form the key of a pattern that begins in
  // the byte before them.
  for (std::size_t w = 0; std::uint64_t{w} * 32 <= last + 8; ++w) {
    const std::uint64_t two = (static_cast<std::uint64_t>(words[w]) << 32) | words[w + 1];
    for (unsigned j = 0; j < 4; ++j) {
      const auto key = static_cast<std::uint16_t>(two >> (48 - 8 * j));
      if (!((p.any[key >> 6] >> (key & 63)) & 1)) continue;
      for (unsigned s = 0; s < 8; ++s) {
        if (p.keys[s] != key) continue;
        const std::uint64_t at = std::uint64_t{w} * 32 + 8 * j + s;
        if (at < 8) continue;
        const std::uint64_t q = at - 8;
        if (q <= last && Window(words, q, p.bits) == p.value) found(q);
      }
    }
  }
}

// Interval lengths past this many cells fit no rate a container's cells
// may be at (a cell of the slowest rate is four of the fastest's).
constexpr std::size_t kLongestCounted = 64;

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

// The cells of a byte at even (phase 0) or odd places, as four bits.
constexpr std::array<std::array<std::uint8_t, 256>, 2> MakeHalves() {
  std::array<std::array<std::uint8_t, 256>, 2> table{};
  for (unsigned phase = 0; phase < 2; ++phase) {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned out = 0;
      for (unsigned k = 0; k < 4; ++k) out = (out << 1) | ((i >> (7 - 2 * k - phase)) & 1);
      table[phase][i] = static_cast<std::uint8_t>(out);
    }
  }
  return table;
}
constexpr std::array<std::array<std::uint8_t, 256>, 2> kHalves = MakeHalves();

// Ors `count` (1 to 8) cells, the top of `cells` first, into words at pos.
void PutCells(std::vector<std::uint32_t>& words, std::uint64_t pos, std::uint8_t cells, unsigned count) {
  const std::uint64_t top = std::uint64_t{static_cast<std::uint8_t>(cells & (0xFF00u >> count))} << 56;
  const std::uint64_t placed = top >> (pos & 31);
  const std::size_t w = static_cast<std::size_t>(pos >> 5);
  words[w] |= static_cast<std::uint32_t>(placed >> 32);
  words[w + 1] |= static_cast<std::uint32_t>(placed);
}

}  // namespace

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

void TrackDecoder::LoadCells(const CellTrack& track, std::size_t cells, Encoding encoding, unsigned phase) {
  const std::uint8_t* bytes = track.bytes.data();
  std::vector<std::uint8_t> halves;
  if (encoding == Encoding::kFm) {
    // Every second cell: the FM track at its own rate.
    const std::size_t fm_cells = cells > phase ? (cells - phase + 1) / 2 : 0;
    halves.assign((fm_cells + 7) / 8, 0);
    for (std::size_t k = 0; k < halves.size(); ++k) {
      const std::uint8_t hi = kHalves[phase][track.bytes[2 * k]];
      const std::uint8_t lo = 2 * k + 1 < track.bytes.size() ? kHalves[phase][track.bytes[2 * k + 1]] : 0;
      halves[k] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    bytes = halves.data();
    cells = fm_cells;
  }
  // An eighth of the revolution again after it, as AppendWrap gives a
  // flux stream, so that a field across the index reads to its end.
  const std::size_t wrap = cells / 8;
  const std::size_t total = cells + wrap;
  words_.assign(total / 32 + 4, 0);
  const std::size_t whole = cells / 32;
  for (std::size_t k = 0; k < whole; ++k) {
    const std::uint8_t* b = bytes + 4 * k;
    words_[k] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  }
  for (std::size_t c = whole * 32; c < cells; c += 8) {
    PutCells(words_, c, bytes[c / 8], static_cast<unsigned>(std::min<std::size_t>(8, cells - c)));
  }
  for (std::size_t c = 0; c < wrap; c += 8) {
    PutCells(words_, cells + c, bytes[c / 8], static_cast<unsigned>(std::min<std::size_t>(8, wrap - c)));
  }
  cells_ = static_cast<std::uint32_t>(total);
  rev_start_ = {0, static_cast<std::uint32_t>(cells)};
  marks_.clear();
  doubts_.clear();
  if (encoding == Encoding::kMfm) {
    FindPattern(words_, total, kMfmSync, [this](std::uint64_t q) {
      marks_.push_back({static_cast<std::uint32_t>(q + 32), 0});
    });
  } else {
    // The loop notes an FM mark at the transition nine cells after the
    // pattern's end.
    FindPattern(words_, total, kFmSync, [this, total](std::uint64_t q) {
      const std::uint64_t at = q + 32;
      if (at < total && Window(words_, at, 1) == 1) marks_.push_back({static_cast<std::uint32_t>(at), 0});
    });
  }
  cell_ticks_sum_ = cell_count_ = 0;
}

bool TrackDecoder::DirectRead(const CellTrack& track, std::size_t cells, Encoding encoding, unsigned phase) {
  LoadCells(track, cells, encoding, phase);
  reads_.clear();
  pool_.clear();
  result_.sectors.clear();
  result_.unread_ids.clear();
  if (marks_.empty()) return false;
  Fields(encoding, 0);
  if (reads_.empty()) return false;
  result_.encoding = encoding;
  Merge();
  if (Wanting() || result_.data_budget_spent) return false;
  result_.cell_ns = (encoding == Encoding::kFm ? 2e9 : 1e9) / track.cell_hz;
  return true;
}

const DecodedTrack& TrackDecoder::DecodeCells(const CellTrack& track) {
  const std::size_t cells = std::min(track.cells, track.bytes.size() * 8);
  // Cells are read directly only where their first intervals fit the
  // container's own rate. The intervals between their 1s, by length; 0
  // for those too long to count.
  lengths_.assign(kLongestCounted + 1, 0);
  std::size_t intervals = 0;
  std::uint64_t run = 0;
  for (std::size_t c = 0; c < cells && intervals < kRateIntervals; c += 8) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(8, cells - c));
    unsigned rest = track.bytes[c / 8] & (0xFF00u >> count) & 0xFFu;
    unsigned used = 0;
    while (rest != 0 && intervals < kRateIntervals) {
      const unsigned zeros = kLeadingZeros[rest];
      run += zeros + 1;
      ++lengths_[run <= kLongestCounted ? static_cast<std::size_t>(run) : 0];
      ++intervals;
      run = 0;
      rest = (rest << (zeros + 1)) & 0xFF;
      used += zeros + 1;
    }
    run += count - used;
  }
  // The container's own rate is taken as it is, whatever its value: its
  // cells fit it when MFM's intervals of two to four cells (FM's, each
  // cell stored after a 0, of two and four) are a quarter of them at
  // least, with hardly an interval of one cell, which no track holds.
  // That is the guess Decode would make were the rate one of the three
  // classes; at any other (an HFE of 356 kbit/s) no class fits.
  std::uint64_t fit = 0, fit_ticks = 0, fit_cells = 2 * lengths_[1];
  for (std::size_t k = 1; k <= 4; ++k) {
    fit += lengths_[k];
    fit_ticks += k * lengths_[k];
    if (k >= 2) fit_cells += k * lengths_[k];
  }
  // An MFM track at half the container's rate fits cells of two: its
  // intervals of four, six and eight.
  std::uint64_t fit_two = 0;
  for (std::size_t k = 4; k <= 9; ++k) fit_two += k == 5 ? 0 : lengths_[k];
  const bool own_rate = fit > 0 && fit * 4 >= intervals && fit >= fit_two &&
                        std::fabs(static_cast<double>(fit_ticks) / static_cast<double>(fit_cells) - 1.0) < 0.01;
  const int own_kbps = static_cast<int>(std::lround(track.cell_hz / 2000.0));
  const bool direct = own_rate && intervals >= kRateIntervals && cells <= kMaxCells / 2;
  if (direct) {
    Start(1);
    result_.rate_kbps = own_kbps;
    result_.passes = 1;
    if (DirectRead(track, cells, Encoding::kMfm, 0)) return result_;
    if (marks_.empty()) {
      bool fm_reads = false;
      // The FM cell is the second of each pair the container stores; the
      // other phase is for a track stored from the middle of a pair.
      for (const unsigned phase : {1u, 0u}) {
        if (DirectRead(track, cells, Encoding::kFm, phase)) return result_;
        fm_reads |= !reads_.empty();
      }
      if (!fm_reads) {
        // No MFM mark and no FM field: the loop finds a track without
        // sectors, and runs no later pass over it.
        Start(1);
        result_.rate_kbps = own_kbps;
        result_.passes = 1;
        return result_;
      }
    }
  }
  cell_flux_.Clear();
  cell_flux_.sample_hz = track.cell_hz;
  CellWriter writer(cell_flux_);
  for (std::size_t c = 0; c < cells; c += 8) {
    writer.Bits(track.bytes[c / 8], static_cast<int>(std::min<std::size_t>(8, cells - c)), 1);
  }
  const std::size_t end = cell_flux_.intervals.size();
  cell_flux_.index = {0, end};
  AppendWrap(cell_flux_);
  // The cells after the last transition lead into the first one again:
  // without them a field across the index would read shifted.
  if (cell_flux_.intervals.size() > end) {
    cell_flux_.intervals[end] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{cell_flux_.intervals[end]} + writer.pending(), 0xFFFFFFFFu));
  }
  if (!own_rate) return Decode(cell_flux_);
  // Cells of one length, the loop started on it; the track's rate is the
  // container's where the loop kept to that length.
  DecodeAt(cell_flux_, {own_kbps, 1.0});
  if (result_.encoding != Encoding::kNone && track.cell_hz > 0) {
    const double cell = (result_.encoding == Encoding::kFm ? 2e9 : 1e9) / track.cell_hz;
    if (std::fabs(result_.cell_ns / cell - 1.0) < 0.01) result_.rate_kbps = own_kbps;
  }
  return result_;
}

}  // namespace mektarn::flux
