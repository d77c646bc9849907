#include "open_image.h"

#include <utility>

#include "disk_choice.h"
#include "raw_image.h"
#include "dcp_image.h"
#include "dmk_image.h"
#include "fdi_image.h"
#include "nfd_image.h"
#include "td0_image.h"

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
  struct Converter {
    bool (*is)(const ReadAt&, std::int64_t);
    Conversion (*to_d88)(const ReadAt&, std::int64_t);
  };
  static const Converter kConverters[] = {
      {IsTd0, Td0ToD88}, {IsNfd, NfdToD88}, {IsFdi, FdiToD88}, {IsDmk, DmkToD88}, {IsDcp, DcpToD88},
  };
  for (const Converter& c : kConverters) {
    if (!c.is(read, opened.source_size)) continue;
    opened.container = Container::kConverted;
    opened.conversion = c.to_d88(read, opened.source_size);
    image.OpenMemory(std::move(opened.conversion.image));
    opened.conversion.image.clear();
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
