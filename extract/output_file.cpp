#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace mektarn {

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), temp_name_("." + name_ + ".mektarn-tmp") {
  errno = 0;
  stream_.open(temp_name_, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) Fail();
}

OutputFile::~OutputFile() {
  if (committed_) return;
  if (stream_.is_open()) stream_.close();
  std::error_code ignored;
  std::filesystem::remove(temp_name_, ignored);
}

void OutputFile::Fail() {
  if (!error_.empty()) return;
  // The streams leave errno as the failing system call set it; where it is
  // not set there is no better reason to give.
  error_ = errno != 0 ? std::strerror(errno) : "write failed";
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  if (!ok()) return;
  errno = 0;
  stream_.write(reinterpret_cast<const char*>(data),
                static_cast<std::streamsize>(size));
  if (!stream_) Fail();
}

void OutputFile::WriteZeros(std::size_t count) {
  static constexpr std::uint8_t kZeros[4096] = {};
  while (ok() && count > 0) {
    const std::size_t n = count < sizeof kZeros ? count : sizeof kZeros;
    Write(kZeros, n);
    count -= n;
  }
}

bool OutputFile::Commit() {
  if (!ok()) return false;
  errno = 0;
  stream_.close();
  if (stream_.fail()) {
    Fail();
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp_name_, name_, ec);
  if (ec) {
    error_ = ec.message();
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace mektarn
