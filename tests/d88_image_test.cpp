#include "d88_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "d88_builder.h"
#include "le.h"
#include "test_support.h"

namespace mektarn {
namespace {

using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::LayoutDisk;
using fixture::SectorData;
using testing::CaseName;
using testing::ScratchDir;

static_assert(ReadLe16(std::array<std::uint8_t, 2>{0x34, 0x12}.data()) == 0x1234);
static_assert(ReadLe16(std::array<std::uint8_t, 2>{0xFF, 0xFF}.data()) == 65535);
static_assert(ReadLe32(std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}.data()) ==
              0x12345678);
static_assert(ReadLe32(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}.data()) == -1);
static_assert(ReadLe32(std::array<std::uint8_t, 4>{0, 0, 0, 0x80}.data()) == INT32_MIN);

// Tracks 0 to 9 of the assumed layout: enough for a run from track 4 to 8.
Disk Baseline() { return LayoutDisk(10); }

class ReaderTest : public ::testing::Test {
 protected:
  // Opens an image and makes disk 0 current with the extraction's range.
  D88Image& Load(const Bytes& bytes) {
    EXPECT_TRUE(image_.Open(dir_.Write("image.d88", bytes).c_str()));
    image_.SelectDisk(0);
    image_.SetSectorRange(1, 9);
    return image_;
  }

  ScratchDir dir_;
  D88Image image_;
};

TEST_F(ReaderTest, BaselineReadsAsLaidOut) {
  const Disk disk = Baseline();
  D88Image& image = Load(Build(disk));
  EXPECT_EQ(image.GetDiskCount(), 1);
  EXPECT_EQ(image.GetCurrentDisk(), 0);
  EXPECT_STREQ(image.GetDiskName(), "MEKTARN SAMPLE");
  EXPECT_EQ(image.GetMediaType(), 0x10);

  Bytes sector(512);
  EXPECT_EQ(image.ReadSector(4, 2, 0, 3, 2, sector.data(), 512), 512);
  EXPECT_EQ(sector, SectorData(4, 3));

  // Sector 3 of track 4 to sector 6 of track 8: 40 sectors over both sides
  // of cylinders 2 to 4.
  Bytes run(20480);
  EXPECT_EQ(image.ReadSectors(4, 2, 0, 3, 2, run.data(), 20480), 20480);
  EXPECT_EQ(run, fixture::RunBytes(disk, 4, 3, 20480));

  Bytes ids(64);
  ASSERT_EQ(image.GetSectorIds(5, ids.data(), 64), 36);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(ids[4 * i], 2);
    EXPECT_EQ(ids[4 * i + 1], 1);
    EXPECT_EQ(ids[4 * i + 2], i + 1);
    EXPECT_EQ(ids[4 * i + 3], 2);
  }
}

TEST_F(ReaderTest, IndexesDisksBackToBack) {
  Disk a = LayoutDisk(2), b = LayoutDisk(6), c = LayoutDisk(1);
  a.name = "A";
  b.name = "B";
  c.name = "C";
  b.media = 0x20;
  D88Image& image = Load(Build({a, b, c}));
  ASSERT_EQ(image.GetDiskCount(), 3);
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(image.SelectDisk(i));
    EXPECT_STREQ(image.GetDiskName(), names[i]);
  }
  // Track offsets count from the start of the selected disk.
  ASSERT_TRUE(image.SelectDisk(1));
  EXPECT_EQ(image.GetMediaType(), 0x20);
  Bytes sector(512);
  EXPECT_EQ(image.ReadSector(5, 2, 1, 9, 2, sector.data(), 512), 512);
  EXPECT_EQ(sector, SectorData(5, 9));
}

