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
      // A right-to-left override shows the rest of a line backwards; the
      // other marks and isolates reorder it too.
      {"RightToLeftOverride", "gpj.\xE2\x80\xAE" "d88", "gpj.\\u202Ed88"},
      {"EveryBidiControl",
       "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC"
       "\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
      {"LineAndParagraphSeparators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      // Their neighbours are ordinary text: a zero-width joiner, an en dash,
      // a word joiner, Arabic letters.
      {"NeighboursStay", "\xE2\x80\x8D\xE2\x80\x93\xE2\x81\xA0\xD8\xA8",
       "\xE2\x80\x8D\xE2\x80\x93\xE2\x81\xA0\xD8\xA8"},
      // Only a whole, valid sequence is one of them.
      {"CutOverride", "\xE2\x80", "\xE2\\x80"},
      {"OverlongOverride", "\xF0\x82\x80\xAE", "\xF0\\x82\\x80\xAE"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace mektarn
