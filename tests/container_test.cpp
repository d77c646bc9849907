// Raw sector images and ImageDisk files: each is read as the D88 image it
// defines, which d88conv writes out byte for byte.
#include "conv.h"
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

#include "container_builder.h"
#include "d88_builder.h"
#include "fat_builder.h"
#include "flux_builder.h"
#include "game_disk.h"
#include "imd_image.h"
#include "le.h"
#include "open_image.h"
#include "pack.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::BaseDisk;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::Fill;
using fixture::MadeSector;
using fixture::ImdSector;
using fixture::ImdTrack;
using fixture::Sector;
using testing::ScratchDir;

struct Result {
  int status;
  std::string out, err;
  Bytes image;  // what d88conv wrote
  // The warnings of damaged sectors in the image written, apart from err.
  std::string damage = {};
};

Result Convert(const Bytes& input) {
  ScratchDir dir;
  const std::string in = dir.Write("in.bin", input);
  const std::string out = (dir.path() / "out.d88").string();
  const char* argv[] = {"d88conv", in.c_str(), out.c_str()};
  std::ostringstream o, e;
  Result r{RunConv(3, argv, o, e), o.str(), "", {}};
  std::istringstream lines(e.str());
  for (std::string line; std::getline(lines, line);) {
    const bool damage = line.rfind("d88conv: " + out + ": warning: track ", 0) == 0;
    (damage ? r.damage : r.err) += line + "\n";
  }
  if (fs::exists(out)) r.image = testing::ReadAll(out);
  return r;
}

// Two records: two sectors stored whole, then one compressed.
std::vector<ImdTrack> BaseTracks() {
  ImdTrack a;
  a.sectors = {{1, {}, {}, 1, Fill(512, 1)}, {2, {}, {}, 1, Fill(512, 2)}};
  ImdTrack b;
  b.head = 1;
  b.sectors = {{1, {}, {}, 2, {0x5A}}};
  return {a, b};
}


struct ImdCase {
  const char* name;
  std::function<void(std::vector<ImdTrack>&)> change;
  std::function<void(Disk&)> expect;
  std::size_t cut = 0;  // bytes cut off the end of the file
};

void PrintTo(const ImdCase& c, std::ostream* os) { *os << c.name; }

// Sets the type of sector R2 of track 0, with data to match.
std::function<void(std::vector<ImdTrack>&)> Type(std::uint8_t type) {
  return [type](std::vector<ImdTrack>& t) {
    ImdSector& s = t[0].sectors[1];
    s.type = type;
    if (type == 0) s.data.clear();
    if (type != 0 && type % 2 == 0) s.data = {0x33};
  };
}
std::function<void(Disk&)> Flags(std::uint8_t type, std::uint8_t deleted, std::uint8_t status) {
  return [=](Disk& d) {
    Sector& s = d.tracks[0].sectors[1];
    s.deleted = deleted;
    s.status = status;
    if (type == 0) s.data.clear();
    if (type != 0 && type % 2 == 0) s.data.assign(512, 0x33);
  };
}

ImdTrack Extra(int cylinder, int head) {
  ImdTrack t;
  t.cylinder = static_cast<std::uint8_t>(cylinder);
  t.head = static_cast<std::uint8_t>(head);
  t.sectors = {{1, {}, {}, 2, {0x44}}};
  return t;
}
void AddExtra(Disk& d, int cylinder, int head) {
  d.tracks[2 * cylinder + head].sectors = {MadeSector(2 * cylinder + head, 1, Bytes(512, 0x44))};
}

class ImdTest : public ::testing::TestWithParam<ImdCase> {};

