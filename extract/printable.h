// Keeps text that came from outside on one console line.
#pragma once

#include <string>

namespace mektarn {

// Control characters become \xNN; everything else, UTF-8 included, stays.
inline std::string EscapeControls(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      result += "\\x";
      result += kHex[byte >> 4];
      result += kHex[byte & 0xF];
    } else {
      result += ch;
    }
  }
  return result;
}

}  // namespace mektarn
