// Writes a disk as an HFE v1 file, the form floppy emulators (HxC,
// FlashFloppy on a Gotek drive) read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "held_disk.h"

namespace mektarn {

// Every track of the disk laid out as a controller writes it, its sectors
// in stored order with their flags as they are (a bad ID or data CRC, a
// deleted-data mark, an ID without data), both sides, at the disk's data
// rate and 300 rpm. False, with why naming the track, when a track's
// sectors do not fit in one revolution, mix FM and MFM, or have an N no
// controller writes.
bool WriteHfe(const HeldDisk& disk, std::vector<std::uint8_t>& out, std::string& why);

}  // namespace mektarn
