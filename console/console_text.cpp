#include "console_text.h"

#include <cctype>
#include <cstdint>

namespace mektarn {

const char kCannotOpenShiftJis[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";
const char kCannotOpenUtf8[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE3\x82\xAA\xE3\x83\xBC"
    "\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93.";

StreamForm ChooseStreamForm(System system, bool console, bool utf8_locale) {
  if (!console) return StreamForm::kBytes;
  if (system == System::kWindows) return StreamForm::kWide;
  return utf8_locale ? StreamForm::kUtf8 : StreamForm::kBytes;
}

bool IsUtf8Charset(const char* name) {
  if (name == nullptr) return false;
  // "UTF-8" on glibc and most systems, "utf8" or "UTF8" on some others.
  std::string folded;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '-' || *p == '_') continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return folded == "utf8";
}

std::string ShownLine(StreamForm form, const std::string& line) {
  if (form != StreamForm::kBytes && line == kCannotOpenShiftJis) return kCannotOpenUtf8;
  return line;
}

std::size_t WholeUtf8Prefix(const std::string& text) {
  // A sequence is at most four bytes long: look for its lead byte among the
  // last three.
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<std::uint8_t>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    return length > back ? size - back : size;
  }
  return size;
}

ConsoleBuf::int_type ConsoleBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  if (c != '\n') {
    line_ += c;
    return ch;
  }
  return EndLine() ? ch : traits_type::eof();
}

std::streamsize ConsoleBuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    const char* start = s + done;
    const auto rest = static_cast<std::size_t>(n - done);
    const char* found = traits_type::find(start, rest, '\n');
    if (found == nullptr) {
      line_.append(start, rest);
      return n;
    }
    const auto length = static_cast<std::size_t>(found - start);
    line_.append(start, length);
    if (!EndLine()) return done;
    done += static_cast<std::streamsize>(length + 1);
  }
  return done;
}

int ConsoleBuf::sync() {
  // Standard error flushes after every insertion, so the Shift_JIS line
  // comes in pieces; it is held back until it is whole.
  const std::string shift_jis = kCannotOpenShiftJis;
  const bool maybe_shift_jis =
      form_ != StreamForm::kBytes && shift_jis.compare(0, line_.size(), line_) == 0;
  std::size_t whole = line_.size();
  if (maybe_shift_jis) {
    whole = 0;
  } else if (form_ == StreamForm::kWide) {
    whole = WholeUtf8Prefix(line_);
  }
  bool ok = true;
  if (whole > 0) {
    ok = sink_.Write(line_.substr(0, whole));
    line_.erase(0, whole);
  }
  return ok && sink_.Flush() ? 0 : -1;
}

bool ConsoleBuf::EndLine() {
  std::string text = ShownLine(form_, line_);
  line_.clear();
  text += '\n';
  return sink_.Write(text);
}

}  // namespace mektarn
