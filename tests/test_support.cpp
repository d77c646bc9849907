#include "test_support.h"

#include "archive_reader.h"
#include "extract.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace mektarn::testing {

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() /
            ("mektarn-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name,
                              const fixture::Bytes& bytes) const {
  const std::string file = (path_ / std::filesystem::u8path(name)).u8string();
  if (!fixture::WriteFile(file, bytes)) {
    throw std::runtime_error("cannot write " + file);
  }
  return file;
}

fixture::Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return fixture::Bytes(std::istreambuf_iterator<char>(in),
                        std::istreambuf_iterator<char>());
}

RunResult RunCommand(const Command& command, const char* program,
                     const std::vector<std::string>& args) {
  std::vector<const char*> argv = {program};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = command(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

RunResult RunMektarnIn(const std::filesystem::path& dir, const std::string& image) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const char* argv[] = {"mektarn", image.c_str()};
  std::ostringstream out, err;
  const int status = RunExtract(2, argv, out, err);
  std::filesystem::current_path(previous);
  return {status, out.str(), err.str()};
}

std::vector<std::string> OutputNames() {
  std::vector<std::string> names = {"GUN01.BIN", "GUN02.BIN"};
  for (int k = 0; k <= 16; ++k) names.push_back((k < 10 ? "MDAT0" : "MDAT") + std::to_string(k));
  return names;
}

std::string ProgressLines(std::size_t count) {
  std::string lines;
  const std::vector<std::string> names = OutputNames();
  for (std::size_t i = 0; i < count && i < names.size(); ++i) {
    lines += names[i] + (i < 2 ? " was created.\n" : " is created.\n");
  }
  return lines;
}

std::string ArchiveLine(const std::string& what) {
  return what + (ArchivesAreUnpacked() ? "; it is damaged and cannot be unpacked" : "; unpack it first");
}

}  // namespace mektarn::testing
