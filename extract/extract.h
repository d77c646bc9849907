// The mektarn command: extracts the game's files from a D88 disk image into
// the current directory.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "output_file.h"

namespace mektarn {

// Lets tests change the file system at the moments a run depends on it from
// outside: just before GUN02.BIN is read back for an MDAT file, whose name
// is passed, and around the creation of each temporary file. The command
// itself sets none.
struct ExtractHooks {
  std::function<void(const std::string& mdat_file)> before_gun02_read;
  TempFileHooks temp_files;
};

// Runs the whole command as main would, with argv[0] the program name and
// the image path in UTF-8.
// Progress lines go to out, warnings and errors to err. Returns the exit
// status: 0 when every file was written, 1 otherwise.
int RunExtract(int argc, const char* const* argv, std::ostream& out,
               std::ostream& err, const ExtractHooks& hooks = {});

}  // namespace mektarn
