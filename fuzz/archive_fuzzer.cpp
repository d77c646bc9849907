// Archives of every kind the door unpacks, small ones: unpacked within a
// bound of 1 MiB, their names checked, and their files read as one dump.
// What is unpacked must never hold a name that climbs out of its folder,
// nor one longer than the bound, nor one that is not UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "d88_image.h"
#include "image_kind.h"
#include "open_image.h"
#include "printable.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t n = static_cast<std::uint8_t>(text[i]) < 0x80 ? 1 : mektarn::Utf8Length(text, i, code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool ClimbsOut(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kBound = std::uint64_t{1} << 20;
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::string what = mektarn::ArchiveKind(data, size < 512 ? size : 512);
  if (what.empty()) what = "it is an archive";
  what = what.substr(0, what.find(';'));
  const mektarn::Unpacked unpacked = mektarn::UnpackArchive(bytes, what, "data", kBound);
  if (!unpacked.refusal.empty()) {
    Check(unpacked.files.empty());
    Check(unpacked.refusal.find('\n') == std::string::npos && unpacked.refusal.size() < 400);
    return 0;
  }
  std::uint64_t total = 0;
  for (const mektarn::MemoryFile& file : unpacked.files) {
    total += file.bytes.size();
    Check(IsUtf8(file.name));
    Check(file.name.size() <= 4 * mektarn::kMaxEntryName);
    Check(file.name == "data" || !ClimbsOut(file.name));
  }
  Check(total <= kBound && unpacked.files.size() <= mektarn::kMaxArchiveEntries);
  mektarn::D88Image image;
  mektarn::OpenedImage opened;
  mektarn::OpenImageFiles(image, unpacked.files, opened, nullptr);
  return 0;
}
