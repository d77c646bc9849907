// Reads the system fails, as a worn floppy in a drive or a bad block of a
// file gives them: the built programs are run with a preloaded library
// that fails chosen byte ranges of the image with EIO.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "container_builder.h"
#include "d88_builder.h"
#include "d88_image.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEKTARN_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MEKTARN_UNDER_ASAN 1
#endif

struct Ran {
  int status = -1;
  std::string out, err;
};

#if defined(MEKTARN_READ_ERROR_SHIM)
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

std::string Text(const fs::path& path) {
  const Bytes bytes = testing::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}
#endif

class ReadErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(MEKTARN_READ_ERROR_SHIM)
    GTEST_SKIP() << "failing reads are made by a preloaded library, built on Linux only";
#elif defined(MEKTARN_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer must come first among preloaded libraries";
#endif
  }

  // Runs a built program in work_ with reads of `image` failing at ranges.
  Ran Run(const char* program, const std::vector<std::string>& args, const std::string& image,
          const std::string& ranges) {
#if defined(MEKTARN_READ_ERROR_SHIM)
    std::string command = "cd " + Quoted(work_.path().string()) +
                          " && LD_PRELOAD=" + Quoted(MEKTARN_READ_ERROR_SHIM) +
                          " MEKTARN_FAIL_FILE=" + Quoted(image) +
                          " MEKTARN_FAIL_RANGES=" + Quoted(ranges) + " " + Quoted(program);
    for (const std::string& a : args) command += " " + Quoted(a);
    const fs::path out = streams_.path() / "out", err = streams_.path() / "err";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string());
    Ran ran;
    const int code = std::system(command.c_str());
    ran.status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    ran.out = Text(out);
    ran.err = Text(err);
    return ran;
#else
    (void)program, (void)args, (void)image, (void)ranges;
    return {};
#endif
  }

  testing::ScratchDir images_, work_, streams_;
};

// Track 5 R 4 is the eleventh sector of GUN01.BIN.
constexpr std::size_t kPlace = 10 * 512;

std::string Unreadable(int from, int to) {
  std::string lines;
  for (int r = from; r <= to; ++r) {
    lines += "mektarn: GUN01.BIN: warning: track 5 (C 2, H 1) R " + std::to_string(r) +
             ": unreadable (Input/output error)\n";
  }
  const int read = 20224 - (to - from + 1) * 512;
  return lines + "mektarn: GUN01.BIN: warning: sectors missing, only " + std::to_string(read) +
         " of 20224 bytes were read from the image\n";
}

// A failed sector of a raw image costs its own place. In a D88 file the
// failed block also holds the next sector's header, past which nothing of
// the track can be placed: those sectors are named unreadable too.
TEST_F(ReadErrorTest, MektarnNamesTheSectorsAndKeepsTheRest) {
  const fixture::Disk disk = fixture::SampleDisk();
  struct Case {
    const char* name;
    Bytes image;
    std::string ranges;  // inside the data of track 5 R 4
    int last;            // the last sector of track 5 that is lost
  };
  const Case cases[] = {
      {"Raw", fixture::RawImage(disk), "24600-24600", 4},
      {"D88", fixture::Build(disk), "26200-26200", 9},
  };
  for (const Case& c : cases) {
    const std::string image = images_.Write(c.name, c.image);
    const Ran ran = Run(MEKTARN_PROGRAM, {image}, image, c.ranges);
    // Written, with the unreadable sectors' zeros in GUN01.BIN.
    EXPECT_EQ(ran.status, 2) << c.name;
    EXPECT_EQ(ran.err, Unreadable(4, c.last)) << c.name;
    EXPECT_EQ(ran.out, testing::ProgressLines()) << c.name;
    Bytes expected = fixture::RunBytes(disk, 4, 3, 20224);
    std::fill(expected.begin() + kPlace,
              expected.begin() + static_cast<std::ptrdiff_t>(kPlace) + 512 * (c.last - 3),
              std::uint8_t{0});
    EXPECT_EQ(testing::ReadAll(work_.path() / "GUN01.BIN"), expected) << c.name;
  }
}

TEST_F(ReadErrorTest, AFailureInTheFirstHeaderEndsOpening) {
  const std::string image = images_.Write("disk.d88", fixture::Build(fixture::SampleDisk()));
  const Ran ran = Run(MEKTARN_PROGRAM, {image}, image, "100-100");
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("mektarn: " + image + ": cannot open: Input/output error\n"),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(ran.out, "");
}

