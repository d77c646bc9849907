/*
 * Writes JSON straight to a stream as calls arrive: a stack of frames notes for each open
 * container whether it is compact and whether it holds an element yet, and after_key_ lets a value
 * follow its key without a separator. Strings are escaped so that the text stays valid UTF-8 with
 * control characters spelled out. Calls must nest Open and Close in pairs, and Finish adds the
 * final newline.
 */
#include "json_writer.h"

namespace mektarn {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence at text[i], whose first byte is 0x80
// or above, or 0 when there is none; code receives its character.
std::size_t SequenceAt(const std::string& text, std::size_t i, std::uint32_t& code) {
  const auto at = [&text](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = at(i);
  std::size_t length;
  std::uint32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, and leads past 0xF4 would exceed 0x10FFFF, so
  // these return 0.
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
    code = (code << 6) | (at(i + k) & 0x3Fu);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past Unicode and UTF-16
  // surrogates.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonWriter::Quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(out, byte);
          } else {
            out += text[i];
          }
      }
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = SequenceAt(text, i, code);
    if (length == 0) {
      // Only the lead byte is replaced and decoding resumes at the next, so a truncated E2 82
      // gives two replacement escapes.
      AppendEscape(out, 0xFFFD);
      ++i;
    } else if (code <= 0x9F || code == 0x2028 || code == 0x2029) {
      // C1 controls steer some terminals; the separators end a line in
      // JavaScript.
      AppendEscape(out, code);
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out + "\"";
}

void JsonWriter::BeforeValue() {
  // Key already wrote the separator and ": ", so the value goes straight after it.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  // A compact frame writes ", " between elements; an indented one a comma, then a newline and two
  // spaces per open container.
  if (!frame.empty) out_ << ',';
  if (frame.compact) {
    if (!frame.empty) out_ << ' ';
  } else {
    out_ << '\n' << std::string(2 * frames_.size(), ' ');
  }
  frame.empty = false;
}

void JsonWriter::Open(char bracket, bool compact) {
  BeforeValue();
  out_ << bracket;
  // Inside a compact container everything is compact.
  frames_.push_back({compact || (!frames_.empty() && frames_.back().compact)});
}

void JsonWriter::Close(char bracket) {
  const Frame frame = frames_.back();
  frames_.pop_back();
  // An indented container that got no element closes right after its bracket, as [] or {}.
  if (!frame.compact && !frame.empty) out_ << '\n' << std::string(2 * frames_.size(), ' ');
  out_ << bracket;
}

void JsonWriter::Key(const std::string& name) {
  BeforeValue();
  out_ << Quoted(name) << ": ";
  after_key_ = true;
}

void JsonWriter::String(const std::string& text) {
  BeforeValue();
  out_ << Quoted(text);
}

void JsonWriter::Unsigned(std::uint64_t value) {
  BeforeValue();
  out_ << value;
}

void JsonWriter::Signed(std::int64_t value) {
  BeforeValue();
  out_ << value;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ << (value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_ << "null";
}

void JsonWriter::Finish() { out_ << '\n'; }

}  // namespace mektarn
