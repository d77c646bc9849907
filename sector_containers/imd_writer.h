// Writes a disk as an ImageDisk file, the form disk archives keep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "held_disk.h"

namespace mektarn {

// The header line "IMD 1.18: " and date ("dd/mm/yyyy hh:mm:ss"), then the
// comment, then every track of the disk as a record, its mode that of its
// density at kbps (250, 300 or 500). False, with why
// naming the track, for a track ImageDisk cannot hold as it is: sectors of
// more than one size or N above 6, more than 255 sectors, FM and MFM
// sectors mixed.
bool WriteImd(const HeldDisk& disk, int kbps, const std::string& date, const std::string& comment,
              std::vector<std::uint8_t>& out, std::string& why);

}  // namespace mektarn
