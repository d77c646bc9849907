// FDI files of the PC-98 emulator Anex86, turned into a D88 image in memory.
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

// A header whose fields agree with each other and with the file's size:
// the data size is the product of the geometry, and the file holds the
// header and all of the data, or is cut inside the data after one track.
// (Other machines have files of another layout under the same name.)
bool IsFdi(const ReadAt& read, std::int64_t size);

Conversion FdiToD88(const Source& source);

}  // namespace mektarn
