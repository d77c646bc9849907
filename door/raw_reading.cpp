#include "raw_reading.h"

#include <optional>
#include <string>
#include <utility>

#include "fat_boot.h"

namespace mektarn {
namespace {

// No floppy is larger than a 2.88M one: a bigger file is no raw image of
// one, whatever its first sector holds.
constexpr std::int64_t kMaxRawBySize = 2949120;

}  // namespace

void ReadAsRaw(D88Image& image, const RawGeometry& geometry, OpenedImage& opened) {
  Source source;
  source.read = [&image](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return image.ReadFileBytes(pos, dst, n);
  };
  source.read_once = [&image](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return image.ReadFileBytesOnce(pos, dst, n);
  };
  source.size = image.GetFileSize();
  source.failure = [&image](std::int64_t pos, std::int64_t n) {
    return image.GetReadFailure(pos, n);
  };
  opened.container = Container::kRaw;
  opened.source_size = source.size;
  opened.conversion = RawToD88(source, geometry);
  image.OpenMemory(std::move(opened.conversion.image), std::move(opened.conversion.failures));
  opened.conversion.image.clear();
  opened.conversion.failures.clear();
}

bool RawGeometryOf(const Source& source, RawGeometry& geometry) {
  // A boot sector that fills the file in whole cylinders says more than
  // the size: 368,640 bytes are 80 cylinders of one side as well as 40 of
  // two. The FAT's first byte lies within 4096 bytes on every floppy.
  if (source.size > 0 && source.size <= kMaxRawBySize && source.read) {
    std::uint8_t head[4096];
    const std::int64_t n = source.read(0, head, static_cast<std::int64_t>(sizeof head));
    if (n > 0) {
      const std::optional<FatGeometry> boot =
          FatBootGeometry(head, static_cast<std::size_t>(n), source.size);
      std::string why;
      RawGeometry g{};
      if (boot && ParseGeometry(std::to_string(boot->cylinders) + "x" + std::to_string(boot->heads) +
                                    "x" + std::to_string(boot->sectors) + "x" +
                                    std::to_string(boot->sector_size),
                                g, why)) {
        geometry = g;
        return true;
      }
    }
  }
  const RawGeometry* common = CommonGeometryOfSize(source.size);
  if (common == nullptr) return false;
  geometry = *common;
  return true;
}

Conversion CommonRawToD88(const Source& source) {
  RawGeometry geometry = kGameGeometry;
  RawGeometryOf(source, geometry);
  return RawToD88(source, geometry);
}

}  // namespace mektarn
