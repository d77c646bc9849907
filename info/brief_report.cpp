#include "brief_report.h"

#include <cstdint>

#include "printable.h"
#include "wording.h"

namespace mektarn {

void WriteBrief(std::ostream& out, ImageReport& report, const std::string& name,
                const OpenedImage& opened) {
  const BelievedDisks& believed = report.believed();
  const GameDisk& game = report.game();
  std::size_t doubtful = 0;
  std::string layout = "no readable tracks";
  for (int d = 0; d < believed.count; ++d) {
    ImageReport::DiskPass pass;
    report.WalkDisk(d, WalkWants(), pass);
    doubtful += pass.doubtful;
    if (d == 0) {
      const std::string extra = pass.shape.Extra();
      layout = pass.shape.Layout() + (extra.empty() ? "" : " and " + extra);
    }
  }
  out << name << ": " << ContainerName(opened.container) << ", "
      << Plural(static_cast<std::uint64_t>(believed.count), "disk", "disks") << ", " << layout << ", "
      << Plural(doubtful, "doubtful sector", "doubtful sectors") << ", game disk: ";
  if (game.disk >= 0) {
    out << "disk " << game.disk << " (" << game.records << " records)\n";
  } else {
    out << "none (" << EscapeControls(game.refusal) << ")\n";
  }
}

}  // namespace mektarn
