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

SalvageCut CutRecords(const RunRead& mdat) {
  SalvageCut cut;
  cut.records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size());
  if (cut.records.size() < static_cast<std::size_t>(kMdatRecordCount)) {
    cut.reason = RecordName(static_cast<int>(cut.records.size()) + 1) + " has no end marker";
  }
  return cut;
}

std::vector<SectorBlame> BlameRecords(const RunRead& mdat, const std::vector<MdatRecord>& records) {
  std::vector<SectorBlame> blame;
  std::size_t to = 0;
  for (const SectorRead& s : mdat.sectors) {
    const std::size_t from = to;
    to += static_cast<std::size_t>(s.sector.asked);
    const std::string doubts = s.Warning();
    if (!s.damaged && doubts.empty()) continue;
    SectorBlame b;
    b.sector = s.sector;
    b.doubts = doubts;
    b.damaged = s.damaged;
    for (std::size_t k = 0; k < records.size(); ++k) {
      const int number = static_cast<int>(k) + 1;
      const std::size_t begin = records[k].begin, end = begin + records[k].size;
      if (begin < to && from < end) {
        if (b.first_holder == 0) b.first_holder = number;
        b.last_holder = number;
      } else if (s.damaged && end + 1 > from) {
        // The byte after a record's end byte decides its cut too.
        if (b.first_cut_after == 0) b.first_cut_after = number;
        b.last_cut_after = number;
      }
    }
    blame.push_back(std::move(b));
  }
  return blame;
}

bool HoldsDamage(const std::vector<SectorBlame>& blame, int record) {
  for (const SectorBlame& b : blame) {
    if (b.damaged && b.first_holder <= record && record <= b.last_holder && b.first_holder > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace mektarn
