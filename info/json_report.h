// d88info --json: one JSON document for all the files of a run, each
// track's sectors listed as the walk meets them, so that a catalogue of
// many files never holds more than one track's listing.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

#include "file_hash.h"
#include "json_writer.h"
#include "open_image.h"
#include "report.h"

namespace mektarn {

// Gathers the many small writes of the JSON writer and hands them on in one
// piece when told: each write to the program's output passes locks and
// checks of its own, which cost a catalogue of many files more than
// building its lines does. It is emptied at the end of each track and
// file, so it never holds more than one track's listing, and a piece never
// ends inside a character.
class Gathered : public std::streambuf {
 public:
  explicit Gathered(std::ostream& to) : to_(to) {}
  void HandOn();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  std::ostream& to_;
  std::string text_;
};

class JsonReport {
 public:
  explicit JsonReport(std::ostream& out);

  // The array the files of a run are listed in.
  void Begin();
  void End();
  // A file that is no image d88info lists; hash, when given, names it.
  void Failure(const std::string& path, const std::string& what, const FileHash* hash);
  // The report on one file; path is its path as given.
  // Of a merge, dumps names each dump's file by its SHA-1.
  void Write(ImageReport& report, const std::string& path, const OpenedImage& opened,
             const FileHash& hash, const std::vector<DumpHash>& dumps = {});
  // Hands what was gathered on to the output.
  void HandOn() { gathered_.HandOn(); }

 private:
  void WriteFileHash(const FileHash& hash);
  void WriteDisk(ImageReport& report, int d);
  void WriteFileSystem(ImageReport& report, int d);
  void WriteVerdict(ImageReport& report);

  Gathered gathered_;
  std::ostream json_out_;
  JsonWriter json_;
  std::size_t json_sectors_left_ = 0;
};

}  // namespace mektarn
