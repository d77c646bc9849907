#include "flux_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "clock_recovery.h"
#include "crc16.h"

namespace mektarn::flux {

std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n) {
  return mektarn::Crc16<0x1021>(crc, data, n);
}

void AppendWrap(FluxTrack& track) {
  const std::size_t end = track.index.size() >= 2 ? track.index.back() : track.intervals.size();
  if (end != track.intervals.size() || end == 0) return;
  const std::size_t start = track.index.empty() ? 0 : std::min(track.index[0], end);
  // Of the first revolution: an eighth of the whole stream would be that
  // many revolutions' worth.
  const std::size_t first_end = track.index.size() >= 2 ? std::min(track.index[1], end) : end;
  std::uint64_t total = 0;
  for (std::size_t i = start; i < first_end; ++i) total += track.intervals[i];
  // An eighth of a revolution holds the longest field a track can have.
  std::uint64_t taken = 0;
  for (std::size_t i = start; i < end && taken < total / 8; ++i) {
    track.intervals.push_back(track.intervals[i]);
    taken += track.intervals[i];
  }
  if (track.index.size() < 2) track.index = {start, end};
}

namespace {

// The loops of the later passes. The second is gentle: 7% of the phase
// error taken and a quarter of a per cent into the period, so that one
// transition far off moves the loop little and its neighbours still land
// in their cells (on noisy flux it misplaces a third of the transitions
// the first pass does); its centre is the cell length the flux around shows, so
// that it need not follow a drifting speed by itself. The third takes
// more of each error, for flux whose speed changes faster than the
// stretches over which the centre is measured.
constexpr TrackDecoder::Loop kLaterLoops[TrackDecoder::kPasses - 1] = {
    {164, 60948, 50, true},
    {1966, 45875, 80, true},
};

}  // namespace

const DecodedTrack* TrackDecoder::DecodeFirstRevolution(const FluxTrack& track, int revolutions) {
  if (track.index.size() < 2 || revolutions < 2) return nullptr;
  return FirstRevolutionReadsAll(track, revolutions) ? &result_ : nullptr;
}

void TrackDecoder::Start(int revolutions) {
  result_ = DecodedTrack();
  reads_.clear();
  pool_.clear();
  bit_doubts_.clear();
  guess_bytes_left_ = kMaxGuessBytes;
  cell_ticks_sum_ = cell_count_ = 0;
  result_.revolutions = revolutions;
}

bool TrackDecoder::FirstPass(const FluxTrack& track, const RateGuess& rate, std::size_t end,
                             std::size_t revolutions) {
  result_.rate_kbps = rate.kbps;
  result_.passes = 1;
  Clock(track, rate.cell_ticks, Encoding::kMfm, nullptr, end, revolutions);
  const bool mfm_marks = !marks_.empty();
  Fields(Encoding::kMfm, 0);
  result_.encoding = Encoding::kMfm;
  if (reads_.empty()) {
    // No MFM ID field anywhere: FM at half the rate, one cell a clock or
    // a data bit.
    Clock(track, rate.cell_ticks, Encoding::kFm, nullptr, end, revolutions);
    Fields(Encoding::kFm, 0);
    result_.encoding = reads_.empty() ? Encoding::kNone : Encoding::kFm;
  }
  return mfm_marks;
}

bool TrackDecoder::FirstRevolutionReadsAll(const FluxTrack& track, int revolutions) {
  const std::size_t n = track.intervals.size();
  const std::size_t from = track.index[0], to = track.index[1];
  if (from >= to || to > n) return false;
  // Revolution one and what follows it for as long as AppendWrap would
  // add: a field that starts before the index reads to its end.
  std::uint64_t ticks = 0;
  for (std::size_t i = from; i < to; ++i) ticks += track.intervals[i];
  std::size_t end = to;
  for (std::uint64_t taken = 0; end < n && taken < ticks / 8; ++end) taken += track.intervals[end];

  Start(1);
  const RateGuess rate = GuessRate(track);
  if (rate.kbps == 0) return false;
  FirstPass(track, rate, end, 1);
  if (result_.encoding == Encoding::kNone || result_.cells_cut || result_.data_budget_spent) return false;
  Merge();
  if (Wanting() || result_.sectors.size() < 2) return false;
  // The other revolutions could still hold a sector this one missed
  // whole, marks and all; only where the sectors read leave no room for
  // one more is the track taken as read. Sectors of one size come at one
  // pitch: a sector missed between two leaves a gap of twice it, one
  // missed at either end leaves the rest of the revolution, less the
  // index area, the room of a sector at least.
  std::vector<std::uint32_t> at;
  for (const Read& r : reads_) {
    if (r.id_ok && r.revolution == 0) at.push_back(r.offset / 16);
  }
  std::sort(at.begin(), at.end());
  const std::uint8_t size = result_.sectors.front().n;
  for (const DecodedSector& s : result_.sectors) {
    if (s.n != size || s.status != s.deleted) return false;
  }
  if (at.size() != result_.sectors.size()) return false;
  std::uint32_t least = UINT32_MAX, most = 0;
  for (std::size_t i = 1; i < at.size(); ++i) {
    least = std::min(least, at[i] - at[i - 1]);
    most = std::max(most, at[i] - at[i - 1]);
  }
  if (least == 0 || most > least + least / 4) return false;
  const std::uint64_t revolution_bytes = (rev_start_[1] - rev_start_[0]) / 16;
  const std::uint64_t sector_bytes = (std::uint64_t{128} << (size & 7)) + 62;
  const std::uint64_t used = std::uint64_t{least} * at.size();
  if (used > revolution_bytes || revolution_bytes - used >= sector_bytes) return false;
  result_.revolutions = revolutions;
  Finished(track);
  return true;
}

