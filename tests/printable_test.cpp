#include "printable.h"

#include <gtest/gtest.h>

#include <string>

namespace mektarn {
namespace {

TEST(EscapeControlsTest, OnlyControlsAreEscaped) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case cases[] = {
      {"PlainAscii", "disk image.d88", "disk image.d88"},
      {"C0AndDel", std::string("a\nb\rc\x1B[2J\x7F", 10), "a\\x0Ab\\x0Dc\\x1B[2J\\x7F"},
      {"Nul", std::string("a\0b", 3), "a\\x00b"},
      {"Kana", "\xE3\x82\xB5\xE3\x83\xB3.d88", "\xE3\x82\xB5\xE3\x83\xB3.d88"},
      {"FourByteUtf8", "\xF0\x9F\x92\xBE", "\xF0\x9F\x92\xBE"},
      // A lone 0x9B is CSI to some terminals; so is U+009B in UTF-8.
      {"LoneC1", "a\x9B" "2Jb", "a\\x9B2Jb"},
      {"C1InUtf8", "a\xC2\x9B" "2J", "a\\xC2\\x9B2J"},
      {"NbspStays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      // Shift_JIS: a lead byte in 0x81-0x9F is not UTF-8 and is escaped; the
      // others pass as they are.
      {"ShiftJis", "\x83\x74\xE0\x40", "\\x83t\xE0\x40"},
      {"CutUtf8", "\xE3\x82", "\xE3\\x82"},
      {"OverlongSlash", "\xC0\xAF", "\xC0\xAF"},
      {"Surrogate", "\xED\xA0\x80", "\xED\xA0\\x80"},
      {"Latin1", "caf\xE9", "caf\xE9"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace mektarn
