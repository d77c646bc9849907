// Drives every reader operation with parameters taken from the input, into
// destinations of exactly the size passed, so that any write past what was
// asked for is caught by AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d88_image.h"
#include "game_disk.h"
#include "open_image.h"
#include "fuzz_scratch.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Parameters come from the end of the input, the image is the rest.
  struct Op {
    std::int32_t disk, first, last, track, c, h, r, n, room;
  } ops[3];
  for (Op& op : ops) {
    op.disk = in.ConsumeIntegralInRange<std::int32_t>(-1, 65);
    op.first = in.ConsumeIntegralInRange<std::int32_t>(-1, 257);
    op.last = in.ConsumeIntegralInRange<std::int32_t>(-1, 257);
    op.track = in.ConsumeIntegralInRange<std::int32_t>(-1, 164);
    op.c = in.ConsumeIntegralInRange<std::int32_t>(-1, 256);
    op.h = in.ConsumeIntegralInRange<std::int32_t>(-1, 256);
    op.r = in.ConsumeIntegralInRange<std::int32_t>(-1, 256);
    op.n = in.ConsumeIntegralInRange<std::int32_t>(-1, 257);
    op.room = in.ConsumeIntegralInRange<std::int32_t>(-1, 70000);
  }
  const std::vector<std::uint8_t> image = in.ConsumeRemainingBytes<std::uint8_t>();
  const std::string path = mektarn::fuzz::WriteInput(image.data(), image.size());

  // Through the door every program uses, so that raw and ImageDisk inputs
  // reach the reader as the images made of them.
  mektarn::D88Image reader;
  mektarn::OpenedImage opened;
  if (!mektarn::OpenImage(reader, path.c_str(), opened)) return 0;
  Check(reader.GetFileSize() <= mektarn::kMaxMadeImage ||
        opened.container == mektarn::Container::kD88);
  Check(reader.GetDiskCount() >= 0 && reader.GetDiskCount() <= 64);
  for (const Op& op : ops) {
    const bool selected = reader.SelectDisk(op.disk);
    Check(selected == (op.disk >= 0 && op.disk < reader.GetDiskCount()));
    Check(reader.GetCurrentDisk() == (selected ? op.disk : -1));
    Check(std::strlen(reader.GetDiskName()) <= 16);
    Check(reader.GetMediaType() >= (selected ? 0 : -1) && reader.GetMediaType() <= 255);
    reader.SetSectorRange(op.first, op.last);

    const std::size_t room = op.room > 0 ? static_cast<std::size_t>(op.room) : 0;
    std::vector<std::uint8_t> dst(room);
    const std::int32_t one =
        reader.ReadSector(op.track, op.c, op.h, op.r, op.n, dst.data(), op.room);
    Check(one >= 0 && one <= (op.room > 0 ? op.room : 0));
    const std::int32_t run =
        reader.ReadSectors(op.track, op.c, op.h, op.r, op.n, dst.data(), op.room);
    Check(run >= 0 && run <= (op.room > 0 ? op.room : 0));
    const std::int32_t ids = reader.GetSectorIds(op.track, dst.data(), op.room);
    Check(ids >= 0 && ids % 4 == 0 && ids <= (op.room > 0 ? op.room : 0));

    // What FindSector finds is what ReadSector reads, and lies in the file.
    mektarn::SectorInfo info;
    std::uint8_t byte[1];
    const bool found = reader.FindSector(op.track, op.c, op.h, op.r, op.n, info);
    Check(found == (reader.ReadSector(op.track, op.c, op.h, op.r, op.n, byte, 1) == 1 ||
                    (found && info.data_length == 0)));
    Check(!found || (info.data_pos >= 16 && info.data_length >= 0 && info.data_length <= 65535));
    const mektarn::TrackListing listing = reader.ListSectors(op.track, 100);
    Check(listing.sectors.size() <= 100);
    Check(static_cast<std::int32_t>(listing.sectors.size()) * 4 ==
          reader.GetSectorIds(op.track, dst.data(), std::min(op.room, 400)) ||
          op.room < 400);
  }
  // The disk choice both programs make, and the runs read sector by
  // sector: each keeps exactly its bytes, and no more came from the image.
  const mektarn::GameDisk game = mektarn::FindGameDisk(reader);
  Check(game.disk >= -1 && game.disk < reader.GetDiskCount());
  Check((game.disk < 0) == !game.refusal.empty());
  Check(game.records <= 16 && (game.disk < 0 || game.records == 16));
  if (reader.SelectDisk(game.disk >= 0 ? game.disk : 0)) {
    for (const mektarn::Extraction& x : mektarn::kRuns) {
      const mektarn::RunRead run = mektarn::ReadRun(reader, x);
      Check(run.bytes.size() == static_cast<std::size_t>(x.keep));
      Check(run.from_image >= 0 && run.from_image <= x.keep);
    }
  }
  Check(reader.Open(nullptr) && reader.GetDiskCount() == 0);
  return 0;
}
