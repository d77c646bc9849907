// Which disk of an image holds what mektarn reads, and whether it was ever
// written: both programs decide this the same way.
#pragma once

#include <cstdint>

#include "d88_image.h"

namespace mektarn {

// Whether the current disk holds at least one sector whose bytes mektarn
// keeps, in full (512 bytes where it has its ID).
bool HoldsAnyKeptSector(D88Image& image);

// The lowest-numbered disk that holds one, made current; -1 when none does.
std::int32_t ChooseDisk(D88Image& image);

// The byte value that every sector of the current disk found among those
// mektarn reads holds throughout (a disk formatted and never written, or
// wiped), or -1.
int BlankByte(D88Image& image);

}  // namespace mektarn