INSTANTIATE_TEST_SUITE_P(
    Container, ImdTest,
    ::testing::Values(
        ImdCase{"Baseline", [](auto&) {}, [](Disk&) {}},
        ImdCase{"Unavailable", Type(0), Flags(0, 0, 0xF0)},
        ImdCase{"Deleted", Type(3), Flags(3, 0x10, 0x10)},
        ImdCase{"DeletedCompressed", Type(4), Flags(4, 0x10, 0x10)},
        ImdCase{"DataError", Type(5), Flags(5, 0, 0xB0)},
        ImdCase{"DataErrorCompressed", Type(6), Flags(6, 0, 0xB0)},
        ImdCase{"DeletedDataError", Type(7), Flags(7, 0x10, 0xB0)},
        ImdCase{"DeletedDataErrorCompressed", Type(8), Flags(8, 0x10, 0xB0)},
        ImdCase{"FmMode", [](auto& tk) { tk[1].mode = 2; },
                [](Disk& d) { d.tracks[1].sectors[0].density = 0x40; }},
        ImdCase{"Fm500Mode", [](auto& tk) { tk[1].mode = 0; },
                [](Disk& d) {
                  d.tracks[1].sectors[0].density = 0x40;
                  d.media = 0x20;
                }},
        ImdCase{"Mfm500Mode", [](auto& tk) { tk[0].mode = 3; }, [](Disk& d) { d.media = 0x20; }},
        ImdCase{"Cylinder42", [](auto& tk) { tk.push_back(Extra(42, 0)); },
                [](Disk& d) {
                  AddExtra(d, 42, 0);
                  d.media = 0x10;
                }},
        ImdCase{"Cylinder41", [](auto& tk) { tk.push_back(Extra(41, 1)); },
                [](Disk& d) { AddExtra(d, 41, 1); }},
        ImdCase{"Maps",
                [](auto& tk) {
                  tk[0].sectors[0].c = 7;
                  tk[0].sectors[1].h = 9;
                },
                [](Disk& d) {
                  d.tracks[0].sectors[0].c = 7;
                  d.tracks[0].sectors[1].h = 9;
                }},
        ImdCase{"RecordsInAnyOrder", [](auto& tk) { std::swap(tk[0], tk[1]); }, [](Disk&) {}},
        ImdCase{"SectorsKeepTheirOrder",
                [](auto& tk) { std::swap(tk[0].sectors[0], tk[0].sectors[1]); },
                [](Disk& d) { std::swap(d.tracks[0].sectors[0], d.tracks[0].sectors[1]); }},
        ImdCase{"SecondRecordOfATrackSkipped", [](auto& tk) { tk.push_back(Extra(0, 0)); },
                [](Disk&) {}},
        ImdCase{"TrackAbove163Skipped",
                [](auto& tk) {
                  tk.insert(tk.begin(), Extra(82, 0));
                  tk.push_back(Extra(3, 0));
                },
                [](Disk& d) { AddExtra(d, 3, 0); }},
        ImdCase{"RecordWithoutSectorsSkipped",
                [](auto& tk) {
                  ImdTrack empty = Extra(2, 0);
                  empty.sectors.clear();
                  tk.insert(tk.begin(), empty);
                },
                [](Disk&) {}},
        ImdCase{"BadModeEndsReading", [](auto& tk) { tk[1].mode = 6; },
                [](Disk& d) { d.tracks.erase(1); }},
        ImdCase{"BadSizeCodeEndsReading", [](auto& tk) { tk[1].size = 7; },
                [](Disk& d) { d.tracks.erase(1); }},
        ImdCase{"SizeTableEndsReading", [](auto& tk) { tk[1].size = 0xFF; },
                [](Disk& d) { d.tracks.erase(1); }},
        ImdCase{"BadHeadBitsEndReading", [](auto& tk) { tk[1].head_bits = 0x02; },
                [](Disk& d) { d.tracks.erase(1); }},
        ImdCase{"BadTypeEndsReading",
                [](auto& tk) {
                  tk[1].sectors.push_back({2, {}, {}, 9, {}});
                  tk.push_back(Extra(3, 0));
                },
                [](Disk& d) { d.tracks.erase(1); }},
        // The file ends inside the second sector's data: the first stays,
        // and the track's sector count says one.
        ImdCase{"CutRecordKeepsCompleteSectors",
                [](auto& tk) { tk[1].sectors.push_back({2, {}, {}, 1, Fill(512, 9)}); },
                [](Disk&) {}, 100}),
    testing::CaseName<::testing::TestParamInfo<ImdCase>>);

TEST_P(ImdTest, MakesTheDefinedImage) {
  const ImdCase& c = GetParam();
  std::vector<ImdTrack> tracks = BaseTracks();
  c.change(tracks);
  Bytes imd = fixture::BuildImd(tracks);
  imd.resize(imd.size() - c.cut);
  Disk expected = BaseDisk();
  c.expect(expected);
  const Result r = Convert(imd);
  // A record passed over, or reading ended early, is one warning; the case
  // names say which do.
  const std::string name = c.name;
  // A sector read with an error is named once the image is written, which
  // is then no plain success.
  const bool damaged = name.find("Error") != std::string::npos || name == "Unavailable";
  EXPECT_EQ(r.status, damaged ? 2 : 0) << r.err;
  const bool noted = name.find("Skipped") != std::string::npos ||
                     name.find("End") != std::string::npos ||
                     name.find("Cut") != std::string::npos;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), noted ? 1 : 0) << r.err;
  if (noted) {
    EXPECT_NE(r.err.find(": warning: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(std::count(r.damage.begin(), r.damage.end(), '\n'), damaged ? 1 : 0) << r.damage;
  EXPECT_EQ(r.image, Build(expected));
}

TEST(ContainerTest, RawImageMakesTheDefinedImage) {
  Disk disk = fixture::LayoutDisk(160);
  const Result r = Convert(fixture::RawImage(disk));
  EXPECT_EQ(r.status, 0) << r.err;
  disk.name.clear();
  EXPECT_EQ(r.image, Build(disk));
}

// Every container of the same disk gives the same nineteen files.
TEST(ContainerTest, SameFilesFromEveryContainer) {
  const Disk disk = fixture::SampleDisk();
  ScratchDir images;
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"d88", Build(disk)},
      {"raw", fixture::RawImage(disk)},
      {"imd", fixture::BuildImd(fixture::ImdTracks(disk))},
  };
  std::vector<std::vector<Bytes>> files;
  for (const auto& [kind, bytes] : inputs) {
    ScratchDir work;
    const testing::RunResult run =
        testing::RunMektarnIn(work.path(), images.Write(std::string("sample.") + kind, bytes));
    EXPECT_EQ(run.status, 0) << kind;
    EXPECT_EQ(run.err, "") << kind;
    EXPECT_EQ(run.out, testing::ProgressLines()) << kind;
    files.emplace_back();
    for (const std::string& name : testing::OutputNames()) {
      files.back().push_back(testing::ReadAll(work.path() / name));
    }
  }
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}

