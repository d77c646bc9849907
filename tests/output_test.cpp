// What the programs do with what already stands at an output name, with
// names of any length a folder takes, and with names made to steer the
// terminal that shows the messages.
#include "conv.h"
#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#endif

#include "container_builder.h"
#include "d88_builder.h"
#include "test_support.h"

// Names, modes and special files as POSIX systems have them; Windows has
// its own in fault_test (a directory at an output name).
#if defined(__unix__)
namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using testing::ScratchDir;

struct Result {
  int status;
  std::string out, err;
};

Result Conv(const std::string& in, const std::string& out_path, const TempFileHooks& hooks = {}) {
  const char* argv[] = {"d88conv", in.c_str(), out_path.c_str()};
  std::ostringstream out, err;
  const int status = RunConv(3, argv, out, err, hooks);
  return {status, out.str(), err.str()};
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ImdInput() { return fixture::BuildImd(fixture::ImdTracks(fixture::SampleDisk())); }

// What d88conv writes for ImdInput.
const Bytes& Converted() {
  static const Bytes bytes = [] {
    ScratchDir dir;
    const std::string in = dir.Write("in.imd", ImdInput());
    const std::string out = (dir.path() / "out.d88").string();
    return Conv(in, out).status == 0 ? testing::ReadAll(out) : Bytes();
  }();
  return bytes;
}

// Any name a folder takes gets a temporary name the folder takes too; it
// starts with as much of the name as fits, cut between characters.
TEST(OutputNameTest, NamesOfAnyLegalLength) {
  const std::string kana = "\xE3\x82\xB5";    // 3 bytes
  const std::string floppy = "\xF0\x9F\x92\xBE";  // 4 bytes
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string err_end;
  };
  const auto repeat = [](const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  const Case cases[] = {
      {"OneByte", "a", 0, ""},
      {"LongestWithAWholeTemporaryName", std::string(247, 'a'), 0, ""},
      {"OneByteMore", std::string(248, 'a'), 0, ""},
      {"Longest", std::string(255, 'a'), 0, ""},
      {"KanaUpTo255Bytes", repeat(kana, 85), 0, ""},
      {"FourByteCharactersAcrossTheCut", "ab" + repeat(floppy, 63) + "c", 0, ""},
      // The folder takes no such name: the file cannot be put in place.
      {"TooLong", std::string(256, 'a'), 1, ": cannot write: File name too long\n"},
  };
  for (const Case& c : cases) {
    ScratchDir in_dir, work;
    const std::string in = in_dir.Write("in.imd", ImdInput());
    const std::string out = (work.path() / fs::u8path(c.file)).u8string();
    std::vector<std::string> temps;
    TempFileHooks hooks;
    hooks.after_create = [&](const std::string& temp) {
      temps.push_back(fs::u8path(temp).filename().u8string());
    };
    const Result r = Conv(in, out, hooks);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_EQ(Entries(work.path()), std::vector<std::string>{c.file}) << c.name;
      EXPECT_EQ(testing::ReadAll(fs::u8path(out)), Converted()) << c.name;
    } else {
      EXPECT_EQ(r.err, "d88conv: " + out + c.err_end) << c.name;
      EXPECT_TRUE(Entries(work.path()).empty()) << c.name;
    }
    ASSERT_EQ(temps.size(), 1u) << c.name;
    const std::string& temp = temps[0];
    EXPECT_LE(temp.size(), 255u) << c.name;
    const std::size_t kept = temp.size() - 8;
    EXPECT_EQ("." + c.file.substr(0, kept) + ".", temp.substr(0, kept + 2)) << c.name;
    // The cut leaves no part of a character.
    EXPECT_TRUE(kept == c.file.size() || (static_cast<unsigned char>(c.file[kept]) & 0xC0) != 0x80)
        << c.name;
  }
}