TEST_F(ReadErrorTest, InfoListsTheUnreadableSector) {
  const fixture::Disk disk = fixture::SampleDisk();
  for (const auto& [name, bytes, ranges] :
       {std::tuple<const char*, Bytes, const char*>{"raw", fixture::RawImage(disk), "24600-24600"},
        {"d88", fixture::Build(disk), "26200-26200"}}) {
    const std::string image = images_.Write(name, bytes);
    const Ran ran = Run(D88INFO_PROGRAM, {image}, image, ranges);
    EXPECT_EQ(ran.status, 0) << name << ran.err;
    EXPECT_NE(ran.out.find(" of the sectors it reads on disk 0 ") , std::string::npos) << name;
    EXPECT_NE(ran.out.find("  GUN01.BIN: track 5 (C 2, H 1) R 4: unreadable (Input/output error)\n"),
              std::string::npos)
        << name << "\n"
        << ran.out;
    // The file's checksum cannot be known, whether it was read on its own
    // (raw) or on the pass that looks for bad blocks (D88).
    EXPECT_NE(ran.out.find("\n  file SHA-1: unknown, the file could not be read whole "
                           "(Input/output error)\n"),
              std::string::npos)
        << name << "\n"
        << ran.out;
  }
}

// A bad block far from the sectors mektarn reads still shows under its
// track: the failed data, and the header past which the track is unknown.
TEST_F(ReadErrorTest, InfoListsUnreadableSectorsOfEveryTrack) {
  const std::string image = images_.Write("disk.d88", fixture::Build(fixture::SampleDisk()));
  // Inside the data of track 60 R 4, and the header of R 5.
  const Ran ran = Run(D88INFO_PROGRAM, {image}, image, "287900-287900");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("    track 60 (C 30, H 0) R 4: unreadable (Input/output error)\n"
                         "    track 60: the header after sector 4 is unreadable (Input/output "
                         "error)\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("for mektarn: disk 0 holds all 67 sectors it reads\n"), std::string::npos)
      << ran.out;
}

TEST_F(ReadErrorTest, ConvKeepsTheSectorWithoutData) {
  const std::string image = images_.Write("disk.img", fixture::RawImage(fixture::SampleDisk()));
  const std::string out = (work_.path() / "disk.d88").string();
  const Ran ran = Run(D88CONV_PROGRAM, {image, out}, image, "24600-24600");
  EXPECT_EQ(ran.status, 2) << ran.err;
  // Said of the input as it is read, and of the image written.
  EXPECT_EQ(ran.err, "d88conv: " + image +
                         ": warning: track 5 (C 2, H 1) R 4: unreadable (Input/output error)\n"
                         "d88conv: " + out +
                         ": warning: track 5 (C 2, H 1) R 4: unreadable (Input/output error)\n");
  D88Image written;
  ASSERT_TRUE(written.Open(out.c_str()));
  ASSERT_TRUE(written.SelectDisk(0));
  SectorInfo info;
  ASSERT_TRUE(written.FindSector(5, 2, 1, 4, 2, info));
  EXPECT_EQ(info.data_length, 0);
  EXPECT_EQ(info.status, 0xF0);
  ASSERT_TRUE(written.FindSector(5, 2, 1, 5, 2, info));
  EXPECT_EQ(info.data_length, 512);
  EXPECT_EQ(info.status, 0x00);
}

// A copy cannot be made of bytes nobody can read: a D88 file with a bad
// block is refused. A raw image is read sector by sector, so a sector that
// fails is a sector without data, like a missing one: what a file holds
// there cannot go back, but the zeros mektarn reads there can.
TEST_F(ReadErrorTest, PackCopiesOnlyWhatItCanRead) {
  const fixture::Disk disk = fixture::SampleDisk();
  const std::string d88 = images_.Write("disk.d88", fixture::Build(disk));
  ASSERT_EQ(testing::RunMektarnIn(work_.path(), d88).status, 0);
  const std::string out = (images_.path() / "out.img").string();
  // Inside track 20, which mektarn never reads.
  Ran ran = Run(MEKTARN_PACK_PROGRAM, {d88, out}, d88, "95728-95728");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err.rfind("mektarn-pack: " + d88 + ": bytes ", 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find(" cannot be read (Input/output error); an image that cannot be read "
                         "whole cannot be copied\n"),
            std::string::npos)
      << ran.err;
  EXPECT_FALSE(fs::exists(out));

  const Bytes raw = fixture::RawImage(disk);
  const std::string image = images_.Write("disk.img", raw);
  ran = Run(MEKTARN_PACK_PROGRAM, {image, out}, image, "24600-24600");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "mektarn-pack: GUN01.BIN: byte 5120 falls on track 5 (C 2, H 1) R 4, "
                     "which could not be read (Input/output error), so it cannot be put back\n");
  EXPECT_FALSE(fs::exists(out));

  Bytes gun01 = testing::ReadAll(work_.path() / "GUN01.BIN");
  std::fill(gun01.begin() + static_cast<std::ptrdiff_t>(kPlace),
            gun01.begin() + static_cast<std::ptrdiff_t>(kPlace) + 512, std::uint8_t{0});
  gun01[0] = 0x5C;
  ASSERT_TRUE(fixture::WriteFile((work_.path() / "GUN01.BIN").string(), gun01));
  ran = Run(MEKTARN_PACK_PROGRAM, {image, out}, image, "24600-24600");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "mektarn-pack: " + image +
                         ": warning: track 5 (C 2, H 1) R 4: unreadable (Input/output error)\n");
  Bytes expected = raw;
  const std::size_t sector = (5 * 9 + 3) * 512, gun01_at = (4 * 9 + 2) * 512;
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(sector),
            expected.begin() + static_cast<std::ptrdiff_t>(sector) + 512, std::uint8_t{0});
  expected[gun01_at] = 0x5C;
  EXPECT_EQ(testing::ReadAll(out), expected);
}

