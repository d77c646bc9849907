// d88conv and raw images: every common geometry by its size, any other
// by --geometry, D88 back to raw, and the header fields of its output.
#include "conv.h"
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"
#include "open_image.h"
#include "shift_jis.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::Geometry;
using testing::ScratchDir;

struct Result {
  int status;
  std::string out, err;
  Bytes written;  // OUT, when it was written
};

// Runs d88conv with the options given on `input`; {in} and {out} in the
// messages stand for the paths.
Result Conv(const Bytes& input, std::vector<std::string> options = {}) {
  ScratchDir dir;
  const std::string in = dir.Write("in.img", input);
  const std::string out = (dir.path() / "out.img").u8string();
  std::vector<std::string> args = {"d88conv"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(in);
  args.push_back(out);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream o, e;
  Result r{RunConv(static_cast<int>(argv.size()), argv.data(), o, e), o.str(), e.str(), {}};
  for (std::string* text : {&r.out, &r.err}) {
    for (const auto& [path, label] : {std::pair{in, "{in}"}, std::pair{out, "{out}"}}) {
      for (std::size_t at; (at = text->find(path)) != std::string::npos;) text->replace(at, path.size(), label);
    }
  }
  if (fs::exists(fs::u8path(out))) r.written = testing::ReadAll(fs::u8path(out));
  return r;
}

// The D88 image d88conv makes of a disk of this geometry: no name, the
// media byte of its kind.
Bytes MadeD88(Disk disk, std::uint8_t media) {
  disk.name.clear();
  disk.media = media;
  return Build(disk);
}

// Every common size of 5.25", 3.5" and 8" disk, read alike through the
// door by all three programs: d88conv's image, d88info's line and mektarn's
// verdict, which is d88info's.
TEST(ConvRawTest, EveryCommonSize) {
  const struct {
    Geometry geometry;
    std::size_t size;
    std::uint8_t media;
  } cases[] = {
      {{40, 1, 8, 512}, 163840, 0x00},   {{40, 1, 18, 256}, 184320, 0x00},
      {{77, 1, 26, 128}, 256256, 0x10},  {{40, 2, 16, 256}, 327680, 0x00},
      {{40, 2, 9, 512}, 368640, 0x00},   {{80, 2, 8, 512}, 655360, 0x10},
      {{80, 2, 9, 512}, 737280, 0x10},   {{77, 2, 26, 256}, 1025024, 0x20},
      {{80, 2, 15, 512}, 1228800, 0x20}, {{77, 2, 8, 1024}, 1261568, 0x20},
      {{80, 2, 18, 512}, 1474560, 0x20}, {{80, 2, 21, 512}, 1720320, 0x20},
      {{80, 2, 36, 512}, 2949120, 0x20},
  };
  for (const auto& c : cases) {
    const Geometry& g = c.geometry;
    const std::string name = std::to_string(g.cylinders) + "x" + std::to_string(g.heads) + "x" +
                             std::to_string(g.sectors) + "x" + std::to_string(g.bytes);
    SCOPED_TRACE(name);
    const Disk disk = fixture::GeometryDisk(g);
    const Bytes raw = fixture::RawImage(disk, g);
    ASSERT_EQ(raw.size(), c.size);
    const Result r = Conv(raw);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.written, MadeD88(disk, c.media));
    ScratchDir dir, work;
    const std::string path = dir.Write("raw.img", raw);
    D88Image reader;
    OpenedImage opened;
    ASSERT_TRUE(OpenImage(reader, path.c_str(), opened));
    EXPECT_EQ(opened.container, Container::kRaw);
    const char* argv[] = {"d88info", "--brief", path.c_str()};
    std::ostringstream o, e;
    RunInfo(3, argv, o, e);
    const std::string line = o.str();
    const std::string lead = path + ": raw, 1 disk, " + name + ", ";
    EXPECT_EQ(line.substr(0, lead.size()), lead) << line;
    const std::size_t verdict = line.find("game disk: none (");
    ASSERT_NE(verdict, std::string::npos) << line;
    const std::string refusal = line.substr(verdict + 17, line.size() - verdict - 19);
    const testing::RunResult x = testing::RunMektarnIn(work.path(), path);
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err.substr(0, x.err.find('\n')), "mektarn: " + path + ": " + refusal);
    // Two dumps of it merge into the image one of them converts to.
    const std::string a = dir.Write("a.img", raw), b = dir.Write("b.img", raw);
    const std::string merged = (dir.path() / "merged.d88").string();
    const char* margv[] = {"d88conv", "-o", merged.c_str(), a.c_str(), b.c_str()};
    std::ostringstream mo, me;
    EXPECT_EQ(RunConv(5, margv, mo, me), 0) << me.str();
    EXPECT_EQ(me.str(), "");
    EXPECT_EQ(testing::ReadAll(merged), r.written);
  }
}

