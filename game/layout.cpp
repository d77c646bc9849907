#include "layout.h"

#include <algorithm>

namespace mektarn {

std::vector<RunSector> KeptSectors(const Extraction& run) {
  std::vector<RunSector> sectors;
  std::int32_t c = run.c, h = run.h, r = run.r;
  for (std::int32_t done = 0; done < run.keep; done += kSectorSize) {
    sectors.push_back({2 * c + h, c, h, r, std::min(kSectorSize, run.run_length - done)});
    if (r == kLastSector) {
      r = kFirstSector;
      c += h;
      h = 1 - h;
    } else {
      ++r;
    }
  }
  return sectors;
}

std::vector<RunSector> AllKeptSectors() {
  std::vector<RunSector> all;
  for (const Extraction& run : kRuns) {
    const std::vector<RunSector> sectors = KeptSectors(run);
    all.insert(all.end(), sectors.begin(), sectors.end());
  }
  return all;
}

}  // namespace mektarn