const DecodedTrack& TrackDecoder::Decode(const FluxTrack& track) {
  // Most tracks of a dump are read whole in their first revolution: the
  // others are decoded only where it leaves something to find.
  if (track.Revolutions() >= 2 && FirstRevolutionReadsAll(track, static_cast<int>(track.Revolutions()))) {
    return result_;
  }
  return DecodeAt(track, GuessRate(track));
}

const DecodedTrack& TrackDecoder::DecodeAt(const FluxTrack& track, RateGuess rate) {
  Start(static_cast<int>(track.Revolutions()));
  // Flux no class fits may still be cells at another rate (a 2HD disk in
  // a drive turning at 300 rpm is 417 kbit/s): the cell it shows.
  bool measured = false;
  if (rate.kbps == 0) {
    rate = MeasureRate(track);
    measured = true;
    if (rate.kbps == 0) return result_;
  }
  bool mfm_marks = FirstPass(track, rate, SIZE_MAX, SIZE_MAX);
  Merge();
  if (result_.sectors.empty() && !measured) {
    // No ID read good at the guessed cell. Before the track is taken as
    // unformatted, the cell its flux shows: a guess from windows about
    // the three rate classes can miss a rate between them, and a first
    // pass off the cell by a fifth sees no mark, or fields of noise. At
    // the cell the first pass had, it would see what it saw.
    const RateGuess again = MeasureRate(track, rate.cell_ticks);
    if (again.kbps != 0 && std::fabs(again.cell_ticks / rate.cell_ticks - 1.0) > 0.03) {
      Start(static_cast<int>(track.Revolutions()));
      const bool marks = FirstPass(track, again, SIZE_MAX, SIZE_MAX);
      Merge();
      if (!result_.sectors.empty()) {
        rate = again;
        mfm_marks = marks;
      } else {
        // Nothing there either: the track reads as the guess read it.
        Start(static_cast<int>(track.Revolutions()));
        mfm_marks = FirstPass(track, rate, SIZE_MAX, SIZE_MAX);
        Merge();
      }
    }
  }
  // An unformatted track shows no sync; one whose marks the first pass
  // saw but read nothing from is noisy, and read as MFM again.
  const bool hard = result_.encoding == Encoding::kNone ? mfm_marks : Wanting();
  if (!hard || result_.cells_cut) return Finished(track);
  const Encoding encoding = result_.encoding == Encoding::kFm ? Encoding::kFm : Encoding::kMfm;
  const double cell_measured = MeasureCell(track, rate.cell_ticks);
  const double cell = cell_measured > 0 ? cell_measured : rate.cell_ticks;
  for (int pass = 1; pass < kPasses; ++pass) {
    const std::size_t before = reads_.size();
    Clock(track, cell, encoding, &kLaterLoops[pass - 1]);
    Fields(encoding, pass);
    result_.passes = pass + 1;
    if (reads_.size() > before) result_.encoding = encoding;
    result_.sectors.clear();
    result_.unread_ids.clear();
    Merge();
    if (!Wanting()) break;
  }
  return Finished(track);
}

const DecodedTrack& TrackDecoder::Finished(const FluxTrack& track) {
  if (cell_count_ > 0 && track.sample_hz > 0) {
    const double cell = static_cast<double>(cell_ticks_sum_) / static_cast<double>(cell_count_);
    result_.cell_ns = cell / track.sample_hz * 1e9;
    // The rate of the whole track, not of its first stretch: under a
    // drive's drift the first stretch can sit nearer another class. An
    // FM cell is two of MFM's.
    if (result_.encoding != Encoding::kNone) {
      const int rate = RateOfCell(result_.encoding == Encoding::kFm ? cell / 2 : cell, track.sample_hz);
      if (rate != 0) result_.rate_kbps = rate;
    }
  }
  return result_;
}

}  // namespace mektarn::flux
