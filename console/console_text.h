// How the lines the commands write reach a console. The commands write
// bytes: UTF-8 paths and messages, and one line in Shift_JIS, the one
// mektarn has always given first when it cannot open an image. A file or a
// pipe gets exactly those bytes; a terminal or a console window gets text
// it can show.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace mektarn {

// "ファイルをオープンできません." (the file cannot be opened) in Shift_JIS,
// the console encoding of the systems these disks come from, and the same
// text in UTF-8; neither ends in a line feed.
extern const char kCannotOpenShiftJis[];
extern const char kCannotOpenUtf8[];

enum class System { kPosix, kWindows };

// The form in which one of standard output and standard error is shown.
enum class StreamForm {
  kBytes,  // exactly as written
  kUtf8,   // as written, the Shift_JIS line in UTF-8: a POSIX terminal
           // whose locale is UTF-8
  kWide,   // every line as UTF-16 through the console's own call, which
           // shows it whatever the console's code page: a Windows console
};

// A stream goes to a console when it is a terminal (POSIX) or a console
// window (Windows); utf8_locale tells whether the character set of the
// locale the environment names is UTF-8, which matters on POSIX only.
StreamForm ChooseStreamForm(System system, bool console, bool utf8_locale);

// Whether a character set name (nl_langinfo(CODESET)) means UTF-8.
bool IsUtf8Charset(const char* name);

// The text one line (without its line feed) is shown as: the Shift_JIS line
// in UTF-8 for a console that shows UTF-8, every other line unchanged.
std::string ShownLine(StreamForm form, const std::string& line);

// The length of the longest start of text that does not end inside a UTF-8
// sequence, so that a character is never split between two writes.
std::size_t WholeUtf8Prefix(const std::string& text);

// Receives what a ConsoleBuf shows.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // text is whole lines, each ending in a line feed, or what a flush found
  // of a line not yet ended; false when it could not be written.
  virtual bool Write(const std::string& text) = 0;
  virtual bool Flush() = 0;
};

// A stream buffer that passes what is written to it on to a sink line by
// line, in the given form. A flush passes on the part of a line written so
// far, unless it may yet become the Shift_JIS line, and in the wide form
// less a character not yet complete.
class ConsoleBuf : public std::streambuf {
 public:
  ConsoleBuf(StreamForm form, ConsoleSink& sink) : form_(form), sink_(sink) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool EndLine();

  StreamForm form_;
  ConsoleSink& sink_;
  std::string line_;
};

}  // namespace mektarn