// Which container a file is, decided by its content alone.
TEST(ContainerTest, ContainerByContent) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* first_line;  // of d88info, after "IMAGE: "
  };
  // A D88 image of the game's disk that happens to be 737,280 bytes long.
  Disk d88_disk = fixture::SampleDisk();
  d88_disk.size = 737280;
  Bytes d88_sized = Build(d88_disk);
  d88_sized.resize(737280, 0);
  Bytes no_end = fixture::BuildImd(BaseTracks());
  no_end.erase(std::find(no_end.begin(), no_end.end(), 0x1A));
  const Case cases[] = {
      {"Imd", fixture::BuildImd(BaseTracks()), "ImageDisk 1.18, comment \"made in a test\", "},
      {"ImdWithoutLineBreak",
       fixture::BuildImd(BaseTracks(), "a2kit", "IMD 1.19: 21-10-2023 08:01:25"),
       "ImageDisk 1.19, comment \"a2kit\", "},
      {"ImdCommentOfLines", fixture::BuildImd(BaseTracks(), "one\r\ntwo"),
       "ImageDisk 1.18, comment \"one...\", "},
      {"Raw", fixture::RawImage(fixture::SampleDisk()), "raw sector image, 737280 bytes"},
      {"D88OfRawSize", d88_sized, "1 disk, 737280 bytes"},
      {"ImdWithoutCommentEnd", no_end, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.Write("image", c.bytes);
    const char* argv[] = {"d88info", path.c_str()};
    std::ostringstream out, err;
    RunInfo(2, argv, out, err);
    const std::string first = out.str().substr(0, out.str().find('\n'));
    EXPECT_EQ(first.rfind(path + ": " + c.first_line, 0), 0u) << c.name << ": " << first << err.str();
  }
}

TEST(ContainerTest, ImdNotesSayWhereAndWhyReadingStopped) {
  std::vector<ImdTrack> tracks = BaseTracks();
  tracks.push_back(Extra(0, 0));
  tracks.push_back(Extra(1, 0));
  tracks.back().mode = 9;
  ScratchDir dir;
  const std::string path = dir.Write("in.imd", fixture::BuildImd(tracks));
  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, argv, out, err), 0);
  const std::string header = std::string(fixture::kImdHeader) + "made in a test\x1A";
  const std::size_t second = header.size() + 5 + 2 + 2 * 513;
  const std::size_t third = second + 5 + 1 + 2;
  const std::size_t fourth = third + 5 + 1 + 2;
  EXPECT_NE(out.str().find("  track record 3 (byte " + std::to_string(third) +
                           ", cylinder 0, head 0) skipped: track 0 is already kept\n"
                           "  reading stopped at track record 4 (byte " +
                           std::to_string(fourth) +
                           ", cylinder 1, head 0): mode 9 is not an ImageDisk mode\n"),
            std::string::npos)
      << out.str();
}

// Compression may promise any size; the image made stays within 16 MiB.
TEST(ContainerTest, MadeImageStaysWithinItsBound) {
  const Result r = Convert(fixture::BuildImd(fixture::OversizedImdTracks()));
  EXPECT_EQ(r.status, 0);
  // Each track makes 255 x (16 + 8192) bytes: eight fit.
  EXPECT_EQ(r.image.size(), 688u + 8u * 255u * (16u + 8192u));
  EXPECT_LE(r.image.size(), static_cast<std::size_t>(kMaxMadeImage));
}

