// Little-endian field access for disk-image headers.
//
// Bytes are assembled one at a time so that the result does not depend on the
// host's byte order or on the alignment of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mektarn {

constexpr std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// An unsigned 32-bit field, for formats whose offsets and counts are
// unsigned.
constexpr std::uint32_t ReadLeU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Offsets and sizes in the format are signed 32-bit values; a stored
// 0x80000000 or above is a negative number, not a large one.
constexpr std::int32_t ReadLe32(const std::uint8_t* p) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) |
                          (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) |
                          (static_cast<std::uint32_t>(p[3]) << 24);
  // Spelled out because converting an out-of-range unsigned value to a signed
  // type is implementation-defined before C++20.
  return v < 0x80000000u ? static_cast<std::int32_t>(v)
                         : -static_cast<std::int32_t>(~v) - 1;
}

// Fields written into a header made in memory, which holds them.
inline void PutLe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

inline void PutLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  PutLe16(out, at, value & 0xFFFF);
  PutLe16(out, at + 2, value >> 16);
}

}  // namespace mektarn
