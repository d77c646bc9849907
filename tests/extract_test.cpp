#include "extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/stat.h>
#endif

#include "d88_builder.h"
#include "fat_builder.h"
#include "game_disk.h"
#include "layout.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::RunBytes;
using testing::ReadAll;
using testing::CaseName;
using testing::ScratchDir;

constexpr char kUsage[] = "Usage: mektarn [d88file]\n";
constexpr char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";
const std::string kFirstThree = testing::ProgressLines(3);

using Result = testing::RunResult;

// Runs the tool inside a scratch directory, as a user in that directory.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(work_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  Result Run(const std::vector<std::string>& args) {
    return testing::RunCommand(
        [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
          return RunExtract(argc, argv, out, err);
        },
        "mektarn", args);
  }
  Result RunOn(const Bytes& image) { return Run({images_.Write("in.d88", image)}); }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Bytes File(const std::string& name) const { return ReadAll(work_.path() / name); }

  ScratchDir work_, images_;
  fs::path previous_;
};

// A disk of the assumed layout up to track 45, with the sample MDAT data.
Disk GoodDisk() {
  Disk disk = fixture::LayoutDisk(46);
  fixture::PlaceRun(disk, 43, 8, fixture::SampleMdatData());
  return disk;
}

std::string MdatName(int k) { return testing::OutputNames()[static_cast<std::size_t>(k + 2)]; }

// What an MDAT file holds: its slot, zero-filled to 5353 bytes, then GUN02.BIN.
Bytes MdatFile(const Bytes& slot, const Bytes& gun02) {
  Bytes file = slot;
  if (file.size() < 5353) file.resize(5353, 0);
  file.insert(file.end(), gun02.begin(), gun02.end());
  return file;
}

std::vector<std::string> AllNames() {
  std::vector<std::string> names = testing::OutputNames();
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ExtractTest, WellFormedImage) {
  const Disk disk = GoodDisk();
  const Result r = RunOn(Build(disk));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, testing::ProgressLines());
  EXPECT_EQ(Files(), AllNames());
  const Bytes gun02 = RunBytes(disk, 1, 6, 3584);
  EXPECT_EQ(File("GUN01.BIN"), RunBytes(disk, 4, 3, 20224));
  EXPECT_EQ(File("GUN02.BIN"), gun02);
  EXPECT_EQ(File("MDAT00"), MdatFile(RunBytes(disk, 43, 8, 32), gun02));
  const std::vector<Bytes> records = fixture::SampleRecords();
  for (int k = 1; k <= 16; ++k) {
    EXPECT_EQ(File(MdatName(k)), MdatFile(records[static_cast<std::size_t>(k - 1)], gun02))
        << MdatName(k);
  }
}

TEST_F(ExtractTest, CommandLineMistakes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // PATH stands for the image's path
  };
  const std::string missing = (images_.path() / "missing.d88").string();
  const std::string cannot_open = std::string(kCannotOpen) + "mektarn: PATH: cannot open: ";
  std::vector<Case> cases = {
      {"NoArgument", {}, kUsage},
      {"TwoArguments", {missing, missing}, kUsage},
      {"Missing", {missing}, cannot_open + "No such file or directory\n"},
      {"Empty", {""}, cannot_open + "No such file or directory\n"},
      {"Directory", {images_.path().string()}, cannot_open + "it is a directory\n"},
  };
#if defined(__unix__)
  // Neither may block the run or pass for an image: a FIFO nobody writes
  // to, and a device that reads as endless zeros.
  const std::string fifo = (images_.path() / "fifo.d88").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"Fifo", {fifo}, cannot_open + "it is a FIFO\n"});
  cases.push_back({"CharacterDevice", {"/dev/zero"}, cannot_open + "it is a character device\n"});
#endif
  for (Case& c : cases) {
    if (!c.args.empty()) {
      if (const auto at = c.err.find("PATH"); at != std::string::npos) c.err.replace(at, 4, c.args[0]);
    }
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(Files().empty()) << c.name;
  }
}

TEST_F(ExtractTest, SameFilesWhateverTheSectorOrder) {
  Disk disk = GoodDisk();
  for (auto& [index, track] : disk.tracks) {
    std::rotate(track.sectors.begin(), track.sectors.begin() + index % 9,
                track.sectors.end());
  }
  const Result r = RunOn(Build(disk));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(File("GUN01.BIN"), RunBytes(GoodDisk(), 4, 3, 20224));
  EXPECT_EQ(r.out, testing::ProgressLines());
  EXPECT_EQ(File("MDAT00"),
            MdatFile(RunBytes(GoodDisk(), 43, 8, 32), RunBytes(GoodDisk(), 1, 6, 3584)));
}

