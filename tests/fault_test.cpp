// Failures of the file system around a run: every one ends the run with one
// line naming the file, status 1, no file under that name, and the files
// written before it intact.
#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
  // `at_failed` is what stands at that name after the run.
  void ExpectStoppedAt(const fs::path& dir, const Result& r, const std::string& failed,
                       const std::string& reason_start,
                       fs::file_type at_failed = fs::file_type::not_found) {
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
      const bool expected = name == failed ? entry.symlink_status().type() == at_failed
                                           : std::find(before.begin(), before.end(), name) !=
                                                 before.end();
      EXPECT_TRUE(expected) << "left behind: " << name;
    }
  }

  ScratchDir images_;
  std::string image_;
  fs::path previous_;
};

#if defined(__unix__)
bool MakeSocket(const fs::path& at) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = at.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}
#endif

// What is not a regular file, or a link to one, where an output file
// should go is refused with its kind and stays as it was: a rename would
// put a file in its place. The files before it are written.
TEST_F(FaultTest, SpecialFileInPlaceOfAnOutputFile) {
  using Make = std::function<bool(const fs::path& at)>;
  struct Plant {
    const char* name;
    Make make;
    bool linked;  // a link at the name, to what make made elsewhere
    fs::file_type stays;
    const char* reason;
  };
  const Make directory = [](const fs::path& at) { return fs::create_directory(at); };
#if defined(__unix__)
  const Make fifo = [](const fs::path& at) { return mkfifo(at.c_str(), 0600) == 0; };
#endif
  const Plant plants[] = {
      {"Directory", directory, false, fs::file_type::directory,
       "cannot write: it is a directory\n"},
      {"LinkToADirectory", directory, true, fs::file_type::symlink,
       "cannot write: it is a directory\n"},
#if defined(__unix__)
      {"Fifo", fifo, false, fs::file_type::fifo, "cannot write: it is a FIFO\n"},
      {"LinkToAFifo", fifo, true, fs::file_type::symlink, "cannot write: it is a FIFO\n"},
      {"Socket", MakeSocket, false, fs::file_type::socket, "cannot write: it is a socket\n"},
#endif
  };
  for (const Plant& p : plants) {
    for (const std::string& name : OutputNames()) {
      ScratchDir work, outside;
      const fs::path at = work.path() / name;
      std::error_code ec;
      if (p.linked) fs::create_symlink(outside.path() / name, at, ec);
      if (ec || !p.make(p.linked ? outside.path() / name : at)) {
        // Windows without developer mode makes no symbolic links.
        std::cout << p.name << ": skipped, this system cannot make the plant\n";
        break;
      }
      const Result r = Run(work.path());
      ExpectStoppedAt(work.path(), r, name, p.reason, p.stays);
      EXPECT_EQ(r.err, "mektarn: " + name + ": " + p.reason) << p.name;
    }
  }
}

TEST_F(FaultTest, Gun02CannotBeReadBack) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& gun02);
    const char* reason;
  };
  static const Bytes kForeign(3584, 0x5A);
  const Case cases[] = {
      {"Removed", [](const fs::path& p) { fs::remove(p); },
       "cannot append GUN02.BIN: No such file or directory"},
      {"Shortened", [](const fs::path& p) { fs::resize_file(p, 100); },
       "cannot append GUN02.BIN: it was changed since this run wrote it"},
      {"Lengthened", [](const fs::path& p) { fs::resize_file(p, 3585); },
       "cannot append GUN02.BIN: it was changed since this run wrote it"},
      // Another file of the same size, put in its place.
      {"Replaced",
       [](const fs::path& p) {
         fs::remove(p);
         fixture::WriteFile(p.string(), kForeign);
       },
       "cannot append GUN02.BIN: it was changed since this run wrote it"},
      {"Directory",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "cannot append GUN02.BIN: it was changed since this run wrote it"},
#if defined(__unix__)
      // A link to a file the user may read but must not publish, swapped in
      // between the write and the read-back.
      {"SymlinkToASecret",
       [](const fs::path& p) {
         fixture::WriteFile(p.string() + ".secret", kForeign);
         fs::remove(p);
         fs::create_symlink(p.filename().string() + ".secret", p);
       },
       "cannot append GUN02.BIN: it was changed since this run wrote it"},
      // A FIFO must not hold the run.
      {"Fifo",
       [](const fs::path& p) {
         fs::remove(p);
         mkfifo(p.c_str(), 0600);
       },
       "cannot append GUN02.BIN: it was changed since this run wrote it"},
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
    // No byte of the file put in its place reached an MDAT file.
    for (const char* mdat : {"MDAT00", "MDAT01", "MDAT02"}) {
      const Bytes bytes = testing::ReadAll(work.path() / mdat);
      EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kForeign.begin(), kForeign.begin() + 64),
                bytes.end())
          << c.name << " " << mdat;
    }
  }
}

