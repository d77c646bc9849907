// Raw sector images: the sectors of a disk one after another with no
// header, as a floppy drive or dd gives them. Nothing but the size tells
// one, so the geometry is taken from the size (or given): C cylinders x H
// heads x S sectors of B bytes, numbered 1 to S, the sector (C, H, R) at
// ((H_count * C + H) * S + R - 1) * B.
#pragma once

#include <cstdint>
#include <string>

#include "made_image.h"

namespace mektarn {

struct RawGeometry {
  int cylinders, heads, sectors, bytes;
  std::int64_t Size() const {
    return static_cast<std::int64_t>(cylinders) * heads * sectors * bytes;
  }
};

// The game's disk: 2DD, 80 cylinders x 2 heads x 9 sectors of 512 bytes.
// It is the only size the door reads as raw by itself.
constexpr RawGeometry kGameGeometry{80, 2, 9, 512};
constexpr std::int64_t kRawImageSize = 737280;

// The common geometry of a raw image of `size` bytes, or null: one for
// each size of 5.25", 3.5" and 8" disk, from 163,840 bytes (40x1x8x512) to
// 2,949,120 (80x2x36x512). Where two disks share a size (327,680 is
// 40x2x16x256 and DOS's 40x2x8x512) the table holds the one with no boot
// sector to say so.
const RawGeometry* CommonGeometryOfSize(std::int64_t size);

// "80x2x9x512"
std::string GeometryText(const RawGeometry& geometry);

// Reads "CYLINDERSxHEADSxSECTORSxBYTES". False, with why, for anything
// that is not four numbers a D88 image can hold: 1 to 82 cylinders, 1 or
// 2 heads, 1 to 255 sectors, 128 to 8192 bytes in a power of two, and an
// image within kMaxMadeImage.
bool ParseGeometry(const std::string& text, RawGeometry& geometry, std::string& why);

// The media byte a D88 image of this geometry carries: 2HD for tracks of
// more than 6,500 bytes, else 2DD for more than 42 cylinders, else 2D.
std::uint8_t MediaOfGeometry(const RawGeometry& geometry);

// The D88 image of a raw one of the game's geometry, as the door reads it.
Conversion RawToD88(const Source& source);

// The D88 image of a raw one: track 2 * C + H holds sectors 1 to S in
// order, each with ID (C, H, R, N), every flag zero. A sector the system
// could not read is kept with no data and status 0xF0, as a controller
// reports a sector it cannot read, and its header is named in the
// failures with the system's reason. The caller makes sure the geometry
// is one ParseGeometry takes.
Conversion RawToD88(const Source& source, const RawGeometry& geometry);

}  // namespace mektarn
