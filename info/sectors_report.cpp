#include "sectors_report.h"

#include <string>

#include "wording.h"

namespace mektarn {

void WriteIds(std::ostream& out, int track, const std::vector<SectorId>& ids, std::int32_t total,
              std::size_t width) {
  std::string line = "    track " + std::to_string(track) + ":";
  const std::size_t indent = line.size() + 1;
  for (const SectorId& id : ids) {
    line += " " + std::to_string(id.c) + "/" + std::to_string(id.h) + "/" +
            std::to_string(id.r) + "/" + std::to_string(id.n);
  }
  out << Wrapped(line, indent, width);
  const std::size_t more = static_cast<std::size_t>(total) - ids.size();
  if (more > 0) {
    out << "    track " << track << ": and " << more << " more "
        << (more == 1 ? "sector" : "sectors") << "\n";
  }
}

}  // namespace mektarn
