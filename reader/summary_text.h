// Text from a file as it stands in a container's summary line.
#pragma once

#include <string>

namespace mektarn {

// Text from a file as it may stand in a summary: bytes that are not
// printable ASCII, and the quote and backslash, as \xNN.
inline std::string EscapedText(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string result;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
      result += "\\x";
      result += kDigits[byte >> 4];
      result += kDigits[byte & 0xF];
    } else {
      result += ch;
    }
  }
  return result;
}

// "0x05": a byte or small field as the formats' descriptions write it.
inline std::string HexByte(unsigned long long value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0 || text.size() < 2);
  return "0x" + text;
}

// A comment for a summary: its first line, cut at 60 characters, with
// "..." when anything was left out.
inline std::string CommentLine(const std::string& text) {
  const std::size_t end = text.find_first_of(std::string("\r\n\0", 3));
  std::string line = text.substr(0, end);
  bool cut = end != std::string::npos &&
             text.find_first_not_of(std::string("\r\n\0 ", 4), end) != std::string::npos;
  if (line.size() > 60) {
    line.resize(60);
    cut = true;
  }
  return "comment \"" + EscapedText(line) + (cut ? "...\"" : "\"");
}

}  // namespace mektarn
