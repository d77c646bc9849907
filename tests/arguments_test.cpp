// Every list of arguments a program cannot use gets its usage line, or the
// line that names options that cannot go together, and status 1, never a
// crash; -h is --help everywhere, and its text starts with the usage line
// and fits 80 columns.
#include "conv.h"
#include "extract.h"
#include "info.h"
#include "pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

using Command = int (*)(int, const char* const*, std::ostream&, std::ostream&);

int Extract(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunExtract(argc, argv, out, err);
}
int Conv(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunConv(argc, argv, out, err);
}
int Pack(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunPack(argc, argv, out, err);
}

struct Program {
  const char* name;
  Command run;
  const char* usage;
};
const Program kMektarn{"mektarn", Extract, "Usage: mektarn [d88file]\n"};
const Program kInfo{"d88info", RunInfo,
                    "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n"};
const Program kConv{
    "d88conv", Conv,
    "Usage: d88conv [--to d88|raw|hfe|imd] [--geometry CxHxSxB] [--name TEXT] [--write-protect] IN OUT\n"};
const Program kPack{"mektarn-pack", Pack, "Usage: mektarn-pack IMAGE [OUT]\n"};

enum class Answer { kUsage, kRefusal, kHelp, kVersion, kRuns };

struct ArgCase {
  const Program* program;
  std::vector<std::string> args;  // "{image}" stands for a good image
  Answer answer;
  const char* refusal = "";  // the line of kRefusal
};

