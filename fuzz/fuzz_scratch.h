// Where a fuzz target puts the files it needs: in memory when the system
// offers a RAM file system, so that millions of runs do not wear a disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace mektarn::fuzz {

inline std::filesystem::path ScratchRoot() {
  static const std::filesystem::path root = [] {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    const std::filesystem::path dir = base / ("mektarn-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return root;
}

inline std::string WriteInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (ScratchRoot() / "input.d88").string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace mektarn::fuzz