struct IndexCase {
  const char* name;
  std::function<Bytes()> image;
  int disks;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class IndexTest : public ReaderTest,
                  public ::testing::WithParamInterface<IndexCase> {};

Disk WithSize(std::int32_t size) {
  Disk disk = LayoutDisk(1);
  disk.size = size;
  return disk;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, IndexTest,
    ::testing::Values(
        IndexCase{"Empty", [] { return Bytes(); }, 0},
        IndexCase{"ShorterThanAHeader", [] { return Bytes(687, 0); }, 0},
        IndexCase{"ExactlyAHeader", [] { return Bytes(688, 0); }, 64},
        // A size of 0 indexes the same header again and again.
        IndexCase{"SizeZero", [] { return Build(WithSize(0)); }, 64},
        IndexCase{"StopsAt64",
                  [] { return Build(std::vector<Disk>(70, LayoutDisk(0))); }, 64},
        IndexCase{"SizeNegative", [] { return Build({WithSize(-688), LayoutDisk(1)}); }, 1},
        IndexCase{"SizeMostNegative",
                  [] { return Build({WithSize(INT32_MIN), LayoutDisk(1)}); }, 1},
        IndexCase{"SizePastTheEnd", [] { return Build(WithSize(INT32_MAX)); }, 1},
        IndexCase{"SecondHeaderCut",
                  [] {
                    Bytes bytes = Build({LayoutDisk(1), LayoutDisk(1)});
                    bytes.resize(bytes.size() / 2 + 687);
                    return bytes;
                  },
                  1}),
    CaseName<::testing::TestParamInfo<IndexCase>>);

TEST_P(IndexTest, CountsDisks) {
  D88Image& image = Load(GetParam().image());
  EXPECT_EQ(image.GetDiskCount(), GetParam().disks);
  EXPECT_EQ(image.SelectDisk(0), GetParam().disks > 0);
  EXPECT_FALSE(image.SelectDisk(GetParam().disks));
  // A failed selection leaves no current disk.
  EXPECT_EQ(image.GetCurrentDisk(), -1);
  EXPECT_EQ(image.GetMediaType(), -1);
  EXPECT_STREQ(image.GetDiskName(), "");
  Bytes buffer(512);
  EXPECT_EQ(image.ReadSectors(0, 0, 0, 1, 2, buffer.data(), 512), 0);
}

TEST_F(ReaderTest, NameStopsAtNulOrSixteenBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {std::string("AB\0CD", 5), "AB"},
      {"0123456789ABCDEF", "0123456789ABCDEF"},
      // Some writers run the name into the reserved bytes with no NUL.
      {"by_github_ORYZAPAO", "by_github_ORYZAP"},
  };
  for (const auto& [stored, expected] : cases) {
    Disk disk = LayoutDisk(0);
    disk.name = stored;
    D88Image& image = Load(Build(disk));
    EXPECT_STREQ(image.GetDiskName(), expected.c_str()) << stored;
  }
}

TEST_F(ReaderTest, OpenFailsOnWhatIsNotAFile) {
  D88Image image;
  EXPECT_FALSE(image.Open((dir_.path() / "missing.d88").string().c_str()));
  EXPECT_FALSE(image.Open(dir_.path().string().c_str()));
  EXPECT_FALSE(image.SelectDisk(0));
}

TEST_F(ReaderTest, NullPathClosesTheImage) {
  D88Image& image = Load(Build(Baseline()));
  ASSERT_TRUE(image.Open(nullptr));
  EXPECT_EQ(image.GetDiskCount(), 0);
  EXPECT_EQ(image.GetMediaType(), -1);
  EXPECT_FALSE(image.SelectDisk(0));
  Bytes sector(512);
  EXPECT_EQ(image.ReadSector(4, 2, 0, 3, 2, sector.data(), 512), 0);
  EXPECT_EQ(image.GetSectorIds(4, sector.data(), 512), 0);
}

TEST_F(ReaderTest, ReopeningReplacesTheImage) {
  Disk other = LayoutDisk(0);
  other.name = "OTHER";
  D88Image& image = Load(Build({Baseline(), Baseline()}));
  ASSERT_TRUE(image.Open(dir_.Write("other.d88", Build(other)).c_str()));
  EXPECT_EQ(image.GetDiskCount(), 1);
  ASSERT_TRUE(image.SelectDisk(0));
  EXPECT_STREQ(image.GetDiskName(), "OTHER");
}

