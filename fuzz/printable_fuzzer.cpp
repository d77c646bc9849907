// Escapes any bytes, as a path or a disk name may hold them, and checks
// that what comes out cannot steer a terminal: read as UTF-8, it holds no
// C0 or C1 control, no DEL, no character that reorders or breaks a line,
// and no byte alone that some terminal takes for a C1 control; escaping it
// again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printable.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The character of the valid UTF-8 sequence at text[i], and its length; 0
// when none starts there. Written apart from the code it checks.
std::size_t Decode(const std::string& text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::size_t length;
  if ((byte(i) & 0xE0) == 0xC0) {
    length = 2, code = byte(i) & 0x1Fu;
  } else if ((byte(i) & 0xF0) == 0xE0) {
    length = 3, code = byte(i) & 0x0Fu;
  } else if ((byte(i) & 0xF8) == 0xF0) {
    length = 4, code = byte(i) & 0x07u;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3Fu);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool Steers(std::uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = mektarn::EscapeControls(text);
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<std::uint8_t>(shown[i]);
    if (byte < 0x80) {
      Check(byte >= 0x20 && byte != 0x7F);
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = Decode(shown, i, code);
    if (length == 0) {
      Check(byte >= 0xA0);
      ++i;
      continue;
    }
    Check(code > 0x9F && !Steers(code));
    i += length;
  }
  Check(mektarn::EscapeControls(shown) == shown);
  return 0;
}
