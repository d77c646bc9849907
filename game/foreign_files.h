// Evidence that a disk is not the game's, from a file system on it: the
// sectors mektarn reads belong to files of other names.
//
// The game's disk holds no file system, so whatever a valid FAT12 on a disk
// says of those sectors comes from another program's disk, unless the
// files that hold them carry the names mektarn writes (a copy of the
// game's data put on a formatted disk).
#pragma once

#include <string>
#include <vector>

#include "d88_image.h"

namespace mektarn {

struct ForeignFiles {
  std::string file_system;  // "MS-DOS"; empty when the disk holds none
  // The files of other names that hold the sectors mektarn reads, as the
  // file system names them, in the order those sectors are read; "the FAT"
  // and "the root folder" where the sectors are the file system's own.
  std::vector<std::string> files;
};

// The current disk's evidence: no files when there is none.
ForeignFiles FilesOfOtherNames(D88Image& image);

// "the sectors mektarn reads belong to COMMAND.COM and FORMAT.COM of an
// MS-DOS file system; it is not the right disk"; bytes of the names
// outside printable ASCII as \xNN.
std::string ForeignRefusal(const ForeignFiles& foreign);

}  // namespace mektarn
