// The sectors of a disk whose bytes are not the disk's, as d88conv warns
// of them in the image it wrote.
#pragma once

#include <string>
#include <vector>

#include "d88_image.h"

namespace mektarn {

// "track 44 (C 22, H 0) R 3: CRC error in the data (status 0xB0)" for each
// sector of the current disk that is unreadable, carries a read error or
// is stored short, the first header of each ID only, in track order.
std::vector<std::string> DamagedSectors(D88Image& image);

}  // namespace mektarn
