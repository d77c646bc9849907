// Output files that nobody else can redirect, and that appear under their
// names only once complete.
//
// A file's bytes are gathered in memory, then written to a temporary file
// that is created new beside the target (never an existing file, never
// through a link: anyone may have planted one in a shared folder) under a
// name of its own, and renamed over the target. A full disk, a failed write,
// a signal or two runs in one folder therefore never leave a half-written
// file under the target's name, and no file outside the folder is touched.
//
// The target must be nothing yet or a regular file, a link to it followed:
// a rename over /dev/null, a FIFO or a socket would put a regular file in
// place of what other programs expect there. A replaced file's permission
// bits (its read-only mark on Windows) go over to the new one, so that a
// private file stays private; its set-ID bits do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mektarn {

// Lets tests act at the moments a run depends on the folder: just before a
// temporary name is created, and once it exists. The programs set none.
struct TempFileHooks {
  std::function<void(const std::string& temp)> before_create;
  std::function<void(const std::string& temp)> after_create;
};

class OutputFile {
 public:
  // path is UTF-8: a bare name for a file in the current directory, or a
  // path whose folder receives the temporary file too.
  explicit OutputFile(std::string path);

  const std::string& name() const { return path_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Why Commit failed, as "cannot write: REASON" for the target (REASON
  // may be "it is a character device" and the like), or "cannot write
  // TEMP: REASON" when the temporary file failed, TEMP shown as
  // EscapeControls shows it.
  const std::string& error() const { return error_; }

  void Write(const std::uint8_t* data, std::size_t size);
  void WriteZeros(std::size_t count);
  // Writes the file and moves it over the target; false if anything failed,
  // in which case the temporary file is gone and the target is as it was.
  bool Commit(const TempFileHooks& hooks = {});
  // The same for bytes held elsewhere, written in place of those gathered.
  bool CommitBytes(const std::uint8_t* data, std::size_t size, const TempFileHooks& hooks = {});

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::string error_;
};

// Checks that the file at path (UTF-8) is still a regular file holding
// exactly `expected`, without following a link and without blocking on a
// FIFO. On failure sets reason: "it was changed since this run wrote it",
// or the system's reason when it cannot be opened or read.
bool ReadBackUnchanged(const std::string& path, const std::vector<std::uint8_t>& expected,
                       std::string& reason);

// Makes an interrupt, a termination or a closed terminal remove the
// temporary file being written before the process ends by that signal
// (Ctrl-C and a closed console on Windows), and turns a file-size limit
// into a failed write instead of a silent death. Signals the caller's
// parent ignores stay ignored.
void InstallCleanupHandlers();

}  // namespace mektarn
