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

const std::vector<RunSector>& AllKeptSectors() {
  // Asked for every disk of an image and every dump of a merge: made once,
  // on first use, so that a run that never asks pays nothing.
  static const std::vector<RunSector> all = [] {
    std::vector<RunSector> sectors;
    for (const Extraction& run : kRuns) {
      const std::vector<RunSector> kept = KeptSectors(run);
      sectors.insert(sectors.end(), kept.begin(), kept.end());
    }
    return sectors;
  }();
  return all;
}

}  // namespace mektarn
