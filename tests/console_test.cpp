#include "console_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "console_text.h"
#include "container_builder.h"
#include "conv.h"
#include "d88_builder.h"
#include "extract.h"
#include "info.h"
#include "pack.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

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

// A file or a pipe always gets the bytes; a Windows console gets UTF-16
// whatever its code page; a POSIX terminal gets the Shift_JIS line in UTF-8
// only when its locale is UTF-8. Only Windows has Explorer starts.
TEST(ConsoleTest, EntryChoices) {
  constexpr auto kPosix = System::kPosix;
  constexpr auto kWindows = System::kWindows;
  constexpr auto kBytes = StreamForm::kBytes;
  constexpr auto kUtf8 = StreamForm::kUtf8;
  constexpr auto kWide = StreamForm::kWide;
  struct Case {
    const char* name;
    EntryFacts facts;  // system, out console, err console, UTF-8 locale, Explorer
    EntryChoice expected;
  };
  const Case cases[] = {
      {"PosixPipes", {kPosix, false, false, true, false}, {kBytes, kBytes, false}},
      {"PosixUtf8Terminal", {kPosix, true, true, true, false}, {kUtf8, kUtf8, false}},
      {"PosixOtherLocaleTerminal", {kPosix, true, true, false, false}, {kBytes, kBytes, false}},
      {"PosixErrorsToTerminalOnly", {kPosix, false, true, true, false}, {kBytes, kUtf8, false}},
      {"PosixErrorsToFile", {kPosix, true, false, true, false}, {kUtf8, kBytes, false}},
      {"PosixNeverExplorer", {kPosix, true, true, true, true}, {kUtf8, kUtf8, false}},
      {"WindowsConsole", {kWindows, true, true, false, false}, {kWide, kWide, false}},
      {"WindowsConsoleAnyLocale", {kWindows, true, true, true, false}, {kWide, kWide, false}},
      {"WindowsRedirected", {kWindows, false, false, true, false}, {kBytes, kBytes, false}},
      {"WindowsErrorsRedirected", {kWindows, true, false, false, false}, {kWide, kBytes, false}},
      {"WindowsExplorer", {kWindows, true, true, false, true}, {kWide, kWide, true}},
  };
  for (const Case& c : cases) {
    const EntryChoice got = ChooseEntry(c.facts);
    EXPECT_EQ(got.out, c.expected.out) << c.name;
    EXPECT_EQ(got.err, c.expected.err) << c.name;
    EXPECT_EQ(got.explorer, c.expected.explorer) << c.name;
  }
}

