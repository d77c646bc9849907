// From magnetic flux to sectors: a track's flux transitions, as a flux
// reader or a bitcell container gives them, turned into the sectors an
// IBM-style floppy controller would read from it, every revolution at once.
//
// The decoder knows nothing of files. A container fills a FluxTrack (the
// times between transitions in its own clock, and where each revolution
// starts), and TrackDecoder::Decode gives the merged sectors of the track.
//
// A hard track is read more than once. The first pass is the loop a
// controller's data separator is: quick to follow, and all a good dump
// needs. Only where it leaves a sector unread or bad do later passes run:
// a gentle loop whose centre follows the speed the flux itself shows
// (drift), then a quicker one about that centre. They note the transitions
// whose timing was in doubt, so that a sector no pass read good can still
// be made from its revolutions (each differing bit from the revolution
// whose cell was more certain) or corrected at its least certain cells,
// where a single such correction makes its CRC check and no other does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mektarn::flux {

// One track as flux: the time from each transition to the next, in ticks
// of sample_hz. index holds the interval positions at which the index
// pulse fell, in ascending order; revolution r spans intervals
// [index[r], index[r + 1]). Flux before the first or after the last index
// only completes fields that start inside a revolution. With fewer than two
// index positions the whole stream is one revolution.
struct FluxTrack {
  std::vector<std::uint32_t> intervals;
  std::vector<std::size_t> index;
  double sample_hz = 0;

  void Clear() {
    intervals.clear();
    index.clear();
    sample_hz = 0;
  }
  std::size_t Revolutions() const { return index.size() < 2 ? 1 : index.size() - 1; }
};

// Appends to a FluxTrack the transitions of a stream of bitcells, where a
// 1 is a transition at the end of its cell; the time since the last
// transition is carried from one call to the next.
class CellWriter {
 public:
  explicit CellWriter(FluxTrack& track) : track_(track) {}
  // Eight cells of ticks each, the most significant bit first.
  void Byte(std::uint8_t cells, std::uint32_t ticks);
  // count (1 to 8) cells from the most significant bit of cells on.
  void Bits(std::uint8_t cells, int count, std::uint32_t ticks);
  std::uint64_t pending() const { return pending_; }

 private:
  void Flush(std::uint64_t ticks);
  FluxTrack& track_;
  std::uint64_t pending_ = 0;
};

// One revolution of a track as a bitcell container stores it (HFE, HxC
// MFM): cells of one length, eight a byte, the most significant bit first,
// from the index on. An FM track is stored at twice its rate, each of its
// cells as a 0 then the cell.
struct CellTrack {
  std::vector<std::uint8_t> bytes;
  std::size_t cells = 0;  // of bytes, from the first
  double cell_hz = 0;     // cells a second

  void Clear() {
    bytes.clear();
    cells = 0;
    cell_hz = 0;
  }
};

// Appends the flux of the track's first stretch again after its end, so
// that a field across the index of a single revolution can be read to its
// end: for a stream that is one pass of a circular track with nothing after
// its last index.
void AppendWrap(FluxTrack& track);

enum class Encoding : std::uint8_t { kNone, kMfm, kFm };

struct DecodedSector {
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  std::uint8_t deleted = 0;  // 0x10 for a deleted-data mark
  // 0x00 read good, 0x10 read good with a deleted-data mark, 0xB0 no
  // revolution gave data whose CRC checked out, 0xF0 no data field found.
  std::uint8_t status = 0;
  int first_revolution = 0;  // the first revolution in which its ID was read
  int data_revolution = -1;  // whose data is kept; -1 for none
  int reads = 0;             // revolutions whose ID field checked out
  std::vector<std::uint8_t> data;
  // How data that checks out was had when the first pass read it bad: the
  // pass that read it (0 the first), the revolutions whose bits were
  // combined (0 none), and the bits flipped, each as byte * 8 + bit from
  // the first data byte, the most significant bit first (a byte past the
  // data is the CRC's).
  int pass = 0;
  int combined = 0;
  std::vector<std::uint32_t> corrected;
};

// An ID field whose CRC never checked out, in any revolution, where no
// good ID field was read either.
struct UnreadId {
  std::uint8_t c = 0, h = 0, r = 0, n = 0;  // as first read, untrusted
  int permille = 0;   // of the revolution, from the index
  std::uint32_t offset = 0;  // cells from the index
  int reads = 0;      // revolutions in which it was seen
};

