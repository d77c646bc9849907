// Opens a disk image of any container the programs read, told apart by its
// content and never by its name. A file of another container is turned
// into a D88 image in memory at the door, so that everything after reads
// D88.
#pragma once

#include <cstdint>

#include "conversion.h"
#include "d88_image.h"
#include "imd_image.h"

namespace mektarn {

enum class Container { kD88, kRaw, kImd, kConverted };

struct OpenedImage {
  Container container = Container::kD88;
  std::int64_t source_size = 0;  // of the file as given
  ImdConversion imd;             // for an ImageDisk file, without its image
  Conversion conversion;         // for the other containers, without its image
};

// In this order: ImageDisk when the file starts with "IMD " and a digit and
// its comment ends; Teledisk when it starts with "TD" or "td" and its
// header CRC holds; NFD when it starts with "T98FDDIMAGE.R0" or ".R1";
// FDI when its header's fields agree with each other and the file's size;
// DMK when its header and first track's IDAM table are sound; DCP/DCU when
// its type and track map are; raw when it is exactly 737,280 bytes and,
// read as D88, its disk 0 holds none of the sectors mektarn reads; D88
// otherwise. False when the file cannot be opened (image.GetOpenError()
// tells why).
bool OpenImage(D88Image& image, const char* path, OpenedImage& opened);

}  // namespace mektarn
