// Failures of the file system around a run: every one ends the run with one
// line naming the file, status 1, no file under that name, and the files
// written before it intact.
#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mount.h>
#endif

#include "d88_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using testing::OutputNames;
using testing::ScratchDir;

struct Result {
  int status;
  std::string out, err;
};

std::size_t SizeOf(const std::string& name) {
  return name == "GUN01.BIN" ? 20224u : name == "GUN02.BIN" ? 3584u : 8937u;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = images_.Write("in.d88", fixture::Build(fixture::SampleDisk()));
    previous_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(previous_); }

  Result Run(const fs::path& dir, const ExtractHooks& hooks = {}) {
    fs::current_path(dir);
    const char* argv[] = {"mektarn", image_.c_str()};
    std::ostringstream out, err;
    const int status = RunExtract(2, argv, out, err, hooks);
    fs::current_path(previous_);
    return {status, out.str(), err.str()};
  }

  // The run stopped at `failed`: the files before it are complete and named
  // on standard output, and nothing else was left behind.
  void ExpectStoppedAt(const fs::path& dir, const Result& r, const std::string& failed,
                       const std::string& reason_start) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("mektarn: " + failed + ": " + reason_start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> before;
    for (const std::string& name : OutputNames()) {
      if (name == failed) break;
      before.push_back(name);
      EXPECT_EQ(fs::file_size(dir / name), SizeOf(name)) << name;
    }
    EXPECT_EQ(r.out, testing::ProgressLines(before.size()));
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      const bool expected = name == failed ? entry.is_directory()
                                           : std::find(before.begin(), before.end(), name) !=
                                                 before.end();
      EXPECT_TRUE(expected) << "left behind: " << name;
    }
  }

  ScratchDir images_;
  std::string image_;
  fs::path previous_;
};

TEST_F(FaultTest, DirectoryInPlaceOfAnOutputFile) {
  for (const std::string& name : OutputNames()) {
    ScratchDir work;
    fs::create_directory(work.path() / name);
    const Result r = Run(work.path());
    ExpectStoppedAt(work.path(), r, name, "cannot write: ");
    EXPECT_TRUE(fs::is_directory(work.path() / name)) << name;
  }
}

TEST_F(FaultTest, Gun02CannotBeReadBack) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& gun02);
    const char* reason;
  };
  const Case cases[] = {
      {"Removed", [](const fs::path& p) { fs::remove(p); },
       "cannot append GUN02.BIN: No such file or directory"},
      {"Shortened", [](const fs::path& p) { fs::resize_file(p, 100); },
       "cannot append GUN02.BIN: it is shorter than 3584 bytes"},
#if defined(__unix__)
      // Opening a directory for reading succeeds here; the read fails.
      {"Directory",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "cannot append GUN02.BIN: Is a directory"},
#endif
  };
  for (const Case& c : cases) {
    ScratchDir work;
    ExtractHooks hooks;
    hooks.before_gun02_read = [&](const std::string& mdat) {
      if (mdat == "MDAT03") c.spoil(work.path() / "GUN02.BIN");
    };
    const Result r = Run(work.path(), hooks);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, std::string("mektarn: MDAT03: ") + c.reason + "\n") << c.name;
    EXPECT_FALSE(fs::exists(work.path() / "MDAT03")) << c.name;
    EXPECT_EQ(fs::file_size(work.path() / "MDAT02"), 8937u) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "MDAT02 is created.\n") << c.name;
  }
}

#if defined(__unix__)
// Runs the tool in a child process whose files may not grow past `limit`
// bytes; SIGXFSZ is ignored so that the write fails instead.
Result RunWithFileSizeLimit(const std::string& image, const fs::path& dir, rlim_t limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "", "pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    signal(SIGXFSZ, SIG_IGN);
    std::error_code ec;
    fs::current_path(dir, ec);
    const char* argv[] = {"mektarn", image.c_str()};
    std::ostringstream out, err;
    const int status = RunExtract(2, argv, out, err);
    const std::string report = out.str() + '\0' + err.str();
    ssize_t ignored = write(pipe_fds[1], report.data(), report.size());
    (void)ignored;
    _exit(status);
  }
  close(pipe_fds[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
    report.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  const std::size_t split = report.find('\0');
  if (!WIFEXITED(wstatus) || split == std::string::npos) return {-1, "", "child died"};
  return {WEXITSTATUS(wstatus), report.substr(0, split), report.substr(split + 1)};
}

TEST_F(FaultTest, FileSizeLimit) {
  // GUN01.BIN is the first file and the largest one.
  ScratchDir work;
  const Result r = RunWithFileSizeLimit(image_, work.path(), 10000);
  ExpectStoppedAt(work.path(), r, "GUN01.BIN", "cannot write: File too large");
}
#endif

#if defined(__linux__)
TEST_F(FaultTest, DiskFull) {
  ScratchDir work;
  // 100 KiB holds the GUN files and a few MDAT files, not all nineteen.
  if (mount("mektarn-test", work.path().c_str(), "tmpfs", 0, "size=100k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  const Result r = Run(work.path());
  std::string failed;
  if (r.err.rfind("mektarn: ", 0) == 0) {
    failed = r.err.substr(9, r.err.find(':', 9) - 9);
  }
  ExpectStoppedAt(work.path(), r, failed, "cannot write: No space left on device");
  EXPECT_NE(failed, "GUN01.BIN");
  umount2(work.path().c_str(), MNT_DETACH);
}
#endif

}  // namespace
}  // namespace mektarn