struct DecodedTrack {
  Encoding encoding = Encoding::kNone;
  // The data rate of the track's cells (an FM track at half of it): of
  // flux, the class (250, 300 or 500) nearest the mean cell of the whole
  // track as the loop that read it last measured it; of a bitcell
  // container read at its own rate, that rate as the container gives it.
  // 0 when the flux shows no rate.
  int rate_kbps = 0;
  int revolutions = 0;
  // The passes run over the track: 1 when the first read it all.
  int passes = 0;
  // The mean length of the cells of the first pass, in nanoseconds: the
  // cell the loop locked to (of FM, the clock or data cell).
  double cell_ns = 0;
  // In the order their IDs are first met after the index.
  std::vector<DecodedSector> sectors;
  std::vector<UnreadId> unread_ids;
  // The sectors the spacing of those read leaves room for: where sectors
  // of one size lie apart by a whole number of their usual pitch, those
  // between were lost, marks and all. As many as were read when it tells
  // nothing.
  int spaced_sectors = 0;
  // Data fields past what one track may keep were not read.
  bool data_budget_spent = false;
  // Cells past the bound of one track were not decoded.
  bool cells_cut = false;
};

struct RateGuess;  // of clock_recovery, inside the decoder

class TrackDecoder {
 public:
  // A track of more cells than this is decoded up to it: far more than
  // any real capture (a revolution at 500 kbit/s is 200,000 cells).
  static constexpr std::size_t kMaxCells = std::size_t{1} << 25;
  // Bytes of data fields one track keeps for merging, over every pass.
  static constexpr std::size_t kMaxFieldBytes = std::size_t{4} << 20;
  // Passes over a hard track, the first included; each is one run of a
  // loop over its flux, so a track costs at most this many times one.
  static constexpr int kPasses = 3;
  // Bytes of the CRC checks that recovering sectors may make on one
  // track: eight times the data fields it keeps.
  static constexpr std::size_t kMaxGuessBytes = 8 * kMaxFieldBytes;
  // Transitions over which a later pass measures the cell length anew.
  static constexpr std::size_t kCentreBlock = 256;

  const DecodedTrack& Decode(const FluxTrack& track);
  // The first revolution of a track of `revolutions` (track.index holds
  // its two indexes, and flux after the second completes what starts
  // before it): its reading when it reads the whole track, as Decode
  // would take it alone, else null and the whole track is to be decoded.
  // For a container that need not read the other revolutions at all.
  const DecodedTrack* DecodeFirstRevolution(const FluxTrack& track, int revolutions);
  // The same for a track of cells. Cells at their own rate are the cells
  // a loop would make of their flux, so a clean track is read from them
  // directly, without a loop; any other track (a cell out of place, a
  // rate not the container's, a sector not read good) is turned into flux
  // and decoded as Decode does, which is what a clean track gives too.
  const DecodedTrack& DecodeCells(const CellTrack& track);
  // The flux of the last CellTrack that was not read straight from its
  // cells.
  const FluxTrack& cell_flux() const { return cell_flux_; }
  // Transitions gone through since construction, for the benchmark.
  std::uint64_t transitions() const { return transitions_; }

  // Where a mark's sync pattern ends, in cells.
  struct Mark {
    std::uint32_t pos;
    std::uint8_t byte;
  };
  // A transition a later pass placed with doubt: its cell, and how far
  // off the middle of it the transition fell, in 128ths of a cell (the
  // sign says towards which neighbour, 64 would be halfway).
  struct Doubt {
    std::uint32_t pos;
    std::int8_t off;
  };
  // How a loop follows the flux. Gains are in 65536ths: of the phase
  // error added to the period, and of the phase error kept for the next
  // transition; clamp in thousandths of the centre. With follow, the
  // centre is the cell length the intervals around show, else the guess.
  struct Loop {
    std::int32_t period_gain;
    std::int32_t phase_keep;
    std::int32_t clamp_permille;
    bool follow;
  };

