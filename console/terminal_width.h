// How wide the terminal or console window is that standard output shows
// in, for the programs that fit their lines to it.
#pragma once

#include <cstddef>

namespace mektarn {

// The columns a line written to standard output may fill, or 0 when it
// goes to a file or a pipe (where a line is never broken, so that it can
// be searched for whole).
std::size_t OutputTerminalWidth();

}  // namespace mektarn
