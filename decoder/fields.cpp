// The fields of a track's cells: ID and data fields found at their marks,
// their CRCs checked, each data field tied to the ID before it.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>

#include "flux_decoder.h"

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

// The register after A1 A1 A1, which every MFM field's CRC starts from.
constexpr std::uint16_t kCrcAfterSync = 0xCDB4;

// How far after an ID field's CRC a controller still takes a data mark,
// in bytes from the end of the CRC to the mark.
constexpr std::uint32_t kMfmDataWindow = 43;
constexpr std::uint32_t kFmDataWindow = 30;

}  // namespace

std::uint8_t TrackDecoder::ByteAt(std::uint32_t pos) const {
  const std::size_t w = pos >> 5;
  const std::uint64_t two = (static_cast<std::uint64_t>(words_[w]) << 32) | words_[w + 1];
  const auto cells = static_cast<std::uint32_t>((two << (pos & 31)) >> 48);
  return static_cast<std::uint8_t>((kDataBits[cells >> 8] << 4) | kDataBits[cells & 0xFF]);
}

int TrackDecoder::ClockViolations(std::uint32_t body, std::size_t bytes, bool mfm) const {
  // An MFM clock cell holds a transition exactly when the data bits on
  // either side of it are both 0 (FM: always). A transition moved to a
  // neighbouring cell breaks that rule about half the time; a loop that
  // slipped a whole cell reads clock cells as data, and breaks it at
  // every 1 0 1.
  int count = 0;
  unsigned previous = ByteAt(body - 16) & 1;
  for (std::size_t b = 0; b < bytes; ++b) {
    const std::uint32_t pos = body + static_cast<std::uint32_t>(16 * b);
    const std::size_t w = pos >> 5;
    const std::uint64_t two = (static_cast<std::uint64_t>(words_[w]) << 32) | words_[w + 1];
    const auto cells = static_cast<std::uint32_t>((two << (pos & 31)) >> 48);
    const unsigned data = static_cast<unsigned>(kDataBits[cells >> 8] << 4) | kDataBits[cells & 0xFF];
    const unsigned clock =
        static_cast<unsigned>(kDataBits[(cells >> 9) & 0x7F] << 4) | kDataBits[(cells >> 1) & 0x7F];
    const unsigned before = (previous << 7) | (data >> 1);
    const unsigned expected = mfm ? ~(data | before) & 0xFF : 0xFF;
    count += static_cast<int>(std::bitset<8>(clock ^ expected).count());
    previous = data & 1;
  }
  return count;
}

int TrackDecoder::RevolutionOf(std::uint32_t pos) const {
  if (rev_start_.size() < 2 || pos < rev_start_.front() || pos >= rev_start_.back()) return -1;
  const auto it = std::upper_bound(rev_start_.begin(), rev_start_.end(), pos);
  return static_cast<int>(it - rev_start_.begin()) - 1;
}

void TrackDecoder::Fields(Encoding encoding, int pass) {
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
      read.pass = pass;
      read.id = (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
                (std::uint32_t{field[2]} << 8) | field[3];
      read.revolution = rev;
      read.offset = mark_at - rev_start_[static_cast<std::size_t>(rev)];
      const std::uint32_t rev_cells =
          rev_start_[static_cast<std::size_t>(rev) + 1] - rev_start_[static_cast<std::size_t>(rev)];
      read.place = static_cast<std::uint32_t>((std::uint64_t{read.offset} << 16) / std::max<std::uint32_t>(rev_cells, 1));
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
      owner.doubts_at = bit_doubts_.size();
      owner.doubts_count = 0;
      if (crc != 0 && pass > 0) {
        owner.violations = ClockViolations(body, length + 2, mfm);
        // The data bits the doubtful transitions of the field would flip
        // if they belonged in the neighbouring cell: a transition in a
        // data cell moved out clears that bit, one in a clock cell moved
        // into a data cell sets it. Cells alternate clock and data, so
        // every such move changes exactly one data bit.
        const std::uint32_t end = body + static_cast<std::uint32_t>((length + 2) * 16);
        auto it = std::lower_bound(doubts_.begin(), doubts_.end(), body,
                                   [](const Doubt& d, std::uint32_t pos) { return d.pos < pos; });
        for (; it != doubts_.end() && it->pos <= end; ++it) {
          const std::uint32_t other = it->off > 0 ? it->pos + 1 : it->pos - 1;
          const std::uint32_t data_cell = ((it->pos - body) & 1) ? it->pos : other;
          if (data_cell <= body || data_cell >= end) continue;
          bit_doubts_.push_back({(data_cell - body - 1) / 2,
                                 static_cast<std::uint8_t>(64 - (it->off < 0 ? -it->off : it->off))});
        }
        owner.doubts_count = bit_doubts_.size() - owner.doubts_at;
      }
    }
  }
}

}  // namespace mektarn::flux
