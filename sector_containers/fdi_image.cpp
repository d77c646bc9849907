// FDI (Anex86) layout: eight u32, little-endian, then zeros.
//
//    0  0
//    4  disk type: 0x90 2HD (1.2 MB), 0x30 2HD (1.44 MB), 0x10 and 0x70
//       2DD, 0x50 2D
//    8  header size: the data starts there (normally 4096)
//   12  data size
//   16  sector size (128 << N)
//   20  sectors a track, numbered from 1
//   24  surfaces (heads)
//   28  cylinders
// The sectors follow the header cylinder by cylinder, surface by surface.
#include "fdi_image.h"

#include <string>
#include <vector>

#include "le.h"
#include "made_disk.h"
#include "summary_text.h"

namespace mektarn {
namespace {

constexpr int kFields = 32;

struct Geometry {
  std::int64_t type, header, data, sector, sectors, surfaces, cylinders;
  int n = -1;  // the size code of the sector size
  std::int64_t track() const { return sector * sectors; }
};

Geometry GeometryOf(const std::uint8_t* h) {
  const auto field = [h](int at) { return static_cast<std::int64_t>(static_cast<std::uint32_t>(ReadLe32(h + at))); };
  Geometry g{field(4), field(8), field(12), field(16), field(20), field(24), field(28)};
  for (int n = 0; n <= 7; ++n) {
    if (g.sector == std::int64_t{128} << n) g.n = n;
  }
  return g;
}

bool Agrees(const std::uint8_t* h, std::int64_t size) {
  const Geometry g = GeometryOf(h);
  if (ReadLe32(h) != 0 || g.n < 0 || g.sectors < 1 || g.sectors > 255 || g.surfaces < 1 ||
      g.surfaces > 2 || g.cylinders < 1 || g.cylinders > 255 || g.header < kFields) {
    return false;
  }
  // Each factor is below 2^16: the product fits.
  if (g.data != g.track() * g.surfaces * g.cylinders) return false;
  return size == g.header + g.data || (size < g.header + g.data && size >= g.header + g.track());
}

std::string MediaName(std::int64_t type) {
  switch (type) {
    case 0x90: return " (2HD)";
    case 0x30: return " (2HD, 1.44 MB)";
    case 0x10:
    case 0x70: return " (2DD)";
    case 0x50: return " (2D)";
    default: return "";
  }
}

}  // namespace

bool IsFdi(const ReadAt& read, std::int64_t size) {
  std::uint8_t h[kFields];
  return size >= kFields && read(0, h, kFields) == kFields && Agrees(h, size);
}

Conversion FdiToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  MadeDisk disk;
  std::uint8_t h[kFields] = {};
  read(0, h, kFields);
  const Geometry g = GeometryOf(h);
  result.summary = "FDI (Anex86), disk type " + HexByte(static_cast<unsigned long long>(g.type)) +
                   MediaName(g.type) + ", " +
                   std::to_string(g.cylinders) + " cylinders, " + std::to_string(g.surfaces) +
                   (g.surfaces == 1 ? " head, " : " heads, ") + std::to_string(g.sectors) +
                   " sectors of " + std::to_string(g.sector) + " bytes, " + std::to_string(size) + " bytes";
  std::uint8_t media = 0x00;
  if (g.type == 0x90 || g.type == 0x30 || (g.type != 0x10 && g.type != 0x70 && g.track() >= 8192)) {
    media = 0x20;
  } else if (g.type == 0x10 || g.type == 0x70 || g.cylinders >= 42) {
    media = 0x10;
  }
  if (!Agrees(h, size)) {
    result.Note("no track read: the header does not describe the file", true);
    result.image = disk.Finish(media);
    return result;
  }
  std::vector<std::uint8_t> track(static_cast<std::size_t>(g.track()));
  std::int64_t at = g.header;
  for (std::int64_t c = 0; c < g.cylinders; ++c) {
    for (std::int64_t s = 0; s < g.surfaces; ++s, at += g.track()) {
      const std::int64_t index = 2 * c + s;
      const std::string where = "track " + std::to_string(index);
      if (index >= MadeDisk::kTracks) {
        result.Note("reading stopped at cylinder " + std::to_string(c) + ": tracks above 163 are not read", true);
        result.image = disk.Finish(media);
        return result;
      }
      if (read(at, track.data(), g.track()) != g.track()) {
        result.Note("reading stopped at " + where + ": the file ends inside it; " +
                    std::to_string(disk.KeptTracks()) + (disk.KeptTracks() == 1 ? " track" : " tracks") +
                    " kept", true);
        result.image = disk.Finish(media);
        return result;
      }
      disk.BeginTrack();
      for (std::int64_t r = 1; r <= g.sectors; ++r) {
        const MadeSector sector{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(s),
                                static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g.n),
                                0, 0, 0, 0, static_cast<std::uint16_t>(g.sector)};
        if (disk.AddSector(sector, track.data() + (r - 1) * g.sector) != MadeDisk::Added::kAdded) {
          result.Note("reading stopped at " + where + ": the image would pass 16 MiB", true);
          result.image = disk.Finish(media);
          return result;
        }
      }
      disk.EndTrack(static_cast<int>(index));
    }
  }
  result.image = disk.Finish(media);
  return result;
}

}  // namespace mektarn
