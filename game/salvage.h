// What a damaged dump of the game's disk still gives whole: the records of
// the MDAT data up to the first one that damage reaches.
#pragma once

#include <string>
#include <vector>

#include "game_disk.h"
#include "mdat_splitter.h"

namespace mektarn {

struct SalvageCut {
  // MDAT01 on, each cut at its own end marker, none touching a damaged
  // sector: zeros in place of a lost end marker would move every cut
  // after it.
  std::vector<MdatRecord> records;
  // Why the record after them cannot be cut ("MDAT11 runs into track 45
  // (C 22, H 1) R 2, which is damaged"), empty when all sixteen can.
  std::string reason;
};

SalvageCut CutWholeRecords(const RunRead& mdat);

// "MDAT11 to MDAT16", "MDAT16"
std::string RecordNames(int first, int last);

}  // namespace mektarn
