#include "file_hash.h"

#include "buffered_file.h"

namespace mektarn {

FileHash HashFile(const std::string& path, std::vector<std::uint8_t>& buffer) {
  BufferedFile file;
  if (!file.Open(path.c_str())) {
    FileHash result;
    result.failure = file.error();
    return result;
  }
  return HashPass(file.size(), buffer, [&file](std::uint8_t* piece, std::int64_t size, auto&& seen) {
    return std::make_pair(file.ProbeWhole(piece, size, seen), &file.failures());
  });
}

}  // namespace mektarn
