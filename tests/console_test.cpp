#include "console_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "conv.h"
#include "container_builder.h"
#include "d88_builder.h"
#include "extract.h"
#include "info.h"
#include "test_support.h"

namespace mektarn {
namespace {

// Only a process alone on a console that reads from it was started from
// Explorer; a console window, a script, a pipe or a file as input are not.
TEST(ConsoleTest, ExplorerStartIsToldApart) {
  struct Case {
    const char* name;
    ConsoleFacts facts;
    bool explorer;
  };
  const Case cases[] = {
      {"DoubleClickOrDrop", {1, true}, true},
      {"FromCmdOrPowerShell", {2, true}, false},
      {"FromABatchFileInAConsole", {3, true}, false},
      {"InputRedirected", {1, false}, false},
      {"NoConsole", {0, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartedFromExplorer(c.facts), c.explorer) << c.name;
}

TEST(ConsoleTest, FilesGoBesideTheImage) {
#if defined(_WIN32)
  EXPECT_EQ(ImageFolder("C:\\Users\\me\\Disks\\game.d88"), "C:\\Users\\me\\Disks");
#endif
  EXPECT_EQ(ImageFolder("/home/me/disks/game.d88"), "/home/me/disks");
  EXPECT_EQ(ImageFolder("game.d88"), "");
}

#if defined(__unix__)
struct ChildRun {
  int status;  // -1 when the child did not end by itself
  std::string err;
};

// Runs a program's main in a child process whose standard output is `out`,
// in the folder dir; standard error comes back.
ChildRun RunWithOutput(Command command, const std::vector<std::string>& args, int out,
                       const std::filesystem::path& dir) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {-1, "pipe failed"};
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    close(err_pipe[0]);
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(99);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    _exit(RunMain(static_cast<int>(args.size()), argv.data(), command));
  }
  close(err_pipe[1]);
  std::string err;
  char chunk[4096];
  for (ssize_t n; (n = read(err_pipe[0], chunk, sizeof chunk)) > 0;) {
    err.append(chunk, static_cast<std::size_t>(n));
  }
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, err};
}

// A listing that cannot be written, at once or half-way through, ends the
// run with the system's reason, however much the program did after the
// write failed.
TEST(ConsoleTest, FailedWritesNameTheirReason) {
  testing::ScratchDir images;
  const std::string image = images.Write("in.d88", fixture::Build(fixture::SampleDisk()));
  const Command extract = [](int n, const char* const* a, std::ostream& o, std::ostream& e) {
    return RunExtract(n, a, o, e);
  };
  const Command conv = [](int n, const char* const* a, std::ostream& o, std::ostream& e) {
    return RunConv(n, a, o, e);
  };
  const std::string raw = images.Write("in.raw", fixture::RawImage(fixture::SampleDisk()));
  enum Sink { kClosedPipe, kFullDisk };
  struct Case {
    const char* name;
    Command command;
    std::vector<std::string> args;
    Sink sink;
    std::string err;
  };
  const std::string pipe_reason = ": standard output: cannot write: Broken pipe\n";
  const std::string full_reason = ": standard output: cannot write: No space left on device\n";
  const Case cases[] = {
      // Longer than the stream's buffer: the write fails half-way.
      {"LongListingToAClosedPipe", RunInfo, {"d88info", "--sectors", image}, kClosedPipe,
       "d88info" + pipe_reason},
      {"LongListingToAFullDisk", RunInfo, {"d88info", "--sectors", image}, kFullDisk,
       "d88info" + full_reason},
      // Shorter: the last flush fails.
      {"ListingToAClosedPipe", RunInfo, {"d88info", image}, kClosedPipe, "d88info" + pipe_reason},
      {"HelpToAFullDisk", RunInfo, {"d88info", "--help"}, kFullDisk, "d88info" + full_reason},
      {"ProgressToAClosedPipe", extract, {"mektarn", image}, kClosedPipe,
       "mektarn" + pipe_reason},
      {"VersionToAFullDisk", extract, {"mektarn", "--version"}, kFullDisk,
       "mektarn" + full_reason},
      {"CreatedToAClosedPipe", conv, {"d88conv", raw, "out.d88"}, kClosedPipe,
       "d88conv" + pipe_reason},
      {"HelpOfConvToAFullDisk", conv, {"d88conv", "--help"}, kFullDisk, "d88conv" + full_reason},
  };
  for (const Case& c : cases) {
    testing::ScratchDir work;
    int out = -1;
    if (c.sink == kClosedPipe) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      close(fds[0]);
      out = fds[1];
    } else {
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (out < 0) {
        std::cout << c.name << ": skipped, this system has no /dev/full\n";
        continue;
      }
    }
    const ChildRun r = RunWithOutput(c.command, c.args, out, work.path());
    close(out);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}
#endif

}  // namespace
}  // namespace mektarn
