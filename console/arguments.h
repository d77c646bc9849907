// Reads a command line the one way all the programs read theirs, so that
// no list of arguments can surprise any of them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace mektarn {

struct Arguments {
  bool help = false;     // -h or --help, alone
  bool version = false;  // --version, alone
  std::vector<std::string> options;   // the known options given, in order
  // The options given with a value ("--to raw" or "--to=raw"), in order.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> operands;  // everything else
  // An unknown option, a valued option given twice or without its value,
  // a flag given a value, an empty operand (unless allowed), or -h,
  // --help or --version beside other arguments: the usage line is the
  // answer.
  bool bad = false;

  bool Has(const std::string& option) const;
  // The value given to a valued option, or null.
  const std::string* Value(const std::string& option) const;
};

// Anything that starts with "-" and is longer than that is an option until
// a "--", after which everything is an operand: a file named like an option
// is reached as "./--help" or after "--". A valued option takes the
// argument after it whatever it holds, or what follows its "=". An option
// of `optional` is a flag that may be given a value after "=" ("--fill" or
// "--fill=0xE5"), never the argument after it.
Arguments ParseArguments(int argc, const char* const* argv,
                         std::initializer_list<const char*> known, bool allow_empty = false,
                         std::initializer_list<const char*> valued = {},
                         std::initializer_list<const char*> optional = {});

}  // namespace mektarn
