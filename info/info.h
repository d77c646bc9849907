// The d88info command: shows what disk images hold, as a report, one line
// a file or JSON, and whether mektarn finds its data on them.
#pragma once

#include <cstddef>
#include <ostream>

namespace mektarn {

// Runs d88info as main would, with argv[0] the program name and the
// options and image paths in UTF-8. Returns the exit status: 0 when every
// file could be read as an image, 1 otherwise. The report's lines are
// fitted to width columns, or, with 0 or none, each item is one line.
int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            std::size_t width);
int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace mektarn
