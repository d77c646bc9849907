// What mektarn says about an image as a whole and about each sector it
// keeps: doubtful sectors, the disk that holds the data, wrong and blank
// disks. Good images must stay silent.
#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::Sector;
using testing::ScratchDir;

using Result = testing::RunResult;
constexpr auto RunIn = testing::RunMektarnIn;

// The nineteen files of a run on the untouched sample disk.
std::vector<Bytes> SampleFiles() {
  static const std::vector<Bytes> files = [] {
    ScratchDir images, work;
    RunIn(work.path(), images.Write("sample.d88", Build(fixture::SampleDisk())));
    std::vector<Bytes> all;
    for (const std::string& name : testing::OutputNames()) {
      all.push_back(testing::ReadAll(work.path() / name));
    }
    return all;
  }();
  return files;
}

std::vector<Bytes> FilesIn(const fs::path& dir) {
  std::vector<Bytes> all;
  for (const std::string& name : testing::OutputNames()) {
    all.push_back(testing::ReadAll(dir / name));
  }
  return all;
}

struct DoubtCase {
  const char* name;
  std::function<void(Disk&)> change;
  std::string err;
  // Bytes to cut off the end of the built image.
  std::size_t cut = 0;
  // 2 where a file holds bytes the image says may be wrong.
  int status = 0;
};

void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.name; }

Sector& At(Disk& d, int track, int r) { return *fixture::FindSector(d, track, r); }

const char kGun01At5[] = "mektarn: GUN01.BIN: warning: track 5 (C 2, H 1) R 4: ";

class DoubtTest : public ::testing::TestWithParam<DoubtCase> {};