// One change to the baseline disk, the read it affects and what comes back.
struct ReadCase {
  const char* name;
  std::function<void(Disk&)> change;
  std::function<void(Bytes&)> cut;  // applied to the built image
  int track, c, h, r, n, capacity;
  int expected;
  Bytes data;  // expected start of the destination
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadSectorTest : public ReaderTest,
                       public ::testing::WithParamInterface<ReadCase> {};

void Nothing(Disk&) {}
void Whole(Bytes&) {}
Bytes Prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}
std::function<void(Disk&)> SetEntry(int track, std::int32_t value) {
  return [=](Disk& d) { d.entries[track] = value; };
}
std::function<void(Disk&)> OnSector(int track, int r,
                                    std::function<void(fixture::Sector&)> f) {
  return [=](Disk& d) { f(*fixture::FindSector(d, track, r)); };
}
// The baseline image ends with track 9; cuts count back from its last byte.
std::function<void(Bytes&)> CutLast(std::size_t n) {
  return [=](Bytes& b) { b.resize(b.size() - n); };
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadSectorTest,
    ::testing::Values(
        ReadCase{"Found", Nothing, Whole, 4, 2, 0, 3, 2, 512, 512, SectorData(4, 3)},
        ReadCase{"CapacityCuts", Nothing, Whole, 4, 2, 0, 3, 2, 32, 32,
                 Prefix(SectorData(4, 3), 32)},
        ReadCase{"CapacityZero", Nothing, Whole, 4, 2, 0, 3, 2, 0, 0, {}},
        ReadCase{"CapacityNegative", Nothing, Whole, 4, 2, 0, 3, 2, -1, 0, {}},
        ReadCase{"NotOnTrack", Nothing, Whole, 4, 2, 0, 10, 2, 512, 0, {}},
        ReadCase{"WrongSizeCode", Nothing, Whole, 4, 2, 0, 3, 3, 512, 0, {}},
        ReadCase{"IdAboveAByte", Nothing, Whole, 4, 2 + 256, 0, 3, 2, 512, 0, {}},
        ReadCase{"TrackBelowTable", Nothing, Whole, -1, 2, 0, 3, 2, 512, 0, {}},
        ReadCase{"TrackAboveTable", Nothing, Whole, 164, 2, 0, 3, 2, 512, 0, {}},
        ReadCase{"Interleaved",
                 [](Disk& d) {
                   auto& s = d.tracks[4].sectors;
                   const int order[] = {1, 3, 5, 7, 9, 2, 4, 6, 8};
                   std::vector<fixture::Sector> sorted;
                   for (int r : order) sorted.push_back(s[static_cast<std::size_t>(r - 1)]);
                   s = sorted;
                 },
                 Whole, 4, 2, 0, 2, 2, 512, 512, SectorData(4, 2)},
        ReadCase{"EntryZero", SetEntry(4, 0), Whole, 4, 2, 0, 3, 2, 512, 0, {}},
        // A negative entry would point before the disk.
        ReadCase{"EntryNegative", SetEntry(4, -528), Whole, 4, 2, 0, 3, 2, 512, 0, {}},
        ReadCase{"EntryMostNegative", SetEntry(4, INT32_MIN), Whole, 4, 2, 0, 3, 2, 512, 0,
                 {}},
        ReadCase{"EntryPastDiskSize",
                 [](Disk& d) {
                   d.size = 688 + 4 * 9 * 528;
                   d.entries[4] = 688 + 4 * 9 * 528 + 1;
                 },
                 Whole, 4, 2, 0, 3, 2, 512, 0, {}},
        ReadCase{"EntryPastEndOfFile",
                 [](Disk& d) {
                   d.size = INT32_MAX;
                   d.entries[4] = INT32_MAX;
                 },
                 Whole, 4, 2, 0, 3, 2, 512, 0, {}},
        // Only the track-table entry of 0 means "absent"; what comes after
        // the headers is not the reader's business.
        ReadCase{"EntryReachesIntoNextTrack", SetEntry(4, 688 + 5 * 9 * 528), Whole, 4, 2,
                 1, 1, 2, 512, 512, SectorData(5, 1)},
        ReadCase{"CountZeroEndsWalkEvenOnMatch",
                 OnSector(4, 3, [](fixture::Sector& s) { s.count = 0; }), Whole, 4, 2, 0,
                 3, 2, 512, 0, {}},
        ReadCase{"CountOneEndsWalkAfterFirst",
                 OnSector(4, 1, [](fixture::Sector& s) { s.count = 1; }), Whole, 4, 2, 0,
                 3, 2, 512, 0, {}},
        // A count larger than the track walks on into the next track.
        ReadCase{"CountTooLargeWalksOn",
                 [](Disk& d) {
                   for (auto& s : d.tracks[4].sectors) s.count = 18;
                 },
                 Whole, 4, 2, 1, 4, 2, 512, 512, SectorData(5, 4)},
        ReadCase{"DataLengthShorter",
                 OnSector(4, 3,
                          [](fixture::Sector& s) {
                            s.data.resize(256);
                          }),
                 Whole, 4, 2, 0, 3, 2, 512, 256, Prefix(SectorData(4, 3), 256)},
        // The data length, not N, says where the next header is.
        ReadCase{"DataLengthLongerStillFindsNext",
                 OnSector(4, 2,
                          [](fixture::Sector& s) {
                            s.data.resize(1024, 0xEE);
                          }),
                 Whole, 4, 2, 0, 3, 2, 512, 512, SectorData(4, 3)},
        ReadCase{"DataLengthZero",
                 OnSector(4, 3, [](fixture::Sector& s) { s.data.clear(); }), Whole, 4, 2,
                 0, 3, 2, 512, 0, {}},
        // The header claims more data than follows: the walk misreads the
        // rest of the track, as any reader that trusts the length would.
        ReadCase{"DataLengthLies",
                 OnSector(4, 1, [](fixture::Sector& s) { s.data_length = 65535; }),
                 Whole, 4, 2, 0, 3, 2, 512, 0, {}},
        // Data cut short by the end of the file still counts as read.
        ReadCase{"DataCutByEndOfFile", Nothing, CutLast(500), 9, 4, 1, 9, 2, 512, 512,
                 Prefix(SectorData(9, 9), 12)},
        ReadCase{"HeaderCutByEndOfFile", Nothing, CutLast(512 + 8), 9, 4, 1, 9, 2, 512,
                 0, {}}),
    CaseName<::testing::TestParamInfo<ReadCase>>);

