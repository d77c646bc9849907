// The containers that hold sectors (ImageDisk, Teledisk, NFD, FDI, DMK,
// DCP/DCU) read through the door from memory, as an archive's file is, and
// the image made of them walked. Seeds are small files of each, so that
// mutations reach their structures thousands of times a second.
#include <cstdint>
#include <vector>

#include "door_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mektarn::D88Image image;
  mektarn::OpenedImage opened;
  mektarn::OpenImageBytes(image, std::vector<std::uint8_t>(data, data + size), opened);
  mektarn::fuzz::WalkMadeImage(image, opened);
  return 0;
}
