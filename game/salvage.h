// What a damaged dump of the game's disk still gives, and which of the
// files made from the MDAT data each doubtful sector reaches.
#pragma once

#include <string>
#include <vector>

#include "game_disk.h"
#include "mdat_splitter.h"

namespace mektarn {

struct SalvageCut {
  // MDAT01 on, up to the last whose end marker is found; records after a
  // damaged sector may be cut in the wrong place, which their warnings say.
  std::vector<MdatRecord> records;
  // Why the record after them cannot be cut ("MDAT11 has no end marker"),
  // empty when all sixteen can.
  std::string reason;
};

SalvageCut CutRecords(const RunRead& mdat);

// What one doubtful sector of the MDAT data means for the records cut from
// it (numbered 1 to 16; 0 for none).
struct SectorBlame {
  RunSector sector;
  std::string doubts;  // as the warnings name them
  bool damaged = false;
  // The records that hold bytes of it.
  int first_holder = 0, last_holder = 0;
  // Of a damaged sector: the records whose cut rests on its bytes, the
  // records after it and one whose end marker it follows straight after.
  int first_cut_after = 0, last_cut_after = 0;
};

// Each sector of the MDAT data with doubts, in run order, blamed on the
// records as cut.
std::vector<SectorBlame> BlameRecords(const RunRead& mdat, const std::vector<MdatRecord>& records);

// Whether a record holds bytes of a damaged sector.
bool HoldsDamage(const std::vector<SectorBlame>& blame, int record);

// "MDAT11 to MDAT16", "MDAT16"
std::string RecordNames(int first, int last);

}  // namespace mektarn
