// Disk 0 of whatever the door reads written as each kind the tools write
// (HFE, ImageDisk, and the D88 image the door made) and read back through
// the door: a disk the door gave must either be written and read back as
// what its kind keeps, or be refused for what the kind cannot hold, never
// fail the read-back, which the programs call a bug.
#include <cstdint>
#include <string>
#include <vector>

#include "door_walk.h"
#include "held_disk.h"
#include "written_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mektarn;
  D88Image image;
  OpenedImage opened;
  OpenImageBytes(image, std::vector<std::uint8_t>(data, data + size), opened);
  if (!opened.archive.empty() || !image.SelectDisk(0)) return 0;
  HeldDisk disk;
  std::string why;
  if (!HoldDisk(image, disk, why)) return 0;
  const std::string bug = "This is a bug";
  // At the rate the tracks show, and at 300 kbit/s, whose HFE file turns
  // at 360 rpm.
  for (const WrittenKind kind : {WrittenKind::kHfe, WrittenKind::kImd}) {
    for (const int kbps : {0, 300}) {
      std::vector<std::uint8_t> bytes;
      std::vector<std::string> warnings;
      why.clear();
      if (!WriteHeldDisk(kind, disk, {"01/01/2000 00:00:00", "fuzz"}, bytes, warnings, why, kbps)) {
        fuzz::Check(why.find(bug) == std::string::npos);
      }
    }
  }
  // A made image is written as it is, and reads back with every header
  // byte.
  const std::vector<std::uint8_t>* made = image.GetMemoryImage();
  if (made != nullptr && opened.container != Container::kD88 && image.GetDiskCount() == 1) {
    fuzz::Check(ReadsBackAs(WrittenKind::kD88, ReadableAsD88(*made), disk, why));
  }
  return 0;
}
