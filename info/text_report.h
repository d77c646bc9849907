// d88info's report as text: the file, each disk with its tracks folded
// into lines of one layout, the doubtful sectors under them, and what
// mektarn would make of the image; the map and the sector IDs where asked.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "file_hash.h"
#include "open_image.h"
#include "report.h"

namespace mektarn {

class TextReport {
 public:
  // width: the terminal's, or 0 for one line an item (see Wrapped).
  TextReport(std::ostream& out, bool sectors, bool map, std::size_t width)
      : out_(out), sectors_(sectors), map_(map), width_(width) {}

  // The report on one file; name is its path as shown. Of a merge, dumps
  // names each dump's file by its SHA-1 instead of hash.
  void Write(ImageReport& report, const std::string& name, const OpenedImage& opened,
             const FileHash& hash, const std::vector<DumpHash>& dumps = {});

 private:
  // One item, as Wrapped writes it; the first `whole` bytes are one word.
  void Line(const std::string& text, std::size_t indent = 4, std::size_t whole = 0);
  void ShowFileHash(const FileHash& hash, const std::string& of = "");
  void ShowDisk(ImageReport& report, int d);
  void ShowFileSystem(ImageReport& report, int d);
  void CheckForMektarn(ImageReport& report);
  void ShowRuns(ImageReport& report, std::int32_t disk);

  std::ostream& out_;
  bool sectors_, map_;
  std::size_t width_;
  int reported_ = 0;
  std::string disk0_shape_;
};

}  // namespace mektarn
