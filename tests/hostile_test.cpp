// Images built to break a reader: each gives one defined result.
#include "conv.h"
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#if defined(__unix__)
#include <unistd.h>
#endif

#include "container_builder.h"
#include "d88_builder.h"
#include "d88_image.h"
#include "game_disk.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::Sector;
using testing::CaseName;
using testing::ScratchDir;

const std::string kAllFiles = testing::ProgressLines();
const std::string kFirstThree = testing::ProgressLines(3);

std::string Short(const char* file, int got, int wanted) {
  return std::string("mektarn: ") + file + ": warning: sectors missing, only " +
         std::to_string(got) + " of " + std::to_string(wanted) +
         " bytes were read from the image\n";
}
// Sectors r to last of a track that the run of file does not find.
std::string Missing(const char* file, int track, int from, int to) {
  std::string lines;
  for (int r = from; r <= to; ++r) {
    lines += std::string("mektarn: ") + file + ": warning: track " + std::to_string(track) +
             " (C " + std::to_string(track / 2) + ", H " + std::to_string(track % 2) + ") R " +
             std::to_string(r) + ": not in the image\n";
  }
  return lines;
}

// The MDAT data lacks its end markers: nothing is written. Its damaged
// sectors are named, each "track ...: why"; with none, it is another disk.
std::string Damaged(int records, const std::vector<std::string>& damage = {}) {
  char next[16];
  std::snprintf(next, sizeof next, "MDAT%02d", records + 1);
  std::string text = "mektarn: {image}: the MDAT data holds only " + std::to_string(records) +
                     " of its 16 records (" + next + " has no end marker)";
  if (damage.empty()) return text + " and every sector of it reads good; it is not the right disk\n";
  text += " and " + std::to_string(damage.size()) + " of its sectors are damaged; it is a damaged dump\n";
  for (const std::string& line : damage) text += "mektarn: {image}: " + line + "\n";
  return text + "mektarn: {image}: " + kNextStep + "\n";
}

// No disk of the file holds a sector mektarn reads: nothing is written.
const std::string kWrongDisk =
    "mektarn: {image}: none of the sectors mektarn reads are in this image; it is not the "
    "right disk\n";

Disk Sample() { return fixture::SampleDisk(); }

std::function<Bytes()> SampleWith(std::function<void(Disk&)> change) {
  return [=] {
    Disk disk = Sample();
    change(disk);
    return Build(disk);
  };
}

void ForEveryHeader(Disk& disk, std::function<void(Sector&)> change) {
  for (auto& [index, track] : disk.tracks) {
    for (Sector& s : track.sectors) change(s);
  }
}

// Headers that never match, each claiming a track of 65535 sectors.
void AddDecoys(Disk& disk, int track, std::size_t count) {
  Sector decoy;
  decoy.c = 0xEE;
  decoy.count = 65535;
  auto& sectors = disk.tracks[track].sectors;
  for (Sector& s : sectors) s.count = 9;
  sectors.insert(sectors.begin(), count, decoy);
}

