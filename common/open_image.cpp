#include "open_image.h"

#include <utility>

#include "disk_choice.h"
#include "raw_image.h"

namespace mektarn {

bool OpenImage(D88Image& image, const char* path, OpenedImage& opened) {
  opened = OpenedImage();
  if (!image.Open(path)) return false;
  opened.source_size = image.GetFileSize();
  const ReadAt read = [&image](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return image.ReadFileBytes(pos, dst, n);
  };
  if (IsImd(read, opened.source_size)) {
    opened.container = Container::kImd;
    opened.imd = ImdToD88(read, opened.source_size);
    image.OpenMemory(std::move(opened.imd.image));
    opened.imd.image.clear();
    return true;
  }
  if (opened.source_size == kRawImageSize &&
      !(image.SelectDisk(0) && HoldsAnyKeptSector(image))) {
    opened.container = Container::kRaw;
    image.OpenMemory(RawToD88([&image](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
      return image.ReadFileBytesOnce(pos, dst, n);
    }));
  }
  return true;
}

}  // namespace mektarn
