// Keeps text that came from outside on one console line, and keeps it from
// steering the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mektarn {

// C0 controls, DEL and the C1 controls (0x80-0x9F alone, or U+0080-U+009F
// in UTF-8, which some terminals obey too) become \xNN. The characters that
// reorder text on screen (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and the line and paragraph separators (U+2028, U+2029)
// become \uNNNN: a file name holding U+202E would otherwise show the rest
// of a message backwards. All other text, valid UTF-8 and the bytes of
// other encodings alike, stays as it is.
std::string EscapeControls(const std::string& text);

// Length of the valid UTF-8 sequence at text[i] (lead byte 0x80 or above),
// or 0 when there is none; code receives the character it encodes.
std::size_t Utf8Length(const std::string& text, std::size_t i, std::uint32_t& code);

}  // namespace mektarn