struct HostileCase {
  const char* name;
  std::function<Bytes()> image;
  int status;
  std::string out, err;
  bool gun01_intact;  // GUN01.BIN as on a well-formed image
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileTest : public ::testing::TestWithParam<HostileCase> {};

INSTANTIATE_TEST_SUITE_P(
    Extract, HostileTest,
    ::testing::Values(
        // Disk 0 is indexed 64 times; its size of 0 makes every track
        // entry lie past the disk.
        HostileCase{"SixtyFiveDisksOfSizeZero",
                    [] {
                      Disk d = Sample();
                      d.size = 0;
                      Disk header_only = fixture::LayoutDisk(0);
                      header_only.size = 0;
                      std::vector<Disk> disks(65, header_only);
                      disks[0] = d;
                      return Build(disks);
                    },
                    1, "",
                    "mektarn: {image}: not a D88 image: disk 0's size field is 0, below the "
                    "688-byte header\n",
                    false},
        HostileCase{"NegativeDiskSize", SampleWith([](Disk& d) { d.size = -1; }), 1, "",
                    "mektarn: {image}: not a D88 image: disk 0's size field is 4294967295, "
                    "more than 2 GiB\n",
                    false},
        HostileCase{"MostNegativeDiskSize", SampleWith([](Disk& d) { d.size = INT32_MIN; }),
                    1, "",
                    "mektarn: {image}: not a D88 image: disk 0's size field is 2147483648, "
                    "more than 2 GiB\n",
                    false},
        HostileCase{"DiskSizeNearTwoGiB", SampleWith([](Disk& d) { d.size = INT32_MAX; }), 0,
                    kAllFiles, "", true},
        HostileCase{"TrackEntriesNearTwoGiB",
                    SampleWith([](Disk& d) {
                      d.size = INT32_MAX;
                      d.entries[1] = INT32_MAX;
                      d.entries[43] = INT32_MAX - 16;
                    }),
                    1, "", Damaged(12, {"track 43 (C 21, H 1) R 8: not in the image",
                                        "track 43 (C 21, H 1) R 9: not in the image"}),
                    false},
        // The walk ends at the header whose position is its count minus 1,
        // and after 65536 headers at the latest: 65527 decoys leave all
        // nine real sectors in reach.
        HostileCase{"DecoysBeforeTheSectors",
                    SampleWith([](Disk& d) {
                      for (int track = 4; track <= 8; ++track) AddDecoys(d, track, 65527);
                    }),
                    0, kAllFiles, "", true},
        // One more, and sector 9 is the 65537th header: out of reach.
        HostileCase{"WalkEndsAfter65536Headers",
                    SampleWith([](Disk& d) { AddDecoys(d, 5, 65528); }), 2, kAllFiles,
                    Missing("GUN01.BIN", 5, 9, 9) + Short("GUN01.BIN", 20224 - 512, 20224),
                    false},
        HostileCase{"DecoysHideTheSectors", SampleWith([](Disk& d) { AddDecoys(d, 4, 65535); }),
                    2, kAllFiles,
                    Missing("GUN01.BIN", 4, 3, 9) + Short("GUN01.BIN", 20224 - 7 * 512, 20224),
                    false},
        // Counts that overstate the track send the walk on through the
        // following tracks to the end of the file.
        HostileCase{"WalkRunsOffTheTrack",
                    SampleWith([](Disk& d) {
                      auto& s = d.tracks[4].sectors;
                      s.erase(s.begin() + 4);  // R5
                      for (Sector& x : s) x.count = 18;
                    }),
                    2, kAllFiles,
                    Missing("GUN01.BIN", 4, 5, 5) + Short("GUN01.BIN", 20224 - 512, 20224),
                    false},
        HostileCase{"SectorCountZeroEverywhere",
                    SampleWith([](Disk& d) { ForEveryHeader(d, [](Sector& s) { s.count = 0; }); }),
                    1, "", kWrongDisk, false},
        // Only the first header of each track is ever looked at: sector 1
        // of each track is all the MDAT data holds.
        HostileCase{"SectorCountOneEverywhere",
                    SampleWith([](Disk& d) { ForEveryHeader(d, [](Sector& s) { s.count = 1; }); }),
                    1, "", Damaged(2), false},
        // The last sector the MDAT run needs claims 65535 bytes; only the
        // 256 bytes it is asked for are read.
        HostileCase{"DataLength65535AtTheEnd",
                    [] {
                      Disk d = Sample();
                      d.tracks.erase(d.tracks.upper_bound(45), d.tracks.end());
                      d.tracks[45].sectors.resize(8);
                      d.tracks[45].sectors[7].data_length = 65535;
                      return Build(d);
                    },
                    0, kAllFiles, "", true},
        // A length of 65535 before the last sector skips past the end.
        HostileCase{"DataLength65535SkipsASector",
                    [] {
                      Disk d = Sample();
                      d.tracks.erase(d.tracks.upper_bound(45), d.tracks.end());
                      d.tracks[45].sectors[6].data_length = 65535;
                      return Build(d);
                    },
                    0, kAllFiles,
                    "mektarn: {image}: warning: no file holds bytes of track 45 (C 22, H 1) R 8: "
                    "not in the image\n",
                    true},
        HostileCase{"CutInsideAHeader",
                    [] {
                      Disk d = Sample();
                      d.tracks.erase(d.tracks.upper_bound(45), d.tracks.end());
                      Bytes b = Build(d);
                      b.resize(b.size() - 2 * 528 + 7);  // inside R8 of track 45
                      return b;
                    },
                    0, kAllFiles,
                    "mektarn: {image}: warning: no file holds bytes of track 45 (C 22, H 1) R 8: "
                    "not in the image\n",
                    true}),
    CaseName<::testing::TestParamInfo<HostileCase>>);

TEST_P(HostileTest, GivesTheDefinedResult) {
  const HostileCase& t = GetParam();
  ScratchDir images, work;
  const std::string path = images.Write("in.d88", t.image());
  const fs::path previous = fs::current_path();
  fs::current_path(work.path());
  const char* argv[] = {"mektarn", path.c_str()};
  std::ostringstream out, err;
  const int status = RunExtract(2, argv, out, err);
  fs::current_path(previous);
  EXPECT_EQ(status, t.status);
  EXPECT_EQ(out.str(), t.out);
  std::string expected_err = t.err;
  for (auto at = expected_err.find("{image}"); at != std::string::npos;
       at = expected_err.find("{image}", at + path.size())) {
    expected_err.replace(at, 7, path);
  }
  EXPECT_EQ(err.str(), expected_err);
  const Bytes gun01 = testing::ReadAll(work.path() / "GUN01.BIN");
  EXPECT_EQ(gun01 == fixture::RunBytes(Sample(), 4, 3, 20224), t.gun01_intact);
}

}  // namespace
}  // namespace mektarn

