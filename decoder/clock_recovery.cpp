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

namespace {

// The guess of GuessRate over `n` intervals that each(visit) gives as
// visit(ticks, how many).
template <typename Each>
RateGuess GuessOver(double sample_hz, std::size_t n, const Each& each) {
  RateGuess best;
  constexpr std::array<int, 3> kRates = {250, 300, 500};
  // Per rate and number of cells (2 to 4), the widest interval taken as
  // it. Not rounded to whole ticks: at a few ticks a cell, as the cells of
  // a container are, that would move the window by a large part of a
  // cell.
  std::array<std::array<double, 5>, 3> lo{}, hi{};
  for (std::size_t r = 0; r < kRates.size(); ++r) {
    const double cell = sample_hz / (2000.0 * kRates[r]);
    for (std::size_t k = 2; k <= 4; ++k) {
      lo[r][k] = static_cast<double>(k) * cell * 0.85;
      hi[r][k] = static_cast<double>(k) * cell * 1.15;
    }
  }
  std::array<std::uint64_t, 3> count{}, ticks{}, cells{};
  each([&](std::uint32_t x, std::uint64_t times) {
    const double t = x;
    for (std::size_t r = 0; r < kRates.size(); ++r) {
      for (std::size_t k = 2; k <= 4; ++k) {
        if (t >= lo[r][k] && t <= hi[r][k]) {
          count[r] += times;
          ticks[r] += x * times;
          cells[r] += k * times;
          break;
        }
      }
    }
  });
  std::size_t r = 0;
  for (std::size_t i = 1; i < kRates.size(); ++i) {
    if (count[i] > count[r]) r = i;
  }
  // Noise fits any rate a little; a formatted track fits one almost whole.
  if (count[r] == 0 || count[r] * 4 < n) return best;
  best.kbps = kRates[r];
  best.cell_ticks = static_cast<double>(ticks[r]) / static_cast<double>(cells[r]);
  return best;
}

}  // namespace

RateGuess GuessRate(const FluxTrack& track) {
  if (!(track.sample_hz > 0) || track.intervals.empty()) return RateGuess();
  const std::size_t from = track.index.empty() ? 0 : std::min(track.index[0], track.intervals.size());
  const std::size_t to = std::min(track.intervals.size(), from + kRateIntervals);
  // Intervals of a few hundred ticks at most, most of them alike: each
  // length is weighed once, by how many there are of it.
  constexpr std::uint32_t kCounted = 1024;
  std::array<std::uint32_t, kCounted> times{};
  for (std::size_t i = from; i < to; ++i) {
    if (track.intervals[i] < kCounted) ++times[track.intervals[i]];
  }
  return GuessOver(track.sample_hz, to - from, [&](const auto& visit) {
    for (std::uint32_t x = 0; x < kCounted; ++x) {
      if (times[x] > 0) visit(x, times[x]);
    }
    for (std::size_t i = from; i < to; ++i) {
      if (track.intervals[i] >= kCounted) visit(track.intervals[i], 1);
    }
  });
}

RateGuess MeasureRate(const FluxTrack& track, double near) {
  if (!(track.sample_hz > 0)) return RateGuess();
  if (!(near > 0)) near = track.sample_hz / (2000.0 * kMiddleKbps);
  const double cell = MeasureCell(track, near, 0.6);
  if (!(cell > 0)) return RateGuess();
  return {RateOfCell(cell, track.sample_hz), cell};
}

double MeasureCell(const FluxTrack& track, double near, double lowest) {
  const std::size_t n = std::min<std::size_t>(track.intervals.size(), 1000);
  if (n == 0 || !(near > 0) || !(lowest > 0) || lowest > 1.45) return 0;
  // Steps of half a per cent from `lowest` to 1.45 of near: a cell a
  // third off fits only one of the three interval lengths, so the right
  // one stands out.
  double best = 0;
  std::size_t best_fits = 0;
  const int steps = static_cast<int>((1.45 - lowest) / 0.005 + 0.5);
  for (int step = 0; step <= steps; ++step) {
    const double c = near * (lowest + 0.005 * step);
    std::size_t fits = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = track.intervals[i] / c;
      const double k = std::floor(x + 0.5);
      fits += k >= 2 && k <= 4 && std::fabs(x - k) < 0.2;
    }
    if (fits > best_fits) {
      best_fits = fits;
      best = c;
    }
  }
  if (best_fits * 2 < n) return 0;
  // The mean of the intervals that fit it, in cells.
  double ticks = 0, cells = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = track.intervals[i] / best;
    const double k = std::floor(x + 0.5);
    if (k >= 2 && k <= 4 && std::fabs(x - k) < 0.3) {
      ticks += track.intervals[i];
      cells += k;
    }
  }
  return cells > 0 ? ticks / cells : best;
}

