// What turning a container into a D88 image gives: the line that names the
// container, what went wrong on the way, and the image itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mektarn {

struct Conversion {
  // Keeps a damaged file's listing readable: past this many, notes are
  // only counted.
  static constexpr std::size_t kMaxNotes = 20;

  std::string summary;             // "Teledisk 1.5, advanced compression, ..."
  std::vector<std::string> notes;  // one line each, no file name
  std::size_t more_notes = 0;
  std::vector<std::uint8_t> image;  // the made D88 image

  void Note(std::string text) {
    if (notes.size() < kMaxNotes) {
      notes.push_back(std::move(text));
    } else {
      ++more_notes;
    }
  }
};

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
