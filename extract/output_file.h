// An output file that appears under its name only once it is complete.
//
// Bytes go to a temporary file beside the target, which replaces the target
// when it has been closed without error. A full disk, a failed write or an
// interrupted run therefore never leaves a half-written file that looks like
// a finished one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace mektarn {

class OutputFile {
 public:
  // Opens the temporary file; check ok() before writing.
  explicit OutputFile(std::string name);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool ok() const { return error_.empty(); }
  // The system's reason for the first failure, empty while there is none.
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

  void Write(const std::uint8_t* data, std::size_t size);
  void WriteZeros(std::size_t count);
  // Closes the file and moves it over the target; false if anything failed.
  bool Commit();

 private:
  void Fail();

  std::string name_;
  std::string temp_name_;
  std::ofstream stream_;
  std::string error_;
  bool committed_ = false;
};

}  // namespace mektarn
