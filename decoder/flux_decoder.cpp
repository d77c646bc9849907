#include "flux_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "crc16.h"

namespace mektarn::flux {
namespace {

// The data bits of eight cells (clock, data, clock, data...), high first.
constexpr std::array<std::uint8_t, 256> MakeDataTable() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    table[i] = static_cast<std::uint8_t>(((i >> 3) & 8) | ((i >> 2) & 4) | ((i >> 1) & 2) | (i & 1));
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDataBits = MakeDataTable();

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

// The register after A1 A1 A1, which every MFM field's CRC starts from.
constexpr std::uint16_t kCrcAfterSync = 0xCDB4;
// A1 written with a missing clock bit, twice in a row: MFM sync.
constexpr std::uint32_t kMfmSync = 0x44894489;
// FM: a 00 byte, then the first half of a mark with clock C7 (F5 is the
// cells of clock 1, 1, 0, 1 and data 1, 1, 1, 1).
constexpr std::uint64_t kFmSyncTop = 0xAAAAF5;

// The longest run of cells without a transition taken whole; a longer one
// is an unformatted stretch, and its exact length does not matter.
constexpr std::uint64_t kMaxRun = 1 << 16;

// How far after an ID field's CRC a controller still takes a data mark,
// in bytes from the end of the CRC to the mark.
constexpr std::uint32_t kMfmDataWindow = 43;
constexpr std::uint32_t kFmDataWindow = 30;

struct RateGuess {
  int kbps = 0;
  double cell_ticks = 0;  // of an MFM cell at that rate
};

// The data rate whose MFM intervals (two, three and four cells) fit the
// most of the first stretch of flux, and the cell length they show: an FM
// track fits the same rate with two and four cells.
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

std::uint8_t TrackDecoder::ByteAt(std::uint32_t pos) const {
  const std::size_t w = pos >> 5;
  const std::uint64_t two = (static_cast<std::uint64_t>(words_[w]) << 32) | words_[w + 1];
  const auto cells = static_cast<std::uint32_t>((two << (pos & 31)) >> 48);
  return static_cast<std::uint8_t>((kDataBits[cells >> 8] << 4) | kDataBits[cells & 0xFF]);
}

int TrackDecoder::RevolutionOf(std::uint32_t pos) const {
  if (rev_start_.size() < 2 || pos < rev_start_.front() || pos >= rev_start_.back()) return -1;
  const auto it = std::upper_bound(rev_start_.begin(), rev_start_.end(), pos);
  return static_cast<int>(it - rev_start_.begin()) - 1;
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

void TrackDecoder::Fields(Encoding encoding) {
  reads_.clear();
  pool_.clear();
  const bool mfm = encoding == Encoding::kMfm;
  const std::uint32_t window = (mfm ? kMfmDataWindow : kFmDataWindow) * 16;
  // The ID field a data field may belong to: an index into reads_, and
  // where its CRC ends.
  std::size_t last_id = SIZE_MAX;
  std::uint32_t last_id_end = 0;
  std::uint8_t field[6];
  for (const Mark& m : marks_) {
    std::uint32_t mark_at = m.pos;  // first cell of the mark byte
    if (mfm) {
      if (mark_at + 16 > cells_) continue;
      const std::size_t w = mark_at >> 5;
      const std::uint64_t two = (static_cast<std::uint64_t>(words_[w]) << 32) | words_[w + 1];
      // A fourth A1: the next trigger reads the mark.
      if (static_cast<std::uint16_t>((two << (mark_at & 31)) >> 48) == 0x4489) continue;
    } else {
      mark_at -= 16;
    }
    const std::uint8_t mark = ByteAt(mark_at);
    const std::uint32_t body = mark_at + 16;
    const std::uint16_t start = mfm ? kCrcAfterSync : 0xFFFF;
    if (mark == 0xFE) {
      last_id = SIZE_MAX;
      if (body + 6 * 16 > cells_) continue;
      for (std::uint32_t b = 0; b < 6; ++b) field[b] = ByteAt(body + 16 * b);
      const int rev = RevolutionOf(mark_at);
      if (rev < 0) continue;
      const std::uint16_t crc = Crc16(Crc16(start, &mark, 1), field, 6);
      Read read{};
      read.data = -1;
      read.id = (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
                (std::uint32_t{field[2]} << 8) | field[3];
      read.revolution = rev;
      read.offset = mark_at - rev_start_[static_cast<std::size_t>(rev)];
      read.id_ok = crc == 0;
      reads_.push_back(read);
      if (read.id_ok) {
        last_id = reads_.size() - 1;
        last_id_end = body + 6 * 16;
      }
    } else if (mark == 0xFB || mark == 0xF8) {
      if (last_id == SIZE_MAX || mark_at < last_id_end || mark_at - last_id_end > window) continue;
      Read& owner = reads_[last_id];
      last_id = SIZE_MAX;
      const unsigned n = owner.id & 0xFF;
      if (n > 7) continue;
      const std::size_t length = std::size_t{128} << n;
      if (body + (length + 2) * 16 > cells_) continue;
      if (pool_.size() + length + 2 > kMaxFieldBytes) {
        result_.data_budget_spent = true;
        continue;
      }
      const std::size_t at = pool_.size();
      pool_.resize(at + length + 2);
      std::uint8_t* out = pool_.data() + at;
      for (std::size_t b = 0; b < length + 2; ++b) {
        out[b] = ByteAt(body + static_cast<std::uint32_t>(16 * b));
      }
      const std::uint16_t crc = Crc16(Crc16(start, &mark, 1), out, length + 2);
      owner.deleted = mark == 0xF8;
      owner.data = crc == 0 ? 1 : 0;
      owner.data_at = at;
      owner.data_length = length;
    }
  }
}

void TrackDecoder::Merge() {
  struct Entry {
    std::uint32_t id;
    std::uint32_t first_offset;
    std::vector<std::size_t> reads;  // indexes into reads_, in stream order
  };
  std::vector<Entry> entries;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    const Read& read = reads_[i];
    if (!read.id_ok) continue;
    const auto [it, fresh] = by_id.emplace(read.id, entries.size());
    if (fresh) entries.push_back({read.id, read.offset, {}});
    entries[it->second].reads.push_back(i);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.first_offset < b.first_offset;
  });

  for (const Entry& e : entries) {
    DecodedSector s;
    s.c = static_cast<std::uint8_t>(e.id >> 24);
    s.h = static_cast<std::uint8_t>(e.id >> 16);
    s.r = static_cast<std::uint8_t>(e.id >> 8);
    s.n = static_cast<std::uint8_t>(e.id);
    s.first_revolution = reads_[e.reads.front()].revolution;
    s.reads = static_cast<int>(e.reads.size());
    const Read* chosen = nullptr;
    for (const std::size_t i : e.reads) {
      if (reads_[i].data == 1) {
        chosen = &reads_[i];
        break;
      }
    }
    if (chosen == nullptr) {
      // The data most revolutions agree on; the first of a tie.
      struct Group {
        const Read* first;
        std::size_t votes;
      };
      std::vector<Group> groups;
      // The CRC of the bytes tells most differing copies apart at once.
      std::unordered_multimap<std::uint16_t, std::size_t> by_crc;
      for (const std::size_t i : e.reads) {
        const Read& read = reads_[i];
        if (read.data != 0) continue;
        const std::uint8_t* bytes = pool_.data() + read.data_at;
        const std::uint16_t key = Crc16(0xFFFF, bytes, read.data_length);
        bool matched = false;
        const auto [from, to] = by_crc.equal_range(key);
        for (auto it = from; it != to && !matched; ++it) {
          Group& g = groups[it->second];
          if (g.first->data_length == read.data_length &&
              std::memcmp(pool_.data() + g.first->data_at, bytes, read.data_length) == 0) {
            ++g.votes;
            matched = true;
          }
        }
        if (!matched) {
          by_crc.emplace(key, groups.size());
          groups.push_back({&read, 1});
        }
      }
      std::size_t best_votes = 0;
      for (const Group& g : groups) {
        if (g.votes > best_votes) {
          best_votes = g.votes;
          chosen = g.first;
        }
      }
    }
    if (chosen != nullptr) {
      s.deleted = chosen->deleted ? 0x10 : 0x00;
      s.status = chosen->data == 1 ? s.deleted : 0xB0;
      s.data_revolution = chosen->revolution;
      const std::uint8_t* bytes = pool_.data() + chosen->data_at;
      s.data.assign(bytes, bytes + chosen->data_length);
    } else {
      s.status = 0xF0;
    }
    result_.sectors.push_back(std::move(s));
  }

  // ID fields that never checked out, where no good one was read: one per
  // place on the track, however many revolutions saw it.
  const std::size_t revs = rev_start_.size() < 2 ? 1 : rev_start_.size() - 1;
  const std::uint32_t rev_cells =
      rev_start_.size() < 2 ? cells_
                            : static_cast<std::uint32_t>((rev_start_.back() - rev_start_.front()) / revs);
  const std::uint32_t near = std::max<std::uint32_t>(rev_cells / 100, 160);
  std::vector<std::uint32_t> good;
  for (const Read& read : reads_) {
    if (read.id_ok) good.push_back(read.offset);
  }
  std::sort(good.begin(), good.end());
  const auto close_to = [near](std::uint32_t a, std::uint32_t b) {
    return (a > b ? a - b : b - a) <= near;
  };
  for (const Read& read : reads_) {
    if (read.id_ok) continue;
    const auto it = std::lower_bound(good.begin(), good.end(), read.offset > near ? read.offset - near : 0);
    if (it != good.end() && close_to(*it, read.offset)) continue;
    bool counted = false;
    for (UnreadId& u : result_.unread_ids) {
      if (close_to(u.offset, read.offset)) {
        ++u.reads;
        counted = true;
        break;
      }
    }
    if (counted || result_.unread_ids.size() >= 256) continue;
    UnreadId u;
    u.c = static_cast<std::uint8_t>(read.id >> 24);
    u.h = static_cast<std::uint8_t>(read.id >> 16);
    u.r = static_cast<std::uint8_t>(read.id >> 8);
    u.n = static_cast<std::uint8_t>(read.id);
    u.permille = rev_cells == 0 ? 0
                                : static_cast<int>(std::min<std::uint64_t>(
                                      999, static_cast<std::uint64_t>(read.offset) * 1000 / rev_cells));
    u.offset = read.offset;
    u.reads = 1;
    result_.unread_ids.push_back(u);
  }
  std::sort(result_.unread_ids.begin(), result_.unread_ids.end(),
            [](const UnreadId& a, const UnreadId& b) { return a.permille < b.permille; });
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
