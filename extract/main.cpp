#include "console_main.h"
#include "extract.h"

int main(int argc, char** argv) {
  return mektarn::RunMain(argc, argv, [](int n, const char* const* args, std::ostream& out,
                                         std::ostream& err) {
    return mektarn::RunExtract(n, args, out, err);
  }, mektarn::ExplorerDrop::kExtractBeside);
}