 private:
  struct Read {
    std::uint32_t id;  // C, H, R, N from the highest byte down
    int pass;
    int revolution;
    std::uint32_t offset;  // cells from the revolution's index
    std::uint32_t place;   // of the revolution, in 65536ths: alike in every pass
    bool id_ok;
    bool deleted;
    int data;  // -1 no data field, 0 its CRC failed, 1 good
    std::size_t data_at, data_length;
    // A bad data field of a later pass: its doubtful bits in bit_doubts_.
    std::size_t doubts_at, doubts_count;
    int violations;  // of its MFM clock cells, in a bad data field of a later pass
  };
  // A bit of a data field (byte * 8 + bit, CRC included) that a doubtful
  // transition would flip, and how sure its cell was (0 not at all, 64
  // in the middle of its cell).
  struct BitDoubt {
    std::uint32_t bit;
    std::uint8_t sure;
  };
  // Runs the phase-locked loop over the whole stream; cells and marks.
  // The first pass is the quick one; a later pass takes its loop and
  // notes its doubts.
  // Only the first `end` intervals and the first `revolutions` are read
  // when given.
  void Clock(const FluxTrack& track, double cell_ticks, Encoding encoding, const Loop* loop,
             std::size_t end = SIZE_MAX, std::size_t revolutions = SIZE_MAX);
  void Fields(Encoding encoding, int pass);
  void Merge();
  // The sectors the spacing of the IDs read leaves room for, into
  // result_.spaced_sectors.
  void Spacing();
  // Whether the reads so far leave a sector to be found.
  bool Wanting() const;
  // The cell length the flux shows about each stretch of transitions.
  void Centres(const FluxTrack& track, double cell_ticks);
  // Data that checks out made from the bad reads of a sector; false when
  // none can be told apart.
  bool Recover(const std::vector<std::size_t>& bad, DecodedSector& s);
  bool RecoverFrom(const std::vector<const Read*>& reads, DecodedSector& s);
  // The cells of a CellTrack and a stretch of its start again after them
  // into words_; and where the sync patterns of marks end, found without
  // a loop. FM reads every second cell from `phase`.
  void LoadCells(const CellTrack& track, std::size_t cells, Encoding encoding, unsigned phase);
  bool DirectRead(const CellTrack& track, std::size_t cells, Encoding encoding, unsigned phase);
  // A track begun: nothing read yet, of so many revolutions.
  void Start(int revolutions);
  // The first pass, over the first `revolutions` and `end` intervals:
  // MFM, then FM where no MFM ID field was found. Whether MFM marks were
  // seen.
  bool FirstPass(const FluxTrack& track, const RateGuess& rate, std::size_t end,
                 std::size_t revolutions);
  // Decode from the first pass on, at `rate` (none: the cell measured).
  const DecodedTrack& DecodeAt(const FluxTrack& track, RateGuess rate);
  // Whether the first pass over the first revolution alone reads every
  // sector of the track good and leaves no room for another; its reading
  // is then the track's.
  bool FirstRevolutionReadsAll(const FluxTrack& track, int revolutions);
  // The track's summary filled in at the end.
  const DecodedTrack& Finished(const FluxTrack& track);
  std::uint8_t ByteAt(std::uint32_t pos) const;
  int RevolutionOf(std::uint32_t pos) const;
  // The clock cells of an MFM field of `bytes` bytes from body that break
  // the rule of their neighbours.
  int ClockViolations(std::uint32_t body, std::size_t bytes, bool mfm) const;

  DecodedTrack result_;
  std::vector<std::uint32_t> words_;  // cells, most significant bit first
  std::uint32_t cells_ = 0;
  std::vector<Mark> marks_;
  std::vector<std::uint32_t> rev_start_;  // cell position of each index
  std::vector<std::size_t> bounds_;       // flux position of each index
  std::vector<Read> reads_;
  std::vector<std::uint8_t> pool_;  // bytes of every data field read
  std::vector<Doubt> doubts_;       // of the pass being read
  std::vector<BitDoubt> bit_doubts_;
  std::vector<std::int64_t> centres_;  // per kCentreBlock transitions
  std::uint64_t transitions_ = 0;
  bool wanting_ = false;
  std::size_t guess_bytes_left_ = 0;  // a sector of the last merge is short of reads
  std::uint64_t cell_ticks_sum_ = 0, cell_count_ = 0;  // of the first pass
  FluxTrack cell_flux_;  // a CellTrack's flux, when its cells are not read directly
  std::vector<std::uint64_t> lengths_;  // of a CellTrack's first intervals
};

// CRC-16-CCITT (0x1021), no reflection; start from 0xFFFF.
std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n);

}  // namespace mektarn::flux
