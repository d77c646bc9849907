// Walks from different track starts share the headers they have in common:
// whatever was walked before, and in whatever order, every read and every
// listing gives what the reader's rules give for that start alone.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "d88_image.h"
#include "reference_walk.h"
#include "test_support.h"

namespace mektarn {
namespace {

using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::ReferenceWalk;
using fixture::Sector;
using testing::CaseName;
using testing::ScratchDir;

constexpr std::int64_t kStep = 16 + 64;  // a header and its data in these images

Sector Header(std::uint8_t r, std::uint16_t count, std::uint8_t c = 0) {
  Sector s;
  s.c = c;
  s.r = r;
  s.count = count;
  s.data = Bytes(64, static_cast<std::uint8_t>(r * 7 + c));
  s.status = static_cast<std::uint8_t>(r == 4 ? 0xB0 : 0);
  return s;
}

std::int32_t EntryOf(const Bytes& bytes, int track) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | bytes[0x20 + 4 * static_cast<std::size_t>(track) + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// Makes a track start `headers` headers of kStep bytes after another's.
void PointInto(Bytes& bytes, int track, int into, int headers) {
  const auto v = static_cast<std::uint32_t>(EntryOf(bytes, into) + headers * kStep);
  for (int i = 0; i < 4; ++i) {
    bytes[0x20 + 4 * static_cast<std::size_t>(track) + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Holds the reader's answers for one track to the reference walk: the
// listing whole, and a read and a look-up of every ID a read may match and
// of one that no header has.
void ExpectAsDescribed(D88Image& image, const Bytes& bytes, int track, bool listing_first) {
  SCOPED_TRACE("track " + std::to_string(track));
  const ReferenceWalk ref = fixture::WalkAsDescribed(bytes, EntryOf(bytes, track));
  const auto list = [&] {
    const TrackListing listing = image.ListSectors(track, D88Image::kMaxWalk);
    ASSERT_EQ(listing.sectors.size(), ref.headers.size());
    EXPECT_EQ(listing.total, static_cast<std::int32_t>(ref.headers.size()));
    EXPECT_EQ(listing.cut_by_end, ref.cut);
    EXPECT_FALSE(listing.over_budget);
    for (std::size_t i = 0; i < ref.headers.size(); ++i) {
      const ListedSector& s = listing.sectors[i];
      const fixture::ReferenceHeader& h = ref.headers[i];
      ASSERT_EQ(s.info.data_pos, h.pos + 16) << i;
      EXPECT_EQ(std::make_tuple(s.c, s.h, s.r, s.n, s.count, s.info.data_length, s.info.density,
                                s.info.deleted, s.info.status),
                std::make_tuple(h.c, h.h, h.r, h.n, static_cast<std::int32_t>(h.count),
                                static_cast<std::int32_t>(h.length), h.density, h.deleted,
                                h.status))
          << i;
    }
  };
  const auto read = [&] {
    std::map<std::uint32_t, std::size_t> first, times;
    for (std::size_t i = 0; i < ref.read_end; ++i) {
      const fixture::ReferenceHeader& h = ref.headers[i];
      const std::uint32_t id = h.c | h.h << 8 | h.r << 16 | static_cast<std::uint32_t>(h.n) << 24;
      first.emplace(id, i);
      ++times[id];
    }
    for (const auto& [id, i] : first) {
      const fixture::ReferenceHeader& h = ref.headers[i];
      SectorInfo info;
      ASSERT_TRUE(image.FindSector(track, h.c, h.h, h.r, h.n, info)) << i;
      EXPECT_EQ(info.data_pos, h.pos + 16) << i;
      EXPECT_EQ(info.status, h.status) << i;
      EXPECT_EQ(info.repeated, times[id] > 1) << i;
      Bytes data(h.length + 1u, 0xAA);
      ASSERT_EQ(image.ReadSector(track, h.c, h.h, h.r, h.n, data.data(), h.length + 1), h.length);
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + h.length, bytes.begin() + h.pos + 16)) << i;
    }
    SectorInfo info;
    EXPECT_FALSE(image.FindSector(track, 0x55, 0x55, 0x55, 0x55, info));
  };
  if (listing_first) {
    list();
    read();
  } else {
    read();
    list();
  }
}

// Track 0 holds six sectors of count 6, track 2 four of count 4 right
// after it, and track 1 starts on track 0's third header (R 3): its walk
// goes on past track 0's end into track 2.
Bytes Overlaid(const std::vector<std::uint16_t>& counts) {
  Disk disk;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    disk.tracks[0].sectors.push_back(Header(static_cast<std::uint8_t>(i + 1), counts[i]));
  }
  for (std::uint8_t r = 1; r <= 4; ++r) disk.tracks[2].sectors.push_back(Header(r, 4, 2));
  Bytes bytes = Build(disk);
  PointInto(bytes, 1, 0, 2);
  return bytes;
}

// 100 headers alike (no data, count 50) and then R 1 to 9 of count 9 on
// track 0; track 1 starts on the 38th of the headers alike, track 2 on
// the 91st. From each start the walk ends after its own 50th header, or
// at the end of the file. Track 3 starts 8 bytes into the 51st: its
// headers are halves of two, none of them one of track 0's.
Bytes RunOfAlike() {
  Disk disk;
  Sector alike;
  alike.c = 0xEE;
  alike.count = 50;
  disk.tracks[0].sectors.assign(100, alike);
  for (std::uint8_t r = 1; r <= 9; ++r) disk.tracks[0].sectors.push_back(Header(r, 9));
  Bytes bytes = Build(disk);
  for (const auto& [track, at] : {std::pair<int, int>{1, 37 * 16}, {2, 90 * 16}, {3, 50 * 16 + 8}}) {
    const auto v = static_cast<std::uint32_t>(EntryOf(bytes, 0) + at);
    for (int i = 0; i < 4; ++i) {
      bytes[0x20 + 4 * static_cast<std::size_t>(track) + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  return bytes;
}

struct SharingCase {
  std::string name;
  std::function<Bytes()> image;
  std::vector<int> order;          // tracks in the order they are asked for
  bool listing_first;              // listed before read, or after
  std::map<int, std::size_t> headers;  // what each track's walk meets
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class WalkSharingTest : public ::testing::TestWithParam<SharingCase> {};

INSTANTIATE_TEST_SUITE_P(
    Reader, WalkSharingTest,
    ::testing::Values(
        // Track 1 starts on a header of track 0's walk, read already.
        SharingCase{"StartOnAWalkRead", [] { return Overlaid({6, 6, 6, 6, 6, 6}); }, {0, 1, 2},
                    false, {{0, 6}, {1, 8}, {2, 4}}},
        SharingCase{"StartOnAWalkListed", [] { return Overlaid({6, 6, 6, 6, 6, 6}); }, {0, 1, 2},
                    true, {{0, 6}, {1, 8}, {2, 4}}},
        // Track 0's walk, read after track 1's, reaches track 1's start
        // and goes on along what track 1 read.
        SharingCase{"ReachAnotherStart", [] { return Overlaid({6, 6, 6, 6, 6, 6}); }, {2, 1, 0},
                    false, {{0, 6}, {1, 8}, {2, 4}}},
        SharingCase{"ReachAnotherStartListed", [] { return Overlaid({6, 6, 6, 6, 6, 6}); },
                    {1, 0, 2}, true, {{0, 6}, {1, 8}, {2, 4}}},
        // R 4 of count 2 is the last header of track 1's walk (its own
        // second), not of track 0's (its fourth); R 6 of count 9 does not
        // end track 0's walk, which runs into track 2.
        SharingCase{"OwnCountsEndWalksApart", [] { return Overlaid({9, 9, 9, 2, 9, 9}); },
                    {0, 1, 2}, false, {{0, 10}, {1, 2}, {2, 4}}},
        SharingCase{"OwnCountsEndWalksApartBackwards",
                    [] { return Overlaid({9, 9, 9, 2, 9, 9}); }, {2, 1, 0}, true,
                    {{0, 10}, {1, 2}, {2, 4}}},
        // R 2 of count 0 ends track 0's reads after R 1; track 1 starts
        // past it and reads R 3 to R 6. Listings go on past it.
        SharingCase{"CountZeroEndsReadsFromOneStart", [] { return Overlaid({6, 0, 6, 6, 6, 6}); },
                    {0, 1, 2}, false, {{0, 6}, {1, 8}, {2, 4}}},
        SharingCase{"CountZeroEndsReadsFromOneStartBackwards",
                    [] { return Overlaid({6, 0, 6, 6, 6, 6}); }, {1, 0, 2}, false,
                    {{0, 6}, {1, 8}, {2, 4}}},
        // Walks that start and end inside one run of headers alike; track
        // 2's runs off the end of the file, cut, after R 1 to R 9.
        SharingCase{"WindowsInARunOfAlike", RunOfAlike, {0, 1, 2, 3}, false,
                    {{0, 50}, {1, 50}, {2, 19}, {3, 51}}},
        // Read last to first: track 1's walk reaches track 2's start in
        // the middle of the run, track 0's reaches track 1's.
        SharingCase{"WindowsInARunOfAlikeBackwards", RunOfAlike, {3, 2, 1, 0}, true,
                    {{0, 50}, {1, 50}, {2, 19}, {3, 51}}},
        SharingCase{"WindowsInARunOfAlikeMiddleFirst", RunOfAlike, {1, 2, 0, 3}, false,
                    {{0, 50}, {1, 50}, {2, 19}, {3, 51}}}),
    CaseName<::testing::TestParamInfo<SharingCase>>);

TEST_P(WalkSharingTest, EveryStartGivesItsOwnWalk) {
  const SharingCase& c = GetParam();
  const Bytes bytes = c.image();
  ScratchDir dir;
  D88Image image;
  ASSERT_TRUE(image.Open(dir.Write("image.d88", bytes).c_str()));
  ASSERT_TRUE(image.SelectDisk(0));
  for (const int track : c.order) {
    EXPECT_EQ(fixture::WalkAsDescribed(bytes, EntryOf(bytes, track)).headers.size(),
              c.headers.at(track));
    ExpectAsDescribed(image, bytes, track, c.listing_first);
  }
  // And once more, in the other order of reading and listing.
  for (const int track : c.order) ExpectAsDescribed(image, bytes, track, !c.listing_first);
}

// A file of zeros after the disk header: every 16 bytes a header of ID 0,
// count 0 and no data. Each of the 164 tracks starts one header after the
// one before, so that all their walks of 65,536 headers lie on one chain.
Bytes Zeros() {
  Bytes bytes(688 + (65536 + 164) * 16, 0);
  bytes[0x1B] = 0x10;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) bytes[0x1C + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  for (int t = 0; t < 164; ++t) {
    const auto v = static_cast<std::uint32_t>(688 + 16 * t);
    for (int i = 0; i < 4; ++i) {
      bytes[0x20 + 4 * static_cast<std::size_t>(t) + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  return bytes;
}

struct BudgetCase {
  std::string name;
  // Track and limit of each listing, in turn.
  std::function<std::vector<std::pair<int, std::int32_t>>()> listings;
  // The first listing that stops for the budget, -1 for none.
  int first_over;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class WalkBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

std::vector<std::pair<int, std::int32_t>> Listings(std::vector<int> tracks, std::int32_t limit) {
  std::vector<std::pair<int, std::int32_t>> listings;
  for (const int t : tracks) listings.emplace_back(t, limit);
  return listings;
}

std::vector<int> Tracks(int first, int count) {
  std::vector<int> tracks;
  for (int t = first; t < first + count; ++t) tracks.push_back(t);
  return tracks;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, WalkBudgetTest,
    ::testing::Values(
        // 32 walks of 65,536 headers are the budget: sharing their
        // headers does not make them free.
        BudgetCase{"EachWalkCountsItsHeaders",
                   [] { return Listings(Tracks(0, 40), D88Image::kMaxWalk); }, 32},
        // The first listing of a walk comes with it; each further one
        // counts again.
        BudgetCase{"ListingOneWalkAgainCounts",
                   [] { return Listings(std::vector<int>(40, 7), D88Image::kMaxWalk); }, 32},
        BudgetCase{"ListingTwoWalksInTurn",
                   [] {
                     std::vector<int> tracks;
                     for (int i = 0; i < 20; ++i) tracks.insert(tracks.end(), {3, 9});
                     return Listings(tracks, D88Image::kMaxWalk);
                   },
                   32},
        // A short listing counts only what it hands out.
        BudgetCase{"ShortListingsCountLittle",
                   [] { return Listings(std::vector<int>(1000, 5), 100); }, -1}),
    CaseName<::testing::TestParamInfo<BudgetCase>>);

TEST_P(WalkBudgetTest, SharedWalksStayBounded) {
  ScratchDir dir;
  D88Image image;
  ASSERT_TRUE(image.Open(dir.Write("zeros.d88", Zeros()).c_str()));
  ASSERT_TRUE(image.SelectDisk(0));
  const auto listings = GetParam().listings();
  int first_over = -1;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const auto [track, limit] = listings[i];
    const TrackListing listing = image.ListSectors(track, limit);
    if (listing.over_budget) {
      if (first_over < 0) first_over = static_cast<int>(i);
      EXPECT_LT(listing.sectors.size(), static_cast<std::size_t>(limit));
      EXPECT_TRUE(image.IsWalkBudgetSpent());
    } else {
      EXPECT_EQ(listing.total, 65536);
      EXPECT_EQ(listing.sectors.size(), static_cast<std::size_t>(limit)) << i;
    }
  }
  EXPECT_EQ(first_over, GetParam().first_over);
}

// Tracks of 65,536 headers that differ from each other, more than the
// reader keeps at once: what it drops it reads again, and every answer
// stays the plain walk's.
TEST(WalkKeepingTest, DroppedWalksAreWalkedAgain) {
  Disk disk;
  for (int t = 0; t < 4; ++t) {
    auto& sectors = disk.tracks[t].sectors;
    for (int i = 0; i < 65536; ++i) {
      Sector s;
      s.c = static_cast<std::uint8_t>(i);
      s.h = static_cast<std::uint8_t>(i >> 8);
      s.r = static_cast<std::uint8_t>(t);
      s.count = 65535;
      if (i % 4096 == 0) s.data = Bytes(8, static_cast<std::uint8_t>(i >> 12));
      sectors.push_back(s);
    }
  }
  const Bytes bytes = Build(disk);
  ScratchDir dir;
  D88Image image;
  ASSERT_TRUE(image.Open(dir.Write("distinct.d88", bytes).c_str()));
  ASSERT_TRUE(image.SelectDisk(0));
  for (const int t : {0, 1, 2, 3, 0, 2, 1, 3}) {
    SCOPED_TRACE("track " + std::to_string(t));
    const ReferenceWalk ref = fixture::WalkAsDescribed(bytes, EntryOf(bytes, t));
    for (std::size_t i = 0; i < ref.read_end; i += 4093) {
      const fixture::ReferenceHeader& h = ref.headers[i];
      SectorInfo info;
      ASSERT_TRUE(image.FindSector(t, h.c, h.h, h.r, h.n, info)) << i;
      EXPECT_EQ(info.data_pos, h.pos + 16) << i;
      EXPECT_EQ(info.data_length, h.length) << i;
    }
    const TrackListing listing = image.ListSectors(t, D88Image::kMaxWalk);
    ASSERT_EQ(listing.sectors.size(), ref.headers.size());
    for (std::size_t i = 0; i < ref.headers.size(); i += 997) {
      EXPECT_EQ(listing.sectors[i].info.data_pos, ref.headers[i].pos + 16) << i;
      EXPECT_EQ(listing.sectors[i].c, ref.headers[i].c) << i;
    }
  }
}

}  // namespace
}  // namespace mektarn