namespace mektarn {
namespace {

// 32 disks whose tracks all start at different places of one run of zero
// headers: every walk is its own, and none ends before 65,536 headers. The
// walks of one run meet a bounded number of headers in all, and d88info
// says where its listing stopped.
fixture::Bytes OverlaidDisks() {
  constexpr int kDisks = 32;
  constexpr std::size_t kSize = 1200000;
  fixture::Bytes image(kSize, 0);
  const auto le32 = [&image](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (int d = 0; d < kDisks; ++d) {
    const std::size_t at = 688 * static_cast<std::size_t>(d);
    image[at + 0x1B] = 0x10;
    le32(at + 0x1C, d + 1 < kDisks ? 688u : static_cast<std::uint32_t>(kSize - at));
    for (int t = 0; t < 164; ++t) {
      const int k = d * 164 + t;
      le32(at + 0x20 + 4 * static_cast<std::size_t>(t),
           d + 1 < kDisks ? static_cast<std::uint32_t>(688 - k % 600)
                          : static_cast<std::uint32_t>(688 + (t * 37) % 5000));
    }
  }
  return image;
}

TEST(BoundedRunTest, OverlaidWalksAreBoundedPerRun) {
  ScratchDir images, work;
  const std::string path = images.Write("overlaid.d88", OverlaidDisks());
  const testing::RunResult run = testing::RunMektarnIn(work.path(), path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "mektarn: " + path +
                         ": none of the sectors mektarn reads are in this image; it is not the "
                         "right disk\n");

  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, argv, out, err), 0) << err.str();
  const std::string listing = out.str();
  EXPECT_NE(listing.find("  listing stopped at cylinder "), std::string::npos) << listing;
  EXPECT_NE(listing.find("more than " + std::to_string(D88Image::kRunWalkBudget) + " sector"),
            std::string::npos);
  EXPECT_LT(std::count(listing.begin(), listing.end(), '\n'), 2000);
}

#if defined(__unix__)
// An ImageDisk file of its header line, its comment end and then a hole of
// 200 MB: zeros read as records that keep nothing, and reading ends after
// a fixed number of them.
TEST(BoundedRunTest, ImageDiskHoleEndsReadingEarly) {
  ScratchDir images, work;
  const std::string path =
      images.Write("hole.imd", fixture::Bytes(std::begin(fixture::kImdHeader),
                                              std::end(fixture::kImdHeader) - 1));
  {
    std::ofstream append(path, std::ios::binary | std::ios::app);
    append << "comment\x1A";
  }
  ASSERT_EQ(truncate(path.c_str(), 200 * 1024 * 1024), 0);
  const testing::RunResult run = testing::RunMektarnIn(work.path(), path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, argv, out, err), 0) << err.str();
  const std::string listing = out.str();
  EXPECT_NE(listing.find("1024 track records kept no sector"), std::string::npos) << listing;
  EXPECT_LT(std::count(listing.begin(), listing.end(), '\n'), 100);
}
#endif

}  // namespace
}  // namespace mektarn

namespace mektarn {
namespace {

// Dumps given to one merge, many or each making a large image: merged one
// at a time, or refused in one line naming the dump past the bound.
struct MergeCase {
  const char* name;
  std::function<Bytes()> dump;
  std::size_t copies;
  std::string err;  // {dump} stands for its path; empty: merged
};

TEST(BoundedRunTest, MergesOfManyDumps) {
  // A track of the disk, as an ImageDisk file of 5 KB.
  const auto small = [] {
    Disk few;
    few.tracks[1] = Sample().tracks.at(1);
    return fixture::BuildImd(fixture::ImdTracks(few));
  };
  const MergeCase cases[] = {
      {"AsManyAsAMergeTakes", small, 1000, ""},
      {"OneDumpTooMany", small, 1001,
       "d88conv: {dump}: not merged: 1001 dumps are given, and a merge takes 1000 at most\n"},
      // Each an image of 16 MiB: the fifth passes 64 MiB.
      {"DumpsThatEachMakeALargeImage", [] { return fixture::BuildImd(fixture::OversizedImdTracks()); }, 40,
       "d88conv: {dump}: not merged: with the dumps before it, the merge would read more than 64 "
       "MiB of images; it reads no more\n"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string dump = dir.Write("dump.imd", c.dump());
    const std::string out = (dir.path() / "merged.d88").string();
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), c.copies, dump);
    const testing::RunResult r = testing::RunCommand(
        [](int argc, const char* const* argv, std::ostream& o, std::ostream& e) {
          return RunConv(argc, argv, o, e);
        },
        "d88conv", args);
    std::string err = c.err;
    if (const auto at = err.find("{dump}"); at != std::string::npos) err.replace(at, 6, dump);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, err.empty() ? 0 : 1);
    EXPECT_EQ(fs::exists(out), err.empty());
  }
}

}  // namespace
}  // namespace mektarn
