// d88info --compare: two images of one disk, sector by sector.
#pragma once

#include <ostream>
#include <string>

namespace mektarn {

// Every sector whose presence, marks, status or data differ between the
// disks of a and b (each the disk mektarn would read, or its first), one
// line each with both sides, each named by its path ("track 44 (C 22, H 0)
// R 3: CRC error in the data (status 0xB0) in a.scp, good in b.scp; data
// differ"), then how many differ and agree; as JSON when
// json is set. How a container came by a sector is no difference. Returns
// 0 when nothing differs, 1 when something does, 2 when an image cannot be
// read.
int CompareImages(const std::string& a, const std::string& b, bool json, std::ostream& out,
                  std::ostream& err);

}  // namespace mektarn
