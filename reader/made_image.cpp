#include "made_image.h"

#include "le.h"

namespace mektarn {

std::vector<std::uint8_t> StartMadeImage(std::uint8_t media) {
  std::vector<std::uint8_t> image(kMadeHeaderSize, 0);
  image[0x1B] = media;
  return image;
}

void StartMadeTrack(std::vector<std::uint8_t>& image, int track) {
  PutLe32(image, 0x20 + 4 * static_cast<std::size_t>(track),
          static_cast<std::uint32_t>(image.size()));
}

void AppendSectorHeader(std::vector<std::uint8_t>& image, const MadeSector& s) {
  const std::size_t at = image.size();
  image.resize(at + kMadeSectorHeaderSize, 0);
  image[at] = s.c;
  image[at + 1] = s.h;
  image[at + 2] = s.r;
  image[at + 3] = s.n;
  PutLe16(image, at + 4, s.count);
  image[at + 6] = s.density;
  image[at + 7] = s.deleted;
  image[at + 8] = s.status;
  PutLe16(image, at + 0x0E, s.length);
}

void FinishMadeImage(std::vector<std::uint8_t>& image) {
  PutLe32(image, 0x1C, static_cast<std::uint32_t>(image.size()));
}

}  // namespace mektarn