// A name that holds terminal commands or reverses the text after it is
// shown escaped in every message, the temporary file's name included.
TEST(OutputNameTest, MessagesShowNoControls) {
  const std::string hostile =
      "x\x1B]0;owned\x07\x1B[2J\x9B" "2J\xE2\x80\xAE" "d88.gpj";
  const std::string shown = "x\\x1B]0;owned\\x07\\x1B[2J\\x9B2J\\u202Ed88.gpj";
  ScratchDir in_dir, work;
  const std::string in = in_dir.Write("in.imd", ImdInput());
  const std::string out = (work.path() / hostile).string();
  // Every temporary name is taken before the run gets to it.
  TempFileHooks taken;
  taken.before_create = [](const std::string& temp) { fs::create_directory(temp); };
  const Result r = Conv(in, out, taken);
  EXPECT_EQ(r.status, 1);
  const std::string prefix = "d88conv: " + work.path().string() + "/" + shown + ": cannot write " +
                             work.path().string() + "/." + shown + ".";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  const std::string reason = ": File exists\n";
  EXPECT_EQ(r.err.substr(r.err.size() - reason.size()), reason) << r.err;
  for (std::size_t i = 0; i + 1 < r.err.size(); ++i) {
    const auto byte = static_cast<unsigned char>(r.err[i]);
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << i << " of " << r.err;
  }
}

// A replaced file keeps its permission bits, so that a private file stays
// private; a new one has those a new file gets.
TEST(OutputModeTest, ReplacedFilesKeepTheirModes) {
  struct Case {
    const char* name;
    mode_t before;  // 0: no file there
    bool linked;    // OUT is a link to the file
    mode_t umask_bits, after;
  };
  const Case cases[] = {
      {"Private", 0600, false, 022, 0600},
      {"GroupReadable", 0640, false, 022, 0640},
      {"ReadableByAll", 0644, false, 077, 0644},
      {"ReadOnly", 0444, false, 022, 0444},
      {"Executable", 0750, false, 022, 0750},
      // A stranger's set-user-ID file would become one of this run's user.
      {"SetIdBitsAreDropped", 06755, false, 022, 0755},
      {"LinkToAPrivateFile", 0600, true, 022, 0600},
      {"New", 0, false, 022, 0644},
      {"NewUnderAStrictUmask", 0, false, 077, 0600},
  };
  ScratchDir in_dir;
  const std::string in = in_dir.Write("in.imd", ImdInput());
  const Bytes old(100, 0x42);
  for (const Case& c : cases) {
    ScratchDir work;
    const fs::path out = work.path() / "out.d88";
    const fs::path file = c.linked ? work.path() / "elsewhere" : out;
    if (c.before != 0) {
      ASSERT_TRUE(fixture::WriteFile(file.string(), old));
      ASSERT_EQ(chmod(file.c_str(), c.before), 0);
      if (c.linked) fs::create_symlink(file.filename(), out);
    }
    const mode_t saved = umask(c.umask_bits);
    const Result r = Conv(in, out.string());
    umask(saved);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
    EXPECT_EQ(testing::ReadAll(out), Converted()) << c.name;
    // The link was replaced; the file it named is as it was.
    if (c.linked) {
      EXPECT_EQ(testing::ReadAll(file), old) << c.name;
    }
  }
}

// mektarn's files the same: those replaced keep their modes, those new
// get the umask's.
TEST(OutputModeTest, MektarnKeepsTheModesOfItsFiles) {
  ScratchDir images, work;
  const std::string image = images.Write("in.d88", fixture::Build(fixture::SampleDisk()));
  const std::vector<std::pair<std::string, mode_t>> before = {{"GUN01.BIN", 0600},
                                                              {"MDAT16", 0640}};
  for (const auto& [name, mode] : before) {
    ASSERT_TRUE(fixture::WriteFile((work.path() / name).string(), Bytes(10, 0)));
    ASSERT_EQ(chmod((work.path() / name).c_str(), mode), 0);
  }
  const mode_t saved = umask(022);
  const testing::RunResult r = testing::RunMektarnIn(work.path(), image);
  umask(saved);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& name : testing::OutputNames()) {
    struct stat st;
    ASSERT_EQ(stat((work.path() / name).c_str(), &st), 0) << name;
    const mode_t expected = name == "GUN01.BIN" ? 0600 : name == "MDAT16" ? 0640 : 0644;
    EXPECT_EQ(st.st_mode & 07777, expected) << name;
  }
}

