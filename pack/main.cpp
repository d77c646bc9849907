#include "console_main.h"
#include "pack.h"

int main(int argc, char** argv) {
  return mektarn::RunMain(argc, argv, [](int n, const char* const* args, std::ostream& out,
                                         std::ostream& err) {
    return mektarn::RunPack(n, args, out, err);
  }, mektarn::ExplorerDrop::kPackBeside);
}
