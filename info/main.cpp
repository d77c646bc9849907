#include "console_main.h"
#include "info.h"

int main(int argc, char** argv) {
  return mektarn::RunMain(argc, argv, mektarn::RunInfo, mektarn::ExplorerDrop::kShow);
}