TEST(ConvRawTest, GeometryGiven) {
  const Geometry ten{80, 2, 10, 512};
  const Disk disk = fixture::GeometryDisk(ten);
  const Result r = Conv(fixture::RawImage(disk, ten), {"--geometry", "80x2x10x512"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.written, MadeD88(disk, 0x10));
  // Without it the size tells nothing, and d88conv says how to tell it.
  const Result unknown = Conv(fixture::RawImage(disk, ten));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "d88conv: {in}: not an image d88conv reads: it looks like a raw sector image of 819200 "
            "bytes; --geometry CxHxSxB reads it\n");
  // A geometry overrides what the size would say: 327,680 bytes of one
  // side of 80 cylinders, tracks 0, 2, 4 and on.
  const Geometry one_side{80, 1, 16, 256};
  const Disk single = fixture::GeometryDisk(one_side);
  const Result overridden = Conv(fixture::RawImage(single, one_side), {"--geometry=80x1x16x256"});
  EXPECT_EQ(overridden.status, 0) << overridden.err;
  EXPECT_EQ(overridden.written, MadeD88(single, 0x10));
}

TEST(ConvRawTest, GeometryRefusals) {
  const Bytes raw(737280, 0);
  const struct {
    const char* name;
    std::string geometry;
    Bytes input;
    std::string err;
  } cases[] = {
      {"NotFourNumbers", "80x2x9", raw,
       "d88conv: --geometry 80x2x9: give it as CYLINDERSxHEADSxSECTORSxBYTES, such as 80x2x9x512\n"},
      {"Letters", "80x2x9x512b", raw,
       "d88conv: --geometry 80x2x9x512b: give it as CYLINDERSxHEADSxSECTORSxBYTES, such as 80x2x9x512\n"},
      {"Huge", "9999999x2x9x512", raw,
       "d88conv: --geometry 9999999x2x9x512: give it as CYLINDERSxHEADSxSECTORSxBYTES, such as 80x2x9x512\n"},
      {"TooManyCylinders", "83x2x9x512", raw, "d88conv: --geometry 83x2x9x512: a D88 image holds 1 to 82 cylinders\n"},
      {"ThreeHeads", "80x3x9x512", raw, "d88conv: --geometry 80x3x9x512: a disk has 1 or 2 heads\n"},
      {"NoSectors", "80x2x0x512", raw, "d88conv: --geometry 80x2x0x512: a track holds 1 to 255 sectors\n"},
      {"OddSize", "80x2x9x500", raw,
       "d88conv: --geometry 80x2x9x500: a sector holds 128, 256, 512, 1024, 2048, 4096 or 8192 bytes\n"},
      {"PastTheBound", "82x2x255x8192", raw,
       "d88conv: --geometry 82x2x255x8192: its D88 image would pass 16 MiB\n"},
      {"SizeDiffers", "80x2x10x512", raw,
       "d88conv: {in}: it is 737280 bytes, not the 819200 bytes of a raw image of 80x2x10x512\n"},
      {"Archive", "80x2x9x512", Bytes{'P', 'K', 5, 6, 0, 0},
       "d88conv: {in}: not an image d88conv reads: it is a ZIP archive; unpack it first\n"},
  };
  for (const auto& c : cases) {
    const Result r = Conv(c.input, {"--geometry", c.geometry});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(r.written.empty()) << c.name;
  }
}

