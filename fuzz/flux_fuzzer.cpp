// The containers that hold flux or bitcells (SuperCard Pro, a KryoFlux
// stream, HFE, HxC MFM) read through the door from memory, their hard
// tracks' flux kept as a merge keeps it, and the image made of them
// walked. Seeds are a few short tracks, so that a decode is quick.
#include <cstdint>
#include <vector>

#include "door_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mektarn::D88Image image;
  mektarn::OpenedImage opened;
  mektarn::OpenImageBytes(image, std::vector<std::uint8_t>(data, data + size), opened, true);
  for (const mektarn::Conversion::TrackFlux& flux : opened.conversion.hard_flux) {
    // Where each revolution starts lies within its times.
    for (const std::size_t at : flux.index) mektarn::fuzz::Check(at <= flux.intervals.size());
  }
  mektarn::fuzz::WalkMadeImage(image, opened);
  return 0;
}
