// HxC MFM bitcell files (.mfm), decoded into a D88 image in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// "HXCMFM" and a NUL at the start, and a whole header.
bool IsHxcMfm(const ReadAt& read, std::int64_t size);

// Decodes the tracks source.wanted_tracks names, or every track.
Conversion HxcMfmToD88(const Source& source);

}  // namespace mektarn
