// Memory that runs out anywhere in a run: every allocation a run makes is
// made to fail in turn, and each time the run must end with one line,
// "PROGRAM: out of memory", status 1, and no temporary file left.
//
// A program of its own, for it replaces the allocator of the whole process.
#include "conv.h"
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "container_builder.h"
#include "d88_builder.h"
#include "failing_allocator.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using testing::ScratchDir;

// Holds what a program writes without allocating, so that the failure
// tried is the program's own.
class FixedBuf : public std::streambuf {
 public:
  FixedBuf() : data_(std::make_unique<char[]>(kSize)) { setp(data_.get(), data_.get() + kSize); }
  std::string str() const { return std::string(pbase(), pptr()); }

 private:
  static constexpr std::size_t kSize = 1 << 18;
  std::unique_ptr<char[]> data_;
};

using Program = std::function<int(std::ostream& out, std::ostream& err)>;

struct Outcome {
  int status;
  std::string out, err;
};

// Runs once with the allocation numbered `failing` failing (-1: none);
// `allocations` receives how many the run asked for.
Outcome RunFailing(const Program& run, long failing, long& allocations) {
  FixedBuf out_buf, err_buf;
  std::ostream out(&out_buf), err(&err_buf);
  const long before = testing::Allocations();
  testing::FailAllocation(failing);
  const int status = run(out, err);
  testing::FailAllocation(-1);
  allocations = testing::Allocations() - before;
  return {status, out_buf.str(), err_buf.str()};
}

// The current folder for as long as it lives.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

struct Case {
  const char* name;
  const char* program;
  // Runs the program with the input in images; the current folder is
  // work.
  std::function<Program(const fs::path& images, const fs::path& work)> make;
};

// Every case is a well-formed input: a run without a failure says nothing
// on standard error.
class MemoryTest : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(MemoryTest, EveryAllocationFailingEndsTheRunCleanly) {
  const Case& c = GetParam();
  ScratchDir images;
  images.Write("in.d88", fixture::Build(fixture::SampleDisk()));
  // Only the tracks mektarn reads, so that thousands of runs stay quick.
  const fixture::Disk sample = fixture::SampleDisk();
  fixture::Disk few;
  for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) few.tracks[t] = sample.tracks.at(t);
  images.Write("in.imd", fixture::BuildImd(fixture::ImdTracks(few)));
  images.Write("few.d88", fixture::Build(few));

  ScratchDir work;
  const InFolder in(work.path());
  const Program run = c.make(images.path(), work.path());
  const auto clear = [&] {
    for (const auto& entry : fs::directory_iterator(work.path())) fs::remove_all(entry.path());
  };
  long total = 0;
  // The first run also makes what lives as long as the process.
  for (int warm = 0; warm < 2; ++warm) {
    const Outcome clean = RunFailing(run, -1, total);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(clean.err, "");
    clear();
  }
  ASSERT_GT(total, 0);
  const std::string expected = std::string(c.program) + ": out of memory\n";
  for (long failing = 0; failing < total; ++failing) {
    long ignored = 0;
    const Outcome r = RunFailing(run, failing, ignored);
    ASSERT_EQ(r.status, 1) << "allocation " << failing << " of " << total << ": " << r.err;
    ASSERT_EQ(r.err, expected) << "allocation " << failing << " of " << total;
    // Files put in place before the failure may stay; no temporary one.
    for (const auto& entry : fs::directory_iterator(work.path())) {
      const std::string name = entry.path().filename().string();
      ASSERT_NE(name[0], '.') << "allocation " << failing << " left " << name;
    }
    clear();
  }
}

// mektarn runs in work, the current folder.
Program Mektarn(const fs::path& image) {
  return [image = image.string()](std::ostream& out, std::ostream& err) {
    const char* argv[] = {"mektarn", image.c_str()};
    return RunExtract(2, argv, out, err);
  };
}

