// Writes the sample image that the Quick start runs mektarn on: the disk
// layout the tool expects, with distinct data in every sector and sixteen
// well-formed MDAT records. As a D88 image by default; --raw and --imd lay
// the same disk out as a raw sector image or an ImageDisk file, --without
// T.R leaves sector R of track T out of the D88 image (a dump that missed
// it), and --kryoflux writes the tracks the game's files lie on as the
// stream files of a KryoFlux set into a folder, for the browser page's
// test.
#include <filesystem>
#include <iostream>
#include <string>

#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"

int main(int argc, char** argv) {
  using namespace mektarn::fixture;
  const std::string form = argc >= 3 ? argv[1] : "";
  const bool known = argc == 2 || (argc == 3 && (form == "--raw" || form == "--imd" ||
                                                 form == "--kryoflux")) ||
                     (argc == 4 && form == "--without");
  if (!known) {
    std::cerr << "usage: make_sample [--raw | --imd | --without T.R] OUTPUT\n"
                 "       make_sample --kryoflux FOLDER\n";
    return 1;
  }
  const char* path = argv[argc - 1];
  Disk disk = SampleDisk();
  if (form == "--kryoflux") {
    Disk runs;
    for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) runs.tracks[t] = disk.tracks[t];
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    for (const auto& [name, bytes] : BuildKryoFlux(DiskFlux(FluxDiskOf(runs, 2)))) {
      const std::string file = std::string(path) + "/" + name;
      if (!WriteFile(file, bytes)) {
        std::cerr << "make_sample: " << file << ": cannot write\n";
        return 1;
      }
    }
    return 0;
  }
  if (form == "--without") {
    const std::string which = argv[2];
    const std::size_t dot = which.find('.');
    const int track = std::stoi(which.substr(0, dot));
    const int r = dot == std::string::npos ? 1 : std::stoi(which.substr(dot + 1));
    auto& sectors = disk.tracks[track].sectors;
    for (auto it = sectors.begin(); it != sectors.end(); ++it) {
      if (it->r == r) {
        sectors.erase(it);
        break;
      }
    }
  }
  const Bytes image = form == "--raw"   ? RawImage(disk)
                      : form == "--imd" ? BuildImd(ImdTracks(disk))
                                        : Build(disk);
  if (!WriteFile(path, image)) {
    std::cerr << "make_sample: " << path << ": cannot write\n";
    return 1;
  }
  return 0;
}
