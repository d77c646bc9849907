// The d88info command: shows what is on a D88 image, and whether disk 0
// holds everything mektarn reads.
#pragma once

#include <ostream>

namespace mektarn {

// Runs d88info as main would, with argv[0] the program name and the image
// path in UTF-8. Returns the exit status: 0 when the file could be read as
// an image, 1 otherwise.
int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace mektarn