TEST_P(ReadSectorTest, ReadsWhatTheTrackHolds) {
  const ReadCase& t = GetParam();
  Disk disk = Baseline();
  t.change(disk);
  Bytes bytes = Build(disk);
  t.cut(bytes);
  D88Image& image = Load(bytes);
  const int size = std::max(t.capacity, 1);
  Bytes dst(static_cast<std::size_t>(size), 0xAA);
  EXPECT_EQ(image.ReadSector(t.track, t.c, t.h, t.r, t.n, dst.data(), t.capacity),
            t.expected);
  EXPECT_EQ(Prefix(dst, t.data.size()), t.data);
  // Nothing is written past the bytes that arrived.
  EXPECT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(t.data.size()),
                          dst.end(), [](std::uint8_t b) { return b == 0xAA; }));
}

TEST_F(ReaderTest, ReadSectorsFollowsTheRun) {
  const Disk baseline = Baseline();
  const Bytes run = fixture::RunBytes(baseline, 4, 3, 20480);
  struct Case {
    const char* name;
    std::function<void(Disk&)> change;
    int r, n, length;
    int expected;
  };
  const Case cases[] = {
      {"Whole", Nothing, 3, 2, 20480, 20480},
      {"LengthZero", Nothing, 3, 2, 0, 0},
      {"LengthNegative", Nothing, 3, 2, -1, 0},
      {"PartOfASector", Nothing, 3, 2, 700, 700},
      {"FifthSectorMissing",
       [](Disk& d) { d.tracks[4].sectors.erase(d.tracks[4].sectors.begin() + 6); }, 3, 2,
       20480, 2048},
      {"SizeCodeNegative", Nothing, 3, -1, 512, 0},
      {"SizeCodeAboveAByte", Nothing, 3, 256, 512, 0},
      {"TrackOfNextSideMissing", [](Disk& d) { d.entries[5] = 0; }, 3, 2, 20480, 3584},
  };
  for (const Case& t : cases) {
    Disk disk = Baseline();
    t.change(disk);
    D88Image& image = Load(Build(disk));
    Bytes dst(20480, 0);
    EXPECT_EQ(image.ReadSectors(4, 2, 0, t.r, t.n, dst.data(), t.length), t.expected)
        << t.name;
    EXPECT_EQ(Prefix(dst, static_cast<std::size_t>(t.expected)),
              Prefix(run, static_cast<std::size_t>(t.expected)))
        << t.name;
  }
}

