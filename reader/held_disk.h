// One disk of an image as plain values: its tracks and each track's
// sectors in stored order, with their flags and the data bytes stored.
// Writers of other containers are given this, and what a written file
// reads back as is held to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d88_image.h"

namespace mektarn {

struct HeldSector {
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  std::uint8_t density = 0;  // 0x40 for FM
  std::uint8_t deleted = 0;  // 0x10 for a deleted-data mark
  std::uint8_t status = 0;   // as the D88 header holds it
  std::vector<std::uint8_t> data;  // as stored, none for a sector without data

  bool operator==(const HeldSector& o) const {
    return c == o.c && h == o.h && r == o.r && n == o.n && density == o.density &&
           deleted == o.deleted && status == o.status && data == o.data;
  }
  bool Fm() const { return (density & 0x40) != 0; }
  // What the status says, as a controller would meet the sector again.
  // Status 0xC0 and above: no data field was found; a sector that stores
  // no byte has none to write either.
  bool HasData() const { return status < 0xC0 && !data.empty(); }
  bool IdCrcError() const { return status == 0xA0; }
  bool DataCrcError() const { return status == 0xB0; }
  bool Deleted() const { return (deleted & 0x10) != 0 || status == 0x10; }
  // The bytes its ID's N stands for; 0 for an N no controller writes.
  std::size_t Size() const { return n <= 7 ? std::size_t{128} << n : 0; }
};

struct HeldTrack {
  int index = 0;  // 2 x cylinder + head
  std::vector<HeldSector> sectors;
};

struct HeldDisk {
  std::uint8_t media = 0;
  bool write_protected = false;
  std::vector<HeldTrack> tracks;  // ascending, none without sectors
};

// "track 12 (C 6, H 0)".
std::string HeldTrackName(int index);

// No disk a drive can hold stores more sector data than this; a crafted
// image whose sectors share bytes could otherwise make far more of it.
constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;

// The current disk of the image. False, with why naming the track, when a
// track cannot be listed whole or the disk holds more than kMaxHeldBytes.
// Data cut by the end of the image is held as far as it goes; data the
// system could not read is held as none.
bool HoldDisk(D88Image& image, HeldDisk& disk, std::string& why);

}  // namespace mektarn
