// An output file that appears under its name only once it is complete.
//
// The bytes are gathered in memory and written in one piece to a temporary
// file beside the target, which then replaces the target. A full disk, a
// failed write or an interrupted run therefore never leaves a half-written
// file that looks like a finished one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mektarn {

class OutputFile {
 public:
  explicit OutputFile(std::string name);

  const std::string& name() const { return name_; }
  // The system's reason for the failure of Commit.
  const std::string& error() const { return error_; }

  void Write(const std::uint8_t* data, std::size_t size);
  void WriteZeros(std::size_t count);
  // Writes the file and moves it over the target; false if anything failed,
  // in which case neither the temporary file nor a new target exists.
  bool Commit();

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
  std::string error_;
};

}  // namespace mektarn
