#include "damaged_sectors.h"

#include <map>

#include "game_disk.h"
#include "sector_doubts.h"

namespace mektarn {
namespace {

// More headers than a controller writes on a track; past them a hostile
// track has told enough.
constexpr std::int32_t kMaxListed = 4096;

}  // namespace

std::vector<std::string> DamagedSectors(D88Image& image) {
  std::vector<std::string> lines;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    std::map<std::uint32_t, bool> seen;
    for (const ListedSector& s : image.ListSectors(t, kMaxListed).sectors) {
      const std::uint32_t key = std::uint32_t{s.c} | std::uint32_t{s.h} << 8 |
                                std::uint32_t{s.r} << 16 | std::uint32_t{s.n} << 24;
      if (!seen.emplace(key, true).second) continue;
      const std::int64_t nominal = s.n <= 7 ? std::int64_t{128} << s.n : 0;
      const SectorInfo& info = s.info;
      const bool short_data = info.data_length < nominal;
      const bool damaged = !info.unreadable.empty() || (info.status != 0x00 && info.status != 0x10) ||
                           short_data ||
                           BytesBeforeEnd(info, info.data_length, image.GetFileSize()) < info.data_length;
      if (!damaged) continue;
      std::string doubts = SectorDoubts(info, info.data_length, image.GetFileSize());
      if (short_data && info.status != 0xF0) {
        doubts += (doubts.empty() ? "" : "; ") + std::string("only ") +
                  std::to_string(info.data_length) + " of " + std::to_string(nominal) +
                  " bytes stored";
      }
      lines.push_back(SectorName({t, s.c, s.h, s.r, 0}) + ": " + doubts);
    }
  }
  return lines;
}

}  // namespace mektarn
