#include "sector_doubts.h"

#include <algorithm>
#include <cstdio>

namespace mektarn {
namespace {

// The PC-98 disk BIOS result codes that images carry in the status byte.
std::string StatusText(std::uint8_t status) {
  switch (status) {
    case 0xA0: return "CRC error in the ID (status 0xA0)";
    case 0xB0: return "CRC error in the data (status 0xB0)";
    case 0xC0: return "sector not found (status 0xC0)";
    case 0xE0: return "no ID address mark (status 0xE0)";
    case 0xF0: return "no data address mark (status 0xF0)";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "read error (status 0x%02X)", status);
      return text;
    }
  }
}

}  // namespace

std::int64_t BytesBeforeEnd(const SectorInfo& info, std::int64_t asked, std::int64_t file_size) {
  return std::clamp<std::int64_t>(file_size - info.data_pos, 0, std::max<std::int64_t>(asked, 0));
}

std::string SectorDoubts(const SectorInfo& info, std::int64_t asked, std::int64_t file_size) {
  std::string text;
  const auto add = [&text](const std::string& condition) {
    text += (text.empty() ? "" : "; ") + condition;
  };
  // The status of a sector the system could not read is the made image's
  // stand-in for that failure, not what a controller said.
  if (!info.unreadable.empty()) {
    add("unreadable (" + info.unreadable + ")");
  } else if (info.status != 0x00 && info.status != 0x10) {
    // 0x10 is a normal read of a sector with a deleted-data mark.
    add(StatusText(info.status));
  }
  if (info.deleted != 0 || info.status == 0x10) add("deleted-data mark");
  const std::int64_t arrived = BytesBeforeEnd(info, asked, file_size);
  if (arrived < asked) {
    add("only " + std::to_string(arrived) + " of " + std::to_string(asked) +
        " bytes before the end of the image");
  }
  if (info.repeated) add("ID stored more than once on the track, the first used");
  return text;
}

}  // namespace mektarn