TEST(ConsoleTest, Utf8CharsetNames) {
  struct Case {
    const char* name;
    bool utf8;
  };
  const Case cases[] = {
      {"UTF-8", true}, {"utf8", true},  {"UTF8", true},        {"utf-8", true},
      {"ANSI_X3.4-1968", false}, {"EUC-JP", false}, {"SHIFT_JIS", false}, {"", false},
      {"UTF-16", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8Charset(c.name), c.utf8) << c.name;
  EXPECT_FALSE(IsUtf8Charset(nullptr));
}

// The UTF-8 text is the Shift_JIS line as the system's own converter reads
// it, so that a terminal shows what a Japanese console would.
TEST(ConsoleTest, CannotOpenLineIsTheSameText) {
  const std::string shift_jis = kCannotOpenShiftJis;
  ASSERT_EQ(shift_jis.size(), 29u);
#if defined(_WIN32)
  const auto wide = [](unsigned page, const std::string& text) {
    std::wstring result(text.size(), L'\0');
    const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return result;
  };
  const std::wstring from_932 = wide(932, shift_jis);
  ASSERT_FALSE(from_932.empty()) << "code page 932 is not installed";
  EXPECT_EQ(from_932, wide(CP_UTF8, kCannotOpenUtf8));
#else
  iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no Shift_JIS here";
  std::string in = shift_jis;
  std::string out(128, '\0');
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  std::size_t in_left = in.size(), out_left = out.size();
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  ASSERT_NE(done, static_cast<std::size_t>(-1));
  out.resize(out.size() - out_left);
  EXPECT_EQ(out, kCannotOpenUtf8);
#endif
}

// Collects what a ConsoleBuf passes on, each write and flush marked.
class Recorder : public ConsoleSink {
 public:
  bool Write(const std::string& text) override {
    if (fail) return false;
    got += "[" + text + "]";
    return true;
  }
  bool Flush() override {
    got += "|";
    return !fail;
  }
  std::string got;
  bool fail = false;
};

TEST(ConsoleTest, LinesReachTheConsoleInItsForm) {
  const std::string sjis = kCannotOpenShiftJis;
  const std::string utf8 = kCannotOpenUtf8;
  const std::string kana = "\xE3\x82\xB5\xE3\x83\xB3";  // two kana, three bytes each
  struct Case {
    const char* name;
    StreamForm form;
    bool unit_buffered;  // as standard error is: a flush after every insertion
    std::vector<std::string> pieces;  // "\f" stands for a flush
    std::string expected;
  };
  const Case cases[] = {
      {"BytesStayBytes", StreamForm::kBytes, true, {sjis, "\n", "x\n"},
       "[" + sjis + "]|[\n]|[x\n]|"},
      {"ShiftJisLineInUtf8", StreamForm::kUtf8, false, {sjis + "\nmektarn: x\n", "\f"},
       "[" + utf8 + "\n][mektarn: x\n]|"},
      // Flushed piece by piece, the line is still recognised whole.
      {"ShiftJisLineFlushedInPieces", StreamForm::kUtf8, true, {sjis, "\n"},
       "|[" + utf8 + "\n]|"},
      {"OtherLinesUnchanged", StreamForm::kUtf8, false, {"\x83\x74\n", sjis + ".\n"},
       "[\x83\x74\n][" + sjis + ".\n]"},
      {"WideShiftJisLine", StreamForm::kWide, false, {sjis + "\n"}, "[" + utf8 + "\n]"},
      // A prompt with no line end shows at the flush.
      {"PromptShowsAtFlush", StreamForm::kWide, false, {"Press Enter.", "\f"},
       "[Press Enter.]|"},
      // A character is never split between two console writes.
      {"WideHoldsACutCharacter", StreamForm::kWide, false,
       {kana.substr(0, 4), "\f", kana.substr(4), "\f"},
       "[" + kana.substr(0, 3) + "]|[" + kana.substr(3) + "]|"},
      {"BytesPassACutCharacter", StreamForm::kUtf8, false, {kana.substr(0, 4), "\f"},
       "[" + kana.substr(0, 4) + "]|"},
  };
  for (const Case& c : cases) {
    Recorder sink;
    ConsoleBuf buf(c.form, sink);
    std::ostream stream(&buf);
    if (c.unit_buffered) stream.setf(std::ios::unitbuf);
    for (const std::string& piece : c.pieces) {
      if (piece == "\f") {
        stream.flush();
      } else {
        stream << piece;
      }
    }
    EXPECT_EQ(sink.got, c.expected) << c.name;
    EXPECT_TRUE(stream.good()) << c.name;
  }
}

TEST(ConsoleTest, AFailedConsoleWriteFailsTheStream) {
  Recorder sink;
  sink.fail = true;
  ConsoleBuf buf(StreamForm::kWide, sink);
  std::ostream stream(&buf);
  stream << "GUN01.BIN was created.\n" << std::flush;
  EXPECT_TRUE(stream.fail());
}

TEST(ConsoleTest, FilesGoBesideTheImage) {
#if defined(_WIN32)
  EXPECT_EQ(ImageFolder("C:\\Users\\me\\Disks\\game.d88"), "C:\\Users\\me\\Disks");
#endif
  EXPECT_EQ(ImageFolder("/home/me/disks/game.d88"), "/home/me/disks");
  EXPECT_EQ(ImageFolder("game.d88"), "");
}

TEST(ConsoleTest, ConvertedImageNeverTakesAName) {
  struct Case {
    const char* name;
    std::string image;
    std::set<std::string> taken;
    std::string expected;
  };
  const Case cases[] = {
      {"Free", "/d/game.img", {}, "/d/game.d88"},
      {"SecondCopy", "/d/game.IMD", {"/d/game.d88"}, "/d/game (2).d88"},
      {"ThirdCopy", "/d/game.img", {"/d/game.d88", "/d/game (2).d88"}, "/d/game (3).d88"},
      // A raw image named .d88 is not written over.
      {"RawNamedD88", "/d/game.d88", {"/d/game.d88"}, "/d/game (2).d88"},
      {"NoExtension", "/d/game", {}, "/d/game.d88"},
      {"OnlyTheLastExtension", "/d/game.tar.img", {}, "/d/game.tar.d88"},
      {"Kana", "/d/\xE3\x82\xB5.img", {}, "/d/\xE3\x82\xB5.d88"},
      {"BareName", "game.img", {}, "game.d88"},
#if defined(_WIN32)
      {"WindowsPath", "C:\\d\\game.img", {"C:\\d\\game.d88"}, "C:\\d\\game (2).d88"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FreeD88Name(c.image, [&](const std::string& p) { return c.taken.count(p) > 0; }),
              c.expected)
        << c.name;
  }
  EXPECT_EQ(FreeD88Name("/d/game.img", [](const std::string&) { return true; }), "");
}

// Makes the working directory what it was when the test began, since a
// drop on mektarn moves into the image's folder.
class KeepCurrentPath {
 public:
  KeepCurrentPath() : saved_(fs::current_path()) {}
  ~KeepCurrentPath() { fs::current_path(saved_); }
  KeepCurrentPath(const KeepCurrentPath&) = delete;
  KeepCurrentPath& operator=(const KeepCurrentPath&) = delete;

 private:
  fs::path saved_;
};

struct DropResult {
  int status;
  std::string out, err;
  bool waited;  // the Enter line was read
};

DropResult Drop(ExplorerDrop drop, Command command, const std::vector<std::string>& args) {
  KeepCurrentPath keep;
  std::ostringstream out, err;
  std::istringstream in("\nleft\n");
  const int status = RunDropped(args, command, drop, out, err, in);
  std::string rest;
  std::getline(in, rest);
  return {status, out.str(), err.str(), rest == "left"};
}

// The lines after the command's own: the verdict, then the wait.
std::string Ending(const std::string& verdict) {
  return verdict + "\nPress Enter to close this window.";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int Extract(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunExtract(argc, argv, out, err);
}
int Convert(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunConv(argc, argv, out, err);
}
// Writes three files' lines, then fails on the fourth.
int FailAfterThree(int, const char* const*, std::ostream& out, std::ostream& err) {
  out << "GUN01.BIN was created.\nGUN02.BIN was created.\nMDAT00 is created.\n";
  err << "mektarn: MDAT01: cannot write: No space left on device\n";
  return 1;
}
int MustNotRun(int, const char* const*, std::ostream&, std::ostream& err) {
  err << "the command ran\n";
  return 2;
}

// Every drop on mektarn works beside the image and ends with what became
// of the folder, in words a user acts on.
TEST(ConsoleTest, DropOnMektarnEndsWithAVerdict) {
  ScratchDir dir;
  const std::string sample = dir.Write("sample.d88", fixture::Build(fixture::SampleDisk()));
  const std::string blank = dir.Write("blank.d88", fixture::Build(fixture::LayoutDisk(0)));
  fixture::Disk worn = fixture::SampleDisk();
  worn.tracks[44].sectors.pop_back();
  const std::string damaged = dir.Write("worn.d88", fixture::Build(worn));
  fixture::Disk crc = fixture::SampleDisk();
  fixture::FindSector(crc, 5, 4)->status = 0xB0;
  const std::string written_damaged = dir.Write("crc.d88", fixture::Build(crc));
  const std::string folder = dir.path().u8string();
  struct Case {
    const char* name;
    Command command;
    std::vector<std::string> args;
    int status;
    std::string ending;
  };
  const Case cases[] = {
      {"Good", Extract, {"mektarn", sample}, 0, Ending("Done: 19 files in " + folder)},
      // Written, yet no success: GUN01.BIN holds the sector's bytes.
      {"WrittenWithDamage", Extract, {"mektarn", written_damaged}, 2,
       Ending("Done, with damaged bytes: 19 files in " + folder)},
      {"WrongDisk", Extract, {"mektarn", blank}, 1,
       Ending("Nothing was written: none of the sectors mektarn reads are in this image; it is "
              "not the right disk")},
      // The verdict, not the last sector it names.
      {"DamagedDump", Extract, {"mektarn", damaged}, 1,
       Ending("Nothing was written: the MDAT data holds only 14 of its 16 records (MDAT15 has no "
              "end marker) and 1 of its sectors is damaged; it is a damaged dump")},
      {"Missing", Extract, {"mektarn", folder + "/missing.d88"}, 1,
       Ending("Nothing was written: cannot open: No such file or directory")},
      {"StoppedPartWay", FailAfterThree, {"mektarn", sample}, 1,
       Ending("Stopped after 3 files in " + folder +
              ": MDAT01: cannot write: No space left on device")},
      {"DoubleClick", MustNotRun, {"mektarn"}, 1,
       Ending("Nothing was written: drop one disk image on mektarn.exe")},
      {"TwoImages", MustNotRun, {"mektarn", sample, blank}, 1,
       Ending("Nothing was written: drop one disk image on mektarn.exe")},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() / "GUN01.BIN");
    const DropResult r = Drop(ExplorerDrop::kExtractBeside, c.command, c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(EndsWith(r.out, c.ending)) << c.name << "\n" << r.out;
    EXPECT_TRUE(r.waited) << c.name;
    EXPECT_EQ(r.err.find("the command ran"), std::string::npos) << c.name;
    if (c.args.size() == 2) {
      EXPECT_EQ(r.out.rfind("The files go into " + folder + "\n", 0), 0u) << c.name << r.out;
    }
    EXPECT_EQ(fs::exists(dir.path() / "GUN01.BIN"), c.command == Extract && c.status != 1)
        << c.name;
  }
}

// A drop on d88conv writes NAME.d88 beside the image, and another name
// each time after; whatever is there already stays as it was.
TEST(ConsoleTest, DropOnD88convWritesBesideTheImage) {
  ScratchDir dir;
  const fixture::Bytes raw = fixture::RawImage(fixture::SampleDisk());
  const std::string image = dir.Write("\xE3\x82\xB5.img", raw);
  const std::string d88 = dir.Write("game.d88", fixture::Build(fixture::SampleDisk()));
  const fs::path base = dir.path() / fs::u8path("\xE3\x82\xB5");
  const std::string first = base.u8string() + ".d88";
  const std::string second = base.u8string() + " (2).d88";
  // Three sectors read with a CRC error: the verdict says so.
  std::vector<fixture::ImdTrack> worn_tracks = fixture::ImdTracks(fixture::SampleDisk());
  for (std::size_t i = 0; i < 3; ++i) worn_tracks[0].sectors[i].type = 5;
  const std::string worn = dir.Write("worn.imd", fixture::BuildImd(worn_tracks));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string ending;
  };
  const Case cases[] = {
      {"First", {"d88conv", image}, 0, Ending("Done: " + first)},
      {"Again", {"d88conv", image}, 0, Ending("Done: " + second)},
      {"Damaged", {"d88conv", worn}, 2,
       Ending("Done: " + (dir.path() / "worn.d88").u8string() + ", 3 damaged sectors")},
      {"AlreadyD88", {"d88conv", d88}, 1, Ending("Nothing was written: already a D88 image")},
      // Two files dropped at once come in no order that tells IN from OUT:
      // nothing is written over either.
      {"TwoFiles", {"d88conv", image, d88}, 1,
       Ending("Nothing was written: drop one disk image on d88conv.exe")},
      {"DoubleClick", {"d88conv"}, 1,
       Ending("Nothing was written: drop one disk image on d88conv.exe")},
  };
  for (const Case& c : cases) {
    const DropResult r = Drop(ExplorerDrop::kConvertBeside, Convert, c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(EndsWith(r.out, c.ending)) << c.name << "\n" << r.out;
    EXPECT_TRUE(r.waited) << c.name;
  }
  // The same image d88conv writes when told where.
  ScratchDir elsewhere;
  const std::string direct = (elsewhere.path() / "direct.d88").u8string();
  const char* argv[] = {"d88conv", image.c_str(), direct.c_str()};
  std::ostringstream out, err;
  ASSERT_EQ(RunConv(3, argv, out, err), 0) << err.str();
  const fixture::Bytes converted = testing::ReadAll(direct);
  EXPECT_EQ(testing::ReadAll(fs::u8path(first)), converted);
  EXPECT_EQ(testing::ReadAll(fs::u8path(second)), converted);
  EXPECT_EQ(testing::ReadAll(fs::u8path(d88)), fixture::Build(fixture::SampleDisk()));
  EXPECT_EQ(testing::ReadAll(fs::u8path(image)), raw);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);  // and worn.imd, worn.d88
}

// A drop on mektarn-pack puts the files of the image's folder back into a
// copy beside it, and names the copy.
TEST(ConsoleTest, DropOnMektarnPackNamesTheCopy) {
  ScratchDir dir;
  const std::string image = dir.Write("game.d88", fixture::Build(fixture::SampleDisk()));
  ASSERT_EQ(testing::RunMektarnIn(dir.path(), image).status, 0);
  const Command pack = [](int n, const char* const* a, std::ostream& o, std::ostream& e) {
    return RunPack(n, a, o, e);
  };
  const std::string folder = dir.path().u8string();
  DropResult r = Drop(ExplorerDrop::kPackBeside, pack, {"mektarn-pack", image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("The files are taken from " + folder + "\n", 0), 0u) << r.out;
  EXPECT_TRUE(EndsWith(r.out, Ending("Done: " + PackedPath(image, false)))) << r.out;
  EXPECT_TRUE(r.waited);
  // A file that can no longer go back whole: nothing is written.
  fixture::WriteFile((dir.path() / "GUN01.BIN").u8string(), fixture::Bytes(5, 0));
  fs::remove(fs::u8path(PackedPath(image, false)));
  r = Drop(ExplorerDrop::kPackBeside, pack, {"mektarn-pack", image});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nNothing was written: GUN01.BIN: it is 5 bytes, not 20224\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(fs::u8path(PackedPath(image, false))));
}

// d88info shows its report and waits, with no verdict of its own.
TEST(ConsoleTest, DropOnD88infoShowsTheReport) {
  ScratchDir dir;
  const std::string sample = dir.Write("sample.d88", fixture::Build(fixture::SampleDisk()));
  const DropResult r = Drop(ExplorerDrop::kShow, RunInfo, {"d88info", sample});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(EndsWith(r.out, Ending("for mektarn: the MDAT data holds all 16 records\n"
                                    "for mektarn: the MDAT area has 1328 bytes free")))
      << r.out;
  EXPECT_TRUE(r.waited);
}

// -h is --help to every program, and an option alone is no image.
TEST(ConsoleTest, HelpForEveryProgram) {
  struct Case {
    const char* name;
    Command command;
    std::vector<const char*> argv;
    int status;
    std::string out_start, err;
  };
  const Case cases[] = {
      {"MektarnShort", Extract, {"mektarn", "-h"}, 0, "Usage: mektarn [d88file]\n", ""},
      {"MektarnLong", Extract, {"mektarn", "--help"}, 0, "Usage: mektarn [d88file]\n", ""},
      {"InfoShort", RunInfo, {"d88info", "-h"}, 0, "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n", ""},
      {"InfoLong", RunInfo, {"d88info", "--help"}, 0, "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n", ""},
      {"InfoSectorsAlone", RunInfo, {"d88info", "--sectors"}, 1, "",
       "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n"},
      {"ConvShort", Convert, {"d88conv", "-h"}, 0,
       "Usage: d88conv [--to d88|raw|hfe|imd] [--geometry CxHxSxB] [--name TEXT]\n"
       "               [--write-protect] IN OUT\n",
       ""},
      {"ConvLong", Convert, {"d88conv", "--help"}, 0,
       "Usage: d88conv [--to d88|raw|hfe|imd] [--geometry CxHxSxB] [--name TEXT]\n"
       "               [--write-protect] IN OUT\n",
       ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(c.command(static_cast<int>(c.argv.size()), c.argv.data(), out, err), c.status)
        << c.name;
    EXPECT_EQ(out.str().rfind(c.out_start, 0), 0u) << c.name << "\n" << out.str();
    if (c.out_start.empty()) {
      EXPECT_EQ(out.str(), "") << c.name;
    }
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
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
    _exit(RunMain(static_cast<int>(args.size()), argv.data(), command, ExplorerDrop::kShow));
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
