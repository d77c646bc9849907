// The mektarn command: extracts the game's files from a D88 disk image into
// the current directory.
#pragma once

#include <ostream>

namespace mektarn {

// Runs the whole command as main would, with argv[0] the program name.
// Progress lines go to out, warnings and errors to err. Returns the exit
// status: 0 when every file was written, 1 otherwise.
int RunExtract(int argc, const char* const* argv, std::ostream& out,
               std::ostream& err);

}  // namespace mektarn
