#include "buffered_file.h"

#include <gtest/gtest.h>

#include <random>

#include "d88_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

using fixture::Bytes;

// Whatever the order of reads, each returns exactly the file's bytes: reads
// inside the window, running on past its end, jumping elsewhere, larger than
// the window, and at or past the end of the file.
TEST(BufferedFileTest, ReadsReturnTheFilesBytes) {
  const std::int64_t size = 3 * BufferedFile::kWindowSize + 12345;
  Bytes content(static_cast<std::size_t>(size));
  std::mt19937 random(7);
  for (auto& b : content) b = static_cast<std::uint8_t>(random());
  testing::ScratchDir dir;
  const std::string path = dir.Write("file.bin", content);

  BufferedFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  std::vector<std::pair<std::int64_t, std::int64_t>> reads = {
      {0, 16}, {16, 512}, {60000, 20000}, {0, 16},               // inside, then on past the end
      {BufferedFile::kWindowSize - 8, 16},                       // across the window's capacity
      {5, 2 * BufferedFile::kWindowSize},                        // larger than the window
      {size - 10, 16}, {size, 1}, {size + 100, 1}, {-1, 4}, {9, 0}};
  // A long walk forward in header-sized steps, then back to its start.
  for (std::int64_t pos = 70000; pos < 70000 + BufferedFile::kWindowSize; pos += 4099) {
    reads.push_back({pos, 16});
  }
  reads.push_back({70000, 512});
  for (int i = 0; i < 2000; ++i) {
    reads.push_back({static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(size)),
                     static_cast<std::int64_t>(random() % 70000)});
  }
  for (const auto& [pos, n] : reads) {
    Bytes dst(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0xAA);
    const std::int64_t expected =
        pos < 0 || pos >= size || n <= 0 ? 0 : std::min(n, size - pos);
    ASSERT_EQ(file.Read(pos, dst.data(), n), expected) << pos << " " << n;
    ASSERT_TRUE(std::equal(dst.begin(), dst.begin() + expected,
                           content.begin() + (expected > 0 ? pos : 0)))
        << pos << " " << n;
  }
}

}  // namespace
}  // namespace mektarn
