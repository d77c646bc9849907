// A small JSON parser for the tests, so that what d88info writes is read
// back as a program would read it, not matched as text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mektarn::testing {

struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string number;  // as written
  std::string text;    // a string, with its escapes resolved to UTF-8
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool IsNull() const { return type == Type::kNull; }
  // The member of an object (a null value when there is none).
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t index) const { return items.at(index); }
  std::size_t size() const { return type == Type::kArray ? items.size() : members.size(); }
  // A number that is a non-negative integer, or -1 for anything else.
  std::int64_t Unsigned() const;
};

// Parses a whole document; false, with where and why, when it is not valid
// JSON (RFC 8259: no trailing commas, no control characters in strings,
// surrogates paired, nothing after the value but white space).
bool ParseJson(const std::string& text, Json& value, std::string& error);

}  // namespace mektarn::testing
