// HxC MFM bitcell files (.mfm), decoded into a D88 image in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// "HXCMFM" and a NUL at the start, and a whole header.
bool IsHxcMfm(const ReadAt& read, std::int64_t size);

// Decodes the tracks whose index (2 * cylinder + head) wanted holds, or
// every track when wanted is null.
Conversion HxcMfmToD88(const ReadAt& read, std::int64_t size, const std::vector<bool>* wanted);

}  // namespace mektarn