TEST_F(ExtractTest, ReadsOnlyTheFirstDisk) {
  Disk second = fixture::LayoutDisk(46);
  fixture::PlaceRun(second, 4, 3, Bytes(20480, 0x55));
  fixture::PlaceRun(second, 1, 6, Bytes(3584, 0x66));
  const Result r = RunOn(Build({GoodDisk(), second}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(File("GUN01.BIN"), RunBytes(GoodDisk(), 4, 3, 20224));
  EXPECT_EQ(File("GUN02.BIN"), RunBytes(GoodDisk(), 1, 6, 3584));
}

TEST_F(ExtractTest, ReplacesExistingFiles) {
  for (const std::string& name : AllNames()) {
    images_.Write("x", Bytes(40000, 0x77));
    fs::copy_file(images_.path() / "x", work_.path() / name);
  }
  const Disk disk = GoodDisk();
  const Result r = RunOn(Build(disk));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(File("GUN01.BIN"), RunBytes(disk, 4, 3, 20224));
  EXPECT_EQ(File("GUN02.BIN").size(), 3584u);
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(File(MdatName(k)).size(), 8937u);
}

// Damaged images: each sector of a run is read on its own, so a missing or
// short one costs its own place only, and each is named. An image whose
// MDAT data is not whole writes nothing at all.
struct DamageCase {
  const char* name;
  std::function<Bytes()> image;
  std::function<Bytes()> gun01, gun02, mdat_header;
  std::string err;  // "{image}" stands for the image's path
  int status;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamageTest : public ExtractTest, public ::testing::WithParamInterface<DamageCase> {};

Bytes GoodImage() { return Build(GoodDisk()); }
Bytes Gun01() { return RunBytes(GoodDisk(), 4, 3, 20224); }
Bytes Gun02() { return RunBytes(GoodDisk(), 1, 6, 3584); }
Bytes MdatHeader() { return RunBytes(GoodDisk(), 43, 8, 32); }
template <typename F>
std::function<Bytes()> ImageWith(F change) {
  return [=] {
    Disk disk = GoodDisk();
    change(disk);
    return Build(disk);
  };
}
// The bytes with [from, to) set to zero.
std::function<Bytes()> Zeroed(std::function<Bytes()> bytes, std::size_t from, std::size_t to) {
  return [=] {
    Bytes b = bytes();
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(from),
              b.begin() + static_cast<std::ptrdiff_t>(to), std::uint8_t{0});
    return b;
  };
}
void Drop(Disk& d, int track, int r) {
  auto& sectors = d.tracks[track].sectors;
  sectors.erase(std::find_if(sectors.begin(), sectors.end(),
                             [r](const fixture::Sector& s) { return s.r == r; }));
  for (auto& s : sectors) s.count = static_cast<std::uint16_t>(sectors.size());
}
// Track 6 R 2 is the 18th sector of GUN01.BIN's run, track 2 R 1 the 5th of
// GUN02.BIN's.
constexpr std::size_t kTrack6R2 = 17 * 512;
constexpr std::size_t kTrack2R1 = 4 * 512;

INSTANTIATE_TEST_SUITE_P(
    Extract, DamageTest,
    ::testing::Values(
        // Nothing of the GUN01.BIN run may stand in for the missing bytes.
        DamageCase{"NoTrack1", ImageWith([](Disk& d) { d.entries[1] = 0; }), Gun01,
                   Zeroed(Gun02, 0, kTrack2R1), MdatHeader,
                   "mektarn: GUN02.BIN: warning: track 1 (C 0, H 1) R 6: not in the image\n"
                   "mektarn: GUN02.BIN: warning: track 1 (C 0, H 1) R 7: not in the image\n"
                   "mektarn: GUN02.BIN: warning: track 1 (C 0, H 1) R 8: not in the image\n"
                   "mektarn: GUN02.BIN: warning: track 1 (C 0, H 1) R 9: not in the image\n"
                   "mektarn: GUN02.BIN: warning: sectors missing, only 1536 of 3584 bytes were "
                   "read from the image\n"
                   "mektarn: {image}: warning: MDAT00 to MDAT16 end with a copy of GUN02.BIN, "
                   "damaged bytes included\n",
                   2},
        // A sector missing after the kept bytes changes nothing a user gets.
        DamageCase{"MissingAfterKeptBytes",
                   ImageWith([](Disk& d) { d.tracks[8].sectors.pop_back(); }), Gun01,
                   Gun02, MdatHeader, "", 0},
        DamageCase{"LeftOutOfGun01", ImageWith([](Disk& d) { Drop(d, 6, 2); }),
                   Zeroed(Gun01, kTrack6R2, kTrack6R2 + 512), Gun02, MdatHeader,
                   "mektarn: GUN01.BIN: warning: track 6 (C 3, H 0) R 2: not in the image\n"
                   "mektarn: GUN01.BIN: warning: sectors missing, only 19712 of 20224 bytes "
                   "were read from the image\n",
                   2},
        DamageCase{"LeftOutOfGun02", ImageWith([](Disk& d) { Drop(d, 2, 1); }), Gun01,
                   Zeroed(Gun02, kTrack2R1, kTrack2R1 + 512), MdatHeader,
                   "mektarn: GUN02.BIN: warning: track 2 (C 1, H 0) R 1: not in the image\n"
                   "mektarn: GUN02.BIN: warning: sectors missing, only 3072 of 3584 bytes "
                   "were read from the image\n"
                   "mektarn: {image}: warning: MDAT00 to MDAT16 end with a copy of GUN02.BIN, "
                   "damaged bytes included\n",
                   2},
        DamageCase{"ShortSectorInRun",
                   ImageWith([](Disk& d) { fixture::FindSector(d, 6, 2)->data.resize(300); }),
                   Zeroed(Gun01, kTrack6R2 + 300, kTrack6R2 + 512), Gun02, MdatHeader,
                   "mektarn: GUN01.BIN: warning: track 6 (C 3, H 0) R 2: only 300 of 512 bytes "
                   "stored\n"
                   "mektarn: GUN01.BIN: warning: sectors missing, only 20012 of 20224 bytes "
                   "were read from the image\n",
                   2},
        DamageCase{"SectorCountZero",
                   ImageWith([](Disk& d) { d.tracks[43].sectors[0].count = 0; }), nullptr,
                   nullptr, nullptr,
                   "mektarn: {image}: the MDAT data holds only 12 of its 16 records (MDAT13 "
                   "has no end marker) and 2 of its sectors are damaged; it is a damaged dump\n"
                   "mektarn: {image}: track 43 (C 21, H 1) R 8: not in the image\n"
                   "mektarn: {image}: track 43 (C 21, H 1) R 9: not in the image\n"
                   "mektarn: {image}: " + std::string(kNextStep) + "\n",
                   1},
        DamageCase{"CutInsideTrack6",
                   [] {
                     Bytes image = GoodImage();
                     image.resize(688 + 6 * 9 * 528 + 3 * 528 + 5);
                     return image;
                   },
                   nullptr, nullptr, nullptr,
                   [] {
                     // The sectors of the MDAT data are all gone, sixteen named.
                     std::string lines =
                         "mektarn: {image}: the MDAT data holds only 0 of its 16 records (MDAT01 "
                         "has no end marker) and 19 of its sectors are damaged; it is a damaged "
                         "dump\n";
                     for (const RunSector& s : KeptSectors(kMdatData)) {
                       if (s.track == 45 && s.r > 5) break;
                       lines += "mektarn: {image}: " + SectorName(s) + ": not in the image\n";
                     }
                     return lines + "mektarn: {image}: and 3 more damaged sectors of the MDAT data\n" +
                            "mektarn: {image}: " + kNextStep + "\n";
                   }(),
                   1}),
    CaseName<::testing::TestParamInfo<DamageCase>>);

TEST_P(DamageTest, WritesEachSectorInItsPlace) {
  const DamageCase& t = GetParam();
  const std::string path = images_.Write("in.d88", t.image());
  const Result r = Run({path});
  std::string err = t.err;
  for (auto at = err.find("{image}"); at != std::string::npos; at = err.find("{image}", at + path.size())) {
    err.replace(at, 7, path);
  }
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, t.status);
  if (t.status == 1) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Files(), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(r.out, testing::ProgressLines());
  EXPECT_EQ(Files(), AllNames());
  EXPECT_EQ(File("GUN01.BIN"), t.gun01());
  EXPECT_EQ(File("GUN02.BIN"), t.gun02());
  EXPECT_EQ(File("MDAT00"), MdatFile(t.mdat_header(), t.gun02()));
}

TEST_F(ExtractTest, LongRecordIsWrittenWhole) {
  std::vector<Bytes> records = fixture::SampleRecords();
  records[0] = Bytes(6000, 0x21);
  records[0].push_back(0xFF);
  records.resize(3);  // the rest must fit the 9472 bytes
  for (int k = 4; k <= 15; ++k) records.push_back({0x06, 0xFE});
  records.push_back({0x06, 0xBC, 0xFF});
  Disk disk = GoodDisk();
  fixture::PlaceRun(disk, 43, 8, fixture::MdatData(records));
  const Result r = RunOn(Build(disk));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const Bytes gun02 = RunBytes(disk, 1, 6, 3584);
  EXPECT_EQ(File("MDAT01"), MdatFile(records[0], gun02));
  EXPECT_EQ(File("MDAT01").size(), 6001u + 3584u);
  EXPECT_EQ(File("MDAT16"), MdatFile(records[15], gun02));
}

// A file system on the disk that gives the sectors mektarn reads to other
// programs' files: refused before anything is written, however well their
// bytes end like records.
struct FileSystemCase {
  const char* name;
  std::vector<std::string> files;  // over GUN01.BIN's, GUN02.BIN's and the MDAT data's sectors
  std::function<void(fixture::FatVolume&)> change;
  std::function<void(Disk&, const fixture::FatVolume&)> damage;
  const char* refusal;  // null: read as the game's disk
};

TEST_F(ExtractTest, AFileSystemOfOtherFilesIsRefused) {
  const std::vector<std::string> others = {"COMMAND.COM", "FORMAT.COM", "SYS.COM"};
  const std::vector<FileSystemCase> cases = {
      {"files of other names", others, nullptr, nullptr,
       "the sectors mektarn reads belong to COMMAND.COM, FORMAT.COM and SYS.COM of an MS-DOS "
       "file system; it is not the right disk"},
      {"files named as the game's", {"GUN01.BIN", "GUN02.BIN", "MDAT00"}, nullptr, nullptr,
       nullptr},
      {"names in lower case and MDAT of any ending", {"gun01.bin", "gun02.bin", "MDAT.DAT"},
       nullptr, nullptr, nullptr},
      {"one file of another name among the game's", {"GUN01.BIN", "FORMAT.COM", "MDAT00"},
       nullptr, nullptr,
       "the sectors mektarn reads belong to FORMAT.COM of an MS-DOS file system; it is not the "
       "right disk"},
      {"files in a folder",
       {"GUN01.BIN", "GUN02.BIN"},
       [](fixture::FatVolume& v) {
         // A folder whose one cluster holds an entry for the MDAT data's.
         fixture::FatFile folder;
         folder.name = "DOS";
         folder.attributes = 0x10;
         folder.first_cluster = 300;
         folder.clusters = 1;
         folder.size = 0;
         v.files.push_back(folder);
       },
       [](Disk& disk, const fixture::FatVolume& v) {
         fixture::Bytes entries(1024, 0);
         const char name[] = "XCOPY   EXE";
         std::copy(name, name + 11, entries.begin());
         entries[11] = 0x20;
         entries[26] = 192;  // first cluster
         entries[29] = 0x28;  // 10,240 bytes
         const int lsn = static_cast<int>(fixture::FirstDataSector(v)) + 2 * (300 - 2);
         fixture::PlaceRun(disk, lsn / 9, lsn % 9 + 1, entries);
         for (unsigned c = 192; c < 202; ++c) {
           fixture::SetFatEntry(disk, v, c, c == 201 ? 0xFFF : c + 1);
         }
       },
       "the sectors mektarn reads belong to DOS/XCOPY.EXE of an MS-DOS file system; it is not "
       "the right disk"},
      {"many files", others,
       [](fixture::FatVolume& v) {
         // GUN01.BIN's twenty clusters shared out among five files.
         v.files.erase(v.files.begin());
         const char* names[] = {"A", "B", "C", "D", "E"};
         for (std::uint16_t i = 0; i < 5; ++i) {
           fixture::FatFile f;
           f.name = names[i];
           f.ext = "COM";
           f.first_cluster = static_cast<std::uint16_t>(14 + 4 * i);
           f.clusters = 4;
           v.files.insert(v.files.begin() + i, f);
         }
       },
       nullptr,
       "the sectors mektarn reads belong to A.COM, B.COM, C.COM and 4 more of an MS-DOS file "
       "system; it is not the right disk"},
      {"an MSX-DOS boot sector", others,
       [](fixture::FatVolume& v) { v.jump = {0xEB, 0xFE, 0x90}; }, nullptr,
       "the sectors mektarn reads belong to COMMAND.COM, FORMAT.COM and SYS.COM of an MSX-DOS "
       "file system; it is not the right disk"},
      {"other files with sectors of the MDAT data missing", others, nullptr,
       [](Disk& disk, const fixture::FatVolume&) { disk.tracks[44].sectors.clear(); },
       // No damaged dump of the game's: nothing of it is salvaged.
       "the sectors mektarn reads belong to COMMAND.COM, FORMAT.COM and SYS.COM of an MS-DOS "
       "file system; it is not the right disk"},
      {"a chain that loops", others, nullptr,
       [](Disk& disk, const fixture::FatVolume& v) { fixture::SetFatEntry(disk, v, 33, 14); },
       "the sectors mektarn reads belong to COMMAND.COM, FORMAT.COM and SYS.COM of an MS-DOS "
       "file system; it is not the right disk"},
      {"a chain that leaves the volume", others, nullptr,
       [](Disk& disk, const fixture::FatVolume& v) { fixture::SetFatEntry(disk, v, 14, 0xF00); },
       // COMMAND.COM keeps its first cluster only: the sectors of the rest
       // belong to no file.
       "the sectors mektarn reads belong to COMMAND.COM, FORMAT.COM and SYS.COM of an MS-DOS "
       "file system; it is not the right disk"},
      {"a FAT that does not start with the media byte", others, nullptr,
       [](Disk& disk, const fixture::FatVolume& v) {
         fixture::SetFatEntry(disk, v, 0, 0xFF8);
       },
       nullptr},
      {"a boot sector that counts in 256-byte sectors", others,
       nullptr,
       [](Disk& disk, const fixture::FatVolume&) {
         fixture::FindSector(disk, 0, 1)->data[0x0C] = 0x01;
       },
       nullptr},
      {"no boot sector", others, nullptr,
       [](Disk& disk, const fixture::FatVolume&) {
         auto& sectors = disk.tracks[0].sectors;
         sectors.erase(sectors.begin());
       },
       nullptr},
  };
  for (const FileSystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::FatVolume v = fixture::FilesOverTheRuns(c.files);
    if (c.change) c.change(v);
    Disk disk = fixture::SampleDisk();
    fixture::FormatFat(disk, v);
    if (c.damage) c.damage(disk, v);
    for (const auto& e : fs::directory_iterator(work_.path())) fs::remove(e.path());
    const std::string path = images_.Write("in.d88", Build(disk));
    const Result r = Run({"--salvage", path});
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Files(), AllNames());
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mektarn: " + path + ": " + c.refusal + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(Files().empty());
    }
  }
}

