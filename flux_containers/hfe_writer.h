// Writes a disk as an HFE v1 file, the form floppy emulators (HxC,
// FlashFloppy on a Gotek drive) read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "held_disk.h"

namespace mektarn {

// The rates a drive reads tracks at, kbit/s (FM at half of it): 250 for
// 2D and 2DD disks at 300 rpm, 300 for them at 360 rpm, 500 for 2HD.
bool IsDriveRate(int kbps);

// The data rate a disk's tracks were written at, as the tracks show it: a
// track is of a 250 kbit/s disk when its sectors, laid out as WriteHfe
// lays them in its encoding, fit one revolution at 250 even with the
// shortest gaps, and of a 500 kbit/s disk otherwise. The rate of most
// tracks is the disk's; where as many tracks are of each, that of the
// media byte (500 for 2HD). A track WriteHfe cannot write (FM and MFM
// mixed, an N above 6) tells nothing.
struct TrackRate {
  int kbps = 250;
  // The track that shows it best: at 250 the fullest of those that fit,
  // at 500 the first that does not; -1 when the media byte decided.
  int track = -1;
};
TrackRate RateOfTracks(const HeldDisk& disk);

// Every track of the disk laid out as a controller writes it, its sectors
// in stored order with their flags as they are (a bad ID or data CRC, a
// deleted-data mark, an ID without data), both sides, at kbps (one of the
// drive rates) and 300 rpm, 360 at 300 kbit/s. False, with why naming the track, when a
// track's sectors do not fit in one revolution, mix FM and MFM, or have an
// N no controller writes.
bool WriteHfe(const HeldDisk& disk, int kbps, std::vector<std::uint8_t>& out, std::string& why);

}  // namespace mektarn
