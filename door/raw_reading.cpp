#include "raw_reading.h"

#include <utility>


namespace mektarn {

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
