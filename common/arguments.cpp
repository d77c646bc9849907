/*
 * Sorts each argument after argv[0], in order, into known options, operands or the bad flag; past
 * the first "--" every argument, a second "--" included, is an operand. A repeated option is kept
 * twice.
 */
#include "arguments.h"

#include <algorithm>
#include <cstring>

namespace mektarn {

Arguments ParseArguments(int argc, const char* const* argv,
                         std::initializer_list<const char*> known, bool allow_empty) {
  Arguments args;
  bool operands_only = false;
  bool asked_help = false, asked_version = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry reads as empty, so it becomes an empty operand.
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (!operands_only && arg == "--") {
      operands_only = true;
    } else if (!operands_only && arg.size() > 1 && arg[0] == '-') {
      if (arg == "-h" || arg == "--help") {
        asked_help = true;
      } else if (arg == "--version") {
        asked_version = true;
      } else if (std::any_of(known.begin(), known.end(),
                             [&arg](const char* k) { return arg == k; })) {
        args.options.push_back(arg);
      } else {
        args.bad = true;
      }
    } else {
      if (arg.empty() && !allow_empty) args.bad = true;
      args.operands.push_back(arg);
    }
  }
  if (asked_help || asked_version) {
    // Help or version stands alone: with anything beside it, it is unclear
    // which was meant.
    if (argc == 2) {
      args.help = asked_help;
      args.version = asked_version;
    } else {
      args.bad = true;
    }
  }
  return args;
}

}  // namespace mektarn
