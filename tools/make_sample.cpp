// Writes the sample D88 image that the Quick start runs mektarn on: the disk
// layout the tool expects, with distinct data in every sector and sixteen
// well-formed MDAT records.
#include <iostream>

#include "d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample OUTPUT.d88\n";
    return 1;
  }
  if (!mektarn::fixture::WriteFile(argv[1], mektarn::fixture::Build(
                                                mektarn::fixture::SampleDisk()))) {
    std::cerr << "make_sample: " << argv[1] << ": cannot write\n";
    return 1;
  }
  return 0;
}
