// A D88 disk header as d88info shows it and d88conv writes it, read from
// the file's own bytes: the reader keeps only what mektarn needs.
#pragma once

#include <cstdint>
#include <string>

#include "d88_image.h"

namespace mektarn {

constexpr std::size_t kDiskNameAt = 0x00;
constexpr std::size_t kWriteProtectAt = 0x1A;
constexpr std::size_t kMediaAt = 0x1B;
constexpr std::size_t kDiskSizeAt = 0x1C;
constexpr std::uint8_t kWriteProtected = 0x10;

struct DiskHeader {
  std::int64_t offset = 0;
  // The name's bytes up to its first NUL, at most 16: what the reader takes.
  std::string name;
  std::uint8_t write_protect = 0;
  std::uint8_t media = 0;
  std::uint32_t size = 0;  // as stored: never negative
};

// The header of indexed disk d; false when it cannot be read.
bool ReadDiskHeader(D88Image& image, std::int32_t d, DiskHeader& header);

// The disks of the image a person would call disks: disk 0 always, then
// each after it while its header is one to believe in (a size of at least
// the 688-byte header that ends within the file, a name without control
// bytes). Bytes past them, such as padding a tool left after the last
// disk, would otherwise be indexed as disks of their own.
struct BelievedDisks {
  std::int32_t count = 0;
  // Bytes after the end of the last disk counted, up to the end of the
  // file; 0 when that disk reaches the end or past it.
  std::int64_t trailing = 0;
};
BelievedDisks BelieveDisks(D88Image& image);

// "2D", "2DD", "2HD", or empty for another media byte.
std::string MediaName(std::uint8_t media);

// The name as one line of text: decoded from Shift_JIS where it is valid
// Shift_JIS, else every byte outside printable ASCII as \xNN; control
// characters, '"' and '\' as \xNN either way.
std::string ShownName(const std::string& name);

}  // namespace mektarn