INSTANTIATE_TEST_SUITE_P(
    AllPrograms, MemoryTest,
    ::testing::Values(
        Case{"MektarnOnD88", "mektarn",
             [](const fs::path& images, const fs::path&) {
               return Mektarn(images / "in.d88");
             }},
        Case{"MektarnOnImageDisk", "mektarn",
             [](const fs::path& images, const fs::path&) {
               return Mektarn(images / "in.imd");
             }},
        Case{"InfoWithSectors", "d88info",
             [](const fs::path& images, const fs::path&) -> Program {
               return [image = (images / "few.d88").string()](std::ostream& out,
                                                               std::ostream& err) {
                 const char* argv[] = {"d88info", "--sectors", image.c_str()};
                 return RunInfo(3, argv, out, err);
               };
             }},
        Case{"InfoOnImageDisk", "d88info",
             [](const fs::path& images, const fs::path&) -> Program {
               return [image = (images / "in.imd").string()](std::ostream& out,
                                                              std::ostream& err) {
                 const char* argv[] = {"d88info", image.c_str()};
                 return RunInfo(2, argv, out, err);
               };
             }},
        Case{"InfoJsonOfTwo", "d88info",
             [](const fs::path& images, const fs::path&) -> Program {
               return [few = (images / "few.d88").string(),
                       imd = (images / "in.imd").string()](std::ostream& out, std::ostream& err) {
                 const char* argv[] = {"d88info", "--json", few.c_str(), imd.c_str()};
                 return RunInfo(4, argv, out, err);
               };
             }},
        Case{"InfoMap", "d88info",
             [](const fs::path& images, const fs::path&) -> Program {
               return [image = (images / "few.d88").string()](std::ostream& out,
                                                               std::ostream& err) {
                 const char* argv[] = {"d88info", "--map", image.c_str()};
                 return RunInfo(3, argv, out, err);
               };
             }},
        Case{"ConvToRaw", "d88conv",
             [](const fs::path& images, const fs::path& work) -> Program {
               return [in = (images / "in.d88").string(),
                       out_path = (work / "out.img").string()](std::ostream& out,
                                                               std::ostream& err) {
                 const char* argv[] = {"d88conv", "--to", "raw", in.c_str(), out_path.c_str()};
                 return RunConv(5, argv, out, err);
               };
             }},
        // Writing every track afresh, and reading it back through the door.
        Case{"ConvToImd", "d88conv",
             [](const fs::path& images, const fs::path& work) -> Program {
               return [in = (images / "few.d88").string(),
                       out_path = (work / "out.imd").string()](std::ostream& out,
                                                               std::ostream& err) {
                 const char* argv[] = {"d88conv", "--to", "imd", in.c_str(), out_path.c_str()};
                 return RunConv(5, argv, out, err);
               };
             }},
        Case{"Conv", "d88conv",
             [](const fs::path& images, const fs::path& work) -> Program {
               return [in = (images / "in.imd").string(),
                       out_path = (work / "out.d88").string()](std::ostream& out,
                                                               std::ostream& err) {
                 const char* argv[] = {"d88conv", in.c_str(), out_path.c_str()};
                 return RunConv(3, argv, out, err);
               };
             }}),
    testing::CaseName<::testing::TestParamInfo<Case>>);

// Memory that runs out while the temporary file exists: the file goes as
// the stack unwinds, and what stood at OUT stays.
TEST(TempFileTest, RemovedWhenMemoryRunsOutWhileItExists) {
  ScratchDir images, work;
  const std::string in =
      images.Write("in.imd", fixture::BuildImd(fixture::ImdTracks(fixture::SampleDisk())));
  const std::string out_path = work.Write("out.d88", Bytes(10, 0x42));
  TempFileHooks hooks;
  bool created = false;
  hooks.after_create = [&](const std::string& temp) {
    created = fs::exists(fs::u8path(temp));
    throw std::bad_alloc();
  };
  const char* argv[] = {"d88conv", in.c_str(), out_path.c_str()};
  FixedBuf out_buf, err_buf;
  std::ostream out(&out_buf), err(&err_buf);
  EXPECT_EQ(RunConv(3, argv, out, err, hooks), 1);
  EXPECT_TRUE(created);
  EXPECT_EQ(err_buf.str(), "d88conv: out of memory\n");
  EXPECT_EQ(out_buf.str(), "");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"out.d88"});
  EXPECT_EQ(testing::ReadAll(fs::u8path(out_path)), Bytes(10, 0x42));
}

// What a merge holds does not grow with its dumps: it reads them one at a
// time. Each dump is a 5 KB ImageDisk file of 1 MiB of sectors, so that
// holding them all would cost forty times one (within the 64 MiB of images
// a merge reads).
TEST(BoundedMemoryTest, MergeHoldsOneDumpAtATime) {
  ScratchDir images, work;
  std::vector<fixture::ImdTrack> tracks;
  for (int t = 0; t < 2; ++t) {
    fixture::ImdTrack track;
    track.cylinder = static_cast<std::uint8_t>(t / 2);
    track.head = static_cast<std::uint8_t>(t % 2);
    track.size = 6;
    for (int r = 1; r <= 64; ++r) {
      fixture::ImdSector sector;
      sector.r = static_cast<std::uint8_t>(r);
      sector.type = 2;
      sector.data = Bytes{static_cast<std::uint8_t>(r)};
      track.sectors.push_back(sector);
    }
    tracks.push_back(track);
  }
  const std::string dump = images.Write("dump.imd", fixture::BuildImd(tracks));
  const std::string out_path = (work.path() / "merged.d88").string();
  const auto peak = [&](std::size_t dumps) {
    std::vector<const char*> argv = {"d88conv", "-o", out_path.c_str()};
    argv.insert(argv.end(), dumps, dump.c_str());
    FixedBuf out_buf, err_buf;
    std::ostream out(&out_buf), err(&err_buf);
    testing::ResetPeakBytes();
    const int status = RunConv(static_cast<int>(argv.size()), argv.data(), out, err);
    const std::size_t held = testing::PeakBytes();
    EXPECT_EQ(status, 0) << err_buf.str();
    fs::remove(out_path);
    return held;
  };
  const std::size_t three = peak(3), forty = peak(40);
  EXPECT_GT(three, std::size_t{2} << 20);
  EXPECT_LT(forty, three + three / 4) << "three dumps: " << three << " bytes, forty: " << forty;
}

}  // namespace
}  // namespace mektarn