int RateOfCell(double cell_ticks, double sample_hz) {
  if (!(cell_ticks > 0) || !(sample_hz > 0)) return 0;
  const double kbps = sample_hz / (2000.0 * cell_ticks);
  int best = 250;
  for (const int r : {300, 500}) {
    if (std::fabs(std::log(kbps / r)) < std::fabs(std::log(kbps / best))) best = r;
  }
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

// What a later pass adds to the loop: its gains, the centre about each
// stretch of transitions, and where it notes its doubts.
struct Soft {
  const TrackDecoder::Loop* loop;
  const std::vector<std::int64_t>* centres;
  std::vector<TrackDecoder::Doubt>* doubts;
};

// A transition further than this from the middle of its cell (in 128ths
// of a cell) is noted as a doubt: the errors of a gentle loop come from
// transitions near halfway, and a quarter leaves them all in.
constexpr std::int64_t kDoubtFrom = 32;

// Turns in[from, to) into cells, stored most significant bit first, and
// notes where a mark's sync pattern ends. Returns where it stopped: short
// of `to` only when the cells reached max_cells. The first pass (kSoft
// false) keeps the constants of a controller's separator; a later pass
// takes them from soft.
template <bool kMfm, bool kSoft>
std::size_t RunPll(const std::uint32_t* in, std::size_t from, std::size_t to, Pll& state,
                   std::vector<std::uint32_t>& words, std::vector<TrackDecoder::Mark>& marks,
                   std::uint64_t max_cells, const Soft& soft) {
  Pll p = state;
  std::size_t i = from;
  std::int64_t period_gain = 3277, phase_keep = 26214, clamp = 100;
  if (kSoft) {
    period_gain = soft.loop->period_gain;
    phase_keep = soft.loop->phase_keep;
    clamp = soft.loop->clamp_permille;
  }
  std::size_t next_block = 0;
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
      if (kSoft && i >= next_block) {
        // The centre, and the clamp about it, of this stretch.
        const std::vector<std::int64_t>& c = *soft.centres;
        const std::size_t b = std::min(i / TrackDecoder::kCentreBlock, c.size() - 1);
        p.centre = c[b];
        p.lowest = p.centre - p.centre * clamp / 1000;
        p.highest = p.centre + p.centre * clamp / 1000;
        next_block = (i / TrackDecoder::kCentreBlock + 1) * TrackDecoder::kCentreBlock;
      }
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
        // The period follows a share of the phase error (a twentieth in
        // the first pass) while transitions come close together.
        p.clock += (p.t * period_gain) >> 16;
      } else {
        k = static_cast<std::uint64_t>((p.t + half) / p.clock);
        p.t -= static_cast<std::int64_t>(k) * p.clock;
        // Over a long gap it drifts back to the centre instead.
        p.clock += (p.centre - p.clock) / 20;
        if (k > kMaxRun) k = kMaxRun;
        words.resize(words.size() + static_cast<std::size_t>(k / 32) + 2);  // k is at most kMaxRun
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
      if (kSoft) {
        // How far off the middle of its cell, in 128ths of the period.
        const std::int64_t off = p.t * 128 / std::max<std::int64_t>(p.clock, 1);
        if (off >= kDoubtFrom || off <= -kDoubtFrom) {
          soft.doubts->push_back({static_cast<std::uint32_t>(p.Pos() + k - 1),
                                  static_cast<std::int8_t>(std::min<std::int64_t>(
                                      std::max<std::int64_t>(off, -64), 64))});
        }
      }
      p.clock = std::min(std::max(p.clock, p.lowest), p.highest);
      // Of the phase error, a share is carried to the next (forty per
      // cent in the first pass).
      p.t = (p.t * phase_keep) >> 16;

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

void TrackDecoder::Centres(const FluxTrack& track, double cell_ticks) {
  // Each stretch's cell length from its intervals of two to four cells
  // as the stretch before measured them: the speed of a drive drifts by
  // a small part of itself over a stretch, while the intervals of one
  // stretch pin it down to a fraction of a per cent. Kept within 40% of
  // the start, so that noise cannot lead it off far.
  const std::vector<std::uint32_t>& in = track.intervals;
  const std::size_t blocks = in.size() / kCentreBlock + 1;
  centres_.assign(blocks, 0);
  double c = cell_ticks;
  std::vector<double> measured(blocks, cell_ticks);
  for (std::size_t b = 0; b < blocks; ++b) {
    double ticks = 0, cells = 0;
    const std::size_t end = std::min(in.size(), (b + 1) * TrackDecoder::kCentreBlock);
    for (std::size_t i = b * kCentreBlock; i < end; ++i) {
      const double x = in[i];
      const double k = std::floor(x / c + 0.5);
      if (k < 2 || k > 4 || std::fabs(x - k * c) > 0.3 * c) continue;
      ticks += x;
      cells += k;
    }
    // A stretch of noise or an unformatted gap keeps the last length.
    if (cells >= 0.5 * static_cast<double>(end - b * kCentreBlock) && cells > 0) {
      c = std::min(std::max(ticks / cells, cell_ticks * 0.6), cell_ticks * 1.4);
    }
    measured[b] = c;
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    // The mean of a stretch and its neighbours: the middle of the three
    // is where the loop is.
    const double m = (measured[b > 0 ? b - 1 : b] + measured[b] + measured[b + 1 < blocks ? b + 1 : b]) / 3;
    centres_[b] = static_cast<std::int64_t>(std::llround(m * 65536.0));
  }
}

void TrackDecoder::Clock(const FluxTrack& track, double cell_ticks, Encoding encoding, const Loop* loop,
                         std::size_t end_at, std::size_t revolutions) {
  marks_.clear();
  rev_start_.clear();
  doubts_.clear();
  const std::vector<std::uint32_t>& in = track.intervals;
  const std::size_t n = std::min(in.size(), end_at);
  const double scale = encoding == Encoding::kFm ? 2.0 : 1.0;
  Pll p{};
  p.centre = static_cast<std::int64_t>(std::llround(cell_ticks * scale * 65536.0));
  p.lowest = p.centre - p.centre / 10;
  p.highest = p.centre + p.centre / 10;
  p.clock = p.centre;
  result_.cells_cut = false;
  Soft soft{loop, &centres_, &doubts_};
  if (loop != nullptr) {
    if (loop->follow) {
      Centres(track, cell_ticks);
      if (encoding == Encoding::kFm) {
        for (std::int64_t& c : centres_) c *= 2;
      }
    } else {
      centres_.assign(1, p.centre);
    }
    p.clock = centres_.front();
  }

  bounds_.clear();
  for (std::size_t k = 0; k < track.index.size() && k <= revolutions; ++k) {
    const std::size_t b = track.index[k];
    if (b <= n && (bounds_.empty() || b >= bounds_.back())) bounds_.push_back(b);
  }
  if (bounds_.size() < 2) bounds_ = {0, n};

  std::size_t i = 0;
  for (std::size_t seg = 0; seg <= bounds_.size() && i <= n; ++seg) {
    const std::size_t end = seg < bounds_.size() ? bounds_[seg] : n;
    if (i < end) {
      const bool mfm = encoding == Encoding::kMfm;
      if (loop == nullptr) {
        i = mfm ? RunPll<true, false>(in.data(), i, end, p, words_, marks_, kMaxCells, soft)
                : RunPll<false, false>(in.data(), i, end, p, words_, marks_, kMaxCells, soft);
      } else {
        i = mfm ? RunPll<true, true>(in.data(), i, end, p, words_, marks_, kMaxCells, soft)
                : RunPll<false, true>(in.data(), i, end, p, words_, marks_, kMaxCells, soft);
      }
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
  if (bounds_.size() >= 2 && rev_start_.size() == bounds_.size()) {
    // The mean cell of the whole revolutions, for the track's summary:
    // of the pass that read it last.
    std::uint64_t ticks = 0;
    for (std::size_t k = bounds_.front(); k < bounds_.back(); ++k) ticks += in[k];
    cell_ticks_sum_ = ticks;
    cell_count_ = rev_start_.back() - rev_start_.front();
  }
}

}  // namespace mektarn::flux
