// Writes the sample image that the Quick start runs mektarn on: the disk
// layout the tool expects, with distinct data in every sector and sixteen
// well-formed MDAT records. As a D88 image by default; --raw and --imd lay
// the same disk out as a raw sector image or an ImageDisk file, for the
// browser page's test.
#include <iostream>
#include <string>

#include "container_builder.h"
#include "d88_builder.h"

int main(int argc, char** argv) {
  using namespace mektarn::fixture;
  const std::string form = argc == 3 ? argv[1] : "";
  if (!(argc == 2 || (argc == 3 && (form == "--raw" || form == "--imd")))) {
    std::cerr << "usage: make_sample [--raw | --imd] OUTPUT\n";
    return 1;
  }
  const char* path = argv[argc - 1];
  const Disk disk = SampleDisk();
  const Bytes image = form == "--raw"   ? RawImage(disk)
                      : form == "--imd" ? BuildImd(ImdTracks(disk))
                                        : Build(disk);
  if (!WriteFile(path, image)) {
    std::cerr << "make_sample: " << path << ": cannot write\n";
    return 1;
  }
  return 0;
}