TEST_F(ReaderTest, ReadSectorsKeepsTheShortSectorsBytes) {
  Disk disk = Baseline();
  fixture::FindSector(disk, 4, 5)->data.resize(100);
  D88Image& image = Load(Build(disk));
  Bytes dst(2048, 0);
  EXPECT_EQ(image.ReadSectors(4, 2, 0, 3, 2, dst.data(), 2048), 1024);
  EXPECT_EQ(Prefix(dst, 1124), Prefix(fixture::RunBytes(disk, 4, 3, 2048), 1124));
}

TEST_F(ReaderTest, SizeCodeTooLargeForAChunkReadsTheRest) {
  Disk disk = Baseline();
  fixture::Sector& s = *fixture::FindSector(disk, 4, 3);
  s.n = 30;
  D88Image& image = Load(Build(disk));
  Bytes dst(600, 0);
  EXPECT_EQ(image.ReadSectors(4, 2, 0, 3, 30, dst.data(), 500), 500);
  EXPECT_EQ(Prefix(dst, 500), Prefix(SectorData(4, 3), 500));
}

TEST_F(ReaderTest, SectorRangeDecidesWhereTracksEnd) {
  // Without the extraction's range the default ends tracks at sector 16,
  // so a run on 9-sector tracks stops at sector 10.
  Disk disk = Baseline();
  D88Image& image = Load(Build(disk));
  image.SetSectorRange(1, 16);
  Bytes dst(20480, 0);
  EXPECT_EQ(image.ReadSectors(4, 2, 0, 3, 2, dst.data(), 20480), 7 * 512);

  // A first number above the last: after the first change of track, r
  // never meets the last number again, so the run stays on that track.
  Disk odd = Baseline();
  for (int r = 10; r <= 12; ++r) {
    fixture::Sector s;
    s.c = 2;
    s.h = 1;
    s.r = static_cast<std::uint8_t>(r);
    s.data = SectorData(50, r);
    odd.tracks[5].sectors.push_back(s);
  }
  D88Image& again = Load(Build(odd));
  again.SetSectorRange(10, 9);
  EXPECT_EQ(again.ReadSectors(4, 2, 0, 8, 2, dst.data(), 20480), 5 * 512);
  EXPECT_EQ(Prefix(dst, 5 * 512),
            [] {
              Bytes expected = SectorData(4, 8);
              for (const Bytes& b : {SectorData(4, 9), SectorData(50, 10),
                                     SectorData(50, 11), SectorData(50, 12)}) {
                expected.insert(expected.end(), b.begin(), b.end());
              }
              return expected;
            }());
}

