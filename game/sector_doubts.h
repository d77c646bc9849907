// What makes a sector's bytes doubtful, in the words both programs use.
#pragma once

#include <cstdint>
#include <string>

#include "d88_image.h"

namespace mektarn {

// The conditions that hold for a sector found in an image of file_size
// bytes, of which a read asked `asked` bytes, joined by "; "; empty when its
// bytes are a trustworthy copy. The density is never a reason.
std::string SectorDoubts(const SectorInfo& info, std::int64_t asked, std::int64_t file_size);

// How many of `asked` data bytes lie before the end of the image.
std::int64_t BytesBeforeEnd(const SectorInfo& info, std::int64_t asked, std::int64_t file_size);

}  // namespace mektarn