constexpr char kConvUsage[] =
    "Usage: d88conv [--to d88|raw|hfe|imd] [--geometry CxHxSxB] [--name TEXT] [--write-protect] IN OUT\n";

TEST(ConvTest, RefusalsWriteNothing) {
  ScratchDir dir;
  const std::string d88 = dir.Write("disk.d88", Build(fixture::SampleDisk()));
  const std::string imd = dir.Write("disk.imd", fixture::BuildImd(BaseTracks()));
  const std::string out = (dir.path() / "out.d88").string();
  const std::string missing = (dir.path() / "missing.imd").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"NoArguments", {}, kConvUsage},
      {"OneArgument", {imd}, kConvUsage},
      {"Missing", {missing, out}, "d88conv: " + missing + ": cannot open: No such file or directory\n"},
      {"AlreadyD88", {d88, out}, "d88conv: " + d88 + ": already a D88 image\n"},
      {"SameFile", {imd, imd}, "d88conv: " + imd + ": is the same file as the input\n"},
      {"OutIsADirectory", {imd, dir.path().string()}, "d88conv: " + dir.path().string() + ": cannot write: "},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"d88conv"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    EXPECT_EQ(RunConv(static_cast<int>(argv.size()), argv.data(), o, e), 1) << c.name;
    EXPECT_EQ(e.str().substr(0, c.err.size()), c.err) << c.name;
    EXPECT_EQ(o.str(), "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 2u) << c.name;  // no temporary file left
  }
  EXPECT_EQ(testing::ReadAll(imd), fixture::BuildImd(BaseTracks()));
}

