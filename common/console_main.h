// The body of a command's main: runs it with its arguments in UTF-8 and the
// console's standard output and error.
#pragma once

#include <ostream>
#include <string>

namespace mektarn {

using Command = int (*)(int argc, const char* const* argv, std::ostream& out,
                        std::ostream& err);

// What a program does when it was started from Explorer rather than from a
// console: a window of its own that closes the moment it ends.
enum class ExplorerStart {
  kWait,                // wait for Enter before the window closes
  kWaitInImageFolder,   // and work in the folder of the image first given
  kWaitInImageFolderToRead,  // the same, for a program that reads the files there
};

int RunMain(int argc, char** argv, Command command, ExplorerStart explorer = ExplorerStart::kWait);

// What tells an Explorer start (a double-click, or a file dropped on the
// program) from one in a console, a script or with redirected input: the
// process is alone on its console, so it did not inherit one from a shell,
// and standard input is that console.
struct ConsoleFacts {
  unsigned processes_on_console = 0;
  bool input_is_console = false;
};
bool StartedFromExplorer(const ConsoleFacts& facts);

// The folder an Explorer start works in: that of the image (UTF-8), or
// empty when the path names none.
std::string ImageFolder(const std::string& image);

}  // namespace mektarn
