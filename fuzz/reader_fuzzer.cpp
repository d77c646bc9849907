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
#include "reference_walk.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every track of every disk, in an order the input chooses, listed, looked
// up and read as the plain walk of the reader's rules says, whatever the
// reader walked before: walks that share headers must not tell.
void CheckAgainstPlainWalks(mektarn::D88Image& reader, const std::vector<std::uint8_t>& bytes,
                            bool backwards, int rotate) {
  using mektarn::D88Image;
  std::vector<std::uint8_t> data(65536);
  for (std::int32_t d = 0; d < reader.GetDiskCount(); ++d) {
    if (!reader.SelectDisk(d)) continue;
    for (int i = 0; i < D88Image::kTrackCount; ++i) {
      const int turn = (i + rotate) % D88Image::kTrackCount;
      const int t = backwards ? D88Image::kTrackCount - 1 - turn : turn;
      const std::int32_t entry = reader.GetTrackOffset(t);
      const mektarn::TrackListing listing = reader.ListSectors(t, D88Image::kMaxWalk);
      // Past the budget, walks end where it ran out, which the plain walk
      // does not know.
      if (reader.IsWalkBudgetSpent()) return;
      if (entry <= 0 || entry > reader.GetDiskSize()) {
        Check(listing.total == 0 && listing.sectors.empty());
        continue;
      }
      const mektarn::fixture::ReferenceWalk ref =
          mektarn::fixture::WalkAsDescribed(bytes, reader.GetDiskOffset(d) + entry);
      Check(listing.total == static_cast<std::int32_t>(ref.headers.size()));
      Check(listing.sectors.size() == ref.headers.size());
      Check(listing.cut_by_end == ref.cut);
      for (std::size_t j = 0; j < ref.headers.size(); ++j) {
        const mektarn::ListedSector& s = listing.sectors[j];
        const mektarn::fixture::ReferenceHeader& h = ref.headers[j];
        Check(s.info.data_pos == h.pos + 16 && s.c == h.c && s.h == h.h && s.r == h.r &&
              s.n == h.n && s.count == h.count && s.info.data_length == h.length &&
              s.info.density == h.density && s.info.deleted == h.deleted &&
              s.info.status == h.status);
      }
      // The first few headers a read may match, and one ID none has.
      for (std::size_t j = 0; j <= std::min<std::size_t>(ref.read_end, 16); ++j) {
        const bool past = j == std::min<std::size_t>(ref.read_end, 16);
        const int c = past ? 0x5A : ref.headers[j].c, h = past ? 0xA5 : ref.headers[j].h;
        const int r = past ? 0x5A : ref.headers[j].r, n = past ? 0xA5 : ref.headers[j].n;
        const auto found = ref.Find(c, h, r, n);
        mektarn::SectorInfo info;
        const bool got = reader.FindSector(t, c, h, r, n, info);
        const std::int32_t k = reader.ReadSector(t, c, h, r, n, data.data(), 65536);
        if (reader.IsWalkBudgetSpent()) return;
        Check(got == found.has_value());
        if (!found) {
          Check(k == 0);
          continue;
        }
        Check(info.data_pos == found->pos + 16 && info.data_length == found->length &&
              info.status == found->status && info.deleted == found->deleted &&
              info.density == found->density && info.repeated == ref.Repeated(c, h, r, n));
        Check(k == found->length);
        const auto arrived = static_cast<std::size_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(bytes.size()) - info.data_pos, 0, k));
        Check(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(arrived),
                         bytes.begin() + info.data_pos));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Parameters come from the end of the input, the image is the rest.
  struct Op {
    std::int32_t disk, first, last, track, c, h, r, n, room;
  } ops[3];
  const bool backwards = in.ConsumeBool();
  const int rotate = in.ConsumeIntegralInRange<int>(0, 163);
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
  CheckAgainstPlainWalks(reader, reader.GetMemoryImage() != nullptr ? *reader.GetMemoryImage() : image,
                         backwards, rotate);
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
