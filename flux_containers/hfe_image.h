// HxC Floppy Emulator files (.hfe), versions 1 and 3, decoded into a D88
// image in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// "HXCPICFE" (version 1) or "HXCHFEV3" at the start, and a whole header.
bool IsHfe(const ReadAt& read, std::int64_t size);

// Decodes the tracks source.wanted_tracks names, or every track.
Conversion HfeToD88(const Source& source);

}  // namespace mektarn
