#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace mektarn {
namespace {

// The streams leave errno as the failing system call set it; where it is
// not set there is no better reason to give.
std::string Reason() { return errno != 0 ? std::strerror(errno) : "write failed"; }

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
}

void OutputFile::WriteZeros(std::size_t count) {
  bytes_.resize(bytes_.size() + count, 0);
}

bool OutputFile::Commit() {
  const std::string temp = "." + name_ + ".mektarn-tmp";
  {
    std::ofstream out;
    // Unbuffered: the whole file goes to the system in one write.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    out.open(temp, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      error_ = Reason();
      return false;
    }
    errno = 0;
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
    if (out) {
      errno = 0;
      out.close();
    }
    if (out.fail()) {
      error_ = Reason();
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, name_, ec);
  if (ec) {
    error_ = ec.message();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
  }
  return true;
}

}  // namespace mektarn
