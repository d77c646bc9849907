// Raw sector image layout: no header; the sectors of every track in
// order, track after track, cylinder by cylinder and on each cylinder head
// 0 first. A sector of B bytes numbered R (1 to S) on cylinder C, head H
// of a disk of HC heads starts at
//   ((HC * C + H) * S + (R - 1)) * B
// and the file is exactly C_count * HC * S * B bytes long.
#include "raw_image.h"

#include <algorithm>
#include <vector>

namespace mektarn {
namespace {

// The raw images of every common size, 5.25", 3.5" and 8", as their size
// alone tells them. Where two disks share a size the one read here is the
// one whose image carries nothing else to tell it by: a 2D disk of the
// Japanese machines before a DOS 320K disk, whose FAT boot sector says so.
constexpr RawGeometry kCommon[] = {
    {40, 1, 8, 512},    // 5.25" 160K, one side
    {40, 1, 18, 256},   // 5.25" one side of 18 sectors of 256 bytes (6809 systems)
    {77, 1, 26, 128},   // 8" single density, one side
    {40, 2, 16, 256},   // 5.25" 2D of the Japanese machines
    {40, 2, 9, 512},    // 5.25" 360K
    {80, 2, 8, 512},    // 3.5" 640K
    {80, 2, 9, 512},    // 3.5" 720K, the game's own
    {77, 2, 26, 256},   // 8" double density
    {80, 2, 15, 512},   // 5.25" 1.2M
    {77, 2, 8, 1024},   // 2HD of 1.25M (PC-98, X68000)
    {80, 2, 18, 512},   // 3.5" 1.44M
    {80, 2, 21, 512},   // 3.5" 1.68M (DMF)
    {80, 2, 36, 512},   // 3.5" 2.88M
};

// What a D88 track table and sector header can hold.
constexpr int kMaxCylinders = 82;
constexpr int kMaxSectors = 255;
constexpr int kMinBytes = 128;
constexpr int kMaxBytes = 8192;

int SizeCode(int bytes) {
  int n = 0;
  while ((kMinBytes << n) < bytes) ++n;
  return n;
}

// A decimal number of at most six digits, from text[at] on to the next 'x'
// or the end.
bool ReadNumber(const std::string& text, std::size_t& at, int& value) {
  std::size_t digits = 0;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (++digits > 6) return false;
    value = value * 10 + (text[at++] - '0');
  }
  return digits > 0;
}

}  // namespace

const RawGeometry* CommonGeometryOfSize(std::int64_t size) {
  for (const RawGeometry& g : kCommon) {
    if (g.Size() == size) return &g;
  }
  return nullptr;
}

std::string GeometryText(const RawGeometry& g) {
  return std::to_string(g.cylinders) + "x" + std::to_string(g.heads) + "x" +
         std::to_string(g.sectors) + "x" + std::to_string(g.bytes);
}

bool ParseGeometry(const std::string& text, RawGeometry& geometry, std::string& why) {
  const char* const form = "give it as CYLINDERSxHEADSxSECTORSxBYTES, such as 80x2x9x512";
  int values[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || (text[at] != 'x' && text[at] != 'X')) {
        why = form;
        return false;
      }
      ++at;
    }
    if (!ReadNumber(text, at, values[i])) {
      why = form;
      return false;
    }
  }
  if (at != text.size()) {
    why = form;
    return false;
  }
  const RawGeometry g{values[0], values[1], values[2], values[3]};
  if (g.cylinders < 1 || g.cylinders > kMaxCylinders) {
    why = "a D88 image holds 1 to " + std::to_string(kMaxCylinders) + " cylinders";
  } else if (g.heads < 1 || g.heads > 2) {
    why = "a disk has 1 or 2 heads";
  } else if (g.sectors < 1 || g.sectors > kMaxSectors) {
    why = "a track holds 1 to " + std::to_string(kMaxSectors) + " sectors";
  } else if (g.bytes < kMinBytes || g.bytes > kMaxBytes || (kMinBytes << SizeCode(g.bytes)) != g.bytes) {
    why = "a sector holds 128, 256, 512, 1024, 2048, 4096 or 8192 bytes";
  } else if (static_cast<std::int64_t>(kMadeHeaderSize) +
                 static_cast<std::int64_t>(g.cylinders) * g.heads * g.sectors *
                     (static_cast<std::int64_t>(kMadeSectorHeaderSize) + g.bytes) >
             kMaxMadeImage) {
    why = "its D88 image would pass " + std::to_string(kMaxMadeImage / (1024 * 1024)) + " MiB";
  } else {
    geometry = g;
    return true;
  }
  return false;
}

std::uint8_t MediaOfGeometry(const RawGeometry& g) {
  if (static_cast<std::int64_t>(g.sectors) * g.bytes > 6500) return 0x20;
  return g.cylinders > 42 ? 0x10 : 0x00;
}

Conversion RawToD88(const Source& source) {
  Conversion result = RawToD88(source, kGameGeometry);
  result.summary = "raw sector image, " + std::to_string(source.size) + " bytes";
  return result;
}

Conversion RawToD88(const Source& source, const RawGeometry& g) {
  Conversion result;
  result.summary = "raw sector image of " + GeometryText(g) + ", " + std::to_string(source.size) +
                   " bytes";
  std::vector<std::uint8_t>& image = result.image;
  image = StartMadeImage(MediaOfGeometry(g));
  const auto size = static_cast<std::size_t>(g.bytes);
  const auto track_bytes = static_cast<std::size_t>(g.sectors) * size;
  image.reserve(kMadeHeaderSize + static_cast<std::size_t>(g.cylinders * g.heads) *
                                      static_cast<std::size_t>(g.sectors) *
                                      (kMadeSectorHeaderSize + size));
  const auto n = static_cast<std::uint8_t>(SizeCode(g.bytes));
  // A track at a time: one read for all its sectors.
  std::vector<std::uint8_t> track(track_bytes);
  for (int c = 0; c < g.cylinders; ++c) {
    for (int h = 0; h < g.heads; ++h) {
      const int t = 2 * c + h;
      std::fill(track.begin(), track.end(), std::uint8_t{0});
      const std::int64_t at =
          (static_cast<std::int64_t>(c) * g.heads + h) * static_cast<std::int64_t>(track_bytes);
      source.read_once(at, track.data(), static_cast<std::int64_t>(track_bytes));
      StartMadeTrack(image, t);
      for (int r = 1; r <= g.sectors; ++r) {
        const std::int64_t from = at + static_cast<std::int64_t>(r - 1) * g.bytes;
        const std::string* failure = source.failure ? source.failure(from, g.bytes) : nullptr;
        MadeSector s{static_cast<std::uint8_t>(c),
                     static_cast<std::uint8_t>(h),
                     static_cast<std::uint8_t>(r),
                     n,
                     static_cast<std::uint16_t>(g.sectors),
                     0,
                     0,
                     0,
                     static_cast<std::uint16_t>(g.bytes)};
        if (failure != nullptr) {
          s.status = 0xF0;
          s.length = 0;
          result.failures.push_back({static_cast<std::int64_t>(image.size()),
                                     static_cast<std::int64_t>(kMadeSectorHeaderSize), *failure});
          result.Note("track " + std::to_string(t) + " (C " + std::to_string(c) + ", H " +
                      std::to_string(h) + ") R " + std::to_string(r) + ": unreadable (" +
                      *failure + ")");
        }
        AppendSectorHeader(image, s);
        const auto data = track.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r - 1) * size);
        image.insert(image.end(), data, data + s.length);
      }
    }
  }
  FinishMadeImage(image);
  return result;
}

}  // namespace mektarn
