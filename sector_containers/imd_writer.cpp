// ImageDisk as written here:
//
//   "IMD 1.18: dd/mm/yyyy hh:mm:ss" CR LF, the comment, 0x1A
//   then one record per track of the disk, in ascending order:
//     mode: 0/1/2 FM at 500/300/250 kbit/s, 3/4/5 MFM at the same rates;
//       here the rate the writer is told
//     cylinder, head (track / 2, track % 2; 0x80 when a cylinder map
//       follows, 0x40 a head map: added only where an ID's C or H is not
//       the track's)
//     sector count, size code (the N of every sector)
//     the sector numbers, [the cylinders], [the heads], in stored order
//     a data record per sector: its type, then 128 << N bytes, or one byte
//       for a sector all of one value (types 2, 4, 6, 8), or nothing (0)
//
// Types: 1 data, 3 deleted data, 5 data with a CRC error, 7 deleted data
// with a CRC error, each plus one when compressed; 0 no data.
#include "imd_writer.h"

#include <algorithm>

namespace mektarn {
namespace {

constexpr std::uint8_t kMaxSizeCode = 6;

std::uint8_t Mode(bool fm, int kbps) {
  const std::uint8_t rate = kbps == 500 ? 0 : kbps == 300 ? 1 : 2;
  return static_cast<std::uint8_t>(fm ? rate : rate + 3);
}

}  // namespace

bool WriteImd(const HeldDisk& disk, int kbps, const std::string& date, const std::string& comment,
              std::vector<std::uint8_t>& out, std::string& why) {
  if (kbps != 250 && kbps != 300 && kbps != 500) {
    why = std::to_string(kbps) + " kbit/s is no ImageDisk mode's rate";
    return false;
  }
  if (disk.tracks.empty()) {
    why = "the disk has no sectors to write";
    return false;
  }
  const std::string head = "IMD 1.18: " + date + "\r\n" + comment;
  out.assign(head.begin(), head.end());
  out.push_back(0x1A);
  for (const HeldTrack& track : disk.tracks) {
    const std::vector<HeldSector>& sectors = track.sectors;
    const std::string name = HeldTrackName(track.index);
    const HeldSector& first = sectors.front();
    if (sectors.size() > 255) {
      why = name + " holds " + std::to_string(sectors.size()) +
            " sectors, and an ImageDisk track at most 255";
      return false;
    }
    const auto cylinder = static_cast<std::uint8_t>(track.index / 2);
    const auto side = static_cast<std::uint8_t>(track.index % 2);
    bool c_map = false, h_map = false;
    for (const HeldSector& s : sectors) {
      if (s.n != first.n) {
        why = name + " holds sectors of N " + std::to_string(first.n) + " and N " +
              std::to_string(s.n) + ", and an ImageDisk track one size";
        return false;
      }
      if (s.Fm() != first.Fm()) {
        why = name + " mixes FM and MFM sectors, and an ImageDisk track has one mode";
        return false;
      }
      c_map |= s.c != cylinder;
      h_map |= s.h != side;
    }
    if (first.n > kMaxSizeCode) {
      why = name + " has sectors of N " + std::to_string(first.n) +
            ", and ImageDisk sizes end at N 6 (8192 bytes)";
      return false;
    }
    out.push_back(Mode(first.Fm(), kbps));
    out.push_back(cylinder);
    out.push_back(static_cast<std::uint8_t>(side | (c_map ? 0x80 : 0) | (h_map ? 0x40 : 0)));
    out.push_back(static_cast<std::uint8_t>(sectors.size()));
    out.push_back(first.n);
    for (const HeldSector& s : sectors) out.push_back(s.r);
    if (c_map) for (const HeldSector& s : sectors) out.push_back(s.c);
    if (h_map) for (const HeldSector& s : sectors) out.push_back(s.h);
    const std::size_t size = first.Size();
    for (const HeldSector& s : sectors) {
      if (!s.HasData()) {
        out.push_back(0);
        continue;
      }
      // ImageDisk has no mark for a bad ID: its sector is one whose
      // reading failed, as a bad data CRC is.
      std::uint8_t type = s.Deleted() ? 3 : 1;
      if (s.DataCrcError() || s.IdCrcError()) type = static_cast<std::uint8_t>(type + 4);
      // Data stored short is written with zeros after it.
      std::vector<std::uint8_t> data = s.data;
      data.resize(size, 0);
      if (std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; })) {
        out.push_back(static_cast<std::uint8_t>(type + 1));
        out.push_back(data[0]);
      } else {
        out.push_back(type);
        out.insert(out.end(), data.begin(), data.end());
      }
    }
  }
  return true;
}

}  // namespace mektarn
