// Raw sector images of geometries other than the game's: d88info and
// d88conv read them, by their size or by a geometry given; mektarn reads
// its own size only, which the door alone decides.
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

// Whether a file the door left as D88 is no D88 image but a raw image of a
// common geometry by its size; if so it is read as one.
bool ReadCommonRaw(D88Image& image, OpenedImage& opened);

}  // namespace mektarn
