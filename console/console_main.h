// The body of a command's main: runs it with its arguments in UTF-8 and the
// console's standard output and error, shown as the console can show them.
// Started from Explorer, it serves the image dropped on the program and
// ends with a verdict line and a wait for Enter.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "console_text.h"

namespace mektarn {

using Command = int (*)(int argc, const char* const* argv, std::ostream& out,
                        std::ostream& err);

// A command's status when it wrote what it was asked to, but what it wrote
// holds bytes the image says may be wrong: no success, and no refusal.
constexpr int kWrittenWithDamage = 2;

// What a program does with an image dropped on it in Explorer (or opened
// with it there). Such a start has a window of its own that closes the
// moment the program ends, so every kind waits for Enter first.
enum class ExplorerDrop {
  kShow,            // show what the command writes (d88info)
  kExtractBeside,   // work in the image's folder, then say what was written
                    // (mektarn)
  kConvertBeside,   // write NAME.d88 beside the image, never over a file,
                    // then say which (d88conv)
  kPackBeside,      // work in the image's folder, reading the files there,
                    // then say what was written (mektarn-pack)
};

int RunMain(int argc, char** argv, Command command, ExplorerDrop drop);

// What tells an Explorer start (a double-click, or a file dropped on the
// program) from one in a console, a script or with redirected input: the
// process is alone on its console, so it did not inherit one from a shell,
// and standard input is that console.
struct ConsoleFacts {
  unsigned processes_on_console = 0;
  bool input_is_console = false;
};
bool StartedFromExplorer(const ConsoleFacts& facts);

// What the entry finds before a command runs, and what it does about it.
struct EntryFacts {
  System system = System::kPosix;
  bool out_console = false;  // standard output is a terminal or console
  bool err_console = false;  // the same for standard error
  bool utf8_locale = false;  // the environment's locale has UTF-8 text
  bool explorer = false;     // StartedFromExplorer
};
struct EntryChoice {
  StreamForm out = StreamForm::kBytes;
  StreamForm err = StreamForm::kBytes;
  bool explorer = false;  // serve a drop, end with a verdict, wait for Enter
};
EntryChoice ChooseEntry(const EntryFacts& facts);

// The folder an Explorer start works in: that of the image (UTF-8), or
// empty when the path names none.
std::string ImageFolder(const std::string& image);

// The D88 image a drop on d88conv writes: NAME.d88 beside the image, or
// NAME (2).d88, NAME (3).d88 and so on when the name is taken; empty when
// every name up to NAME (999).d88 is.
std::string FreeD88Name(const std::string& image,
                        const std::function<bool(const std::string& path)>& taken);
// The same for another extension (".img").
std::string FreeName(const std::string& image, const std::string& extension,
                     const std::function<bool(const std::string& path)>& taken);

// Whether a file, folder or link of that name (UTF-8) is there; a name
// that cannot be looked at is not taken to be free.
bool NameTaken(const std::string& path);

// Runs command as an Explorer start does: args (UTF-8, args[0] the
// program) as Explorer passed them, the command's lines on out and err,
// then the verdict on out, then a wait for a line on in. Returns the
// command's exit status.
int RunDropped(const std::vector<std::string>& args, Command command, ExplorerDrop drop,
               std::ostream& out, std::ostream& err, std::istream& in);

}  // namespace mektarn