// --to raw writes the sectors of any container in track and sector-number
// order; a disk whose tracks differ is refused, naming the track, and what
// a raw image cannot keep is a warning.
TEST(ConvRawTest, ToRaw) {
  const Disk base = fixture::LayoutDisk(160);
  const Bytes raw = fixture::RawImage(base);
  struct Case {
    const char* name;
    std::function<void(Disk&)> change;
    std::string err;  // empty: written with no word
    int status;       // 1 refused, 2 written with damaged sectors
  };
  const Case cases[] = {
      {"Alike", [](Disk&) {}, "", 0},
      {"StoredInAnotherOrder",
       [](Disk& d) { std::reverse(d.tracks[9].sectors.begin(), d.tracks[9].sectors.end()); }, "", 0},
      {"TrackOfEightSectors", [](Disk& d) { d.tracks[5].sectors.pop_back(); },
       "d88conv: {in}: cannot be written as a raw image: track 5 (C 2, H 1) holds 8 sectors R 1-8 "
       "of 512 bytes, where track 0 holds 9 sectors R 1-9 of 512 bytes; --fill writes it with the "
       "gaps filled\n",
       1},
      {"TrackMissing", [](Disk& d) { d.tracks.erase(7); },
       "d88conv: {in}: cannot be written as a raw image: track 7 (C 3, H 1) is not in the image; "
       "--fill writes it with the gaps filled\n",
       1},
      {"LastSideMissing", [](Disk& d) { d.tracks.erase(159); },
       "d88conv: {in}: cannot be written as a raw image: track 159 (C 79, H 1) is not in the "
       "image; --fill writes it with the gaps filled\n",
       1},
      {"IdStoredTwice", [](Disk& d) { d.tracks[3].sectors.push_back(d.tracks[3].sectors[4]); },
       "d88conv: {in}: cannot be written as a raw image: track 3 (C 1, H 1) holds 10 sectors that "
       "are not numbered in a row or not of one size, where track 0 holds 9 sectors R 1-9 of 512 "
       "bytes\n",
       1},
      {"MixedSizes", [](Disk& d) { d.tracks[0].sectors[2].n = 3; },
       "d88conv: {in}: cannot be written as a raw image: track 0 (C 0, H 0) holds 9 sectors that "
       "are not numbered in a row or not of one size\n",
       1},
      {"IdOfAnotherCylinder", [](Disk& d) { d.tracks[4].sectors[2].c = 7; },
       "d88conv: {in}: cannot be written as a raw image: track 4 (C 2, H 0) R 3 has C 7, H 0 in "
       "its ID\n",
       1},
      {"NoTracks", [](Disk& d) { d.tracks.clear(); },
       "d88conv: {in}: cannot be written as a raw image: disk 0 has no tracks\n", 1},
      {"CrcError", [](Disk& d) { fixture::FindSector(d, 3, 2)->status = 0xB0; },
       "d88conv: {in}: warning: track 3 (C 1, H 1) R 2: CRC error in the data (status 0xB0); the "
       "raw image keeps its bytes only\n",
       2},
      {"ShortData",
       [](Disk& d) {
         fixture::Sector* s = fixture::FindSector(d, 8, 9);
         s->data.assign(s->data.begin(), s->data.begin() + 100);
       },
       "d88conv: {in}: warning: track 8 (C 4, H 0) R 9: 100 bytes stored, not 512; the raw image "
       "keeps its bytes only\n",
       2},
      {"FmTracks",
       [](Disk& d) {
         for (const int t : {2, 3, 9}) {
           for (fixture::Sector& sector : d.tracks[t].sectors) sector.density = 0x40;
         }
       },
       "d88conv: {in}: warning: tracks 2-3, 9 are recorded in FM, which a raw image does not keep\n",
       0},
      // Headers of 8 KiB sectors over 512 bytes each: a raw image of
      // 11.8 MB from a file of 750 KB, refused before it is made.
      {"SectorsAskForMoreThanADisk",
       [](Disk& d) {
         for (auto& [t, track] : d.tracks) {
           for (fixture::Sector& sector : track.sectors) sector.n = 6;
         }
       },
       "d88conv: {in}: cannot be written as a raw image: track 20 (C 10, H 0) takes it past 1474560 "
       "bytes, the largest standard disk (80x2x18x512): 73728 bytes a track would make it 11796480\n",
       1},
  };
  for (const Case& c : cases) {
    Disk disk = base;
    c.change(disk);
    const Result r = Conv(Build(disk), {"--to", "raw"});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.status == 1) {
      EXPECT_TRUE(r.written.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(r.out, "{out} was created.\n") << c.name;
    Bytes expected = fixture::RawImage(disk);
    EXPECT_EQ(r.written, expected) << c.name;
  }
  // A second disk is left out, and said to be.
  const Result two = Conv(Build({base, base}), {"--to", "raw"});
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.err, "d88conv: {in}: warning: it holds 2 disks; the raw image holds disk 0\n");
  EXPECT_EQ(two.written, raw);
  // One side only: the tracks of side 0 one after another.
  const Geometry one_side{40, 1, 16, 256};
  const Disk single = fixture::GeometryDisk(one_side);
  const Result side = Conv(Build(single), {"--to", "raw"});
  EXPECT_EQ(side.status, 0) << side.err;
  EXPECT_EQ(side.written, fixture::RawImage(single, one_side));
  // The largest standard disk is written whole.
  const Geometry largest{80, 2, 18, 512};
  const Disk high = fixture::GeometryDisk(largest);
  const Result whole = Conv(Build(high), {"--to", "raw"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.written, fixture::RawImage(high, largest));
  // Any container: an ImageDisk file of the disk gives the same raw image.
  const Result imd = Conv(fixture::BuildImd(fixture::ImdTracks(base)), {"--to", "raw"});
  EXPECT_EQ(imd.status, 0) << imd.err;
  EXPECT_EQ(imd.written, raw);
}

// --fill writes what the disk lacks as one byte, zeros unless told, and
// says what it filled: tracks as ranges, sectors one a line up to 16.
TEST(ConvRawTest, FillsWhatTheDiskLacks) {
  Disk disk = fixture::LayoutDisk(160);
  disk.tracks.erase(7);
  disk.tracks[5].sectors.pop_back();  // R 9
  fixture::FindSector(disk, 3, 2)->status = 0xB0;
  const std::string crc =
      "d88conv: {in}: warning: track 3 (C 1, H 1) R 2: CRC error in the data (status 0xB0); the "
      "raw image keeps its bytes only\n";

  const Result refused = Conv(Build(disk), {"--to", "raw"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "d88conv: {in}: cannot be written as a raw image: track 5 (C 2, H 1) holds 8 sectors "
            "R 1-8 of 512 bytes, where track 0 holds 9 sectors R 1-9 of 512 bytes; --fill writes "
            "it with the gaps filled\n");
  EXPECT_TRUE(refused.written.empty());

  const Result zeros = Conv(Build(disk), {"--to", "raw", "--fill"});
  EXPECT_EQ(zeros.status, 2);
  EXPECT_EQ(zeros.err, crc +
                           "d88conv: {in}: warning: filled with 0x00, not in the image: track 7 "
                           "(C 3, H 1)\n"
                           "d88conv: {in}: warning: filled with 0x00, not in the image: track 5 "
                           "(C 2, H 1) R 9\n");
  EXPECT_EQ(zeros.written, fixture::RawImage(disk));

  const Result e5 = Conv(Build(disk), {"--to=raw", "--fill=0xE5"});
  EXPECT_EQ(e5.status, 2) << e5.err;
  Bytes expected = fixture::RawImage(disk);
  std::fill_n(expected.begin() + 7 * 9 * 512, 9 * 512, 0xE5);
  std::fill_n(expected.begin() + (5 * 9 + 8) * 512, 512, 0xE5);
  EXPECT_EQ(e5.written, expected);
  EXPECT_NE(e5.err.find("warning: filled with 0xE5, not in the image: track 7 (C 3, H 1)\n"),
            std::string::npos);

  // Track 0 short of a sector is filled up to what most tracks hold; past
  // 16 sectors only their number is said.
  Disk many = fixture::LayoutDisk(160);
  for (int t : {20, 21, 22, 40}) many.tracks.erase(t);
  for (int t = 0; t < 20; ++t) many.tracks[t].sectors.erase(many.tracks[t].sectors.begin());
  const Result counted = Conv(Build(many), {"--to", "raw", "--fill=229"});
  EXPECT_EQ(counted.status, 0) << counted.err;
  std::string lines = "d88conv: {in}: warning: filled with 0xE5, not in the image: tracks 20-22, 40\n";
  for (int t = 0; t < 16; ++t) {
    lines += "d88conv: {in}: warning: filled with 0xE5, not in the image: track " + std::to_string(t) +
             " (C " + std::to_string(t / 2) + ", H " + std::to_string(t % 2) + ") R 1\n";
  }
  EXPECT_EQ(counted.err, lines + "d88conv: {in}: warning: and 4 more sectors filled\n");
  ASSERT_EQ(counted.written.size(), 737280u);
  EXPECT_EQ(counted.written[19 * 9 * 512], 0xE5);
  EXPECT_EQ(counted.written[19 * 9 * 512 + 512], fixture::RawImage(many)[19 * 9 * 512 + 512]);

  // Two tracks of sixteen 8 KiB sectors, at the start and the end, would
  // be filled into a disk of 21 MB: refused at the track that passes the
  // largest standard disk.
  Disk ends;
  for (const int t : {0, 163}) {
    for (int r = 1; r <= 16; ++r) {
      fixture::Sector sector;
      sector.c = static_cast<std::uint8_t>(t / 2);
      sector.h = static_cast<std::uint8_t>(t % 2);
      sector.r = static_cast<std::uint8_t>(r);
      sector.n = 6;
      sector.data = Bytes(16, 0xE5);
      ends.tracks[t].sectors.push_back(sector);
    }
  }
  const Result amplified = Conv(Build(ends), {"--to", "raw", "--fill"});
  EXPECT_EQ(amplified.status, 1);
  EXPECT_EQ(amplified.err,
            "d88conv: {in}: cannot be written as a raw image: track 11 (C 5, H 1) takes it past "
            "1474560 bytes, the largest standard disk (80x2x18x512): 131072 bytes a track would "
            "make it 21495808\n");
  EXPECT_TRUE(amplified.written.empty());

  // A track that holds other sectors than the rest is not filled up.
  Disk other = fixture::LayoutDisk(160);
  other.tracks[9].sectors[0].r = 12;
  const Result mixed = Conv(Build(other), {"--to", "raw", "--fill"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.err,
            "d88conv: {in}: cannot be written as a raw image: track 9 (C 4, H 1) holds 9 sectors "
            "that are not numbered in a row or not of one size, where most tracks hold 9 sectors "
            "R 1-9 of 512 bytes\n");
}

// --fill writes the whole disk its media byte names, as emulators and
// mektarn tell a raw image by its size, never less than the tracks dumped
// and never past the largest standard disk.
TEST(ConvRawTest, FillsTheWholeDiskOfItsMedia) {
  const struct {
    const char* name;
    std::uint8_t media;
    Geometry dumped;
    std::size_t size;  // 0: refused
    std::string err;
  } cases[] = {
      {"TwoDd", 0x10, {24, 2, 9, 512}, 737280,
       "d88conv: {in}: warning: filled with 0x00, not in the image: tracks 48-159\n"},
      {"TwoD", 0x00, {24, 2, 16, 256}, 327680,
       "d88conv: {in}: warning: filled with 0x00, not in the image: tracks 48-79\n"},
      {"TwoHdOf512", 0x20, {10, 2, 18, 512}, 1474560,
       "d88conv: {in}: warning: filled with 0x00, not in the image: tracks 20-159\n"},
      {"TwoHdOf1024", 0x20, {10, 2, 8, 1024}, 1261568,
       "d88conv: {in}: warning: filled with 0x00, not in the image: tracks 20-153\n"},
      {"TwoHdByteOn9x512", 0x20, {24, 2, 9, 512}, 737280,
       "d88conv: {in}: warning: filled with 0x00, not in the image: tracks 48-159\n"},
      {"OneSide", 0x10, {24, 1, 9, 512}, 368640,
       "d88conv: {in}: warning: filled with 0x00, not in the image: tracks 48-158 of side 0\n"},
      {"PastTheMediasDisk", 0x10, {82, 2, 9, 512}, 755712, ""},
      {"ByteOfNoDisk", 0x30, {24, 2, 9, 512}, 221184, ""},
      {"PastTheLargestDisk", 0x20, {10, 2, 21, 512}, 0,
       "d88conv: {in}: cannot be written as a raw image: track 137 (C 68, H 1) takes it past 1474560 bytes, "
       "the largest standard disk (80x2x18x512): 10752 bytes a track would make it 1720320\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk = fixture::GeometryDisk(c.dumped);
    disk.media = c.media;
    const Result r = Conv(Build(disk), {"--to", "raw", "--fill"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.size == 0 ? 1 : 0);
    if (c.size == 0) {
      EXPECT_TRUE(r.written.empty());
      continue;
    }
    Bytes expected = fixture::RawImage(disk, c.dumped);
    expected.resize(c.size, 0);
    EXPECT_EQ(r.written, expected);
  }
  // The game's disk is 2DD whatever its media byte says: a dump of the
  // cylinders its files lie on, as a flux dump's byte says 2D, is filled
  // to the 80 cylinders mektarn reads.
  Disk game = fixture::SampleDisk();
  game.media = 0x00;
  const Result filled = Conv(Build(game), {"--to", "raw", "--fill"});
  EXPECT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(filled.written, fixture::RawImage(game));
  ASSERT_EQ(filled.written.size(), 737280u);
}

// Without OUT, --to raw, hfe and imd write NAME.img, .hfe and .imd beside
// IN, never over a file; a KryoFlux set, given as its folder or as a
// stream file, beside its folder.
TEST(ConvRawTest, AnotherKindBesideTheInput) {
  ScratchDir dir;
  const Disk disk = fixture::LayoutDisk(160);
  const std::string d88 = dir.Write("game.d88", Build(disk));
  const fs::path set = dir.path() / "dump";
  fs::create_directory(set);
  const Disk short_disk = fixture::LayoutDisk(4);
  for (const auto& [name, bytes] : fixture::BuildKryoFlux(fixture::DiskFlux(fixture::FluxDiskOf(short_disk, 1)))) {
    ASSERT_TRUE(fixture::WriteFile((set / name).string(), bytes)) << name;
  }
  const struct {
    const char* kind;
    std::string in;
    const char* first;
    const char* second;
    Container container;
  } cases[] = {
      {"raw", d88, "game.img", "game (2).img", Container::kRaw},
      {"hfe", d88, "game.hfe", "game (2).hfe", Container::kHfe},
      {"imd", d88, "game.imd", "game (2).imd", Container::kImd},
      {"hfe", set.u8string(), "dump.hfe", "dump (2).hfe", Container::kHfe},
      {"imd", (set / "track00.0.raw").u8string(), "dump.imd", "dump (2).imd", Container::kImd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " to " + c.kind);
    for (const char* name : {c.first, c.second}) {
      const char* argv[] = {"d88conv", "--to", c.kind, c.in.c_str()};
      std::ostringstream o, e;
      EXPECT_EQ(RunConv(4, argv, o, e), 0) << e.str();
      EXPECT_EQ(e.str(), "");
      const fs::path written = dir.path() / name;
      EXPECT_EQ(o.str(), written.u8string() + " was created.\n");
      if (c.container == Container::kRaw) {
        EXPECT_EQ(testing::ReadAll(written), fixture::RawImage(disk)) << name;
        continue;
      }
      D88Image image;
      OpenedImage opened;
      ASSERT_TRUE(OpenImage(image, written.u8string().c_str(), opened)) << name;
      EXPECT_EQ(opened.container, c.container) << name;
    }
  }
}

// D88 to raw and back gives the same sectors, for the game's geometry, one
// told by its size and one given.
TEST(ConvRawTest, RoundTrip) {
  const struct {
    Geometry geometry;
    std::vector<std::string> back;  // options of the way back
    std::uint8_t media;
  } cases[] = {
      {{80, 2, 9, 512}, {}, 0x10},
      {{40, 2, 16, 256}, {}, 0x00},
      {{80, 2, 10, 512}, {"--geometry", "80x2x10x512"}, 0x10},
  };
  for (const auto& c : cases) {
    Disk disk = fixture::GeometryDisk(c.geometry);
    disk.name = "ROUND TRIP";
    disk.media = c.media;
    const Bytes d88 = Build(disk);
    const Result to_raw = Conv(d88, {"--to", "raw"});
    ASSERT_EQ(to_raw.status, 0) << to_raw.err;
    EXPECT_EQ(to_raw.written, fixture::RawImage(disk, c.geometry));
    const Result back = Conv(to_raw.written, c.back);
    ASSERT_EQ(back.status, 0) << back.err;
    // Only the name, which a raw image does not keep, differs.
    EXPECT_EQ(back.written, MadeD88(disk, c.media)) << c.geometry.sectors;
  }
}

// --name and --write-protect set those fields of the D88 image written.
TEST(ConvRawTest, NameAndWriteProtect) {
  const Bytes raw = fixture::RawImage(fixture::LayoutDisk(160));
  const Result plain = Conv(raw, {"--name", "GAME DISK", "--write-protect"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(std::string(plain.written.begin(), plain.written.begin() + 10), std::string("GAME DISK\0", 10));
  EXPECT_EQ(plain.written[0x1A], 0x10);
  const Result unset = Conv(raw);
  EXPECT_EQ(unset.written[0], 0);
  EXPECT_EQ(unset.written[0x1A], 0);

  std::string probe;
  const bool sjis = DecodeShiftJis("\x83\x65", probe);
  if (sjis) {
    // テスト ｱ, written in Shift_JIS, shown decoded by d88info.
    const Result kana = Conv(raw, {"--name", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xEF\xBD\xB1"});
    ASSERT_EQ(kana.status, 0) << kana.err;
    EXPECT_EQ(std::string(kana.written.begin(), kana.written.begin() + 9),
              std::string("\x83\x65\x83\x58\x83\x67 \xB1\0", 9));
    ScratchDir dir;
    const std::string path = dir.Write("kana.d88", kana.written);
    const char* argv[] = {"d88info", path.c_str()};
    std::ostringstream out, err;
    EXPECT_EQ(RunInfo(2, argv, out, err), 0);
    EXPECT_NE(out.str().find("name \"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xEF\xBD\xB1\""), std::string::npos)
        << out.str();
  }
  const struct {
    const char* name;
    std::string text;
    const char* err;
  } refusals[] = {
      {"Seventeen", "0123456789ABCDEFG",
       "d88conv: --name 0123456789ABCDEFG: it is 17 bytes in Shift_JIS, and a D88 disk name "
       "holds 16\n"},
      {"Control", "A\tB", "d88conv: --name A\\x09B: it holds a control character\n"},
      {"Euro", "\xE2\x82\xAC", "d88conv: --name \xE2\x82\xAC: it cannot be written in Shift_JIS\n"},
      {"NineKanji", "\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2",
       sjis ? "d88conv: --name \xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2: it is 18 bytes in Shift_JIS, and a D88 disk name holds 16\n"
            : "d88conv: --name \xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2\xE6\xBC\xA2: it cannot be written in Shift_JIS\n"},
  };
  for (const auto& c : refusals) {
    const Result r = Conv(raw, {"--name", c.text});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(r.written.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mektarn
