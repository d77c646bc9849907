// The FAT12 file systems found on a disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "d88_image.h"
#include "fat12.h"
#include "fat_boot.h"
#include "fat_builder.h"
#include "info.h"
#include "shift_jis.h"
#include "json_reader.h"
#include "test_support.h"

namespace mektarn {
namespace {

using fixture::Bytes;
using fixture::Disk;
using fixture::FatVolume;

struct GeometryCase {
  const char* name;
  std::function<void(FatVolume&)> change;
  // Applied to the image's bytes after they are made.
  std::function<void(Bytes&)> damage;
  std::optional<FatGeometry> expected;
};

bool operator==(const FatGeometry& a, const FatGeometry& b) {
  return a.cylinders == b.cylinders && a.heads == b.heads && a.sectors == b.sectors &&
         a.sector_size == b.sector_size;
}

TEST(FatBootGeometry, ComesFromAValidBootSectorThatFillsTheFile) {
  // One side of 80 cylinders in 368,640 bytes: the size of a 40 x 2 disk,
  // told apart only by the boot sector.
  const auto one_sided = [](FatVolume& v) {
    v.total_sectors = 720;
    v.heads = 1;
    v.root_entries = 112;
    v.sectors_per_fat = 2;
    v.media = 0xF8;
  };
  const std::vector<GeometryCase> cases = {
      {"720 KB as formatted", nullptr, nullptr, FatGeometry{80, 2, 9, 512}},
      {"80 cylinders of one side", one_sided, nullptr, FatGeometry{80, 1, 9, 512}},
      {"1.44 MB",
       [](FatVolume& v) {
         v.total_sectors = 2880, v.sectors_per_track = 18, v.sectors_per_fat = 9, v.media = 0xF0;
         v.sectors_per_cluster = 1, v.root_entries = 224;
       },
       nullptr, FatGeometry{80, 2, 18, 512}},
      {"PC-98 of 1024-byte sectors",
       [](FatVolume& v) {
         v.bytes_per_sector = 1024, v.total_sectors = 1232, v.sectors_per_track = 8;
         v.sectors_per_cluster = 1, v.root_entries = 192, v.sectors_per_fat = 2, v.media = 0xFE;
       },
       nullptr, FatGeometry{77, 2, 8, 1024}},
      {"bytes per sector not a power of two", [](FatVolume& v) { v.bytes_per_sector = 500; },
       nullptr, std::nullopt},
      {"bytes per sector above 1024", [](FatVolume& v) { v.bytes_per_sector = 2048; }, nullptr,
       std::nullopt},
      {"sectors per cluster not a power of two", [](FatVolume& v) { v.sectors_per_cluster = 3; },
       nullptr, std::nullopt},
      {"no reserved sector", [](FatVolume& v) { v.reserved = 0; }, nullptr, std::nullopt},
      {"three FATs", [](FatVolume& v) { v.fats = 3; }, nullptr, std::nullopt},
      {"no root entries", [](FatVolume& v) { v.root_entries = 0; }, nullptr, std::nullopt},
      {"media byte F5", [](FatVolume& v) { v.media = 0xF5; }, nullptr, std::nullopt},
      {"FAT too small for its clusters", [](FatVolume& v) { v.sectors_per_fat = 1; }, nullptr,
       std::nullopt},
      {"no heads", [](FatVolume& v) { v.heads = 0; }, nullptr, std::nullopt},
      {"total sectors not whole cylinders", [](FatVolume& v) { v.total_sectors = 1439; },
       nullptr, std::nullopt},
      {"FAT not starting with the media byte", nullptr,
       [](Bytes& b) { b[512] = 0xF8; }, std::nullopt},
      {"file one sector longer than the volume", nullptr,
       [](Bytes& b) { b.resize(b.size() + 512); }, std::nullopt},
      {"file cut short", nullptr, [](Bytes& b) { b.resize(b.size() - 512); }, std::nullopt},
      {"boot sector of zeros", nullptr, [](Bytes& b) { std::fill(b.begin(), b.begin() + 512, 0); },
       std::nullopt},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    FatVolume v;
    if (c.change) c.change(v);
    Bytes image = fixture::FatRawImage(v);
    if (c.damage) c.damage(image);
    const std::size_t head = std::min<std::size_t>(image.size(), 4096);
    const auto g = FatBootGeometry(image.data(), head, static_cast<std::int64_t>(image.size()));
    ASSERT_EQ(g.has_value(), c.expected.has_value());
    if (g) {
      EXPECT_TRUE(*g == *c.expected);
    }
  }
}

TEST(FatBootGeometry, NeedsTheFatsFirstByteAtHand) {
  const Bytes image = fixture::FatRawImage(FatVolume{});
  EXPECT_FALSE(FatBootGeometry(image.data(), 512, static_cast<std::int64_t>(image.size())));
  EXPECT_FALSE(FatBootGeometry(image.data(), 20, static_cast<std::int64_t>(image.size())));
  EXPECT_FALSE(FatBootGeometry(nullptr, 0, 0));
}

TEST(FatBootGeometry, ReadsHuman68kBigEndianParameters) {
  // The X68000's 2HD: 77 x 2 x 8 x 1024, its parameters big-endian at 0x12.
  Bytes image(std::size_t{1232} * 1024, 0);
  const std::uint8_t boot[] = {0x60, 0x3C, 'H', 'u', 'd', 's', 'o', 'n', ' ', 's', 'o', 'f',
                               't', ' ', '2', '.', '0', '0', 0x04, 0x00, 0x01, 0x02, 0x00, 0x01,
                               0x00, 0xC0, 0x04, 0xD0, 0xFE, 0x02};
  std::copy(std::begin(boot), std::end(boot), image.begin());
  image[1024] = 0xFE, image[1025] = 0xFF, image[1026] = 0xFF;
  const auto g = FatBootGeometry(image.data(), 4096, static_cast<std::int64_t>(image.size()));
  ASSERT_TRUE(g);
  EXPECT_TRUE((*g == FatGeometry{77, 2, 8, 1024}));
  const auto p = ReadBootParameters(image.data(), 1024);
  ASSERT_TRUE(p);
  EXPECT_STREQ(FatKindName(p->kind), "Human68k");
  EXPECT_EQ(p->first_data_sector, 11u);
}

// The baseline volume: the sample disk given a 720 KB file system whose
// files lie over the sectors mektarn reads, a folder, and a file named in
// Shift_JIS whose first byte is stored as 05.
FatVolume BaselineVolume() {
  FatVolume v = fixture::FilesOverTheRuns({"COMMAND.COM", "FORMAT.COM", "SYS.COM"});
  fixture::FatFile folder;
  folder.name = "UTIL";
  folder.attributes = 0x10;
  folder.first_cluster = 300;
  folder.clusters = 1;
  folder.data.assign(1024, 0);
  v.files.push_back(folder);
  fixture::FatFile kanji;
  kanji.name = "\x05\x40\x83\x51\x81\x5B";  // E5 40, then "ゲー"
  kanji.ext = "DAT";
  kanji.first_cluster = 310;
  kanji.clusters = 1;
  kanji.size = 700;
  kanji.attributes = 0x23;  // read-only, hidden, archive
  v.files.push_back(kanji);
  return v;
}

Disk BaselineDisk(const FatVolume& v) {
  Disk disk = fixture::SampleDisk();
  fixture::FormatFat(disk, v);
  return disk;
}

std::optional<FatFileSystem> Read(const Disk& disk) {
  D88Image image;
  image.OpenMemory(fixture::Build(disk));
  if (!image.SelectDisk(0)) return std::nullopt;
  return ReadFatFileSystem(image);
}

const FatFile* Named(const FatFileSystem& fs, const std::string& path) {
  for (const FatFile& f : fs.files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

TEST(FatFileSystem, ListsTheVolumeAndWhereEachFileLies) {
  const FatVolume v = BaselineVolume();
  const auto fs = Read(BaselineDisk(v));
  ASSERT_TRUE(fs);
  EXPECT_STREQ(FatKindName(fs->boot.kind), "MS-DOS");
  EXPECT_EQ(fs->label, "WORK DISK");
  EXPECT_TRUE(fs->problems.empty());
  ASSERT_EQ(fs->files.size(), 5u);
  const FatFile* command = Named(*fs, "COMMAND.COM");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->size, 20u * 1024);
  EXPECT_EQ(FatDateText(command->date, command->time), "1993-04-12 10:20");
  ASSERT_EQ(command->clusters.size(), 20u);
  EXPECT_EQ(command->clusters.front(), 14u);
  EXPECT_EQ(command->clusters.back(), 33u);
  // Cluster 14 is logical sectors 38 and 39: C 2, H 0, R 3 and 4; cluster
  // 33 is 76 and 77: C 4, H 0, R 5 and 6.
  ASSERT_EQ(command->sectors.size(), 40u);
  EXPECT_EQ(command->sectors[0].track, 4);
  EXPECT_EQ(command->sectors[0].r, 3);
  EXPECT_EQ(command->sectors[39].track, 8);
  EXPECT_EQ(command->sectors[39].r, 6);
  EXPECT_TRUE(command->problem.empty());
  const FatFile* kanji = Named(*fs, "\xE5\x40\x83\x51\x81\x5B.DAT");
  ASSERT_NE(kanji, nullptr);
  EXPECT_EQ(kanji->size, 700u);
  EXPECT_EQ(kanji->attributes, 0x23);

  FatUse use = FatUse::kOutside;
  EXPECT_EQ(fs->OwnerOf(21, 1, 8, &use), 2);  // SYS.COM holds the MDAT data's first
  EXPECT_EQ(use, FatUse::kFile);
  EXPECT_EQ(fs->OwnerOf(0, 0, 1, &use), -1);
  EXPECT_EQ(use, FatUse::kReserved);
  EXPECT_EQ(fs->OwnerOf(0, 0, 2, &use), -1);
  EXPECT_EQ(use, FatUse::kFat);
  EXPECT_EQ(fs->OwnerOf(0, 1, 1, &use), -1);
  EXPECT_EQ(use, FatUse::kRoot);
  EXPECT_EQ(fs->OwnerOf(30, 0, 1, &use), -1);
  EXPECT_EQ(use, FatUse::kFree);
  EXPECT_EQ(fs->OwnerOf(80, 0, 1, &use), -1);
  EXPECT_EQ(use, FatUse::kOutside);
  EXPECT_EQ(fs->OwnerOf(0, 0, 10, &use), -1);
  EXPECT_EQ(use, FatUse::kOutside);
}

struct VolumeCase {
  const char* name;
  std::function<void(FatVolume&)> change;
  std::function<void(Disk&, const FatVolume&)> damage;
  // null: no file system is found.
  std::function<void(const FatFileSystem&)> check;
};

// What COMMAND.COM's entry says once the volume is read.
std::function<void(const FatFileSystem&)> CommandIs(std::size_t clusters, const std::string& problem) {
  return [clusters, problem](const FatFileSystem& fs) {
    const FatFile* f = Named(fs, "COMMAND.COM");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->clusters.size(), clusters);
    EXPECT_EQ(f->problem, problem);
  };
}

TEST(FatFileSystem, DamagedVolumesAreReadAsFarAsTheyGo) {
  const auto set = [](unsigned cluster, unsigned value) {
    return [cluster, value](Disk& disk, const FatVolume& v) {
      fixture::SetFatEntry(disk, v, cluster, value);
    };
  };
  const auto remove = [](int track, int r) {
    return [track, r](Disk& disk, const FatVolume&) {
      auto& sectors = disk.tracks[track].sectors;
      sectors.erase(std::remove_if(sectors.begin(), sectors.end(),
                                   [r](const fixture::Sector& s) { return s.r == r; }),
                    sectors.end());
    };
  };
  const std::vector<VolumeCase> cases = {
      {"a chain that loops", nullptr, set(33, 14),
       CommandIs(20, "its chain loops back to cluster 14")},
      {"a chain that loops on one cluster", nullptr, set(14, 14),
       CommandIs(1, "its chain loops back to cluster 14")},
      {"a chain that leaves the volume", nullptr, set(20, 0xF00),
       [](const FatFileSystem& fs) {
         CommandIs(7, "its chain leads to cluster 3840, outside 2 to 714")(fs);
         // The clusters after it are given out, to no file.
         FatUse use;
         EXPECT_EQ(fs.OwnerOf(2, 1, 8, &use), -1);  // cluster 21
         EXPECT_EQ(use, FatUse::kLost);
       }},
      {"a chain that leads to cluster 1", nullptr, set(20, 1),
       CommandIs(7, "its chain leads to cluster 1, outside 2 to 714")},
      {"a chain that runs into a free cluster", nullptr, set(20, 0),
       CommandIs(7, "its chain leads from cluster 20 to a free one")},
      {"a chain that runs into a bad cluster", nullptr, set(20, 0xFF7),
       CommandIs(7, "its chain leads from cluster 20 to one marked bad")},
      {"a size its chain cannot hold",
       [](FatVolume& v) { v.files[0].size = 100000; }, nullptr,
       CommandIs(20, "its chain holds 20480 of its 100000 bytes")},
      {"a chain longer than its size", [](FatVolume& v) { v.files[0].size = 100; }, nullptr,
       CommandIs(20, "its chain is longer than its 100 bytes")},
      {"two files on one chain", [](FatVolume& v) { v.files[1].first_cluster = 20; }, nullptr,
       [](const FatFileSystem& fs) {
         const FatFile* f = Named(fs, "FORMAT.COM");
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->problem, "it shares cluster 20 with COMMAND.COM");
         // The sectors stay the first file's.
         EXPECT_EQ(fs.OwnerOf(2, 0, 9), 0);
       }},
      {"a folder that holds itself", nullptr,
       [](Disk& disk, const FatVolume& v) {
         // UTIL's one cluster: an entry for itself, one for a file.
         Bytes entries(1024, 0);
         const char self[] = "AGAIN      ";
         std::copy(self, self + 11, entries.begin());
         entries[11] = 0x10;
         entries[26] = 300 & 0xFF, entries[27] = 300 >> 8;
         const char file[] = "INNER   TXT";
         std::copy(file, file + 11, entries.begin() + 32);
         entries[32 + 11] = 0x20;
         const int lsn = static_cast<int>(fixture::FirstDataSector(v)) + 2 * (300 - 2);
         fixture::PlaceRun(disk, lsn / 9, lsn % 9 + 1, entries);
       },
       [](const FatFileSystem& fs) {
         EXPECT_NE(Named(fs, "UTIL/AGAIN"), nullptr);
         EXPECT_NE(Named(fs, "UTIL/INNER.TXT"), nullptr);
         EXPECT_EQ(Named(fs, "UTIL/AGAIN/INNER.TXT"), nullptr);
         EXPECT_EQ(fs.files.size(), 7u);
       }},
      {"the first FAT's first sector missing", nullptr, remove(0, 2),
       [](const FatFileSystem& fs) {
         EXPECT_EQ(fs.problems,
                   std::vector<std::string>{"a sector of the first FAT is unreadable; its copy was read"});
         CommandIs(20, "")(fs);
       }},
      {"both FATs' first sectors missing", nullptr,
       [remove](Disk& disk, const FatVolume& v) {
         remove(0, 2)(disk, v);
         remove(0, 5)(disk, v);
       },
       nullptr},
      {"a root folder sector missing", nullptr, remove(0, 8),
       [](const FatFileSystem& fs) {
         EXPECT_EQ(fs.problems, std::vector<std::string>{"the root folder has an unreadable sector"});
         EXPECT_EQ(fs.files.size(), 0u);
       }},
      {"a FAT whose first byte is not the media byte", nullptr, set(0, 0xFF0), nullptr},
      {"a boot sector counting in 256-byte sectors", nullptr,
       [](Disk& disk, const FatVolume&) { fixture::FindSector(disk, 0, 1)->data[0x0C] = 0x01; },
       nullptr},
      {"a boot sector with no FAT", [](FatVolume& v) { v.fats = 0; }, nullptr, nullptr},
      {"a track shorter than the boot sector says", nullptr,
       [](Disk& disk, const FatVolume&) {
         // Ten sectors a track, 1600 in all.
         Bytes& boot = fixture::FindSector(disk, 0, 1)->data;
         boot[0x18] = 10;
         boot[0x13] = 0x40, boot[0x14] = 0x06;
       },
       nullptr},
      {"a volume larger than any floppy",
       [](FatVolume& v) { v.total_sectors = 9 * 164 + 9; v.sectors_per_fat = 4; }, nullptr, nullptr},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FatVolume v = BaselineVolume();
    if (c.change) c.change(v);
    Disk disk = BaselineDisk(v);
    if (c.damage) c.damage(disk, v);
    const auto fs = Read(disk);
    ASSERT_EQ(fs.has_value(), c.check != nullptr);
    if (fs) c.check(*fs);
  }
}

// The PC-98's 2HD as its MS-DOS formats it, from a boot sector whose
// parameters are laid out or not.
FatVolume Pc98Volume() {
  FatVolume v;
  v.maker = "NEC 2.00";
  v.bytes_per_sector = 1024, v.sectors_per_cluster = 1, v.root_entries = 192;
  v.total_sectors = 1232, v.media = 0xFE, v.sectors_per_fat = 2, v.sectors_per_track = 8;
  fixture::FatFile f;
  f.name = "AUTOEXEC";
  f.ext = "BAT";
  f.first_cluster = 2;
  f.clusters = 1;
  f.size = 40;
  v.files.push_back(f);
  return v;
}

TEST(FatFileSystem, Pc98DisksWithAndWithoutParameters) {
  struct Case {
    const char* name;
    std::function<void(Bytes& boot, Bytes& fat)> change;
    bool found;
  };
  const std::vector<Case> cases = {
      {"parameters laid out", nullptr, true},
      {"no parameters", [](Bytes& boot, Bytes&) { std::fill(boot.begin(), boot.end(), 0); }, true},
      {"no parameters, a FAT of another media byte",
       [](Bytes& boot, Bytes& fat) {
         std::fill(boot.begin(), boot.end(), 0);
         fat[0] = 0xFD;
       },
       false},
      {"no parameters, a FAT not as formatted",
       [](Bytes& boot, Bytes& fat) {
         std::fill(boot.begin(), boot.end(), 0);
         fat[2] = 0x00;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    fixture::FormatFat(disk, Pc98Volume());
    if (c.change) c.change(fixture::FindSector(disk, 0, 1)->data, fixture::FindSector(disk, 0, 2)->data);
    const auto fs = Read(disk);
    ASSERT_EQ(fs.has_value(), c.found);
    if (fs) {
      EXPECT_STREQ(FatKindName(fs->boot.kind), "PC-98");
      ASSERT_EQ(fs->files.size(), 1u);
      EXPECT_EQ(fs->files[0].path, "AUTOEXEC.BAT");
      // Cluster 2 is logical sector 11: C 0, H 1, R 4.
      ASSERT_EQ(fs->files[0].sectors.size(), 1u);
      EXPECT_EQ(fs->files[0].sectors[0].track, 1);
      EXPECT_EQ(fs->files[0].sectors[0].r, 4);
    }
  }
}

TEST(FatFileSystem, Human68kNamesGoOnPastEightBytes) {
  // The X68000's 2HD, 77 x 2 x 8 x 1024, with the big-endian boot sector of
  // Human68k 2 and a name of 8 + 10 bytes.
  FatVolume v;
  v.bytes_per_sector = 1024, v.sectors_per_cluster = 1, v.root_entries = 192;
  v.total_sectors = 1232, v.media = 0xFE, v.sectors_per_fat = 2, v.sectors_per_track = 8;
  fixture::FatFile f;
  f.name = "LONGNAME";
  f.ext = "X";
  f.first_cluster = 2;
  f.clusters = 3;
  v.files.push_back(f);
  Disk disk;
  fixture::FormatFat(disk, v);
  Bytes& boot = fixture::FindSector(disk, 0, 1)->data;
  std::fill(boot.begin(), boot.begin() + 0x40, 0);
  const std::uint8_t hudson[] = {0x60, 0x3C, 'H', 'u', 'd', 's', 'o', 'n', ' ', 's', 'o', 'f',
                                 't', ' ', '2', '.', '0', '0', 0x04, 0x00, 0x01, 0x02, 0x00, 0x01,
                                 0x00, 0xC0, 0x04, 0xD0, 0xFE, 0x02};
  std::copy(std::begin(hudson), std::end(hudson), boot.begin());
  // The root folder is logical sector 5: C 0, H 0, R 6.
  Bytes& root = fixture::FindSector(disk, 0, 6)->data;
  const char more[] = "FILENAME";
  std::copy(more, more + 8, root.begin() + 12);
  const auto fs = Read(disk);
  ASSERT_TRUE(fs);
  EXPECT_STREQ(FatKindName(fs->boot.kind), "Human68k");
  ASSERT_EQ(fs->files.size(), 1u);
  EXPECT_EQ(fs->files[0].path, "LONGNAMEFILENAME.X");
  ASSERT_EQ(fs->files[0].sectors.size(), 3u);
  // Cluster 2 is logical sector 11: C 0, H 1, R 4.
  EXPECT_EQ(fs->files[0].sectors[0].track, 1);
  EXPECT_EQ(fs->files[0].sectors[0].r, 4);
}

// d88info's listing and verdict of a disk whose files of other names lie
// over the sectors mektarn reads.
class FileSystemInfoTest : public ::testing::Test {
 protected:
  testing::RunResult Info(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back(dir_.Write("in.d88", fixture::Build(BaselineDisk(BaselineVolume()))));
    return testing::RunCommand(
        [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
          return RunInfo(argc, argv, out, err, 0);
        },
        "d88info", args);
  }
  testing::ScratchDir dir_;
};

constexpr char kForeign[] =
    "the sectors mektarn reads belong to COMMAND.COM, FORMAT.COM and SYS.COM of an MS-DOS file "
    "system; it is not the right disk";

TEST_F(FileSystemInfoTest, TextListsTheFilesAndTheVerdictNamesThem) {
  const testing::RunResult r = Info({});
  EXPECT_EQ(r.status, 0);
  const std::string listing =
      "  an MS-DOS FAT12 file system: label \"WORK DISK\", 4 files, 1 folder, 713 clusters of "
      "1024 bytes, 677 free\n"
      "    COMMAND.COM: 20480 bytes, 1993-04-12 10:20, on cylinders 2-3, both sides; cylinder 4, "
      "side 0\n"
      "    FORMAT.COM: 4096 bytes, 1993-04-12 10:20, on cylinder 0, side 1; cylinder 1, side 0\n"
      "    SYS.COM: 10240 bytes, 1993-04-12 10:20, on cylinder 21, side 1; cylinder 22, both "
      "sides\n"
      "    UTIL/: folder, 1993-04-12 10:20, on cylinder 33, side 1\n";
  EXPECT_NE(r.out.find(listing), std::string::npos) << r.out;
  // Shift_JIS shown as text where the system can convert it.
  std::string shown;
  const bool decoded = DecodeShiftJis("\xE5\x40\x83\x51\x81\x5B.DAT", shown);
  if (decoded) {
    EXPECT_NE(r.out.find("    " + shown + ": 700 bytes, 1993-04-12 10:20, read-only, hidden, on "
                         "cylinder 35, side 0\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_NE(r.out.find(std::string("for mektarn: ") + kForeign + "\n"), std::string::npos);
}

TEST_F(FileSystemInfoTest, BriefAndJsonGiveTheSameVerdict) {
  const testing::RunResult brief = Info({"--brief"});
  EXPECT_NE(brief.out.find(std::string("none (") + kForeign + ")"), std::string::npos)
      << brief.out;

  const testing::RunResult r = Info({"--json"});
  testing::Json doc;
  std::string error;
  ASSERT_TRUE(testing::ParseJson(r.out, doc, error)) << error;
  const testing::Json& image = doc[0];
  const testing::Json& verdict = image["mektarn"];
  EXPECT_TRUE(verdict["disk"].IsNull());
  EXPECT_EQ(verdict["refusal"].text, kForeign);
  EXPECT_EQ(verdict["file_system"].text, "MS-DOS");
  ASSERT_EQ(verdict["foreign_files"].size(), 3u);
  EXPECT_EQ(verdict["foreign_files"][1].text, "FORMAT.COM");

  const testing::Json& fs = image["disks"][0]["file_system"];
  EXPECT_EQ(fs["kind"].text, "MS-DOS");
  EXPECT_EQ(fs["label"]["text"].text, "WORK DISK");
  EXPECT_EQ(fs["clusters"].Unsigned(), 713);
  EXPECT_EQ(fs["free_clusters"].Unsigned(), 677);
  ASSERT_EQ(fs["files"].size(), 5u);
  const testing::Json& command = fs["files"][0];
  EXPECT_EQ(command["path"]["text"].text, "COMMAND.COM");
  EXPECT_EQ(command["size"].Unsigned(), 20480);
  EXPECT_EQ(command["date"].text, "1993-04-12 10:20");
  EXPECT_EQ(command["first_cluster"].Unsigned(), 14);
  EXPECT_EQ(command["cluster_count"].Unsigned(), 20);
  ASSERT_EQ(command["tracks"].size(), 5u);
  EXPECT_EQ(command["tracks"][0].Unsigned(), 4);
  EXPECT_EQ(command["tracks"][4].Unsigned(), 8);
  EXPECT_TRUE(command["problem"].IsNull());
  const testing::Json& kanji = fs["files"][4];
  EXPECT_EQ(kanji["path"]["hex"].text, "e5408351815b2e444154");
}

TEST_F(FileSystemInfoTest, ADiskWithoutOneSaysNull) {
  testing::ScratchDir dir;
  const std::string path = dir.Write("in.d88", fixture::Build(fixture::SampleDisk()));
  const testing::RunResult r = testing::RunCommand(
      [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
        return RunInfo(argc, argv, out, err, 0);
      },
      "d88info", {"--json", path});
  testing::Json doc;
  std::string error;
  ASSERT_TRUE(testing::ParseJson(r.out, doc, error)) << error;
  EXPECT_TRUE(doc[0]["disks"][0]["file_system"].IsNull());
  EXPECT_TRUE(doc[0]["mektarn"]["file_system"].IsNull());
  EXPECT_EQ(doc[0]["mektarn"]["disk"].Unsigned(), 0);
}

}  // namespace
}  // namespace mektarn
