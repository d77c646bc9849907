// CRC-16 with the most significant bit first and no final XOR, a byte at a
// time from a table made at compile time: what a floppy controller checks
// its fields with (polynomial 0x1021) and what Teledisk uses (0xA097).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mektarn {

template <std::uint16_t kPolynomial>
struct Crc16Table {
  static constexpr std::array<std::uint16_t, 256> Make() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned crc = i << 8;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1;
      table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
  }
  static constexpr std::array<std::uint16_t, 256> kTable = Make();
};

template <std::uint16_t kPolynomial>
std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^
                                     Crc16Table<kPolynomial>::kTable[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

}  // namespace mektarn