// A record without its end is found before any file is made: the folder
// keeps what it held.
TEST_F(ExtractTest, ARecordWithoutEndWritesNothing) {
  // Records 1 to 4 end properly; the fifth runs to the end of the data.
  std::vector<Bytes> records = fixture::SampleRecords();
  records.resize(5);
  records[4].pop_back();
  Disk disk = GoodDisk();
  fixture::PlaceRun(disk, 43, 8, fixture::MdatData(records));
  const Bytes older(100, 0x99);
  images_.Write("older", older);
  fs::copy_file(images_.path() / "older", work_.path() / "MDAT05");

  const std::string path = images_.Write("in.d88", Build(disk));
  const Result r = Run({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mektarn: " + path +
                       ": the MDAT data holds only 4 of its 16 records (MDAT05 has no end "
                       "marker) and every sector of it reads good; it is not the right disk\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"MDAT05"}));
  EXPECT_EQ(File("MDAT05"), older);
}

TEST_F(ExtractTest, StopsAtAFileItCannotWrite) {
  fs::create_directory(work_.path() / "GUN02.BIN");
  const Result r = RunOn(GoodImage());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "GUN01.BIN was created.\n");
  EXPECT_EQ(r.err.rfind("mektarn: GUN02.BIN: cannot write: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"GUN01.BIN", "GUN02.BIN"}));
  EXPECT_TRUE(fs::is_directory(work_.path() / "GUN02.BIN"));
}

TEST_F(ExtractTest, PathInKana) {
  const std::string path = images_.Write("\u30B5\u30F3\u30D7\u30EB.d88", GoodImage());
  const Result r = Run({path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Files(), AllNames());
}

#if !defined(_WIN32)  // Windows allows no control characters in names
TEST_F(ExtractTest, ControlCharactersInThePathStayOnOneLine) {
  const std::string path = images_.Write("bad\n\x9Bname.d88", Bytes(10, 0));
  const Result r = Run({path});
  const std::string first = r.err.substr(0, r.err.find('\n') + 1);
  EXPECT_EQ(first, "mektarn: " + images_.path().string() +
                       "/bad\\x0A\\x9Bname.d88: not a D88 image: shorter than one "
                       "688-byte disk header\n");
}
#endif

}  // namespace
}  // namespace mektarn
