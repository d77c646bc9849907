// SuperCard Pro flux files (.scp), decoded into a D88 image in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// "SCP" at the start, and room for the header and its track table.
bool IsScp(const ReadAt& read, std::int64_t size);

// Decodes the tracks whose index (2 * cylinder + head) wanted holds, or
// every track when wanted is null.
Conversion ScpToD88(const ReadAt& read, std::int64_t size, const std::vector<bool>* wanted);

}  // namespace mektarn
