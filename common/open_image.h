// Opens a disk image of any container the programs read, told apart by its
// content and never by its name. A raw or ImageDisk file is turned into a
// D88 image in memory at the door, so that everything after reads D88.
#pragma once

#include <cstdint>

#include "d88_image.h"
#include "imd_image.h"

namespace mektarn {

enum class Container { kD88, kRaw, kImd };

struct OpenedImage {
  Container container = Container::kD88;
  std::int64_t source_size = 0;  // of the file as given
  ImdConversion imd;             // for an ImageDisk file, without its image
};

// In this order: ImageDisk when the file starts with "IMD " and a digit and
// its comment ends; raw when it is exactly 737,280 bytes and, read as D88,
// its disk 0 holds none of the sectors mektarn reads; D88 otherwise. False
// when the file cannot be opened (image.GetOpenError() tells why).
bool OpenImage(D88Image& image, const char* path, OpenedImage& opened);

}  // namespace mektarn