INSTANTIATE_TEST_SUITE_P(
    Extract, DoubtTest,
    ::testing::Values(
        DoubtCase{"StatusA0", [](Disk& d) { At(d, 5, 4).status = 0xA0; },
                  kGun01At5 + std::string("CRC error in the ID (status 0xA0)\n"), 0, 2},
        DoubtCase{"StatusB0", [](Disk& d) { At(d, 5, 4).status = 0xB0; },
                  kGun01At5 + std::string("CRC error in the data (status 0xB0)\n"), 0, 2},
        DoubtCase{"StatusC0", [](Disk& d) { At(d, 5, 4).status = 0xC0; },
                  kGun01At5 + std::string("sector not found (status 0xC0)\n"), 0, 2},
        DoubtCase{"StatusE0", [](Disk& d) { At(d, 5, 4).status = 0xE0; },
                  kGun01At5 + std::string("no ID address mark (status 0xE0)\n"), 0, 2},
        DoubtCase{"StatusF0", [](Disk& d) { At(d, 5, 4).status = 0xF0; },
                  kGun01At5 + std::string("no data address mark (status 0xF0)\n"), 0, 2},
        DoubtCase{"StatusOther", [](Disk& d) { At(d, 5, 4).status = 0x2a; },
                  kGun01At5 + std::string("read error (status 0x2A)\n"), 0, 2},
        DoubtCase{"StatusDeletedRead", [](Disk& d) { At(d, 5, 4).status = 0x10; },
                  kGun01At5 + std::string("deleted-data mark\n")},
        DoubtCase{"DeletedMark", [](Disk& d) { At(d, 5, 4).deleted = 0x10; },
                  kGun01At5 + std::string("deleted-data mark\n")},
        DoubtCase{"DeletedMarkWithError",
                  [](Disk& d) {
                    At(d, 5, 4).deleted = 0x10;
                    At(d, 5, 4).status = 0xB0;
                  },
                  kGun01At5 + std::string("CRC error in the data (status 0xB0); deleted-data mark\n"), 0, 2},
        DoubtCase{"DensityIsNoReason", [](Disk& d) { At(d, 5, 4).density = 0x40; }, ""},
        // Flags on sectors whose bytes no file keeps: the rest of the
        // GUN02.BIN run, and a sector no run reads.
        DoubtCase{"FlagsOutsideTheKeptBytes",
                  [](Disk& d) {
                    At(d, 2, 4).status = 0xB0;
                    At(d, 30, 1).deleted = 0x10;
                  },
                  ""},
        // Each file's own sectors, in the order the runs find them.
        DoubtCase{"OneInEveryRun",
                  [](Disk& d) {
                    At(d, 8, 6).status = 0xB0;
                    At(d, 2, 3).status = 0xA0;
                    At(d, 43, 8).deleted = 0x10;
                    At(d, 45, 8).status = 0xE0;
                  },
                  "mektarn: GUN01.BIN: warning: track 8 (C 4, H 0) R 6: CRC error in the "
                  "data (status 0xB0)\n"
                  "mektarn: GUN02.BIN: warning: track 2 (C 1, H 0) R 3: CRC error in the ID "
                  "(status 0xA0)\n"
                  "mektarn: MDAT00: warning: track 43 (C 21, H 1) R 8: deleted-data mark\n"
                  // GUN02.BIN's damage is in the copy every MDAT file ends
                  // with; the sector after record 16 is in no file.
                  "mektarn: {image}: warning: MDAT00 to MDAT16 end with a copy of GUN02.BIN, "
                  "damaged bytes included\n"
                  "mektarn: {image}: warning: MDAT01 to MDAT02 hold bytes of track 43 (C 21, "
                  "H 1) R 8: deleted-data mark\n"
                  "mektarn: {image}: warning: no file holds bytes of track 45 (C 22, H 1) R 8: "
                  "no ID address mark (status 0xE0)\n",
                  0, 2},
        // A copy after the sector used; one before it would be the one used.
        DoubtCase{"RepeatedAfter",
                  [](Disk& d) {
                    Sector copy = At(d, 5, 4);
                    copy.data.assign(512, 0x77);
                    d.tracks[5].sectors.push_back(copy);
                    for (Sector& s : d.tracks[5].sectors) s.count = 10;
                  },
                  kGun01At5 + std::string("ID stored more than once on the track, the first used\n")},
        DoubtCase{"RepeatedBefore",
                  [](Disk& d) {
                    Sector copy = At(d, 5, 4);
                    d.tracks[5].sectors.insert(d.tracks[5].sectors.begin(), copy);
                    for (Sector& s : d.tracks[5].sectors) s.count = 10;
                  },
                  kGun01At5 + std::string("ID stored more than once on the track, the first used\n")},
        // The copy lies past the header that is last by its count: the walk
        // never reaches it.
        DoubtCase{"CopyTheWalkNeverReaches",
                  [](Disk& d) {
                    Sector copy = At(d, 5, 4);
                    copy.count = 9;
                    d.tracks[5].sectors.push_back(copy);
                    for (Sector& s : d.tracks[5].sectors) s.count = 9;
                  },
                  ""},
        // The image ends 100 bytes into the last sector the MDAT data keeps
        // (R 8 of track 45, of which the run asks 256 bytes).
        DoubtCase{"CutSector",
                  [](Disk& d) {
                    d.tracks.erase(d.tracks.upper_bound(45), d.tracks.end());
                    d.tracks[45].sectors.resize(8);
                  },
                  "mektarn: {image}: warning: no file holds bytes of track 45 (C 22, H 1) R 8: "
                  "only 100 of 256 bytes before the end of the image\n",
                  412}),
    testing::CaseName<::testing::TestParamInfo<DoubtCase>>);

TEST_P(DoubtTest, SaysWhatIsWrongAndWritesAsBefore) {
  const DoubtCase& t = GetParam();
  Disk disk = fixture::SampleDisk();
  t.change(disk);
  Bytes image = Build(disk);
  image.resize(image.size() - t.cut);
  ScratchDir images, work;
  const std::string path = images.Write("in.d88", image);
  const Result r = RunIn(work.path(), path);
  std::string err = t.err;
  for (std::size_t at; (at = err.find("{image}")) != std::string::npos;) err.replace(at, 7, path);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, t.status);
  EXPECT_EQ(r.out, testing::ProgressLines());
  // The warnings change nothing else: the files are those of the same
  // image read without them.
  ScratchDir quiet;
  Disk unflagged = disk;
  for (auto& [index, track] : unflagged.tracks) {
    for (Sector& s : track.sectors) s.density = s.deleted = s.status = 0;
  }
  Bytes plain = Build(unflagged);
  plain.resize(plain.size() - t.cut);
  RunIn(quiet.path(), images.Write("plain.d88", plain));
  EXPECT_EQ(FilesIn(work.path()), FilesIn(quiet.path()));
}

