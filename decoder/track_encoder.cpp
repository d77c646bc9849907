// The track layout of the IBM System/34 format (MFM) and its FM forebear,
// as PC-style controllers format a track:
//
//   MFM: gap 4a, 80 x 4E; 12 x 00; C2 C2 C2 (cells 0x5224, a clock bit
//        missing) FC; gap 1, 50 x 4E; then for each sector:
//          12 x 00; A1 A1 A1 (cells 0x4489) FE C H R N CRC; gap 2, 22 x 4E;
//          12 x 00; A1 A1 A1 FB (F8 deleted) data CRC; gap 3 x 4E
//        and gap 4b, 4E to the end of the revolution.
//   FM:  gap 4a, 40 x FF; 6 x 00; FC with clock D7; gap 1, 26 x FF; per
//        sector 6 x 00, FE with clock C7, C H R N CRC, gap 2 of 11 x FF,
//        6 x 00, FB (F8) with clock C7, data, CRC, gap 3 x FF; gap 4b.
//
// The CRC is CRC-16-CCITT from 0xFFFF over the sync bytes (MFM), the mark
// and the field. MFM: a data 1 is cells 01, a 0 is 10 after a 0 and 00
// after a 1. FM: every bit is a clock cell, 1 but in marks, and a data cell.
#include "track_encoder.h"

#include "crc16.h"

namespace mektarn::flux {
namespace {

// Gap 3 as formatting tools write it for 512-byte sectors at 250 kbit/s
// (MFM) and 128-byte sectors (FM), and the least left between a data
// field and the next ID, where a controller's write of the data ends.
constexpr int kMfmGap3 = 84, kFmGap3 = 27;
constexpr int kMfmMinGap3 = 8, kFmMinGap3 = 4;

constexpr std::size_t kMfmIndexArea = 80 + 12 + 4 + 50;
constexpr std::size_t kFmIndexArea = 40 + 6 + 1 + 26;
// Sync, mark, body and CRC of an ID field, then gap 2; of a data field
// around its bytes.
constexpr std::size_t kMfmId = 12 + 4 + 4 + 2 + 22, kMfmData = 12 + 4 + 2;
constexpr std::size_t kFmId = 6 + 1 + 4 + 2 + 11, kFmData = 6 + 1 + 2;

class CellStream {
 public:
  CellStream(bool fm, std::vector<std::uint8_t>& out) : fm_(fm), out_(out) {}
  void Byte(std::uint8_t b) {
    std::uint16_t cells = 0;
    for (int i = 7; i >= 0; --i) {
      const unsigned bit = (unsigned{b} >> i) & 1u;
      const unsigned clock = fm_ ? 1u : (previous_ | bit) ^ 1u;
      cells = static_cast<std::uint16_t>((unsigned{cells} << 2) | (clock << 1) | bit);
      previous_ = bit;
    }
    Cells(cells);
  }
  void Bytes(std::uint8_t b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Byte(b);
  }
  // Sixteen cells as given: a byte whose clock breaks the rule, as sync
  // and marks are written.
  void Cells(std::uint16_t cells) {
    out_.push_back(static_cast<std::uint8_t>(cells >> 8));
    out_.push_back(static_cast<std::uint8_t>(cells));
    previous_ = cells & 1u;
  }
  // FM: a mark byte with the clock bits given.
  void Marked(std::uint8_t data, std::uint8_t clock) {
    std::uint16_t cells = 0;
    for (int i = 7; i >= 0; --i) {
      cells = static_cast<std::uint16_t>((unsigned{cells} << 2) | (((unsigned{clock} >> i) & 1u) << 1) | ((unsigned{data} >> i) & 1u));
    }
    Cells(cells);
  }
  std::size_t bytes() const { return out_.size() / 2; }

