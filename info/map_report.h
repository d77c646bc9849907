// d88info --map: one row per cylinder and side, one character per sector
// number, so that a damaged region shows as a shape.
#pragma once

#include <cstddef>
#include <ostream>

#include "report.h"

namespace mektarn {

// width as for Wrapped.
void WriteMap(std::ostream& out, ImageReport& report, int d, const ImageReport::DiskPass& pass,
              std::size_t width);

}  // namespace mektarn
