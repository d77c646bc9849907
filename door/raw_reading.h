// Raw sector images of geometries other than the game's: the door reads
// those of every common size alike for all the programs, and d88conv reads
// any other with a geometry given.
#pragma once

#include "d88_image.h"
#include "open_image.h"
#include "raw_image.h"

namespace mektarn {

// Reads the file the image has open (not one made in memory) as a raw
// image of the geometry, and makes that the image read; opened then says
// so. Sectors the system could not read are kept with no data, as the
// door keeps them.
void ReadAsRaw(D88Image& image, const RawGeometry& geometry, OpenedImage& opened);

// The geometry the door reads a raw image of the source's size with: the
// one a valid FAT boot sector gives where it fills the file exactly, else
// the common one of its size; false for neither.
bool RawGeometryOf(const Source& source, RawGeometry& geometry);

// The source read as a raw image of the geometry RawGeometryOf gives.
Conversion CommonRawToD88(const Source& source);

}  // namespace mektarn