// Whatever a stranger plants at a temporary name, the run writes nothing
// through it: it creates a name of its own and leaves the plant alone.
TEST_F(FaultTest, PlantsAtTemporaryNamesAreNeverWrittenThrough) {
  struct Plant {
    const char* name;
    bool (*plant)(const fs::path& victim, const fs::path& at);
  };
  const Plant plants[] = {
      {"Symlink", [](const fs::path& v, const fs::path& at) {
         std::error_code ec;
         fs::create_symlink(v, at, ec);
         return !ec;
       }},
      {"DanglingSymlink", [](const fs::path& v, const fs::path& at) {
         std::error_code ec;
         fs::create_symlink(v.string() + ".new", at, ec);
         return !ec;
       }},
      {"HardLink", [](const fs::path& v, const fs::path& at) {
         std::error_code ec;
         fs::create_hard_link(v, at, ec);
         return !ec;
       }},
#if defined(__unix__)
      {"Fifo", [](const fs::path&, const fs::path& at) { return mkfifo(at.c_str(), 0600) == 0; }},
#endif
      {"Directory", [](const fs::path&, const fs::path& at) { return fs::create_directory(at); }},
  };
  const Bytes secret(100, 0x42);
  const Result reference = Run(images_.path());
  ASSERT_EQ(reference.status, 0);
  for (const Plant& p : plants) {
    ScratchDir work, outside;
    const fs::path victim = outside.path() / "victim";
    fixture::WriteFile(victim.string(), secret);
    // At the names an earlier version used, and at the first name this run
    // picks for every file.
    bool planted = true;
    for (const std::string& name : OutputNames()) {
      planted &= p.plant(victim, work.path() / ("." + name + ".mektarn-tmp"));
    }
    if (!planted) {
      // Windows without developer mode makes no symbolic links.
      std::cout << p.name << ": skipped, this system cannot make the plant\n";
      continue;
    }
    std::vector<std::string> chosen;
    ExtractHooks hooks;
    hooks.temp_files.before_create = [&](const std::string& temp) {
      if (std::find(chosen.begin(), chosen.end(), temp) != chosen.end()) return;
      chosen.push_back(temp);
      if (chosen.size() % 2 == 1) p.plant(victim, work.path() / temp);
    };
    const Result r = Run(work.path(), hooks);
    EXPECT_EQ(r.status, 0) << p.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << p.name;
    EXPECT_EQ(testing::ReadAll(victim), secret) << p.name;
    EXPECT_FALSE(fs::exists(victim.string() + ".new")) << p.name;
    for (const std::string& name : OutputNames()) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work.path() / name))) << p.name << name;
      EXPECT_EQ(testing::ReadAll(work.path() / name), testing::ReadAll(images_.path() / name))
          << p.name << " " << name;
    }
  }
}

#if defined(__unix__)
struct ChildResult {
  bool exited;
  int code;  // exit status, or the signal that ended the child
  std::string out, err;
};

// Runs the tool in a child process with the programs' signal handling,
// after `prepare` has set the child up; a run that hangs is killed after a
// few seconds and shows as ended by SIGALRM.
ChildResult RunInChild(const std::string& image, const fs::path& dir,
                       const std::function<void()>& prepare, const ExtractHooks& hooks = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {false, -1, "", "pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    alarm(5);
    InstallCleanupHandlers();
    if (prepare) prepare();
    std::error_code ec;
    fs::current_path(dir, ec);
    const char* argv[] = {"mektarn", image.c_str()};
    std::ostringstream out, err;
    const int status = RunExtract(2, argv, out, err, hooks);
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
  if (WIFSIGNALED(wstatus)) return {false, WTERMSIG(wstatus), "", ""};
  if (split == std::string::npos) return {true, WEXITSTATUS(wstatus), "", "no report"};
  return {true, WEXITSTATUS(wstatus), report.substr(0, split), report.substr(split + 1)};
}

TEST_F(FaultTest, FileSizeLimit) {
  // GUN01.BIN is the first file and the largest one.
  ScratchDir work;
  const ChildResult r = RunInChild(image_, work.path(), [] {
    const rlimit rl{10000, 10000};
    setrlimit(RLIMIT_FSIZE, &rl);
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.code;
  ExpectStoppedAt(work.path(), {r.code, r.out, r.err}, "GUN01.BIN", "cannot write .GUN01.BIN.");
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
}

// A signal while a temporary file exists removes it, and the process ends
// by that signal with no progress line for the file it was writing.
TEST_F(FaultTest, SignalWhileATemporaryFileExists) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ScratchDir work;
    ExtractHooks hooks;
    hooks.temp_files.after_create = [sig](const std::string& temp) {
      if (temp.rfind(".MDAT05.", 0) == 0) raise(sig);
    };
    const ChildResult r = RunInChild(image_, work.path(), nullptr, hooks);
    EXPECT_FALSE(r.exited) << sig;
    EXPECT_EQ(r.code, sig);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work.path())) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"GUN01.BIN", "GUN02.BIN", "MDAT00", "MDAT01",
                                              "MDAT02", "MDAT03", "MDAT04"}))
        << sig;
  }
}

