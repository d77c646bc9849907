// Shift_JIS, the encoding of Japanese disk names, to and from UTF-8, by
// the system's own tables: iconv's CP932 on POSIX systems, code page 932
// on Windows.
#pragma once

#include <string>

namespace mektarn {

// The text of bytes that are valid Shift_JIS (ASCII, JIS X 0201 kana, and
// the double-byte characters of CP932), as UTF-8. False for anything else:
// a byte that starts no character (0x80, 0xA0, 0xFD to 0xFF), a lead byte
// without a valid second byte, a code the tables leave unassigned, and the
// user-defined area (lead bytes 0xF0 to 0xF9), whose characters no font
// shows. Control characters are decoded as themselves.
bool DecodeShiftJis(const std::string& bytes, std::string& utf8);

// The Shift_JIS bytes of UTF-8 text, false when a character has none (or
// only a look-alike) or the text is not valid UTF-8.
bool EncodeShiftJis(const std::string& utf8, std::string& bytes);

}  // namespace mektarn
