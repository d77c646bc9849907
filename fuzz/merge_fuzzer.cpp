// Two or three dumps of a disk merged from memory, as an archive's files
// are. The input is the dumps one after the other; its last two bytes say
// where the first ends and the byte before them whether the rest is cut in
// two as well.
#include <cstdint>
#include <string>
#include <vector>

#include "door_walk.h"
#include "merged_dumps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mektarn;
  if (size < 3) return 0;
  const std::size_t body = size - 3;
  const std::size_t first = body == 0 ? 0 : (std::size_t{data[body + 1]} | std::size_t{data[body + 2]} << 8) % (body + 1);
  const bool three = (data[body] & 1) != 0;
  std::vector<MemoryFile> files(1);
  files[0].name = "a.d88";
  files[0].bytes.assign(data, data + first);
  const std::size_t rest = body - first;
  const std::size_t second = three ? rest / 2 : rest;
  files.push_back({"b.d88", std::vector<std::uint8_t>(data + first, data + first + second)});
  if (three) files.push_back({"c.d88", std::vector<std::uint8_t>(data + first + second, data + body)});
  D88Image image;
  OpenedImage opened;
  const MergeOutcome merged = OpenMergedFiles(image, files, opened);
  if (merged.kind != MergeOutcome::Kind::kNone) {
    // A refusal names one of the dumps.
    fuzz::Check(merged.path == "a.d88" || merged.path == "b.d88" || merged.path == "c.d88");
    fuzz::Check(image.GetMemoryImage() == nullptr || image.GetFileSize() == 0);
    return 0;
  }
  fuzz::Check(opened.container == Container::kMerged);
  fuzz::WalkMadeImage(image, opened);
  return 0;
}
