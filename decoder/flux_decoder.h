// From magnetic flux to sectors: a track's flux transitions, as a flux
// reader or a bitcell container gives them, turned into the sectors an
// IBM-style floppy controller would read from it, every revolution at once.
//
// The decoder knows nothing of files. A container fills a FluxTrack (the
// times between transitions in its own clock, and where each revolution
// starts), and TrackDecoder::Decode gives the merged sectors of the track.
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
  // The data rate class of the track's cells: 250, 300 or 500 (an FM track
  // at half of it); 0 when the flux shows no rate.
  int rate_kbps = 0;
  int revolutions = 0;
  // In the order their IDs are first met after the index.
  std::vector<DecodedSector> sectors;
  std::vector<UnreadId> unread_ids;
  // Data fields past what one track may keep were not read.
  bool data_budget_spent = false;
  // Cells past the bound of one track were not decoded.
  bool cells_cut = false;
};

class TrackDecoder {
 public:
  // A track of more cells than this is decoded up to it: far more than
  // any real capture (a revolution at 500 kbit/s is 200,000 cells).
  static constexpr std::size_t kMaxCells = std::size_t{1} << 25;
  // Bytes of data fields one track keeps for merging.
  static constexpr std::size_t kMaxFieldBytes = std::size_t{4} << 20;

  const DecodedTrack& Decode(const FluxTrack& track);
  // Transitions gone through since construction, for the benchmark.
  std::uint64_t transitions() const { return transitions_; }

  // Where a mark's sync pattern ends, in cells.
  struct Mark {
    std::uint32_t pos;
    std::uint8_t byte;
  };

 private:
  struct Read {
    std::uint32_t id;  // C, H, R, N from the highest byte down
    int revolution;
    std::uint32_t offset;  // cells from the revolution's index
    bool id_ok;
    bool deleted;
    int data;  // -1 no data field, 0 its CRC failed, 1 good
    std::size_t data_at, data_length;
  };
  // Runs the phase-locked loop over the whole stream; cells and marks.
  void Clock(const FluxTrack& track, double cell_ticks, Encoding encoding);
  void Fields(Encoding encoding);
  void Merge();
  std::uint8_t ByteAt(std::uint32_t pos) const;
  int RevolutionOf(std::uint32_t pos) const;

  DecodedTrack result_;
  std::vector<std::uint32_t> words_;  // cells, most significant bit first
  std::uint32_t cells_ = 0;
  std::vector<Mark> marks_;
  std::vector<std::uint32_t> rev_start_;  // cell position of each index
  std::vector<std::size_t> bounds_;       // flux position of each index
  std::vector<Read> reads_;
  std::vector<std::uint8_t> pool_;  // bytes of every data field read
  std::uint64_t transitions_ = 0;
};

// CRC-16-CCITT (0x1021), no reflection; start from 0xFFFF.
std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n);

}  // namespace mektarn::flux
