// The body of a command's main: runs it with its arguments in UTF-8 and the
// console's standard output and error.
#pragma once

#include <ostream>

namespace mektarn {

using Command = int (*)(int argc, const char* const* argv, std::ostream& out,
                        std::ostream& err);

int RunMain(int argc, char** argv, Command command);

}  // namespace mektarn
