// DMK files, turned into a D88 image in memory.
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

// A header DMK writers give (write protect 0x00 or 0xFF, at least one
// track, a track length that holds its IDAM table, no unknown flag, the
// native-image signature 0) and a first track whose IDAM table ends in
// zeros only; the file holds every track the header counts, or is cut
// inside them after a first track whose first pointer finds an ID mark.
bool IsDmk(const ReadAt& read, std::int64_t size);

Conversion DmkToD88(const Source& source);

}  // namespace mektarn
