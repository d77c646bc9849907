#include "clock_recovery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mektarn::flux {
namespace {

// A1 written with a missing clock bit, twice in a row: MFM sync.
constexpr std::uint32_t kMfmSync = 0x44894489;
// FM: a 00 byte, then the first half of a mark with clock C7 (F5 is the
// cells of clock 1, 1, 0, 1 and data 1, 1, 1, 1).
constexpr std::uint64_t kFmSyncTop = 0xAAAAF5;

// The longest run of cells without a transition taken whole; a longer one
// is an unformatted stretch, and its exact length does not matter.
constexpr std::uint64_t kMaxRun = 1 << 16;

}  // namespace

RateGuess GuessRate(const FluxTrack& track) {
  RateGuess best;
  if (!(track.sample_hz > 0) || track.intervals.empty()) return best;
  const std::size_t from = track.index.empty() ? 0 : std::min(track.index[0], track.intervals.size());
  const std::size_t to = std::min(track.intervals.size(), from + 4000);
  constexpr std::array<int, 3> kRates = {250, 300, 500};
  // Per rate and number of cells (2 to 4), the widest interval taken as it.
  std::array<std::array<std::uint32_t, 5>, 3> lo{}, hi{};
  for (std::size_t r = 0; r < kRates.size(); ++r) {
    const double cell = track.sample_hz / (2000.0 * kRates[r]);
    for (std::size_t k = 2; k <= 4; ++k) {
      lo[r][k] = static_cast<std::uint32_t>(std::min(4e9, static_cast<double>(k) * cell * 0.85));
      hi[r][k] = static_cast<std::uint32_t>(std::min(4e9, static_cast<double>(k) * cell * 1.15));
    }
  }
  std::array<std::uint64_t, 3> count{}, ticks{}, cells{};
  for (std::size_t i = from; i < to; ++i) {
    const std::uint32_t x = track.intervals[i];
    for (std::size_t r = 0; r < kRates.size(); ++r) {
      for (std::size_t k = 2; k <= 4; ++k) {
        if (x >= lo[r][k] && x <= hi[r][k]) {
          ++count[r];
          ticks[r] += x;
          cells[r] += k;
          break;
        }
      }
    }
  }
  std::size_t r = 0;
  for (std::size_t i = 1; i < kRates.size(); ++i) {
    if (count[i] > count[r]) r = i;
  }
  // Noise fits any rate a little; a formatted track fits one almost whole.
  if (count[r] == 0 || count[r] * 4 < to - from) return best;
  best.kbps = kRates[r];
  best.cell_ticks = static_cast<double>(ticks[r]) / static_cast<double>(cells[r]);
  return best;
}

