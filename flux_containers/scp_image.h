// SuperCard Pro flux files (.scp), decoded into a D88 image in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// "SCP" at the start, and room for the header and its track table.
bool IsScp(const ReadAt& read, std::int64_t size);

// Decodes the tracks source.wanted_tracks names, or every track.
Conversion ScpToD88(const Source& source);

}  // namespace mektarn
