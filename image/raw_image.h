// Raw sector images: the sectors of a 2DD disk one after another with no
// header, as a floppy drive or dd gives them. Only the size tells one:
// 80 cylinders x 2 heads x 9 sectors of 512 bytes, numbered 1 to 9, the
// sector (C, H, R) at ((2 * C + H) * 9 + R - 1) * 512.
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

constexpr std::int64_t kRawImageSize = 737280;

// The D88 image of a raw one: tracks 0 to 159, each with sectors 1 to 9 in
// order (C = track / 2, H = track % 2, N = 2), every flag zero. A sector
// the system could not read is kept with no data and status 0xF0, as a
// controller reports a sector it cannot read, and its header is named in
// the failures with the system's reason.
Conversion RawToD88(const Source& source);

}  // namespace mektarn
