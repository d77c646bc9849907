// Scratch directories and files for tests that touch the file system.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "d88_builder.h"

namespace mektarn::testing {

// A fresh empty directory, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes to a file in the directory and returns its path; both the
  // name and the path are UTF-8.
  std::string Write(const std::string& name, const fixture::Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

fixture::Bytes ReadAll(const std::filesystem::path& path);

struct RunResult {
  int status;
  std::string out, err;
};
// Runs a program's command as its main would: argv[0] is the program's
// name, then args, each in UTF-8.
using Command = std::function<int(int, const char* const*, std::ostream&, std::ostream&)>;
RunResult RunCommand(const Command& command, const char* program,
                     const std::vector<std::string>& args);

// Runs mektarn on an image as a user would from inside dir.
RunResult RunMektarnIn(const std::filesystem::path& dir, const std::string& image);

// The nineteen output files in the order mektarn writes them.
std::vector<std::string> OutputNames();
// The progress lines of the first `count` of them.
std::string ProgressLines(std::size_t count = 19);

// What the programs say of a damaged archive (what: "it is a ZIP
// archive"): where the build unpacks archives, that it cannot; elsewhere,
// to unpack it first.
std::string ArchiveLine(const std::string& what);

// Names parameterised cases after the name field of their case.
template <typename Info>
std::string CaseName(const Info& info) {
  return info.param.name;
}

}  // namespace mektarn::testing