// OUT is never a file the run reads, nor inside the folder of a KryoFlux
// set it reads, by any name; refused before anything is read.
TEST(ConvTest, NeverWritesIntoWhatItReads) {
  ScratchDir dir;
  const fs::path set = dir.path() / "kf";
  fs::create_directory(set);
  for (const auto& [name, bytes] :
       fixture::BuildKryoFlux(fixture::DiskFlux(fixture::FluxDiskOf(BaseDisk(), 1)))) {
    ASSERT_TRUE(fixture::WriteFile((set / name).string(), bytes)) << name;
  }
  const std::string imd = dir.Write("disk.imd", fixture::BuildImd(BaseTracks()));
  const std::string d88 = dir.Write("disk.d88", Build(fixture::SampleDisk()));
  const auto snapshot = [&dir] {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file()) files.emplace_back(e.path().string(), testing::ReadAll(e.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::string kf = set.string(), stream = (set / "track00.0.raw").string();
  const std::string inside = "is inside " + kf + ", the folder of the KryoFlux set the input is read from; "
                             "give a name outside it\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // empty: written
  };
  const Case cases[] = {
      {"AStreamFileOfTheSetGivenAsItsFolder", {kf, stream}, "d88conv: " + stream + ": " + inside},
      {"AStreamFileOfTheSetGivenAsAFile", {stream, stream}, "d88conv: " + stream + ": is the same file as the input\n"},
      {"ANewNameInTheSet", {stream, (set / "new.d88").string()},
       "d88conv: " + (set / "new.d88").string() + ": " + inside},
      {"TheSetsFolder", {stream, kf + "/"}, "d88conv: " + kf + "/: " + inside},
      {"ADumpOfTheMerge", {"-o", imd, (dir.path() / "other.imd").string(), imd},
       "d88conv: " + imd + ": is the same file as the input\n"},
      {"ANameEndingWithASeparator", {"--to", "hfe", d88, (dir.path() / "new.hfe/").string()},
       "d88conv: " + (dir.path() / "new.hfe/").string() +
           ": cannot write: the name ends with a folder separator, so it names no file\n"},
      {"BesideTheSet", {kf, (dir.path() / "kf.d88").string()}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    std::vector<const char*> argv = {"d88conv"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int status = RunConv(static_cast<int>(argv.size()), argv.data(), o, e);
    if (c.err.empty()) {
      EXPECT_EQ(status, 0) << e.str();
      EXPECT_EQ(o.str(), c.args.back() + " was created.\n");
      fs::remove(c.args.back());
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(e.str(), c.err);
      EXPECT_EQ(o.str(), "");
    }
    EXPECT_EQ(snapshot(), before);
  }
}

// Only what d88info lists as a D88 image is "already" one; anything else
// is named for what it looks like, and nothing is written.
TEST(ConvTest, SaysWhatAFileIs) {
  Bytes no_end = fixture::BuildImd(BaseTracks());
  no_end.erase(std::remove(no_end.begin(), no_end.end(), 0x1A), no_end.end());
  Bytes zip = {'P', 'K', 3, 4};
  zip.resize(3000, 0x41);
  Bytes gzip = {0x1F, 0x8B, 8, 0};
  gzip.resize(3000, 0x42);
  const struct {
    const char* name;
    Bytes bytes;
    std::string why;
  } cases[] = {
      {"Text", Bytes(3000, 'x'), "it is text"},
      {"Zip", zip, testing::ArchiveLine("it is a ZIP archive")},
      {"Gzip", gzip, testing::ArchiveLine("it is a gzip file")},
      {"Empty", Bytes(), "shorter than one 688-byte disk header"},
      {"RawOfAnUnknownSize", Bytes(819200, 0),
       "it looks like a raw sector image of 819200 bytes; --geometry CxHxSxB reads it"},
      {"OneByteOverRaw", Bytes(737281, 0), "disk 0's size field is 0, below the 688-byte header"},
      {"ImdWithoutCommentEnd", no_end, "it starts like an ImageDisk file, but its comment never ends"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string in = dir.Write("in", c.bytes);
    const std::string out = (dir.path() / "out.d88").string();
    const char* argv[] = {"d88conv", in.c_str(), out.c_str()};
    std::ostringstream o, e;
    EXPECT_EQ(RunConv(3, argv, o, e), 1) << c.name;
    EXPECT_EQ(e.str(), "d88conv: " + in + ": not an image d88conv reads: " + c.why + "\n")
        << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// What d88info notes about a container, d88conv says as a warning, and
// still writes the image.
TEST(ConvTest, NotesBecomeWarnings) {
  Bytes imd = fixture::BuildImd(fixture::ImdTracks(fixture::SampleDisk()));
  imd.resize(imd.size() / 2);
  ScratchDir dir;
  const std::string in = dir.Write("half.imd", imd);
  const std::string out = (dir.path() / "out.d88").string();
  const char* argv[] = {"d88conv", in.c_str(), out.c_str()};
  std::ostringstream o, e;
  EXPECT_EQ(RunConv(3, argv, o, e), 0);
  EXPECT_EQ(e.str().rfind("d88conv: " + in + ": warning: reading stopped at track record ", 0), 0u)
      << e.str();
  EXPECT_NE(e.str().find(": the file ends inside it; "), std::string::npos) << e.str();
  const std::string said = e.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(fs::exists(out));
}

// An image made of exactly the raw size that holds none of the sectors
// mektarn reads would be read back as raw: d88conv writes it so that it
// reads as the D88 image it is.
TEST(ConvTest, OutputReadsBackAsD88) {
  // 688 + 2 x 144 + 272 + 1394 x 528 = 737,280 bytes, no sector mektarn reads.
  std::vector<ImdTrack> tracks;
  const auto add = [&tracks](int cylinder, std::uint8_t size, int sectors, int first_r) {
    ImdTrack t;
    t.cylinder = static_cast<std::uint8_t>(cylinder);
    t.size = size;
    for (int i = 0; i < sectors; ++i) {
      t.sectors.push_back({static_cast<std::uint8_t>(first_r + i), {}, {}, 2, {0x5A}});
    }
    tracks.push_back(t);
  };
  for (int c = 0; c < 6; ++c) add(c, 2, 232, 10);
  add(6, 2, 2, 10);
  add(7, 1, 1, 1);
  add(8, 0, 2, 1);
  ScratchDir dir;
  const std::string in = dir.Write("odd.imd", fixture::BuildImd(tracks));
  const std::string out = (dir.path() / "odd.d88").string();
  const char* argv[] = {"d88conv", in.c_str(), out.c_str()};
  std::ostringstream o, e;
  ASSERT_EQ(RunConv(3, argv, o, e), 0) << e.str();
  const Bytes written = testing::ReadAll(out);
  EXPECT_NE(written.size(), 737280u);
  D88Image reader;
  OpenedImage opened;
  ASSERT_TRUE(OpenImage(reader, out.c_str(), opened));
  EXPECT_EQ(opened.container, Container::kD88);
  EXPECT_EQ(reader.GetDiskCount(), 1);
  EXPECT_EQ(ReadLe32(written.data() + 0x1C), 737280);
}

// A file of records that keep nothing, such as zeros after the comment,
// ends reading after a fixed number of them, and what is said of them stays
// a few lines.
TEST(ContainerTest, RecordsThatKeepNothingAreBounded) {
  std::vector<ImdTrack> tracks(5000);  // 5 bytes each: mode 5, C 0, H 0, no sector
  Bytes imd = fixture::BuildImd(tracks);
  const Result r = Convert(imd);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.image.size(), 688u);
  const std::string said = r.err;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 64 + 1 + 1) << said;
  EXPECT_NE(said.find("warning: and 960 more notes like these\n"), std::string::npos) << said;
  EXPECT_NE(said.find(": 1024 track records kept no sector\n"), std::string::npos) << said;
}

// A file that changes while it is read (a shared or network folder) makes
// an image no larger than the first pass counted, and one whose tracks
// still add up: the second pass takes the sizes the first one found.
TEST(ContainerTest, AFileThatChangesBetweenPassesMakesAConsistentImage) {
  std::vector<ImdTrack> tracks = fixture::ImdTracks(fixture::LayoutDisk(20));
  for (ImdTrack& t : tracks) {
    for (ImdSector& s : t.sectors) {
      s.type = 2;
      s.data = {0x77};
    }
  }
  const Bytes before = fixture::BuildImd(tracks);
  // The same bytes with every compressed sector's type now saying that 512
  // bytes follow.
  Bytes after = before;
  for (std::size_t i = 0; i + 1 < after.size(); ++i) {
    if (after[i] == 2 && after[i + 1] == 0x77) after[i] = 1;
  }
  std::size_t calls_alone = 0;
  Source counting;
  counting.size = static_cast<std::int64_t>(before.size());
  counting.read = [&](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    ++calls_alone;
    const std::int64_t k = std::max<std::int64_t>(0, std::min(n, counting.size - pos));
    std::copy(before.begin() + pos, before.begin() + pos + k, dst);
    return k;
  };
  const std::size_t plain = ImdToD88(counting).image.size();
  for (std::size_t flip = 0; flip <= calls_alone; flip += 7) {
    std::size_t calls = 0;
    Source changing;
    changing.size = counting.size;
    changing.read = [&](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
      const Bytes& now = calls++ < flip ? before : after;
      const std::int64_t k = std::max<std::int64_t>(0, std::min(n, changing.size - pos));
      std::copy(now.begin() + pos, now.begin() + pos + k, dst);
      return k;
    };
    const Conversion made = ImdToD88(changing);
    ASSERT_LE(made.image.size(), static_cast<std::size_t>(kMaxMadeImage)) << flip;
    EXPECT_EQ(ReadLe32(made.image.data() + 0x1C), static_cast<std::int32_t>(made.image.size()))
        << flip;
    // Once the first pass has run on the old bytes, the image is the size
    // it counted.
    if (flip >= calls_alone) {
      EXPECT_EQ(made.image.size(), plain);
    }
  }
}

const fs::path kRealWorld = MEKTARN_REALWORLD_DIR;

// The fluxfox images hold known bytes: logical sector i is all i mod 256.
// They are not the game's disk, so the bytes are looked at through the
// reader, as mektarn reads its runs.
TEST(RealWorldContainerTest, FluxfoxSectorsReadAsKnown) {
  struct Case {
    const char* file;
    int sectors_per_track;
  };
  for (const Case& c : {Case{"fluxfox_sector_test_360k.imd", 9},
                        Case{"fluxfox_sector_test_1200k.imd", 15}}) {
    const fs::path image = kRealWorld / c.file;
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not there";
    D88Image reader;
    OpenedImage opened;
    ASSERT_TRUE(OpenImage(reader, image.string().c_str(), opened)) << c.file;
    EXPECT_EQ(opened.container, Container::kImd) << c.file;
    ASSERT_TRUE(reader.SelectDisk(0));
    const RunRead run = ReadRun(reader, kExtractions[0]);
    // GUN01.BIN: sectors 3 to 9 of track 4, tracks 5 to 7, then 1 to 6 of track 8.
    Bytes expected;
    int track = 4, r = 3;
    while (expected.size() < 20224) {
      const int lba = track * c.sectors_per_track + r - 1;
      expected.resize(std::min<std::size_t>(expected.size() + 512, 20224),
                      static_cast<std::uint8_t>(lba % 256));
      if (r == 9) {
        r = 1;
        ++track;
      } else {
        ++r;
      }
    }
    EXPECT_EQ(run.bytes, expected) << c.file;
    EXPECT_EQ(run.from_image, 20224) << c.file;
  }
}

#if defined(__linux__)
// A floppy drive shows as a block device; a loop device of a raw image
// stands in for one.
TEST(ContainerTest, BlockDeviceReadsLikeAFile) {
  if (geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
  ScratchDir images, work;
  const std::string raw = images.Write("disk.img", fixture::RawImage(fixture::SampleDisk()));
  const std::string list = (images.path() / "loop").string();
  if (std::system(("losetup -f --show " + raw + " > " + list + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no loop device can be made here";
  }
  const Bytes named = testing::ReadAll(list);
  const std::string device(named.begin(), named.end() - 1);
  const testing::RunResult run = testing::RunMektarnIn(work.path(), device);
  if (std::system(("losetup -d " + device).c_str()) != 0) ADD_FAILURE() << "cannot detach " << device;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, testing::ProgressLines());
}
#endif

// Formats the programs know and do not read are named by every program in
// one line, as an archive is; a file that looks like no format at all is
// not given the fields of a D88 header as its fault.
TEST(NotReadTest, EveryProgramNamesTheFormat) {
  const auto starting = [](std::string start, std::size_t at = 0) {
    Bytes b(4096, 0x5A);
    std::copy(start.begin(), start.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string why;  // after "IMAGE: "
  };
  const Case cases[] = {
      {"Fdx", starting(std::string("FDX\x03", 4)), "it is an FDX image, which mektarn does not read"},
      {"Dim", starting("DIFC HEADER  ", 0xAB), "it is an X68000 DIM image, which mektarn does not read"},
      {"Ipf", starting("CAPS"), "it is an IPF image, which mektarn does not read"},
      {"Woz", starting("WOZ2\xFF\n\r\n"), "it is a WOZ image, which mektarn does not read"},
      {"Stx", starting(std::string("RSY\0", 4)), "it is an STX image, which mektarn does not read"},
      {"Msa", starting(std::string("\x0E\x0F\0\x09\0\x01\0\0\0\x4F", 10)),
       "it is an MSA image, which mektarn does not read"},
      {"CpcDsk", starting("MV - CPCEMU Disk-File\r\nDisk-Info\r\n"),
       "it is a CPC DSK image, which mektarn does not read"},
      {"ExtendedCpcDsk", starting("EXTENDED CPC DSK File\r\nDisk-Info\r\n"),
       "it is an extended CPC DSK image, which mektarn does not read"},
      {"86f", starting("86BF\x0C\x02"), "it is an 86F image, which mektarn does not read"},
      {"PcePri", starting(std::string("PRI \0\0\0\x04\0\0\0\0", 12)),
       "it is a PCE PRI image, which mektarn does not read"},
      {"PcePsi", starting(std::string("PSI \0\0\0\x04\0\0\x02\0", 12)),
       "it is a PCE PSI image, which mektarn does not read"},
      {"TransCopy", [&] {
         Bytes b = starting("\x5A\xA5" "A DISK OF MS-DOS 3.20");
         const std::uint8_t geometry[] = {0x07, 0, 39, 2};  // MFM, cylinders 0 to 39, 2 sides
         std::copy(std::begin(geometry), std::end(geometry), b.begin() + 0x100);
         return b;
       }(),
       "it is a TransCopy image, which mektarn does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, work;
    const std::string path = dir.Write("image", c.bytes);
    const testing::RunResult x = testing::RunMektarnIn(work.path(), path);
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "mektarn: " + path + ": " + c.why + "\n");
    const std::string out = (dir.path() / "out.d88").string();
    const struct {
      std::function<int(int, const char* const*, std::ostream&, std::ostream&)> run;
      std::vector<const char*> argv;
      std::string err;
    } programs[] = {
        {[](int n, const char* const* a, std::ostream& o, std::ostream& e) { return RunInfo(n, a, o, e); },
         {"d88info", path.c_str()}, "d88info: " + path + ": not a D88 image: " + c.why + "\n"},
        {[](int n, const char* const* a, std::ostream& o, std::ostream& e) { return RunConv(n, a, o, e); },
         {"d88conv", path.c_str(), out.c_str()},
         "d88conv: " + path + ": not an image d88conv reads: " + c.why + "\n"},
        {[](int n, const char* const* a, std::ostream& o, std::ostream& e) { return RunPack(n, a, o, e); },
         {"mektarn-pack", path.c_str(), out.c_str()}, "mektarn-pack: " + path + ": " + c.why + "\n"},
    };
    for (const auto& p : programs) {
      std::ostringstream o, e;
      EXPECT_EQ(p.run(static_cast<int>(p.argv.size()), p.argv.data(), o, e), 1) << p.argv[0];
      EXPECT_EQ(e.str(), p.err);
      EXPECT_EQ(o.str(), "") << p.argv[0];
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// One door for every program: a raw image of a common size or of the
// geometry its FAT boot sector gives is read alike by all three, and a file
// that is no image is named by mektarn in d88info's words.
TEST(DoorTest, EveryProgramTellsAFileAlike) {
  // The baseline: a raw image of one side of 40 cylinders of 18 sectors of
  // 256 bytes whose first sector starts with text, as a 6809 system's disk
  // may.
  const Bytes baseline = [] {
    const fixture::Geometry g{40, 1, 18, 256};
    Bytes raw = fixture::RawImage(fixture::GeometryDisk(g), g);
    const std::string text = "THE SOURCES OF A MONITOR, SIDE A, 1984\r\n\x1A";
    std::copy(text.begin(), text.end(), raw.begin());
    return raw;
  }();
  // An MS-DOS volume of 368,640 bytes, of one side of 80 cylinders or two
  // of 40: its boot sector says which; its file fills the disk with text.
  const auto fat = [](std::uint16_t heads) {
    fixture::FatVolume v;
    v.heads = heads;
    v.total_sectors = 720;
    v.media = heads == 1 ? 0xF8 : 0xFD;
    v.sectors_per_fat = 2;
    fixture::FatFile file;
    file.name = "DATA";
    file.ext = "BIN";
    file.first_cluster = 2;
    file.clusters = 300;
    file.data.resize(300 * 1024);
    for (std::size_t i = 0; i < file.data.size(); ++i) {
      file.data[i] = static_cast<std::uint8_t>(0x20 + i % 90);  // text: no record ends
    }
    v.files.push_back(file);
    return fixture::FatRawImage(v);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    // d88info --brief's line after "PATH: " up to the layout; or, for a
    // file that is no image, why.
    std::string image, why;
    bool odd_size = false;  // the hint of --geometry follows why
  };
  const Case cases[] = {
      {"TextInTheFirstSector", baseline, "raw, 1 disk, 40x1x18x256", ""},
      {"FatOfOneSide", fat(1), "raw, 1 disk, 80x1x9x512", ""},
      {"FatOfTwoSides", fat(2), "raw, 1 disk, 40x2x9x512", ""},
      {"CommonSizeNoBootSector", Bytes(baseline.size() * 2, 0x4E), "raw, 1 disk, 40x2x9x512", ""},
      {"Text", Bytes(3000, 'x'), "", "it is text"},
      {"OddSize", Bytes(102400, 0), "", "it looks like a raw sector image of 102400 bytes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, work;
    const std::string path = dir.Write("image", c.bytes);
    const std::string out = (dir.path() / "out.d88").string();
    const char* info_argv[] = {"d88info", "--brief", path.c_str()};
    const char* conv_argv[] = {"d88conv", path.c_str(), out.c_str()};
    std::ostringstream io, ie, co, ce;
    const int info = RunInfo(3, info_argv, io, ie);
    const int conv = RunConv(3, conv_argv, co, ce);
    const testing::RunResult x = testing::RunMektarnIn(work.path(), path);
    EXPECT_EQ(x.status, 1);
    const std::string said = x.err.substr(0, x.err.find('\n'));
    if (c.why.empty()) {
      EXPECT_EQ(info, 0) << ie.str();
      EXPECT_EQ(conv, 0) << ce.str();
      const std::string line = io.str(), lead = path + ": " + c.image + ", ";
      EXPECT_EQ(line.substr(0, lead.size()), lead) << line;
      const std::size_t verdict = line.find("game disk: none (");
      ASSERT_NE(verdict, std::string::npos) << line;
      EXPECT_EQ("mektarn: " + path + ": " + line.substr(verdict + 17, line.size() - verdict - 19),
                said);
      // A disk of one side has no second side to have lost.
      EXPECT_EQ(said.find("damaged dump"), std::string::npos) << said;
    } else {
      EXPECT_EQ(info, 1);
      EXPECT_EQ(ie.str(), "d88info: " + path + ": not a D88 image: " + c.why + "\n");
      EXPECT_EQ(said, "mektarn: " + path + ": not a D88 image: " + c.why +
                          (c.odd_size ? "; d88conv --geometry CxHxSxB reads it" : ""));
      EXPECT_EQ(conv, 1);
      EXPECT_EQ(ce.str(), "d88conv: " + path + ": not an image d88conv reads: " + c.why +
                              (c.odd_size ? "; --geometry CxHxSxB reads it" : "") + "\n");
    }
  }
}

// A D88 image of the game named like a signature stays the image it is;
// a file whose first bytes are no D88 header is not judged by its fields.
TEST(NotReadTest, D88ImagesStayD88AndOtherFilesAreNotD88Headers) {
  for (const std::string& name : {std::string("FDX"), std::string("CAPS"), std::string("86BF")}) {
    Disk disk = fixture::SampleDisk();
    disk.name = name;
    ScratchDir dir, work;
    EXPECT_EQ(testing::RunMektarnIn(work.path(), dir.Write("disk", Build(disk))).status, 0) << name;
  }
  ScratchDir dir;
  Bytes odd(4000, 0x00);
  odd[0x1A] = 0x77;  // no write-protect byte a D88 header holds
  const std::string path = dir.Write("odd", odd);
  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream o, e;
  EXPECT_EQ(RunInfo(2, argv, o, e), 1);
  EXPECT_EQ(e.str(), "d88info: " + path +
                         ": not a D88 image: it is none of the disk image formats mektarn knows\n");
}

}  // namespace
}  // namespace mektarn
