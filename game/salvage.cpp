#include "salvage.h"

#include <cstdio>

namespace mektarn {
namespace {

std::string RecordName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "MDAT%02d", k);
  return name;
}

}  // namespace

std::string RecordNames(int first, int last) {
  return first == last ? RecordName(first) : RecordName(first) + " to " + RecordName(last);
}

SalvageCut CutWholeRecords(const RunRead& mdat) {
  SalvageCut cut;
  const std::vector<MdatRecord> records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size());
  // Where each sector's bytes lie in the run.
  std::vector<std::size_t> ends;
  std::size_t place = 0;
  for (const SectorRead& s : mdat.sectors) {
    place += static_cast<std::size_t>(s.sector.asked);
    ends.push_back(place);
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(kMdatRecordCount); ++k) {
    const std::string name = RecordName(static_cast<int>(k) + 1);
    if (k >= records.size()) {
      cut.reason = name + " has no end marker";
      return cut;
    }
    // The byte after the end byte decides the cut too.
    const std::size_t begin = records[k].begin;
    const std::size_t end = records[k].begin + records[k].size + 1;
    for (std::size_t i = 0; i < mdat.sectors.size(); ++i) {
      const std::size_t from = i == 0 ? 0 : ends[i - 1];
      if (mdat.sectors[i].damaged && from < end && begin < ends[i]) {
        cut.reason = name + " runs into " + SectorName(mdat.sectors[i].sector) + ", which is damaged";
        return cut;
      }
    }
    cut.records.push_back(records[k]);
  }
  return cut;
}

}  // namespace mektarn