 private:
  bool fm_;
  std::vector<std::uint8_t>& out_;
  unsigned previous_ = 0;
};

// A field from its sync on: the mark, the bytes and the CRC, broken when
// asked.
void Field(CellStream& out, bool fm, std::uint8_t mark, const std::uint8_t* body, std::size_t n,
           bool bad_crc) {
  std::uint16_t crc = 0xFFFF;
  if (fm) {
    out.Bytes(0x00, 6);
    out.Marked(mark, 0xC7);
  } else {
    out.Bytes(0x00, 12);
    static constexpr std::uint8_t kSync[] = {0xA1, 0xA1, 0xA1};
    for (int i = 0; i < 3; ++i) out.Cells(0x4489);
    crc = mektarn::Crc16<0x1021>(crc, kSync, 3);
    out.Byte(mark);
  }
  crc = mektarn::Crc16<0x1021>(crc, &mark, 1);
  crc = mektarn::Crc16<0x1021>(crc, body, n);
  for (std::size_t i = 0; i < n; ++i) out.Byte(body[i]);
  if (bad_crc) crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
  out.Byte(static_cast<std::uint8_t>(crc >> 8));
  out.Byte(static_cast<std::uint8_t>(crc));
}

// Bytes of the track before any gap 3 or gap 4b.
std::size_t FixedTrackBytes(const std::vector<EncodedSector>& sectors, Encoding encoding) {
  const bool fm = encoding == Encoding::kFm;
  std::size_t total = fm ? kFmIndexArea : kMfmIndexArea;
  for (const EncodedSector& s : sectors) {
    total += fm ? kFmId : kMfmId;
    if (s.has_data) total += (fm ? kFmData : kMfmData) + (std::size_t{128} << (s.n & 7));
  }
  return total;
}

}  // namespace

std::size_t ShortestTrackBytes(const std::vector<EncodedSector>& sectors, Encoding encoding) {
  const auto least = static_cast<std::size_t>(encoding == Encoding::kFm ? kFmMinGap3 : kMfmMinGap3);
  return FixedTrackBytes(sectors, encoding) + least * sectors.size();
}

bool EncodeTrack(const std::vector<EncodedSector>& sectors, Encoding encoding,
                 std::size_t revolution_bytes, TrackCells& out) {
  const bool fm = encoding == Encoding::kFm;
  out.cells.clear();
  for (const EncodedSector& s : sectors) {
    if (s.n > kMaxEncodedN) return false;
  }
  const std::size_t fixed = FixedTrackBytes(sectors, encoding);
  const int usual = fm ? kFmGap3 : kMfmGap3;
  const int least = fm ? kFmMinGap3 : kMfmMinGap3;
  int gap3 = usual;
  if (!sectors.empty()) {
    const std::size_t room = revolution_bytes > fixed ? revolution_bytes - fixed : 0;
    const std::size_t share = room / sectors.size();
    if (share < static_cast<std::size_t>(usual)) gap3 = static_cast<int>(share);
  }
  if (fixed > revolution_bytes || gap3 < least) return false;
  out.gap3 = gap3;
  out.cells.reserve(revolution_bytes * 2);
  CellStream stream(fm, out.cells);
  const std::uint8_t gap = fm ? 0xFF : 0x4E;
  if (fm) {
    stream.Bytes(gap, 40);
    stream.Bytes(0x00, 6);
    stream.Marked(0xFC, 0xD7);
    stream.Bytes(gap, 26);
  } else {
    stream.Bytes(gap, 80);
    stream.Bytes(0x00, 12);
    for (int i = 0; i < 3; ++i) stream.Cells(0x5224);
    stream.Byte(0xFC);
    stream.Bytes(gap, 50);
  }
  for (const EncodedSector& s : sectors) {
    const std::uint8_t id[4] = {s.c, s.h, s.r, s.n};
    Field(stream, fm, 0xFE, id, 4, s.bad_id_crc);
    stream.Bytes(gap, fm ? 11 : 22);
    if (s.has_data) {
      Field(stream, fm, s.deleted ? 0xF8 : 0xFB, s.data, std::size_t{128} << s.n, s.bad_data_crc);
    }
    stream.Bytes(gap, static_cast<std::size_t>(gap3));
  }
  // Gap 4b: what remains of the revolution, the sectors having fitted.
  stream.Bytes(gap, revolution_bytes - stream.bytes());
  return true;
}

}  // namespace mektarn::flux
