// Reads a command line the one way all the programs read theirs, so that
// no list of arguments can surprise any of them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace mektarn {

struct Arguments {
  bool help = false;     // -h or --help, alone
  bool version = false;  // --version, alone
  std::vector<std::string> options;   // the known options given, in order
  std::vector<std::string> operands;  // everything else
  // An unknown option, an empty operand (unless allowed), or -h, --help or
  // --version beside other arguments: the usage line is the answer.
  bool bad = false;
};

// Anything that starts with "-" and is longer than that is an option until
// a "--", after which everything is an operand: a file named like an option
// is reached as "./--help" or after "--".
Arguments ParseArguments(int argc, const char* const* argv,
                         std::initializer_list<const char*> known, bool allow_empty = false);

}  // namespace mektarn