TEST(ImageCheckTest, GoodImageIsSilent) {
  ScratchDir images, work;
  const Result r = RunIn(work.path(), images.Write("in.d88", Build(fixture::SampleDisk())));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, testing::ProgressLines());
}

// The game's disk is the first whose MDAT data holds all sixteen records,
// wherever it stands in the file; a disk of the same layout that holds
// other data does not stand in its way.
TEST(ImageCheckTest, TheGameDiskIsFoundWhereverItIs) {
  Disk small = fixture::LayoutDisk(0);
  Sector s;
  s.r = 1;
  s.n = 1;
  s.data.assign(256, 0x11);
  small.tracks[0].sectors.push_back(s);
  // The game's layout, another disk's bytes.
  Disk same_layout = fixture::LayoutDisk(160);
  Disk blank = fixture::LayoutDisk(160);
  for (auto& [index, track] : blank.tracks) {
    for (Sector& x : track.sectors) x.data.assign(512, 0xE5);
  }
  struct Case {
    const char* name;
    std::vector<Disk> disks;
    int read;  // the disk the files come from
  };
  const Case cases[] = {
      {"OtherGeometryFirst", {small, fixture::SampleDisk()}, 1},
      {"SameLayoutFirst", {same_layout, fixture::SampleDisk()}, 1},
      {"BlankFirst", {blank, fixture::SampleDisk()}, 1},
      {"GameFirst", {fixture::SampleDisk(), same_layout}, 0},
      {"ThirdOfThree", {blank, same_layout, fixture::SampleDisk()}, 2},
  };
  for (const Case& c : cases) {
    ScratchDir images, work;
    const std::string path = images.Write("disks.d88", Build(c.disks));
    const Result r = RunIn(work.path(), path);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.read == 0 ? std::string()
                                 : "mektarn: " + path +
                                       ": warning: disk 0 does not hold the data; reading disk " +
                                       std::to_string(c.read) + " instead\n")
        << c.name;
    EXPECT_EQ(r.out, testing::ProgressLines()) << c.name;
    EXPECT_EQ(FilesIn(work.path()), SampleFiles()) << c.name;
  }
}

