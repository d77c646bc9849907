// The mektarn-pack command: puts the files of the current folder back into a
// copy of the game's disk image, where mektarn reads them from.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "output_file.h"

namespace mektarn {

// Lets tests act where a run cannot be reached from outside: on the image
// just before it is read back, and around the creation of the temporary
// file. The command itself sets none.
struct PackHooks {
  std::function<void(std::vector<std::uint8_t>& image)> before_read_back;
  TempFileHooks temp_files;
  // Where the first line says the files were taken from: the browser page
  // takes them from the files chosen on it, which a folder holds only as
  // the page lays them out.
  std::string taken_from = "the folder";
};

// Runs the whole command as main would: argv[1] the image, argv[2] the image
// to write, both UTF-8; with argv[2] left out, the one PackedPath names.
// With --room and the image alone, says how much room the MDAT area has.
// Returns 0 when OUT was written, 1 otherwise.
int RunPack(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const PackHooks& hooks = {});

// Where an image dropped on the program is packed to: beside it, named
// after it with "-packed" and its own extension when its copy is of its
// own kind, ".d88" when the copy is the D88 image made of another kind
// ("disks/game.hfe" gives "disks/game-packed.hfe"). A folder given with its
// separator at the end ("kf/") is named by what comes before it
// ("kf-packed.d88", beside the folder).
std::string PackedPath(const std::string& image, bool own_extension);

}  // namespace mektarn
