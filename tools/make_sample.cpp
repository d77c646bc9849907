// Writes the sample D88 image that the Quick start runs mektarn on: the disk
// layout the tool expects, with distinct data in every sector and sixteen
// well-formed MDAT records. Given a second name, it also writes the same
// disk as a raw sector image, for d88conv to turn back into D88.
#include <iostream>

#include "container_builder.h"
#include "d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: make_sample OUTPUT.d88 [OUTPUT.img]\n";
    return 1;
  }
  namespace fixture = mektarn::fixture;
  const fixture::Disk disk = fixture::SampleDisk();
  if (!fixture::WriteFile(argv[1], fixture::Build(disk))) {
    std::cerr << "make_sample: " << argv[1] << ": cannot write\n";
    return 1;
  }
  if (argc == 3 && !fixture::WriteFile(argv[2], fixture::RawImage(disk))) {
    std::cerr << "make_sample: " << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
