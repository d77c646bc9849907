#include "console_main.h"
#include "info.h"
#include "terminal_width.h"

int main(int argc, char** argv) {
  return mektarn::RunMain(argc, argv, [](int n, const char* const* args, std::ostream& out,
                                         std::ostream& err) {
    return mektarn::RunInfo(n, args, out, err, mektarn::OutputTerminalWidth());
  }, mektarn::ExplorerDrop::kShow);
}
