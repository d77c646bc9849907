// The d88conv command: writes the D88 image that a raw sector image or an
// archive of a disk is read as, for emulators that take D88 only, or the
// sectors of any of them as a raw image.
#pragma once

#include <ostream>

#include "output_file.h"

namespace mektarn {

// Runs d88conv as main would: its options, then the input and the image to
// write, all UTF-8. Returns 0 when the image was written, 1 otherwise.
int RunConv(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks = {});

}  // namespace mektarn
