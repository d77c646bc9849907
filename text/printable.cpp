#include "printable.h"

#include <cstddef>
#include <cstdint>

namespace mektarn {

// Length of the valid UTF-8 sequence at text[i] (lead byte 0x80 or above),
// or 0 when there is none; code receives the character it encodes.
std::size_t Utf8Length(const std::string& text, std::size_t i, std::uint32_t& code) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = at(i);
  std::size_t length;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    // Lead 0xC3 gives code 3; continuation 0xA9 then gives (3 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (at(i + k) & 0x3Fu);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates and values
  // above 0x10FFFF are not characters.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint8_t byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Characters that change the order or the lines text is shown in.
bool Steers(std::uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendCode(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

}  // namespace

std::string EscapeControls(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendHex(result, byte);
      } else {
        result += text[i];
      }
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = Utf8Length(text, i, code);
    // A valid code of 0x9F or less is a C1 control, always two bytes from C2 80 to C2 9F, so both
    // bytes are escaped and i moves by two.
    if (length > 0 && code <= 0x9F) {
      AppendHex(result, byte);
      AppendHex(result, static_cast<std::uint8_t>(text[i + 1]));
      i += 2;
    } else if (length > 0 && Steers(code)) {
      AppendCode(result, code);
      i += length;
    } else if (length > 0) {
      result.append(text, i, length);
      i += length;
    } else {
      // Invalid bytes from 0xA0 up are copied unchanged; only those that could be raw C1 bytes are
      // escaped.
      if (byte <= 0x9F) {
        AppendHex(result, byte);
      } else {
        result += text[i];
      }
      ++i;
    }
  }
  return result;
}

}  // namespace mektarn
