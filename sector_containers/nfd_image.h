// NFD (T98-Next) files, revisions 0 and 1, turned into a D88 image in
// memory.
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

// "T98FDDIMAGE.R0" or "T98FDDIMAGE.R1" at the start.
bool IsNfd(const ReadAt& read, std::int64_t size);

// The D88 status of a sector read with these controller status bytes
// (uPD765 ST1 and ST2) and data mark.
std::uint8_t NfdStatus(std::uint8_t st1, std::uint8_t st2, bool deleted);

Conversion NfdToD88(const Source& source);

}  // namespace mektarn
