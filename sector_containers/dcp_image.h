// DCP and DCU files of PC-98 disk copiers, turned into a D88 image in
// memory.
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

// A known disk type, a track map and an all-tracks flag of 0 and 1 only,
// and a file that holds the tracks the map lists (or every track of the
// type), or is cut inside them after the first.
bool IsDcp(const ReadAt& read, std::int64_t size);

Conversion DcpToD88(const Source& source);

}  // namespace mektarn
