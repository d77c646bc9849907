// Reads a file of the current folder that the user put there to go back
// onto the disk, without following a link and without blocking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mektarn {

struct FolderFile {
  // A regular file of that name was there and was read.
  bool present = false;
  // The name is there but is something else: "a symbolic link", "a
  // directory", "a FIFO"... Such a name is left alone.
  std::string other;
  // Why a regular file could not be read, such as "Permission denied".
  std::string error;
  std::int64_t size = 0;             // as the system gives it
  std::vector<std::uint8_t> bytes;   // its first min(size, limit) bytes
};

// name is UTF-8; no more than limit bytes are read, whatever the size.
FolderFile ReadFolderFile(const std::string& name, std::size_t limit);

}  // namespace mektarn