TEST_F(FaultTest, ConcurrentRunsInOneFolder) {
  ScratchDir alone;
  ASSERT_EQ(Run(alone.path()).status, 0);
  ScratchDir work;
  for (int pair = 0; pair < 50; ++pair) {
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      if (child == 0) {
        alarm(10);
        fs::current_path(work.path());
        const char* argv[] = {"mektarn", image_.c_str()};
        std::ostringstream out, err;
        _exit(RunExtract(2, argv, out, err));
      }
    }
    for (const pid_t child : children) {
      int wstatus = 0;
      waitpid(child, &wstatus, 0);
      ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "pair " << pair;
    }
  }
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(work.path())) {
    ++count;
    const std::string name = e.path().filename().string();
    EXPECT_EQ(testing::ReadAll(e.path()), testing::ReadAll(alone.path() / name)) << name;
  }
  EXPECT_EQ(count, OutputNames().size());
}

// A signal may come at any moment, also while a temporary file is being
// created or renamed: whatever the moment, the run ends by it or ends
// well, no temporary file is left and every file under its name is whole.
TEST_F(FaultTest, SignalsAtEveryMomentOfARun) {
  ScratchDir alone;
  ASSERT_EQ(Run(alone.path()).status, 0);
  const auto start_child = [this](const fs::path& dir) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(5);
      InstallCleanupHandlers();
      fs::current_path(dir);
      const char* argv[] = {"mektarn", image_.c_str()};
      std::ostringstream out, err;
      _exit(RunExtract(2, argv, out, err));
    }
    return child;
  };
  // How long a run takes here, the shortest of three, so that the signals
  // spread over all of it even on a busy machine.
  auto run = std::chrono::steady_clock::duration::max();
  for (int timed_run = 0; timed_run < 3; ++timed_run) {
    ScratchDir timed;
    const auto began = std::chrono::steady_clock::now();
    int wstatus = 0;
    waitpid(start_child(timed.path()), &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    run = std::min(run, std::chrono::steady_clock::now() - began);
  }
  constexpr int kMoments = 200;
  int ended_by_signal = 0;
  for (int i = 0; i < kMoments; ++i) {
    ScratchDir work;
    const pid_t child = start_child(work.path());
    std::this_thread::sleep_for(run * i / kMoments);
    kill(child, SIGTERM);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    const bool signalled = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM;
    ASSERT_TRUE(signalled || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) << i;
    ended_by_signal += signalled ? 1 : 0;
    for (const auto& e : fs::directory_iterator(work.path())) {
      const std::string name = e.path().filename().string();
      ASSERT_NE(name[0], '.') << "moment " << i << " left " << name;
      EXPECT_EQ(testing::ReadAll(e.path()), testing::ReadAll(alone.path() / name))
          << "moment " << i << ": " << name;
    }
  }
  // Signals came before the end: the moments were spread over runs.
  EXPECT_GT(ended_by_signal, kMoments / 10);
}
#endif

// A failed write of a progress line ends the run, with a line on standard
// error; one that cannot be written anywhere still gives status 1.
TEST_F(FaultTest, FailedConsoleWrites) {
  ScratchDir work;
  fs::current_path(work.path());
  const char* argv[] = {"mektarn", image_.c_str()};
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(RunExtract(2, argv, out, err), 1);
  const std::string said = err.str();
  EXPECT_EQ(said.rfind("mektarn: standard output: cannot write: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);

  // A warning that cannot be written ends the run before any file is made.
  fixture::Disk damaged = fixture::SampleDisk();
  damaged.tracks.erase(1);
  const std::string damaged_image = images_.Write("damaged.d88", fixture::Build(damaged));
  ScratchDir other;
  fs::current_path(other.path());
  const char* damaged_argv[] = {"mektarn", damaged_image.c_str()};
  std::ostringstream fine, broken;
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(RunExtract(2, damaged_argv, fine, broken), 1);
  EXPECT_EQ(fine.str(), "");
  fs::current_path(previous_);
}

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
  ExpectStoppedAt(work.path(), r, failed, "cannot write .");
  EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
  EXPECT_NE(failed, "GUN01.BIN");
  umount2(work.path().c_str(), MNT_DETACH);
}
#endif

}  // namespace
}  // namespace mektarn
