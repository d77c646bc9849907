/*
 * Streams JSON as each call arrives, and a stack of open containers decides the separators. Every
 * value call first runs BeforeValue, which writes the comma and, outside compact containers, a
 * line break indented two spaces per open level. Key sets a flag so that its value gets no
 * separator. Each End call must match an earlier Begin, since Close pops that stack.
 */
#include "json_writer.h"

#include "printable.h"

namespace mektarn {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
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
    const std::size_t length = Utf8Length(text, i, code);
    // An invalid lead or continuation byte costs one byte, so the next byte gets its own try.
    if (length == 0) {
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
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  if (!frame.empty) out_ << ',';
  if (frame.compact) {
    if (!frame.empty) out_ << ' ';
  } else {
    // With one object open, the member goes two spaces in; with two levels open, it goes four.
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
  // An empty container closes right after its bracket, so {} stays on one line. Otherwise the
  // closing bracket lines up with the parent's members, using the depth after the pop.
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
