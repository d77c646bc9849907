// Images written by other people's tools, read as a user would. They live
// beside the project, not in it; without them these tests are skipped.
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <sstream>
#include <string>

#include "d88_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = MEKTARN_REALWORLD_DIR;

// Other disks, several of the game's very layout: each is refused with one
// line, and a good set of files already in the folder stays as it was.
TEST(RealWorldTest, OtherDisksAreRefusedWithoutTouchingAFile) {
  struct Case {
    const char* file;
    const char* err;  // what standard error ends with
  };
  const char kNoRecords[] =
      "the MDAT data holds only 0 of its 16 records (MDAT01 has no end marker) and every "
      "sector of it reads good; it is not the right disk\n";
  const Case cases[] = {
      {"x1_hubasic_format_2d.d88", "it is not the right disk\n"},
      {"x1_hubasic_truncated_last_track.d88", "it is not the right disk\n"},
      {"x1turbo_crtcv_2hd_track0_only.d88", "it is not the right disk\n"},
      {"fm77av_demo2019_2d.d77", "it is not the right disk\n"},
      {"fmtowns_tsugaruutil_2hd_8x1024.d77", "it is not the right disk\n"},
      {"x68k_human68k_2dd_9x512.d88", kNoRecords},
      {"a2kit_msdos-ren-del.imd", kNoRecords},
      {"fluxfox_sector_test_360k.imd", kNoRecords},
      {"fluxfox_sector_test_1200k.imd", kNoRecords},
      {"gw_known_2dd.img", kNoRecords},
      {"hatari_blank-a.st",
       "the sectors mektarn reads are blank (every byte is 0x00); it is not the right disk\n"},
  };
  testing::ScratchDir images;
  const std::string sample = images.Write("sample.d88", fixture::Build(fixture::SampleDisk()));
  for (const Case& c : cases) {
    const fs::path image = kDir / c.file;
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
    testing::ScratchDir work;
    ASSERT_EQ(testing::RunMektarnIn(work.path(), sample).status, 0);
    std::vector<fixture::Bytes> before;
    for (const std::string& name : testing::OutputNames()) {
      before.push_back(testing::ReadAll(work.path() / name));
    }
    const auto time = fs::last_write_time(work.path() / "GUN01.BIN");
    const testing::RunResult run = testing::RunMektarnIn(work.path(), image.string());
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.out, "") << c.file;
    const std::string& said = run.err;
    ASSERT_GE(said.size(), std::string(c.err).size()) << c.file;
    EXPECT_EQ(said.substr(said.size() - std::string(c.err).size()), c.err) << c.file;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.file;
    std::vector<fixture::Bytes> after;
    for (const std::string& name : testing::OutputNames()) {
      after.push_back(testing::ReadAll(work.path() / name));
    }
    EXPECT_EQ(after, before) << c.file;
    EXPECT_EQ(fs::last_write_time(work.path() / "GUN01.BIN"), time) << c.file;
    EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 19)
        << c.file;
  }
}

TEST(RealWorldTest, InfoOnACutTrack) {
  const fs::path image = kDir / "x1_hubasic_truncated_last_track.d88";
  if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
  const std::string path = image.string();
  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, argv, out, err), 0);
  EXPECT_NE(out.str().find("  cylinder 39, side 1: 1 sector R 1, 256 bytes\n"
                           "    track 79: 1 of 16 sectors before the end of the image\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("for mektarn: none of the sectors mektarn reads are in this image;"),
            std::string::npos)
      << out.str();
}

