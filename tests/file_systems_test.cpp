// The FAT12 file systems found on a disk.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fat_boot.h"
#include "fat_builder.h"

namespace mektarn {
namespace {

using fixture::Bytes;
using fixture::FatVolume;

struct GeometryCase {
  const char* name;
  std::function<void(FatVolume&)> change;
  // Applied to the image's bytes after they are made.
  std::function<void(Bytes&)> damage;
  std::optional<FatGeometry> expected;
};

bool operator==(const FatGeometry& a, const FatGeometry& b) {
  return a.cylinders == b.cylinders && a.heads == b.heads && a.sectors == b.sectors &&
         a.sector_size == b.sector_size;
}

TEST(FatBootGeometry, ComesFromAValidBootSectorThatFillsTheFile) {
  // One side of 80 cylinders in 368,640 bytes: the size of a 40 x 2 disk,
  // told apart only by the boot sector.
  const auto one_sided = [](FatVolume& v) {
    v.total_sectors = 720;
    v.heads = 1;
    v.root_entries = 112;
    v.sectors_per_fat = 2;
    v.media = 0xF8;
  };
  const std::vector<GeometryCase> cases = {
      {"720 KB as formatted", nullptr, nullptr, FatGeometry{80, 2, 9, 512}},
      {"80 cylinders of one side", one_sided, nullptr, FatGeometry{80, 1, 9, 512}},
      {"1.44 MB",
       [](FatVolume& v) {
         v.total_sectors = 2880, v.sectors_per_track = 18, v.sectors_per_fat = 9, v.media = 0xF0;
         v.sectors_per_cluster = 1, v.root_entries = 224;
       },
       nullptr, FatGeometry{80, 2, 18, 512}},
      {"PC-98 of 1024-byte sectors",
       [](FatVolume& v) {
         v.bytes_per_sector = 1024, v.total_sectors = 1232, v.sectors_per_track = 8;
         v.sectors_per_cluster = 1, v.root_entries = 192, v.sectors_per_fat = 2, v.media = 0xFE;
       },
       nullptr, FatGeometry{77, 2, 8, 1024}},
      {"bytes per sector not a power of two", [](FatVolume& v) { v.bytes_per_sector = 500; },
       nullptr, std::nullopt},
      {"bytes per sector above 1024", [](FatVolume& v) { v.bytes_per_sector = 2048; }, nullptr,
       std::nullopt},
      {"sectors per cluster not a power of two", [](FatVolume& v) { v.sectors_per_cluster = 3; },
       nullptr, std::nullopt},
      {"no reserved sector", [](FatVolume& v) { v.reserved = 0; }, nullptr, std::nullopt},
      {"three FATs", [](FatVolume& v) { v.fats = 3; }, nullptr, std::nullopt},
      {"no root entries", [](FatVolume& v) { v.root_entries = 0; }, nullptr, std::nullopt},
      {"media byte F5", [](FatVolume& v) { v.media = 0xF5; }, nullptr, std::nullopt},
      {"FAT too small for its clusters", [](FatVolume& v) { v.sectors_per_fat = 1; }, nullptr,
       std::nullopt},
      {"no heads", [](FatVolume& v) { v.heads = 0; }, nullptr, std::nullopt},
      {"total sectors not whole cylinders", [](FatVolume& v) { v.total_sectors = 1439; },
       nullptr, std::nullopt},
      {"FAT not starting with the media byte", nullptr,
       [](Bytes& b) { b[512] = 0xF8; }, std::nullopt},
      {"file one sector longer than the volume", nullptr,
       [](Bytes& b) { b.resize(b.size() + 512); }, std::nullopt},
      {"file cut short", nullptr, [](Bytes& b) { b.resize(b.size() - 512); }, std::nullopt},
      {"boot sector of zeros", nullptr, [](Bytes& b) { std::fill(b.begin(), b.begin() + 512, 0); },
       std::nullopt},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    FatVolume v;
    if (c.change) c.change(v);
    Bytes image = fixture::FatRawImage(v);
    if (c.damage) c.damage(image);
    const std::size_t head = std::min<std::size_t>(image.size(), 4096);
    const auto g = FatBootGeometry(image.data(), head, static_cast<std::int64_t>(image.size()));
    ASSERT_EQ(g.has_value(), c.expected.has_value());
    if (g) {
      EXPECT_TRUE(*g == *c.expected);
    }
  }
}

TEST(FatBootGeometry, NeedsTheFatsFirstByteAtHand) {
  const Bytes image = fixture::FatRawImage(FatVolume{});
  EXPECT_FALSE(FatBootGeometry(image.data(), 512, static_cast<std::int64_t>(image.size())));
  EXPECT_FALSE(FatBootGeometry(image.data(), 20, static_cast<std::int64_t>(image.size())));
  EXPECT_FALSE(FatBootGeometry(nullptr, 0, 0));
}

TEST(FatBootGeometry, ReadsHuman68kBigEndianParameters) {
  // The X68000's 2HD: 77 x 2 x 8 x 1024, its parameters big-endian at 0x12.
  Bytes image(std::size_t{1232} * 1024, 0);
  const std::uint8_t boot[] = {0x60, 0x3C, 'H', 'u', 'd', 's', 'o', 'n', ' ', 's', 'o', 'f',
                               't', ' ', '2', '.', '0', '0', 0x04, 0x00, 0x01, 0x02, 0x00, 0x01,
                               0x00, 0xC0, 0x04, 0xD0, 0xFE, 0x02};
  std::copy(std::begin(boot), std::end(boot), image.begin());
  image[1024] = 0xFE, image[1025] = 0xFF, image[1026] = 0xFF;
  const auto g = FatBootGeometry(image.data(), 4096, static_cast<std::int64_t>(image.size()));
  ASSERT_TRUE(g);
  EXPECT_TRUE((*g == FatGeometry{77, 2, 8, 1024}));
  const auto p = ReadBootParameters(image.data(), 1024);
  ASSERT_TRUE(p);
  EXPECT_STREQ(FatKindName(p->kind), "Human68k");
  EXPECT_EQ(p->first_data_sector, 11u);
}

}  // namespace
}  // namespace mektarn
