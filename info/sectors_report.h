// d88info --sectors: every header of a track as C/H/R/N, in stored order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "report.h"

namespace mektarn {

// The IDs as C/H/R/N in stored order, wrapped to width as Wrapped does; past
// kListedIds of them, one line says how many more there are.
void WriteIds(std::ostream& out, int track, const std::vector<SectorId>& ids, std::int32_t total,
              std::size_t width);

}  // namespace mektarn
