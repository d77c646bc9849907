// HFE v1 as written here (all fields little-endian):
//
//   block 0   the header, 0xFF after its fields:
//     0x00  8  "HXCPICFE"        0x08  1  revision 0
//     0x09  1  cylinders         0x0A  1  sides (2 when any track of side 1)
//     0x0B  1  encoding: 0 ISO/IBM MFM, 2 ISO/IBM FM (that of most tracks)
//     0x0C  2  bit rate, kbit/s: 250, 300 or 500, as the writer is told
//     0x0E  2  rpm: 300, or 360 at 300 kbit/s (a 2D or 2DD disk in a drive
//              of 1.2 MB), whose revolution holds what one at 250 does
//                                0x10  1  interface 7 (generic Shugart)
//     0x11  1  1                 0x12  2  track list at block 1
//     0x14  1  write allowed: 0xFF, 0x00 for a write-protected disk
//     0x15  1  single step 0xFF
//     0x16  4  track 0 side 0, then side 1: 0x00 and its encoding where it
//              is not the header's, else 0xFF 0xFF
//   block 1   per cylinder: its first block (u16) and the bytes of both
//             sides together (u16); 0xFF after the list
//   block 2…  each cylinder's cells: 512-byte blocks, the first 256 bytes
//             side 0 and the last 256 side 1, eight cells a byte, the first
//             in the least significant bit. A cell is half an MFM data bit;
//             an FM cell, at half the rate, is two: 0 then the cell.
//
// A revolution is 200 ms, 100,000 cells at 250 kbit/s, 200,000 at 500;
// at 360 rpm it is 166.7 ms, 100,000 cells at 300 kbit/s. A cylinder whose
// side is not in the disk holds a formatted track without sectors there.
#include "hfe_writer.h"

#include <algorithm>
#include <array>
#include <map>

#include "hfe_bits.h"
#include "le.h"
#include "track_encoder.h"

namespace mektarn {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kHalf = 256;
constexpr std::uint8_t kMfm = 0x00, kFm = 0x02;

// An FM cell as two cells at the rate of the file.
std::uint16_t Doubled(std::uint8_t cells) {
  std::uint16_t out = 0;
  for (int i = 7; i >= 0; --i) out = static_cast<std::uint16_t>((unsigned{out} << 2) | ((unsigned{cells} >> i) & 1u));
  return out;
}

std::string SizeText(std::uint8_t n) {
  return n <= 7 ? std::to_string(128u << n) + " bytes" : "no size a controller writes";
}

int Rpm(int kbps) { return kbps == 300 ? 360 : 300; }

// Bytes of one revolution at the rate and its rpm; an FM byte takes twice
// the cells of an MFM one.
std::size_t RevolutionBytes(int kbps, bool fm) {
  const auto mfm = static_cast<std::size_t>(kbps) * 7500 / static_cast<std::size_t>(Rpm(kbps));
  return fm ? mfm / 2 : mfm;
}

// A sector as the encoder lays it out, its data not yet given.
flux::EncodedSector Encoded(const HeldSector& s) {
  flux::EncodedSector e;
  e.c = s.c, e.h = s.h, e.r = s.r, e.n = s.n;
  e.bad_id_crc = s.IdCrcError();
  e.has_data = s.HasData();
  e.deleted = s.Deleted();
  e.bad_data_crc = s.DataCrcError();
  return e;
}

// The cells of one side, as HFE stores them: at the file's rate, each byte
// with its first cell lowest.
bool SideCells(const HeldTrack* track, bool fm, std::size_t revolution_bytes,
               std::vector<std::uint8_t>& side, std::string& why) {
  std::vector<flux::EncodedSector> sectors;
  std::vector<std::vector<std::uint8_t>> data;
  if (track != nullptr) {
    data.reserve(track->sectors.size());
    for (const HeldSector& s : track->sectors) {
      if (s.n > flux::kMaxEncodedN) {
        why = HeldTrackName(track->index) + " R " + std::to_string(s.r) + " has N " +
              std::to_string(s.n) + " (" + SizeText(s.n) + "), more than a track holds";
        return false;
      }
      // Data stored short is written with zeros after it, as the field
      // holds 128 << N bytes.
      data.emplace_back(s.data);
      data.back().resize(s.Size(), 0);
      sectors.push_back(Encoded(s));
    }
    for (std::size_t i = 0; i < sectors.size(); ++i) sectors[i].data = data[i].data();
  }
  const flux::Encoding encoding = fm ? flux::Encoding::kFm : flux::Encoding::kMfm;
  flux::TrackCells cells;
  if (!flux::EncodeTrack(sectors, encoding, revolution_bytes, cells)) {
    why = HeldTrackName(track->index) + ": its " + std::to_string(sectors.size()) +
          (sectors.size() == 1 ? " sector needs " : " sectors need ") +
          std::to_string(flux::ShortestTrackBytes(sectors, encoding)) +
          " bytes with the shortest gaps, more than the " + std::to_string(revolution_bytes) +
          " of one revolution";
    return false;
  }
  side.clear();
  if (fm) {
    side.reserve(cells.cells.size() * 2);
    for (const std::uint8_t b : cells.cells) {
      const std::uint16_t two = Doubled(b);
      side.push_back(kReversedBits[two >> 8]);
      side.push_back(kReversedBits[two & 0xFF]);
    }
  } else {
    side.reserve(cells.cells.size());
    for (const std::uint8_t b : cells.cells) side.push_back(kReversedBits[b]);
  }
  return true;
}

}  // namespace

