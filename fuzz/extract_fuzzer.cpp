// Runs the whole tool on the input as an image, in a private directory, and
// checks what it leaves there.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "extract.h"
#include "fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
  if (!ok) std::abort();
}

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    const fs::path d = mektarn::fuzz::ScratchRoot() / "out";
    fs::create_directories(d);
    fs::current_path(d);
    return d;
  }();
  return dir;
}

// The only files the tool may leave, with their least size.
const std::map<std::string, std::uintmax_t>& Allowed() {
  static const std::map<std::string, std::uintmax_t> names = [] {
    std::map<std::string, std::uintmax_t> m = {{"GUN01.BIN", 20224}, {"GUN02.BIN", 3584}};
    for (int k = 0; k <= 16; ++k) {
      m[(k < 10 ? "MDAT0" : "MDAT") + std::to_string(k)] = 8937;
    }
    return m;
  }();
  return names;
}

// A file a user already had: a run that finds the wrong or a blank disk must
// leave it as it was.
constexpr char kEarlier[] = "a file from an earlier run";

void PutEarlierFile(const fs::path& dir) {
  std::ofstream(dir / "GUN01.BIN", std::ios::binary) << kEarlier;
}

bool IsEarlierFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content == kEarlier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = WorkDir();
  PutEarlierFile(dir);
  const std::string image = mektarn::fuzz::WriteInput(data, size);
  const char* argv[] = {"mektarn", image.c_str()};
  std::ostringstream out, err;
  const int status = mektarn::RunExtract(2, argv, out, err);
  Check(status == 0 || status == 1);

  const bool refused = err.str().find("; it is not the right disk\n") != std::string::npos;
  Check(!refused || (status == 1 && out.str().empty()));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto it = Allowed().find(entry.path().filename().string());
    Check(it != Allowed().end());
    // Left alone by a refused run, and only by a run that wrote nothing.
    if (IsEarlierFile(entry.path())) {
      Check(out.str().empty());
      continue;
    }
    Check(!refused);
    const std::uintmax_t bytes = entry.file_size();
    Check(it->first.rfind("GUN", 0) == 0 ? bytes == it->second : bytes >= it->second);
    ++files;
  }
  // One progress line for each file, all nineteen on success.
  const std::string lines = out.str();
  Check(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) == files);
  Check(status != 0 || files == 19);
  Check(err.str().empty() || err.str().back() == '\n');
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  return 0;
}