// d88conv refuses an OUT that is not a regular file, a link to one
// followed, and leaves it as it was.
TEST(OutputKindTest, SpecialFilesAsOutAreRefused) {
  using Make = std::function<bool(const fs::path& at)>;
  const Make directory = [](const fs::path& at) { return fs::create_directory(at); };
  const Make fifo = [](const fs::path& at) { return mkfifo(at.c_str(), 0600) == 0; };
  struct Case {
    const char* name;
    Make make;
    bool linked;
    fs::file_type stays;
    std::string reason;
  };
  const Case cases[] = {
      {"Directory", directory, false, fs::file_type::directory, "it is a directory"},
      {"Fifo", fifo, false, fs::file_type::fifo, "it is a FIFO"},
      {"LinkToAFifo", fifo, true, fs::file_type::symlink, "it is a FIFO"},
      {"LinkToADirectory", directory, true, fs::file_type::symlink, "it is a directory"},
  };
  ScratchDir in_dir;
  const std::string in = in_dir.Write("in.imd", ImdInput());
  for (const Case& c : cases) {
    ScratchDir work, outside;
    const fs::path out = work.path() / "out.d88";
    if (c.linked) fs::create_symlink(outside.path() / "it", out);
    ASSERT_TRUE(c.make(c.linked ? outside.path() / "it" : out)) << c.name;
    const Result r = Conv(in, out.string());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "d88conv: " + out.string() + ": cannot write: " + c.reason + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(fs::symlink_status(out).type(), c.stays) << c.name;
    EXPECT_EQ(Entries(work.path()), std::vector<std::string>{"out.d88"}) << c.name;
  }
}

#if defined(__linux__)
// Device nodes as outputs: d88conv IN /dev/null as root must not put a
// regular file where /dev/null was. Tried on copies made with mknod on a
// tmpfs in a mount namespace of the test's own, never on the machine's
// /dev; the child reports what it saw, one line a case.
std::string DevicesInAPrivateNamespace(const fs::path& dir, const std::string& in,
                                       const std::string& image) {
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("skip: no mount namespace of its own: ") + std::strerror(errno);
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("mektarn-test", dir.c_str(), "tmpfs", 0, "size=8m") != 0) {
    return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
  }
  // 1,3 is what /dev/null is; 240 is a block major for local use that no
  // driver here claims.
  const fs::path null_copy = dir / "null", block = dir / "block", link = dir / "link";
  if (mknod(null_copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(block.c_str(), S_IFBLK | 0600, makedev(240, 0)) != 0) {
    return std::string("skip: cannot make device nodes: ") + std::strerror(errno);
  }
  fs::create_symlink("null", link);
  fs::create_directory(dir / "work");
  fs::create_symlink("../null", dir / "work" / "MDAT05");
  std::string report;
  const auto describe = [&](const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return std::string("gone");
    if (S_ISLNK(st.st_mode)) return std::string("link");
    const std::string kind = S_ISCHR(st.st_mode) ? "char " : S_ISBLK(st.st_mode) ? "block " : "other ";
    return kind + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  };
  for (const fs::path& out : {null_copy, block, link}) {
    const Result r = Conv(in, out.string());
    report += std::to_string(r.status) + " " + r.err + "  " + describe(out) + "\n";
  }
  const testing::RunResult m = testing::RunMektarnIn(dir / "work", image);
  report += std::to_string(m.status) + " " + m.err + "  " + describe(dir / "work" / "MDAT05") +
            " " + describe(null_copy) + " " + std::to_string(Entries(dir / "work").size()) +
            " " + std::to_string(Entries(dir).size()) + "\n";
  return report;
}

TEST(OutputKindTest, DevicesAsOutputsAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  ScratchDir images, dir;
  const std::string in = images.Write("in.imd", ImdInput());
  const std::string image = images.Write("in.d88", fixture::Build(fixture::SampleDisk()));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    alarm(20);
    const std::string report = DevicesInAPrivateNamespace(dir.path(), in, image);
    ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
    report.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << report;
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  const std::string d = dir.path().string();
  EXPECT_EQ(report,
            "1 d88conv: " + d + "/null: cannot write: it is a character device\n  char 1,3\n"
            "1 d88conv: " + d + "/block: cannot write: it is a block device\n  block 240,0\n"
            "1 d88conv: " + d + "/link: cannot write: it is a character device\n  link\n"
            // Six files before MDAT05, and the link; the node stays.
            "1 mektarn: MDAT05: cannot write: it is a character device\n  link char 1,3 8 4\n");
  // The tmpfs went with the child's namespace.
  EXPECT_TRUE(Entries(dir.path()).empty());
}
#endif

}  // namespace
}  // namespace mektarn
#endif
