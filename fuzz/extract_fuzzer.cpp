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

// Files a user already had, one of every name: a run that ends before its
// first progress line must leave every one of them as it was.
constexpr char kEarlier[] = "a file from an earlier run";

void PutEarlierFiles(const fs::path& dir) {
  for (const auto& [name, size] : Allowed()) {
    std::ofstream(dir / name, std::ios::binary) << kEarlier;
  }
}

bool IsEarlierFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content == kEarlier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = WorkDir();
  PutEarlierFiles(dir);
  const std::string image = mektarn::fuzz::WriteInput(data, size);
  const char* argv[] = {"mektarn", image.c_str()};
  std::ostringstream out, err;
  const int status = mektarn::RunExtract(2, argv, out, err);
  Check(status == 0 || status == 1 || status == 2);

  // A refusal is one line and writes nothing.
  const bool refused = err.str().find("; it is not the right disk") != std::string::npos ||
                       err.str().find("; unpack it first\n") != std::string::npos;
  const std::string said = err.str();
  Check(!refused || (status == 1 && out.str().empty() &&
                     std::count(said.begin(), said.end(), '\n') == 1));
  // A damaged dump is refused too, its damaged sectors named after it.
  const bool damaged = said.find("; it is a damaged dump\n") != std::string::npos;
  Check(!damaged || (status == 1 && out.str().empty()));
  std::size_t written = 0, files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto it = Allowed().find(entry.path().filename().string());
    Check(it != Allowed().end());
    ++files;
    if (IsEarlierFile(entry.path())) continue;
    ++written;
    const std::uintmax_t bytes = entry.file_size();
    Check(it->first.rfind("GUN", 0) == 0 ? bytes == it->second : bytes >= it->second);
  }
  Check(files == Allowed().size());
  // One progress line for each file written, all nineteen on success, none
  // touched by a run that stopped before its first line.
  const std::string lines = out.str();
  Check(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) == written);
  // Status 2 is all nineteen written with damage in them, which is named.
  Check(status == 1 || written == 19);
  Check(status != 2 || err.str().find(": warning: ") != std::string::npos);
  Check(!(status == 1 && lines.empty()) || written == 0);
  Check(err.str().empty() || err.str().back() == '\n');
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  return 0;
}
