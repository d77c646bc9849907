#include "system_failures.h"

#include <cerrno>
#include <cstring>

namespace mektarn {

ErrnoKeepingBuf::int_type ErrnoKeepingBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return sync() == 0 ? traits_type::not_eof(ch) : traits_type::eof();
  }
  errno = 0;
  const int_type put = target_->sputc(traits_type::to_char_type(ch));
  if (traits_type::eq_int_type(put, traits_type::eof())) Keep();
  return put;
}

std::streamsize ErrnoKeepingBuf::xsputn(const char* text, std::streamsize count) {
  errno = 0;
  const std::streamsize put = target_->sputn(text, count);
  if (put < count) Keep();
  return put;
}

int ErrnoKeepingBuf::sync() {
  errno = 0;
  const int result = target_->pubsync();
  if (result != 0) Keep();
  return result;
}

void ErrnoKeepingBuf::Keep() {
  if (error_ == 0) error_ = errno;
}

std::string WriteFailure(const std::ostream& stream) {
  const auto* kept = dynamic_cast<const ErrnoKeepingBuf*>(stream.rdbuf());
  if (kept != nullptr && kept->error() != 0) return std::strerror(kept->error());
  return "write failed";
}

bool OutputReached(const char* program, std::ostream& out, std::ostream& err) {
  out << std::flush;
  if (!out.fail()) return true;
  err << program << ": standard output: cannot write: " << WriteFailure(out) << "\n"
      << std::flush;
  return false;
}

}  // namespace mektarn