// The same disks in several containers, written by other people's tools:
// their sector data has one checksum, and for the raw image it is the
// file's own (what sha1sum and a ZIP's CRC say of it).
TEST(RealWorldTest, OneChecksumWhateverTheContainer) {
  const std::vector<std::vector<const char*>> sets = {
      {"fdtools_525_2d_cpm.raw", "fdtools_525_2d_cpm.d88"},
      {"fdtools_35_2hd_msdos.raw", "fdtools_35_2hd_msdos.d88"},
      {"fluxfox_sector_test_360k.img", "fluxfox_sector_test_360k.imd", "fluxfox_sector_test_360k.td0"},
  };
  for (const auto& set : sets) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < set.size(); ++i) {
      const char* file = set[i];
      const fs::path image = kDir / file;
      if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
      const std::string path = image.string();
      const char* argv[] = {"d88info", path.c_str()};
      std::ostringstream out, err;
      EXPECT_EQ(RunInfo(2, argv, out, err), 0) << file << err.str();
      const std::string text = out.str();
      const std::size_t at = text.find("  sector data: ");
      ASSERT_NE(at, std::string::npos) << file << "\n" << text;
      lines.push_back(text.substr(at, text.find('\n', at) - at));
      if (i == 0) {
        // sha1sum of the raw file.
        const std::size_t sha = text.find("  file SHA-1: ");
        ASSERT_NE(sha, std::string::npos);
        EXPECT_EQ(lines.back().substr(lines.back().size() - 40), text.substr(sha + 14, 40)) << file;
      }
    }
    for (const std::string& line : lines) EXPECT_EQ(line, lines.front()) << set.front();
  }
}

// The file systems of other people's disks, listed by d88info as a
// collector would see them; a disk of none lists none.
TEST(RealWorldTest, FileSystemsAreListed) {
  struct Case {
    const char* file;
    std::vector<const char*> lines;  // each found whole in the report
  };
  const std::vector<Case> cases = {
      {"a2kit_msdos-ren-del.imd",
       {"  an MS-DOS FAT12 file system: label \"NEW DISK 1\", 7 files, 3 folders, 354 clusters of "
        "1024 bytes, 326 free\n",
        "    DIR1/SUBDIR1/UP.TXT: 7086 bytes, 2023-10-21 00:01, on cylinder 2, both sides\n",
        "    DIR3/ASCEND.TXT: 7086 bytes, 2023-10-21 00:00, on cylinder 3, side 1; cylinder 4, "
        "both sides\n"}},
      {"fmtowns_tsugaruutil_2hd_8x1024.d77",
       {"  an FM TOWNS FAT12 file system: label \"AOMORI\", 12 files, 1 folder, 1221 clusters of "
        "1024 bytes, 983 free\n",
        "    WIN31_95/TGMOUSE.EXE: 15896 bytes, 2024-06-10 17:05, on cylinder 14, both sides; "
        "cylinder 15, side 0\n"}},
      {"fdtools_35_2hd_msdos.d88",
       {"    SYSTEM~1/INDEXE~1: 76 bytes, 2021-08-10 21:51, on cylinder 0, side 1\n"}},
      {"fdtools_35_2hd_msdos.raw",
       {"    SYSTEM~1/INDEXE~1: 76 bytes, 2021-08-10 21:51, on cylinder 0, side 1\n"}},
      {"x68k_human68k_2dd_9x512.d88",
       {"  an MS-DOS FAT12 file system: label \"X68KSAMPLE\", 2 files, 0 folders, 1422 clusters "
        "of 512 bytes, 1420 free\n",
        "    HELLO.TXT: 30 bytes, on cylinder 1, side 0\n"}},
      {"fluxfox_sector_test_360k.imd", {}},
      {"fm77av_demo2019_2d.d77", {}},
  };
  for (const Case& c : cases) {
    const fs::path image = kDir / c.file;
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
    const std::string path = image.string();
    const char* argv[] = {"d88info", path.c_str()};
    std::ostringstream out, err;
    EXPECT_EQ(RunInfo(2, argv, out, err), 0) << c.file;
    if (c.lines.empty()) {
      EXPECT_EQ(out.str().find("file system"), std::string::npos) << out.str();
    }
    for (const char* line : c.lines) {
      EXPECT_NE(out.str().find(line), std::string::npos) << c.file << "\n" << out.str();
    }
  }
}

// An FM Towns disk whose header says 2D and write-protected, on 2HD tracks.
TEST(RealWorldTest, HeaderFieldsOfATownsDisk) {
  const fs::path image = kDir / "fmtowns_tsugaruutil_2hd_8x1024.d77";
  if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
  const std::string path = image.string();
  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, argv, out, err), 0);
  EXPECT_NE(out.str().find("disk 0 at offset 0: name \"D77_DISK\", media 0x00 (2D), size 1281968, "
                           "write-protected\n"
                           "  the media byte says 2D, but 77x2x8x1024 tracks are 2HD\n"),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace mektarn
