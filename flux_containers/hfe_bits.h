// How HFE stores cells: eight to a byte, the first in the least significant
// bit, the reverse of the order the decoder and the encoder keep them in.
// The reader and the writer of HFE share it.
#pragma once

#include <array>
#include <cstdint>

namespace mektarn {

constexpr std::array<std::uint8_t, 256> MakeReversedBits() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    table[i] = static_cast<std::uint8_t>(r);
  }
  return table;
}

// Each byte with its bits in the other order.
inline constexpr std::array<std::uint8_t, 256> kReversedBits = MakeReversedBits();

}  // namespace mektarn
