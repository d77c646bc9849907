// Images written by other people's tools, read as a user would. They live
// beside the project, not in it; without them these tests are skipped.
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = MEKTARN_REALWORLD_DIR;

TEST(RealWorldTest, OtherDisksAreRefusedWithoutWritingAFile) {
  struct Case {
    const char* file;
    int status;
    const char* err;  // what standard error ends with
    std::size_t files;
  };
  const Case cases[] = {
      {"x1_hubasic_format_2d.d88", 1, "it is not the right disk\n", 0},
      {"x1_hubasic_truncated_last_track.d88", 1, "it is not the right disk\n", 0},
      {"x1turbo_crtcv_2hd_track0_only.d88", 1, "it is not the right disk\n", 0},
      {"fm77av_demo2019_2d.d77", 1, "it is not the right disk\n", 0},
      {"fmtowns_tsugaruutil_2hd_8x1024.d77", 1, "it is not the right disk\n", 0},
      // The right layout, blank in part: no MDAT record ends.
      {"x68k_human68k_2dd_9x512.d88", 1,
       "mektarn: MDAT01: its record has no end marker in the MDAT data\n", 3},
  };
  for (const Case& c : cases) {
    const fs::path image = kDir / c.file;
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
    testing::ScratchDir work;
    const testing::RunResult run = testing::RunMektarnIn(work.path(), image.string());
    EXPECT_EQ(run.status, c.status) << c.file;
    const std::string& said = run.err;
    ASSERT_GE(said.size(), std::string(c.err).size()) << c.file;
    EXPECT_EQ(said.substr(said.size() - std::string(c.err).size()), c.err) << c.file;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.file;
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(fs::directory_iterator(work.path()), fs::directory_iterator())),
              c.files)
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
  EXPECT_NE(out.str().find("  track 79: 1 sector R 1, 256 bytes\n"
                           "    track 79: 1 of 16 sectors before the end of the image\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("for mektarn: no disk of this image holds them; it is not the "
                           "right disk\n"),
            std::string::npos);
}

}  // namespace
}  // namespace mektarn
