// d88info --brief: one line a file, for a catalogue.
#pragma once

#include <ostream>
#include <string>

#include "open_image.h"
#include "report.h"

namespace mektarn {

void WriteBrief(std::ostream& out, ImageReport& report, const std::string& name,
                const OpenedImage& opened);

}  // namespace mektarn