// A wrong or blank disk writes nothing: the good files already in the
// folder stay exactly as they were.
TEST(ImageCheckTest, WrongAndBlankDisksTouchNoFile) {
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    const char* err;  // after "mektarn: PATH: "; null: the MDAT data's line
  };
  const std::string zip_line = testing::ArchiveLine("it is a ZIP archive") + "\n";
  const std::string gzip_line = testing::ArchiveLine("it is a gzip file") + "\n";
  const char kWrong[] =
      "none of the sectors mektarn reads are in this image; it is not the right disk\n";
  const auto blank = [](std::uint8_t value, int tracks) {
    return [=] {
      Disk d = fixture::LayoutDisk(tracks);
      for (auto& [index, track] : d.tracks) {
        for (Sector& s : track.sectors) s.data.assign(512, value);
      }
      return Build(d);
    };
  };
  const Case cases[] = {
      // A file that holds none of them and is no image is named as d88info
      // names it.
      {"Empty", [] { return Bytes(); }, "not a D88 image: shorter than one 688-byte disk header\n"},
      {"ShorterThanAHeader", [] { return Bytes(687, 0); },
       "not a D88 image: shorter than one 688-byte disk header\n"},
      {"Zip", [] {
         Bytes b = {'P', 'K', 3, 4};
         b.resize(5000, 0x33);
         return b;
       },
       zip_line.c_str()},
      // The right image after a gzip header that is not one: nothing of
      // it is read as an image.
      {"GzipOfTheGame", [] {
         Bytes b = {0x1F, 0x8B, 8, 0};
         const Bytes game = Build(fixture::SampleDisk());
         b.insert(b.end(), game.begin(), game.end());
         return b;
       },
       gzip_line.c_str()},
      // Bytes of no pattern at the raw size: read as raw, they hold no
      // record end.
      {"Noise", [] {
         Bytes b(737280);
         std::uint32_t x = 12345;
         for (auto& byte : b) {
           x = x * 1103515245u + 12345u;
           byte = static_cast<std::uint8_t>(x >> 24);
         }
         return b;
       },
       nullptr},
      // A disk of the game's layout formatted for another system: a boot
      // sector, tables and files, but not the game's.
      {"FatFormatted", [] {
         Disk d = fixture::LayoutDisk(160);
         for (auto& [index, track] : d.tracks) {
           for (Sector& s : track.sectors) {
             for (std::size_t i = 0; i < s.data.size(); ++i) {
               s.data[i] = static_cast<std::uint8_t>(
                   i % 7 == 0 ? 0xF9u : 0x20u + (i + static_cast<std::size_t>(index)) % 90u);
             }
           }
         }
         return Build(d);
       },
       nullptr},
      {"Text", [] { return Bytes(4000, 'a'); }, "not a D88 image: it is text\n"},
      {"OtherGeometry",
       [] {
         Disk d = fixture::LayoutDisk(0);
         for (int t = 0; t < 80; ++t) {
           for (int r = 1; r <= 16; ++r) {
             Sector s;
             s.c = static_cast<std::uint8_t>(t / 2);
             s.h = static_cast<std::uint8_t>(t % 2);
             s.r = static_cast<std::uint8_t>(r);
             s.n = 1;
             s.data.assign(256, static_cast<std::uint8_t>(t + r));
             d.tracks[t].sectors.push_back(s);
           }
         }
         return Build(d);
       },
       kWrong},
      {"BlankE5", blank(0xE5, 160), "the sectors mektarn reads are blank (every byte is 0xE5); it is not the right disk\n"},
      // Only some of the sectors are there, all blank.
      {"BlankPart", blank(0x00, 6), "the sectors mektarn reads are blank (every byte is 0x00); it is not the right disk\n"},
  };
  for (const Case& c : cases) {
    ScratchDir images, work;
    RunIn(work.path(), images.Write("good.d88", Build(fixture::SampleDisk())));
    const auto before = fs::last_write_time(work.path() / "MDAT16");
    const std::string path = images.Write("in.img", c.image());
    const Result r = RunIn(work.path(), path);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.err != nullptr) {
      EXPECT_EQ(r.err, "mektarn: " + path + ": " + c.err) << c.name;
    } else {
      EXPECT_EQ(r.err.rfind("mektarn: " + path + ": the MDAT data holds only ", 0), 0u)
          << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name;
    }
    EXPECT_EQ(FilesIn(work.path()), SampleFiles()) << c.name;
    EXPECT_EQ(fs::last_write_time(work.path() / "MDAT16"), before) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 19)
        << c.name;
  }
}

TEST(ImageCheckTest, HelpAndVersion) {
  struct Case {
    std::vector<const char*> argv;
    int status;
    bool help, version;
  };
  const Case cases[] = {
      {{"mektarn", "--help"}, 0, true, false},
      {{"mektarn", "--version"}, 0, false, true},
      {{"mektarn", "--help", "x"}, 1, false, false},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const int status = RunExtract(static_cast<int>(c.argv.size()), c.argv.data(), out, err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str().rfind("Usage: mektarn [d88file]\n", 0) == 0, c.help) << out.str();
    EXPECT_EQ(out.str() == "mektarn " MEKTARN_VERSION "\n", c.version) << out.str();
    EXPECT_EQ(err.str(), c.status == 0 ? "" : "Usage: mektarn [d88file]\n");
  }
  // An image called --help is reached by its path.
  ScratchDir images, work;
  images.Write("--help", Build(fixture::SampleDisk()));
  const Result r = RunIn(images.path(), "./--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, testing::ProgressLines());
}

}  // namespace
}  // namespace mektarn