bool IsDriveRate(int kbps) { return kbps == 250 || kbps == 300 || kbps == 500; }

TrackRate RateOfTracks(const HeldDisk& disk) {
  std::size_t slow = 0, fast = 0, fullest = 0;
  TrackRate at250{250, -1}, at500{500, -1};
  for (const HeldTrack& track : disk.tracks) {
    if (track.sectors.empty()) continue;
    const bool fm = track.sectors.front().Fm();
    std::vector<flux::EncodedSector> sectors;
    bool writable = true;
    for (const HeldSector& s : track.sectors) {
      writable &= s.Fm() == fm && s.n <= flux::kMaxEncodedN;
      sectors.push_back(Encoded(s));
    }
    if (!writable) continue;
    const std::size_t bytes =
        flux::ShortestTrackBytes(sectors, fm ? flux::Encoding::kFm : flux::Encoding::kMfm);
    if (bytes <= RevolutionBytes(250, fm)) {
      ++slow;
      if (at250.track < 0 || bytes > fullest) at250.track = track.index, fullest = bytes;
    } else {
      ++fast;
      if (at500.track < 0) at500.track = track.index;
    }
  }
  if (slow != fast) return slow > fast ? at250 : at500;
  return {disk.media == 0x20 ? 500 : 250, -1};
}

bool WriteHfe(const HeldDisk& disk, int kbps, std::vector<std::uint8_t>& out, std::string& why) {
  if (!IsDriveRate(kbps)) {
    why = std::to_string(kbps) + " kbit/s is no rate a drive reads";
    return false;
  }
  if (disk.tracks.empty()) {
    why = "the disk has no sectors to write";
    return false;
  }
  std::map<int, const HeldTrack*> by_index;
  std::size_t fm_tracks = 0;
  bool two_sides = false;
  for (const HeldTrack& track : disk.tracks) {
    const bool fm = track.sectors.front().Fm();
    for (const HeldSector& s : track.sectors) {
      if (s.Fm() != fm) {
        why = HeldTrackName(track.index) + " mixes FM and MFM sectors, which one track of cells cannot";
        return false;
      }
    }
    fm_tracks += fm;
    two_sides |= track.index % 2 == 1;
    by_index[track.index] = &track;
  }
  const bool fm_disk = fm_tracks * 2 > disk.tracks.size();
  const std::size_t mfm_bytes = RevolutionBytes(kbps, false);
  const std::size_t side_bytes = mfm_bytes * 2;  // cells at twice the MFM rate, eight a byte
  const int cylinders = disk.tracks.back().index / 2 + 1;

  out.assign(2 * kBlock, 0xFF);
  const char signature[] = "HXCPICFE";
  std::copy(signature, signature + 8, out.begin());
  out[0x08] = 0;
  out[0x09] = static_cast<std::uint8_t>(cylinders);
  out[0x0A] = two_sides ? 2 : 1;
  out[0x0B] = fm_disk ? kFm : kMfm;
  PutLe16(out, 0x0C, static_cast<std::uint32_t>(kbps));
  PutLe16(out, 0x0E, static_cast<std::uint32_t>(Rpm(kbps)));
  out[0x10] = 7;
  out[0x11] = 1;
  PutLe16(out, 0x12, 1);
  out[0x14] = disk.write_protected ? 0x00 : 0xFF;
  out[0x15] = 0xFF;
  for (int h = 0; h < 2; ++h) {
    const auto it = by_index.find(h);
    if (it == by_index.end() || it->second->sectors.front().Fm() == fm_disk) continue;
    out[0x16 + 2 * static_cast<std::size_t>(h)] = 0x00;
    out[0x17 + 2 * static_cast<std::size_t>(h)] = it->second->sectors.front().Fm() ? kFm : kMfm;
  }

  const std::size_t blocks = (side_bytes + kHalf - 1) / kHalf;
  std::array<std::vector<std::uint8_t>, 2> sides;
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < 2; ++h) {
      const auto it = by_index.find(2 * c + h);
      const HeldTrack* track = it == by_index.end() ? nullptr : it->second;
      const bool fm = track != nullptr ? track->sectors.front().Fm() : fm_disk;
      if (!SideCells(track, fm, RevolutionBytes(kbps, fm), sides[static_cast<std::size_t>(h)], why)) {
        return false;
      }
    }
    PutLe16(out, kBlock + 4 * static_cast<std::size_t>(c), static_cast<std::uint32_t>(out.size() / kBlock));
    PutLe16(out, kBlock + 4 * static_cast<std::size_t>(c) + 2, static_cast<std::uint32_t>(2 * side_bytes));
    for (std::size_t b = 0; b < blocks; ++b) {
      for (const std::vector<std::uint8_t>& side : sides) {
        const std::size_t from = b * kHalf, to = std::min(from + kHalf, side.size());
        out.insert(out.end(), side.begin() + static_cast<std::ptrdiff_t>(from),
                   side.begin() + static_cast<std::ptrdiff_t>(to));
        // The last block's room past the revolution: more of its start.
        for (std::size_t i = to; i < from + kHalf; ++i) out.push_back(side[i - side_bytes]);
      }
    }
  }
  return true;
}

}  // namespace mektarn
