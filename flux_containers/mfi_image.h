// MAME's floppy images (.mfi), decoded into a D88 image in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flux_disk.h"
#include "made_image.h"

namespace mektarn {

// "MAMEFLOPPYIMAGE" (or the older "MESSFLOPPYIMAGE") and its NUL at the
// start, and a whole header.
bool IsMfi(const ReadAt& read, std::int64_t size);

// Whether this build can read the cells of one: they are zlib streams, and
// zlib is there only where the build found it. Where it is not, the one
// line the programs give instead.
bool MfiIsRead();
std::string MfiNotReadLine();

// Decodes the tracks source.wanted_tracks names, or every track.
Conversion MfiToD88(const Source& source);

}  // namespace mektarn
