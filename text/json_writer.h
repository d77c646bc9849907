// Writes JSON to a stream as it goes, so that a listing of any length
// costs no memory to build.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mektarn {

// Strings are taken as UTF-8: a byte that does not belong to a valid
// sequence becomes U+FFFD, so that the output is always valid JSON whatever
// a path or a file holds. Control characters, DEL, the C1 controls and the
// line and paragraph separators are written as \u escapes.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  // A container opened compact is written on one line, with everything in
  // it; others put each member on a line of its own, indented.
  void BeginObject(bool compact = false) { Open('{', compact); }
  void EndObject() { Close('}'); }
  void BeginArray(bool compact = false) { Open('[', compact); }
  void EndArray() { Close(']'); }

  // The name of the next member of the object being written.
  void Key(const std::string& name);
  void String(const std::string& text);
  void Unsigned(std::uint64_t value);
  void Signed(std::int64_t value);
  void Bool(bool value);
  void Null();

  // Key and value at once.
  void Member(const std::string& name, const std::string& text) { Key(name); String(text); }
  void Member(const std::string& name, const char* text) { Key(name); String(text); }
  void Member(const std::string& name, std::uint64_t value) { Key(name); Unsigned(value); }
  void Member(const std::string& name, bool value) { Key(name); Bool(value); }

  // Ends the document with a line break.
  void Finish();

  static std::string Quoted(const std::string& text);

 private:
  struct Frame {
    bool compact;
    bool empty = true;
  };
  void Open(char bracket, bool compact);
  void Close(char bracket);
  // What comes before a value: a comma, and a line break where the
  // container is not compact; nothing after a key.
  void BeforeValue();

  std::ostream& out_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

}  // namespace mektarn
