#include "map_report.h"

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "d88_image.h"
#include "layout.h"
#include "wording.h"

namespace mektarn {

// One row per cylinder and side, one character per sector number: the
// numbers of the disk's usual range and every other number any track
// holds, so that the columns line up.
void WriteMap(std::ostream& out, ImageReport& report, int d, const ImageReport::DiskPass& pass,
              std::size_t width) {
  const std::int32_t judged = report.judged();
  if (pass.cells.empty()) return;
  std::map<std::pair<int, int>, int> ranges;  // (lowest R, highest R) -> tracks
  std::array<bool, 256> used{};
  bool second_side = false;
  for (const auto& [t, row] : pass.cells) {
    int lowest = -1, highest = -1;
    for (int r = 0; r < 256; ++r) {
      if (row[static_cast<std::size_t>(r)].mark == 0) continue;
      used[static_cast<std::size_t>(r)] = true;
      if (lowest < 0) lowest = r;
      highest = r;
    }
    if (lowest >= 0) ++ranges[{lowest, highest}];
    second_side |= t % 2 == 1;
  }
  auto usual = ranges.begin();
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    if (it->second > usual->second) usual = it;
  }
  for (int r = usual->first.first; r <= usual->first.second; ++r) used[static_cast<std::size_t>(r)] = true;
  std::vector<int> columns;
  for (int r = 0; r < 256; ++r) {
    if (used[static_cast<std::size_t>(r)]) columns.push_back(r);
  }
  std::vector<bool> kept(D88Image::kTrackCount * 256, false);
  if (d == judged) {
    for (const RunSector& s : AllKeptSectors()) kept[static_cast<std::size_t>(s.track * 256 + s.r)] = true;
  }
  out << Wrapped("  map of R " + Ranges(columns) +
                      " by cylinder and side (. good, C CRC error, D deleted mark, ? other "
                      "doubt, - not there" +
                      (d == judged ? ", * read by mektarn" : "") + "):",
                  4, width);
  const int last = pass.cells.rbegin()->first;
  const int cylinders = last / 2 + 1;
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < (second_side ? 2 : 1); ++h) {
      const int t = 2 * c + h;
      const auto row = pass.cells.find(t);
      // Room for any int, so that no cylinder number is ever cut.
      char label[40];
      std::snprintf(label, sizeof label, "    C %2d H %d  ", c, h);
      std::string text = label;
      for (const int r : columns) {
        const Cell cell = row == pass.cells.end() ? Cell() : row->second[static_cast<std::size_t>(r)];
        char mark = cell.mark == 0 ? '-' : cell.mark;
        if (mark == '.' && kept[static_cast<std::size_t>(t * 256 + r)] && cell.c == c &&
            cell.h == h && cell.n == kSizeCode) {
          mark = '*';
        }
        text += mark;
      }
      out << text << "\n";
    }
  }
}

}  // namespace mektarn
