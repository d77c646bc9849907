// d88info --sectors: every header of a track as C/H/R/N, in stored order.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "report.h"

namespace mektarn {

// The IDs as C/H/R/N in stored order, wrapped to the line width; past
// kListedIds of them, one line says how many more there are.
void WriteIds(std::ostream& out, int track, const std::vector<SectorId>& ids, std::int32_t total);

}  // namespace mektarn
