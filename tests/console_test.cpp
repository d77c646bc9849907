#include "console_main.h"

#include <gtest/gtest.h>

namespace mektarn {
namespace {

// Only a process alone on a console that reads from it was started from
// Explorer; a console window, a script, a pipe or a file as input are not.
TEST(ConsoleTest, ExplorerStartIsToldApart) {
  struct Case {
    const char* name;
    ConsoleFacts facts;
    bool explorer;
  };
  const Case cases[] = {
      {"DoubleClickOrDrop", {1, true}, true},
      {"FromCmdOrPowerShell", {2, true}, false},
      {"FromABatchFileInAConsole", {3, true}, false},
      {"InputRedirected", {1, false}, false},
      {"NoConsole", {0, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartedFromExplorer(c.facts), c.explorer) << c.name;
}

TEST(ConsoleTest, FilesGoBesideTheImage) {
#if defined(_WIN32)
  EXPECT_EQ(ImageFolder("C:\\Users\\me\\Disks\\game.d88"), "C:\\Users\\me\\Disks");
#endif
  EXPECT_EQ(ImageFolder("/home/me/disks/game.d88"), "/home/me/disks");
  EXPECT_EQ(ImageFolder("game.d88"), "");
}

}  // namespace
}  // namespace mektarn
