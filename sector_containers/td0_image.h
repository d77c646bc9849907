// Teledisk (.TD0) files, turned into a D88 image in memory.
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

// Teledisk's CRC: polynomial 0xA097, initial value 0, most significant bit
// first, no final XOR.
std::uint16_t TelediskCrc(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0);

// "TD" or "td" at the start and a 12-byte header whose CRC holds.
bool IsTd0(const ReadAt& read, std::int64_t size);

Conversion Td0ToD88(const Source& source);

}  // namespace mektarn
