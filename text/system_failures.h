// How a command ends when the system lets it down: memory runs out, or a
// console stream cannot be written. Either ends the run with one line and
// status 1, never with an abort or a bare "write failed".
#pragma once

#include <new>
#include <ostream>
#include <streambuf>
#include <string>

namespace mektarn {

// Runs body, the whole of a command. An allocation that fails anywhere in
// it ends the command with "PROGRAM: out of memory" and status 1; as the
// stack unwinds, an output file being written removes its temporary file.
template <typename Body>
int CatchOutOfMemory(const char* program, std::ostream& err, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // The memory of the failed run is free again, and this line asks for
    // none of its own.
    err << program << ": out of memory\n" << std::flush;
    return 1;
  }
}

// Passes everything on to another stream buffer, and keeps the errno of
// the first write that fails there. A program goes on after a failed write
// (reading the image, building the next lines), and whatever it calls
// next may change errno before it gets to tell why.
class ErrnoKeepingBuf : public std::streambuf {
 public:
  explicit ErrnoKeepingBuf(std::streambuf* target) : target_(target) {}
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  void Keep();

  std::streambuf* target_;
  int error_ = 0;
};

// Why writes to stream failed: the system's reason when the stream writes
// through an ErrnoKeepingBuf that kept one, else "write failed".
std::string WriteFailure(const std::ostream& stream);

// Flushes out, the program's standard output. If anything written there
// was lost, says so on err ("PROGRAM: standard output: cannot write:
// REASON") and returns false: a listing cut short is no success.
bool OutputReached(const char* program, std::ostream& out, std::ostream& err);

}  // namespace mektarn
