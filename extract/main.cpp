#include <iostream>

#include "extract.h"

int main(int argc, char** argv) {
  return mektarn::RunExtract(argc, argv, std::cout, std::cerr);
}
