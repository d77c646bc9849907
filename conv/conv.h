// The d88conv command: writes the D88 image that a raw sector image or an
// ImageDisk file is read as, for emulators that take D88 only.
#pragma once

#include <ostream>

#include "output_file.h"

namespace mektarn {

// Runs d88conv as main would: argv[1] the input, argv[2] the D88 image to
// write, both UTF-8. Returns 0 when the image was written, 1 otherwise.
int RunConv(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks = {});

}  // namespace mektarn