#if defined(__linux__)
// A loop device over an image file, detached when it goes; empty when the
// system gives none (no root, no loop driver).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& file) {
    const std::string command = "losetup -f -r --show " + Quote(file) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      why_ = "popen failed";
      return;
    }
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    std::string text = got ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (status == 0 && text.rfind("/dev/", 0) == 0) {
      path_ = text;
    } else {
      why_ = "no loop device: losetup says \"" + text + "\"";
    }
  }
  ~LoopDevice() {
    if (path_.empty()) return;
    const int detached = std::system(("losetup -d " + Quote(path_)).c_str());
    (void)detached;
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  static std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
  }
  std::string path_, why_;
};
#endif

// Sectors that could not be read are named as such, from a file and from
// a block device alike: those of the MDAT data under the verdict that the
// dump is damaged, any other before the verdict.
TEST_F(ReadErrorTest, UnreadableSectorsAreNamedWithTheVerdict) {
#if defined(__linux__)
  const std::string file = images_.Write("disk.img", fixture::RawImage(fixture::SampleDisk()));
  const LoopDevice loop(file);
  const std::string unreadable = "unreadable (Input/output error)";
  struct Case {
    const char* name;
    std::string ranges;
    std::string err;  // {image} for the image's path
  };
  const Case cases[] = {
      // Track 43 R 8 starts the MDAT data at byte 201728.
      {"MdatSectorLost", "201738-201738",
       "mektarn: {image}: the MDAT data holds only 14 of its 16 records (MDAT15 has no end marker) "
       "and 1 of its sectors is damaged; it is a damaged dump\n"
       "mektarn: {image}: track 43 (C 21, H 1) R 8: " + unreadable + "\n"},
      {"EverySectorLost", "4096-737279",
       "mektarn: GUN01.BIN: warning: track 4 (C 2, H 0) R 3: " + unreadable + "\n"},
  };
  for (const std::string& image : {file, loop.path()}) {
    if (image.empty()) {
      std::cout << "block device left out: " << loop.why() << "\n";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(image + " " + c.name);
      const Ran ran = Run(MEKTARN_PROGRAM, {image}, image, c.ranges);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.out, "");
      std::string err = c.err;
      for (std::size_t at; (at = err.find("{image}")) != std::string::npos;) err.replace(at, 7, image);
      EXPECT_EQ(ran.err.rfind(err, 0), 0u) << ran.err;
    }
  }
  // Every sector lost: each named as unreadable, then the verdict says so.
  const Ran all = Run(MEKTARN_PROGRAM, {file}, file, "4096-737279");
  const std::string last = "mektarn: " + file +
                           ": none of the sectors mektarn reads could be read (Input/output error); read "
                           "the disk again, or make another dump\n";
  ASSERT_GE(all.err.size(), last.size());
  EXPECT_EQ(all.err.substr(all.err.size() - last.size()), last) << all.err;
  std::istringstream lines(all.err.substr(0, all.err.size() - last.size()));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find(": " + unreadable), std::string::npos) << line;
  }
  if (loop.path().empty()) GTEST_SKIP() << "the block device half: " << loop.why();
#endif
}

}  // namespace
}  // namespace mektarn