TEST(ArgumentsTest, EveryListGetsADefinedAnswer) {
  testing::ScratchDir dir;
  const std::string image = dir.Write("good.d88", fixture::Build(fixture::SampleDisk()));
  const std::string out_file = (dir.path() / "out.d88").string();
  const ArgCase cases[] = {
      {&kMektarn, {}, Answer::kUsage},
      {&kMektarn, {"--sectors"}, Answer::kUsage},
      {&kMektarn, {"-x"}, Answer::kUsage},
      {&kMektarn, {"--"}, Answer::kUsage},
      {&kMektarn, {"{image}", "{image}"}, Answer::kUsage},
      {&kMektarn, {"--help", "{image}"}, Answer::kUsage},
      {&kMektarn, {"-h"}, Answer::kHelp},
      {&kMektarn, {"--help"}, Answer::kHelp},
      {&kMektarn, {"--version"}, Answer::kVersion},
      // An empty path is one that cannot be opened, as it always was.
      {&kMektarn, {""}, Answer::kRuns},
      {&kInfo, {}, Answer::kUsage},
      {&kInfo, {"--sectors"}, Answer::kUsage},
      {&kInfo, {"--sectors", "--sectors"}, Answer::kUsage},
      {&kInfo, {""}, Answer::kUsage},
      {&kInfo, {"--"}, Answer::kUsage},
      {&kInfo, {"-s", "{image}"}, Answer::kUsage},
      {&kInfo, {"--sectors=yes", "{image}"}, Answer::kUsage},
      {&kInfo, {"--brief", "--json", "{image}"}, Answer::kRefusal,
       "d88info: --brief takes no other listing option\n"},
      {&kInfo, {"--brief", "--sectors", "{image}"}, Answer::kRefusal,
       "d88info: --brief takes no other listing option\n"},
      {&kInfo, {"--map", "--brief", "{image}"}, Answer::kRefusal,
       "d88info: --brief takes no other listing option\n"},
      {&kInfo, {"--json", "--map", "{image}"}, Answer::kRefusal,
       "d88info: --json takes no other listing option\n"},
      {&kInfo, {"--sectors", "--json"}, Answer::kRefusal,
       "d88info: --json takes no other listing option\n"},
      {&kInfo, {"--json"}, Answer::kUsage},
      {&kInfo, {"-h"}, Answer::kHelp},
      {&kInfo, {"--help"}, Answer::kHelp},
      {&kInfo, {"--version"}, Answer::kVersion},
      {&kInfo, {"{image}", "--sectors"}, Answer::kRuns},
      {&kInfo, {"--sectors", "--", "{image}"}, Answer::kRuns},
      {&kInfo, {"{image}", "{image}"}, Answer::kRuns},
      {&kInfo, {"--map", "--sectors", "{image}"}, Answer::kRuns},
      {&kInfo, {"{image}", "--brief", "{image}"}, Answer::kRuns},
      {&kInfo, {"--json", "--", "{image}"}, Answer::kRuns},
      {&kConv, {}, Answer::kUsage},
      {&kConv, {"{image}"}, Answer::kUsage},
      {&kConv, {"--sectors", "{image}", "{out}"}, Answer::kUsage},
      {&kConv, {"", "{out}"}, Answer::kUsage},
      {&kConv, {"{image}", ""}, Answer::kUsage},
      {&kConv, {"--"}, Answer::kUsage},
      {&kConv, {"--to"}, Answer::kUsage},
      {&kConv, {"{image}", "{out}", "--to"}, Answer::kUsage},
      {&kConv, {"--to", "zip", "{image}", "{out}"}, Answer::kUsage},
      {&kConv, {"--to", "raw", "--to", "raw", "{image}", "{out}"}, Answer::kUsage},
      {&kConv, {"--to", "raw", "--name", "A", "{image}", "{out}"}, Answer::kRefusal,
       "d88conv: --to raw takes neither --name nor --write-protect\n"},
      {&kConv, {"--to=raw", "--write-protect", "{image}", "{out}"}, Answer::kRefusal,
       "d88conv: --to raw takes neither --name nor --write-protect\n"},
      {&kConv, {"--fill", "{image}", "{out}"}, Answer::kRefusal,
       "d88conv: --fill goes with --to raw only\n"},
      {&kConv, {"--to", "d88", "--fill=1", "{image}", "{out}"}, Answer::kRefusal,
       "d88conv: --fill goes with --to raw only\n"},
      {&kConv, {"--to", "raw", "--fill=256", "{image}"}, Answer::kRefusal,
       "d88conv: --fill=256: not a byte (0 to 255, or 0x00 to 0xFF)\n"},
      {&kConv, {"--to", "raw", "--fill=0xG0", "{image}"}, Answer::kRefusal,
       "d88conv: --fill=0xG0: not a byte (0 to 255, or 0x00 to 0xFF)\n"},
      {&kConv, {"--to", "raw", "--fill=", "{image}"}, Answer::kRefusal,
       "d88conv: --fill=: not a byte (0 to 255, or 0x00 to 0xFF)\n"},
      {&kConv, {"--to", "raw", "--fill", "--fill", "{image}"}, Answer::kUsage},
      {&kConv, {"--to", "raw", "--fill=1", "--fill", "{image}"}, Answer::kUsage},
      {&kConv, {"--to", "raw", "{image}", "{out}", "{out}"}, Answer::kUsage},
      {&kConv, {"--to", "raw"}, Answer::kUsage},
      {&kConv, {"--to", "raw", "--fill", "{image}", "{out}"}, Answer::kRuns},
      {&kConv, {"--to", "raw", "--fill=0xff", "{image}", "{out}"}, Answer::kRuns},
      {&kConv, {"--write-protect=1", "{image}", "{out}"}, Answer::kUsage},
      {&kConv, {"--name", "A", "{image}"}, Answer::kUsage},
      {&kConv, {"-h"}, Answer::kHelp},
      {&kConv, {"--help"}, Answer::kHelp},
      {&kConv, {"--version"}, Answer::kVersion},
      {&kConv, {"--", "{image}", "{out}"}, Answer::kRuns},
      {&kPack, {}, Answer::kUsage},
      {&kPack, {"--sectors", "{image}"}, Answer::kUsage},
      {&kPack, {"{image}", "{out}", "{out}"}, Answer::kUsage},
      {&kPack, {"", "{out}"}, Answer::kUsage},
      {&kPack, {"{image}", ""}, Answer::kUsage},
      {&kPack, {"--"}, Answer::kUsage},
      {&kPack, {"{image}", "-h"}, Answer::kUsage},
      {&kPack, {"-h"}, Answer::kHelp},
      {&kPack, {"--help"}, Answer::kHelp},
      {&kPack, {"--version"}, Answer::kVersion},
      {&kPack, {"--", "{image}", "{out}"}, Answer::kRuns},
      {&kConv, {"--to", "raw", "{image}", "{out}"}, Answer::kRuns},
      {&kConv, {"{image}", "--to=d88", "{out}"}, Answer::kRuns},
      // A value is taken whatever it looks like: here a name "--".
      {&kConv, {"--name", "--", "--write-protect", "{image}", "{out}"}, Answer::kRuns},
      {&kConv, {"--geometry", "80x2x9x512", "{image}", "{out}"}, Answer::kRuns},
  };
  for (const ArgCase& c : cases) {
    std::vector<std::string> args = {c.program->name};
    std::string shown = c.program->name;
    for (std::string a : c.args) {
      shown += " '" + a + "'";
      if (a == "{image}") a = image;
      if (a == "{out}") a = out_file;
      args.push_back(a);
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = c.program->run(static_cast<int>(argv.size()), argv.data(), out, err);
    switch (c.answer) {
      case Answer::kUsage:
        EXPECT_EQ(status, 1) << shown;
        EXPECT_EQ(err.str(), c.program->usage) << shown;
        EXPECT_EQ(out.str(), "") << shown;
        break;
      case Answer::kRefusal:
        EXPECT_EQ(status, 1) << shown;
        EXPECT_EQ(err.str(), c.refusal) << shown;
        EXPECT_EQ(out.str(), "") << shown;
        break;
      case Answer::kHelp: {
        EXPECT_EQ(status, 0) << shown;
        // The usage line, broken only where it is wider than a help line.
        std::string help = out.str();
        const std::string usage = c.program->usage;
        if (usage.size() > 81) help.replace(usage.rfind(' ', 80), 16, " ");
        EXPECT_EQ(help.rfind(usage, 0), 0u) << shown << "\n" << out.str();
        EXPECT_GT(std::count(help.begin(), help.end(), '\n'), 1) << shown;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
          EXPECT_LE(line.size(), 80u) << shown << ": " << line;
        }
        break;
      }
      case Answer::kVersion:
        EXPECT_EQ(status, 0) << shown;
        EXPECT_EQ(out.str(), std::string(c.program->name) + " " MEKTARN_VERSION "\n") << shown;
        break;
      case Answer::kRuns:
        EXPECT_EQ(err.str().find("Usage:"), std::string::npos) << shown;
        break;
    }
  }
}

}  // namespace
}  // namespace mektarn
