#include "shift_jis.h"

#include <cstdint>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(MEKTARN_HAVE_ICONV)
#include <cerrno>
#include <new>

#include <iconv.h>
#endif

namespace mektarn {
namespace {

// Whether every character of bytes is one Shift_JIS can hold, by the
// shape of its bytes; the system's tables then tell assigned codes from
// unassigned ones. Done here so that every system refuses the same bytes.
bool WellFormed(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC);
    if (!lead || i + 1 == bytes.size()) return false;
    const auto trail = static_cast<std::uint8_t>(bytes[++i]);
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
  }
  return true;
}

bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length;
    std::uint32_t code, min;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Whether UTF-8 text holds a character of the private use area, where
// some tables put the user-defined codes.
bool HasPrivateUse(const std::string& utf8) {
  for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
    const auto b0 = static_cast<std::uint8_t>(utf8[i]);
    const auto b1 = static_cast<std::uint8_t>(utf8[i + 1]);
    // U+E000 to U+F8FF: EE 80 80 to EF A3 BF.
    if (b0 == 0xEE || (b0 == 0xEF && b1 <= 0xA3)) return true;
  }
  return false;
}

#if defined(_WIN32)

bool Convert(unsigned from, unsigned to, const std::string& text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  const int length = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wide_size);
  BOOL used_default = FALSE;
  // Only code page 932 takes the flags that refuse a look-alike.
  const DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* used = to == CP_UTF8 ? nullptr : &used_default;
  const int size = WideCharToMultiByte(to, flags, wide.data(), wide_size, nullptr, 0, nullptr, used);
  if (size <= 0 || used_default) return false;
  out.assign(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(to, flags, wide.data(), wide_size, out.data(), size, nullptr, used);
  return !used_default;
}

bool ToUtf8(const std::string& sjis, std::string& utf8) { return Convert(932, CP_UTF8, sjis, utf8); }
bool FromUtf8(const std::string& utf8, std::string& sjis) { return Convert(CP_UTF8, 932, utf8, sjis); }

#elif defined(MEKTARN_HAVE_ICONV)

// CP932 is what Windows and most Japanese software mean by Shift_JIS (0x5C
// is a backslash, not a yen sign); older iconv builds know only the other
// names.
iconv_t OpenConverter(const char* to, bool to_sjis) {
  for (const char* name : {"CP932", "SHIFT_JIS", "SJIS"}) {
    const iconv_t cd = to_sjis ? iconv_open(name, to) : iconv_open(to, name);
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    // Memory that runs out is no answer about the name: the run ends, as
    // it does wherever else memory runs out.
    if (errno == ENOMEM) throw std::bad_alloc();
  }
  return reinterpret_cast<iconv_t>(-1);
}

bool Convert(bool to_sjis, const std::string& text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  const iconv_t cd = OpenConverter("UTF-8", to_sjis);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  std::vector<char> buffer(4 * text.size() + 4);
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = buffer.data();
  std::size_t dst_left = buffer.size();
  const std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  // A conversion that is not reversible counts too: it is a look-alike.
  const bool ok = done == 0 && src_left == 0 &&
                  iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  out.assign(buffer.data(), buffer.size() - dst_left);
  return true;
}

bool ToUtf8(const std::string& sjis, std::string& utf8) { return Convert(false, sjis, utf8); }
bool FromUtf8(const std::string& utf8, std::string& sjis) { return Convert(true, utf8, sjis); }

#else

// No converter on this system: only ASCII, which is its own Shift_JIS.
bool Ascii(const std::string& text, std::string& out) {
  for (const char ch : text) {
    if (static_cast<std::uint8_t>(ch) >= 0x80) return false;
  }
  out = text;
  return true;
}
bool ToUtf8(const std::string& sjis, std::string& utf8) { return Ascii(sjis, utf8); }
bool FromUtf8(const std::string& utf8, std::string& sjis) { return Ascii(utf8, sjis); }

#endif

}  // namespace

bool DecodeShiftJis(const std::string& bytes, std::string& utf8) {
  std::string text;
  if (!WellFormed(bytes) || !ToUtf8(bytes, text) || HasPrivateUse(text)) return false;
  utf8 = std::move(text);
  return true;
}

bool EncodeShiftJis(const std::string& utf8, std::string& bytes) {
  std::string sjis, back;
  if (!ValidUtf8(utf8) || !FromUtf8(utf8, sjis)) return false;
  // A character that maps to bytes which decode to another one (a
  // look-alike chosen by the table) is not one Shift_JIS holds.
  if (!DecodeShiftJis(sjis, back) || back != utf8) return false;
  bytes = std::move(sjis);
  return true;
}

}  // namespace mektarn
