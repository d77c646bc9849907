#include "arguments.h"

#include <algorithm>
#include <cstring>

namespace mektarn {
namespace {

bool OneOf(std::initializer_list<const char*> list, const std::string& arg) {
  return std::any_of(list.begin(), list.end(), [&arg](const char* k) { return arg == k; });
}

}  // namespace

bool Arguments::Has(const std::string& option) const {
  return std::find(options.begin(), options.end(), option) != options.end() ||
         Value(option) != nullptr;
}

const std::string* Arguments::Value(const std::string& option) const {
  for (const auto& [name, value] : values) {
    if (name == option) return &value;
  }
  return nullptr;
}

Arguments ParseArguments(int argc, const char* const* argv,
                         std::initializer_list<const char*> known, bool allow_empty,
                         std::initializer_list<const char*> valued,
                         std::initializer_list<const char*> optional) {
  Arguments args;
  bool operands_only = false;
  bool asked_help = false, asked_version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (!operands_only && arg == "--") {
      operands_only = true;
    } else if (!operands_only && arg.size() > 1 && arg[0] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      if (arg == "-h" || arg == "--help") {
        asked_help = true;
      } else if (arg == "--version") {
        asked_version = true;
      } else if (OneOf(valued, name)) {
        if (args.Value(name) != nullptr) args.bad = true;
        if (equals != std::string::npos) {
          args.values.emplace_back(name, arg.substr(equals + 1));
        } else if (i + 1 < argc) {
          ++i;
          args.values.emplace_back(name, argv[i] != nullptr ? argv[i] : "");
        } else {
          args.bad = true;
        }
      } else if (OneOf(optional, name)) {
        if (args.Has(name)) args.bad = true;
        if (equals == std::string::npos) {
          args.options.push_back(name);
        } else {
          args.values.emplace_back(name, arg.substr(equals + 1));
        }
      } else if (OneOf(known, arg)) {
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