namespace {

// The loop's state, carried from one stretch of flux to the next. Times
// are ticks with 16 bits of fraction.
struct Pll {
  std::int64_t centre, lowest, highest;
  std::int64_t clock, t;
  std::uint64_t acc;  // the last cells, the newest lowest
  unsigned pending;   // cells in acc not yet stored
  std::size_t w;      // words stored
  std::uint64_t Pos() const { return std::uint64_t{w} * 32 + pending; }
};

// Turns in[from, to) into cells, stored most significant bit first, and
// notes where a mark's sync pattern ends. Returns where it stopped: short
// of `to` only when the cells reached max_cells.
template <bool kMfm>
std::size_t RunPll(const std::uint32_t* in, std::size_t from, std::size_t to, Pll& state,
                   std::vector<std::uint32_t>& words, std::vector<TrackDecoder::Mark>& marks,
                   std::uint64_t max_cells) {
  Pll p = state;
  std::size_t i = from;
  while (i < to) {
    // A transition outside the slow path gives four cells at most: the
    // stretch is cut where it could pass max_cells, and its words are
    // made room for first.
    const std::uint64_t room = p.Pos() < max_cells ? (max_cells - p.Pos()) / 4 : 0;
    if (room == 0) break;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(to, i + room));
    if (words.size() < p.w + (end - i) / 8 + 4) words.resize(p.w + (end - i) / 8 + 4);
    std::uint32_t* out = words.data();
    bool stop = false;
    std::size_t last = end;
    for (; i < last; ++i) {
      p.t += static_cast<std::int64_t>(in[i]) << 16;
      const std::int64_t half = p.clock >> 1;
      // Too soon after the last: taken together with the next.
      if (p.t < half) continue;
      // Cells to this transition: the nearest whole number of periods.
      const std::int64_t th1 = half + p.clock, th2 = th1 + p.clock, th3 = th2 + p.clock;
      std::uint64_t k;
      if (p.t < th3 + p.clock) {
        k = 1u + (p.t >= th1) + (p.t >= th2) + (p.t >= th3);
        p.t -= static_cast<std::int64_t>(k) * p.clock;
        // The period follows a twentieth of the phase error while
        // transitions come close together.
        p.clock += (p.t * 3277) >> 16;
      } else {
        k = static_cast<std::uint64_t>((p.t + half) / p.clock);
        p.t -= static_cast<std::int64_t>(k) * p.clock;
        // Over a long gap it drifts back to the centre instead.
        p.clock += (p.centre - p.clock) / 20;
        if (k > kMaxRun) k = kMaxRun;
        words.resize(words.size() + k / 32 + 2);
        out = words.data();
        while (k > 32) {
          p.acc <<= 32;
          out[p.w++] = static_cast<std::uint32_t>(p.acc >> p.pending);
          k -= 32;
        }
        // The cells reach their bound: this transition is the last.
        if (p.Pos() + k >= max_cells) {
          stop = true;
          last = i + 1;
        }
      }
      p.clock = std::min(std::max(p.clock, p.lowest), p.highest);
      // Forty per cent of the phase error is carried to the next.
      p.t = (p.t * 26214) >> 16;

      p.acc = (p.acc << k) | 1;
      p.pending += static_cast<unsigned>(k);
      // A word is stored at every step and kept once it is whole.
      out[p.w] = static_cast<std::uint32_t>(p.acc >> (p.pending & 31));
      p.w += p.pending >> 5;
      p.pending &= 31;
      if (kMfm) {
        if (static_cast<std::uint32_t>(p.acc) == kMfmSync) {
          marks.push_back({static_cast<std::uint32_t>(p.Pos()), 0});
        }
      } else if (((p.acc >> 9) & 0xFFFFFF) == kFmSyncTop) {
        marks.push_back({static_cast<std::uint32_t>(p.Pos() - 1), 0});
      }
    }
    if (stop) break;
  }
  state = p;
  return i;
}

}  // namespace

void TrackDecoder::Clock(const FluxTrack& track, double cell_ticks, Encoding encoding) {
  marks_.clear();
  rev_start_.clear();
  const std::vector<std::uint32_t>& in = track.intervals;
  const std::size_t n = in.size();
  Pll p{};
  p.centre = static_cast<std::int64_t>(std::llround(cell_ticks * 65536.0));
  p.lowest = p.centre - p.centre / 10;
  p.highest = p.centre + p.centre / 10;
  p.clock = p.centre;
  result_.cells_cut = false;

  bounds_.clear();
  for (const std::size_t b : track.index) {
    if (b <= n && (bounds_.empty() || b >= bounds_.back())) bounds_.push_back(b);
  }
  if (bounds_.size() < 2) bounds_ = {0, n};

  std::size_t i = 0;
  for (std::size_t seg = 0; seg <= bounds_.size() && i <= n; ++seg) {
    const std::size_t end = seg < bounds_.size() ? bounds_[seg] : n;
    if (i < end) {
      i = encoding == Encoding::kMfm ? RunPll<true>(in.data(), i, end, p, words_, marks_, kMaxCells)
                                     : RunPll<false>(in.data(), i, end, p, words_, marks_, kMaxCells);
      if (i < end) {
        result_.cells_cut = true;
        i = n;
      }
    }
    if (seg < bounds_.size()) rev_start_.push_back(static_cast<std::uint32_t>(p.Pos()));
  }
  // The last cells, then room to read 16 cells at any position without a
  // bounds check.
  words_.resize(p.w + 3);
  if (p.pending > 0) {
    words_[p.w++] = static_cast<std::uint32_t>(p.acc << (32 - p.pending));
  }
  words_[p.w] = words_[p.w + 1] = 0;
  cells_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.Pos(), kMaxCells));
  transitions_ += n;
}

}  // namespace mektarn::flux