TEST_F(ReaderTest, SectorIdsInStoredOrder) {
  Disk disk = Baseline();
  std::reverse(disk.tracks[3].sectors.begin(), disk.tracks[3].sectors.end());
  // Counts of 0 do not end the listing; the third header is last by its own.
  auto& odd = disk.tracks[6].sectors;
  odd.resize(5);
  odd[0].count = 0;
  odd[1].count = 0;
  odd[2].count = 3;
  D88Image& image = Load(Build(disk));

  struct Case {
    int track, capacity, expected;
  };
  const Case cases[] = {{3, 64, 36}, {3, 16, 16}, {3, 18, 16}, {3, 3, 0},
                        {3, 0, 0},   {3, -4, 0},  {6, 64, 12}, {10, 64, 0}};
  for (const Case& t : cases) {
    Bytes out(64, 0xAA);
    EXPECT_EQ(image.GetSectorIds(t.track, out.data(), t.capacity), t.expected)
        << t.track << " " << t.capacity;
    for (int i = 0; i < t.expected / 4; ++i) {
      const int r = t.track == 3 ? 9 - i : i + 1;
      EXPECT_EQ(out[static_cast<std::size_t>(4 * i + 2)], r);
    }
    EXPECT_EQ(out[static_cast<std::size_t>(t.expected)], 0xAA);
  }
}

}  // namespace
}  // namespace mektarn

namespace mektarn {
namespace {

// A walk meets 65536 headers at most, whatever the counts say, in a read
// and in a listing alike.
TEST_F(ReaderTest, WalksEndAfter65536Headers) {
  Disk disk = Baseline();
  fixture::Sector chained;
  chained.c = 0xEE;
  chained.count = 1;  // never the last by its count past the first header
  auto& sectors = disk.tracks[2].sectors;
  for (auto& s : sectors) s.count = 1;
  sectors.insert(sectors.begin(), 65535, chained);
  sectors[0].count = 2;  // so that the first header does not end the walk
  // Behind the decoys: R 1 is the 65536th header, R 2 the 65537th.
  D88Image& image = Load(Build(disk));
  Bytes sector(512);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 1, 2, sector.data(), 512), 512);
  EXPECT_EQ(image.ReadSector(2, 1, 0, 2, 2, sector.data(), 512), 0);
  const TrackListing listing = image.ListSectors(2, 1 << 20);
  EXPECT_EQ(listing.total, 65536);
  EXPECT_EQ(listing.sectors.size(), 65536u);
  EXPECT_FALSE(listing.cut_by_end);
  std::vector<std::uint8_t> ids(4 * 70000);
  EXPECT_EQ(image.GetSectorIds(2, ids.data(), static_cast<std::int32_t>(ids.size())), 4 * 65536);
}

// Tracks that start at one place share one walk, and walks given up for
// room are walked again: every read gives what a fresh walk gives.
TEST_F(ReaderTest, ReadsAgreeWhateverWasReadBefore) {
  Disk disk = LayoutDisk(60);
  // Two long tracks fill the walks kept; the rest must still read right.
  fixture::Sector decoy;
  decoy.c = 0xEE;
  decoy.count = 65535;
  for (int t : {10, 11}) {
    auto& sectors = disk.tracks[t].sectors;
    for (auto& s : sectors) s.count = 9;
    sectors.insert(sectors.begin(), 60000, decoy);
  }
  disk.entries[12] = 0;  // filled in below: track 12 starts where track 3 does
  const Bytes bytes = Build(disk);
  D88Image& image = Load(bytes);
  const std::int32_t shared = image.GetTrackOffset(3);
  Bytes patched = bytes;
  for (int i = 0; i < 4; ++i) {
    patched[0x20 + 4 * 12 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(shared >> (8 * i));
  }
  Load(patched);
  Bytes sector(512);
  for (int round = 0; round < 2; ++round) {
    for (int t : {3, 10, 12, 11, 3, 40, 10, 59, 12}) {
      for (int r = 1; r <= 9; ++r) {
        const int c = (t == 12 ? 3 : t) / 2, h = (t == 12 ? 3 : t) % 2;
        ASSERT_EQ(image.ReadSector(t, c, h, r, 2, sector.data(), 512), 512) << t << " " << r;
        ASSERT_EQ(sector, SectorData(t == 12 ? 3 : t, r)) << t << " " << r;
        SectorInfo info;
        ASSERT_TRUE(image.FindSector(t, c, h, r, 2, info));
        EXPECT_FALSE(info.repeated);
      }
    }
  }
}

}  // namespace
}  // namespace mektarn
