// Damaged dumps of the game's disk: the refusal that names what is damaged,
// the files --salvage still gets, several dumps made into one good copy,
// and d88info --compare between dumps.
#include "conv.h"
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "flux_builder.h"
#include "file_hash.h"
#include "game_disk.h"
#include "json_reader.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::FluxDisk;
using testing::ScratchDir;

using Result = testing::RunResult;

Result Extract(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const Result r = testing::RunCommand(
      [](int n, const char* const* v, std::ostream& o, std::ostream& e) { return RunExtract(n, v, o, e); },
      "mektarn", args);
  fs::current_path(previous);
  return r;
}

Result Info(const std::vector<std::string>& args) {
  return testing::RunCommand(
      [](int n, const char* const* v, std::ostream& o, std::ostream& e) { return RunInfo(n, v, o, e); },
      "d88info", args);
}

Result Conv(const std::vector<std::string>& args) {
  return testing::RunCommand(
      [](int n, const char* const* v, std::ostream& o, std::ostream& e) { return RunConv(n, v, o, e); },
      "d88conv", args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

// The tracks the game's runs read, as a drive dumps them.
Disk GameTracks() {
  Disk disk = fixture::SampleDisk();
  Disk runs;
  for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) runs.tracks[t] = disk.tracks[t];
  runs.media = 0x00;
  return runs;
}

// Where each fault of a dump lies: track and R.
struct Fault {
  int track, r;
  enum Kind { kLeftOut, kNoDataMark, kCrcEveryRevolution, kWeak } kind;
};

// The game's disk as flux of three revolutions, with faults that every
// revolution shows.
FluxDisk DumpWith(const std::vector<Fault>& faults) {
  FluxDisk flux = fixture::FluxDiskOf(GameTracks(), 3);
  for (const Fault& f : faults) {
    auto& revolutions = flux.tracks[f.track];
    for (std::size_t rev = 0; rev < revolutions.size(); ++rev) {
      auto& sectors = revolutions[rev];
      const auto at = static_cast<std::size_t>(f.r - 1);
      switch (f.kind) {
        case Fault::kLeftOut:
          sectors.erase(sectors.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case Fault::kNoDataMark:
          sectors[at].no_data = true;
          break;
        case Fault::kCrcEveryRevolution:
          sectors[at].bad_data_crc = true;
          sectors[at].data[7] ^= 0x21;
          break;
        case Fault::kWeak:
          // Bits that read differently every time, in one place.
          sectors[at].bad_data_crc = true;
          sectors[at].data[100] = static_cast<std::uint8_t>(0x11 * (rev + 1));
          break;
      }
    }
  }
  return flux;
}

std::string Name(int track, int r) {
  return "track " + std::to_string(track) + " (C " + std::to_string(track / 2) + ", H " +
         std::to_string(track % 2) + ") R " + std::to_string(r);
}

// The sector names that begin lines after prefix.
std::set<std::string> NamedSectors(const std::string& text, const std::string& prefix) {
  std::set<std::string> names;
  for (const std::string& line : Lines(text)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    if (rest.compare(0, 6, "track ") == 0) names.insert(rest.substr(0, rest.find(": ")));
  }
  return names;
}

// Dump A loses sectors in the MDAT data from track 44 R 9 on; dump B
// loses others, and one of GUN01.BIN; neither loses one the other does.
const std::vector<Fault> kFaultsA = {{44, 9, Fault::kLeftOut},
                                     {45, 2, Fault::kNoDataMark},
                                     {45, 4, Fault::kCrcEveryRevolution},
                                     {45, 6, Fault::kWeak}};
const std::vector<Fault> kFaultsB = {{43, 9, Fault::kNoDataMark},
                                     {44, 3, Fault::kCrcEveryRevolution},
                                     {5, 4, Fault::kLeftOut}};

std::set<std::string> NamesOf(const std::vector<Fault>& faults, int from_track = 0) {
  std::set<std::string> names;
  for (const Fault& f : faults) {
    if (f.track >= from_track) names.insert(Name(f.track, f.r));
  }
  return names;
}

class TwoDumpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = images_.Write("a.scp", fixture::BuildScp(fixture::DiskFlux(DumpWith(kFaultsA))));
    const fs::path set = images_.path() / "b";
    fs::create_directory(set);
    for (const auto& [name, bytes] : fixture::BuildKryoFlux(fixture::DiskFlux(DumpWith(kFaultsB)))) {
      fixture::WriteFile((set / name).string(), bytes);
    }
    b_ = set.string();
    clean_ = images_.Write("clean.d88", Build(fixture::SampleDisk()));
    ASSERT_EQ(Extract(clean_dir_.path(), {clean_}).status, 0);
  }

  Bytes Clean(const std::string& name) const { return testing::ReadAll(clean_dir_.path() / name); }

  ScratchDir images_, clean_dir_, work_;
  std::string a_, b_, clean_;
};

TEST_F(TwoDumpsTest, RefusalNamesTheDamagedSectorsOfTheMdatData) {
  const Result r = Extract(work_.path(), {a_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" and 4 of its sectors are damaged; it is a damaged dump"), std::string::npos)
      << lines[0];
  EXPECT_EQ(NamedSectors(r.err, "mektarn: " + a_ + ": "), NamesOf(kFaultsA));
  ASSERT_EQ(lines.size(), 6u) << r.err;
  // What to do about it comes last, in a line of its own.
  EXPECT_EQ(lines.back(), "mektarn: " + a_ + ": " + kNextStep);
  EXPECT_EQ(FilesIn(work_.path()), std::vector<std::string>{});
}

TEST_F(TwoDumpsTest, SalvageWritesEveryRecordUpToTheLastCut) {
  const Bytes older = {1, 2, 3};
  fixture::WriteFile((work_.path() / "MDAT15").string(), older);
  const Result r = Extract(work_.path(), {"--salvage", a_});
  EXPECT_EQ(r.status, 1);
  // Records 12 to 14 are cut past the sectors A lost, and written with
  // warnings; record 15 has no end marker.
  EXPECT_EQ(r.out, testing::ProgressLines(17));
  for (int k = 0; k <= 11; ++k) {
    const std::string name = (k < 10 ? "MDAT0" : "MDAT") + std::to_string(k);
    EXPECT_EQ(testing::ReadAll(work_.path() / name), Clean(name)) << name;
  }
  EXPECT_EQ(testing::ReadAll(work_.path() / "GUN01.BIN"), Clean("GUN01.BIN"));
  // The sector A left out is zeros in the record that holds its bytes.
  EXPECT_NE(testing::ReadAll(work_.path() / "MDAT12"), Clean("MDAT12"));
  EXPECT_TRUE(fs::exists(work_.path() / "MDAT14"));
  EXPECT_EQ(testing::ReadAll(work_.path() / "MDAT15"), older);
  EXPECT_FALSE(fs::exists(work_.path() / "MDAT16"));
  const std::string image = "mektarn: " + a_ + ": ";
  const std::vector<std::string> expected = {
      image + "warning: the MDAT data holds only 14 of its 16 records (MDAT15 has no end marker) "
              "and 4 of its sectors are damaged; it is a damaged dump; writing the files it holds "
              "whole",
      image + "warning: MDAT12 holds bytes of " + Name(44, 9) + ": not in the image",
      image + "warning: MDAT13 to MDAT14 were cut after it",
      image + "warning: MDAT13 holds bytes of " + Name(45, 2) +
          ": no data address mark (status 0xF0)",
      image + "warning: MDAT14 was cut after it",
      image + "warning: MDAT14 holds bytes of " + Name(45, 4) +
          ": CRC error in the data (status 0xB0)",
      image + "warning: no file holds bytes of " + Name(45, 6) +
          ": CRC error in the data (status 0xB0)",
      image + "MDAT15 to MDAT16 were not written: MDAT15 has no end marker"};
  EXPECT_EQ(Lines(r.err), expected) << r.err;
}

TEST_F(TwoDumpsTest, SalvageNamesZerosInTheFilesItWrites) {
  // B lacks a sector of GUN01.BIN: the file is written with zeros there,
  // named, as always.
  const Result r = Extract(work_.path(), {"--salvage", b_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mektarn: GUN01.BIN: warning: " + Name(5, 4) + ": not in the image\n"),
            std::string::npos)
      << r.err;
  Bytes gun01 = Clean("GUN01.BIN");
  const std::size_t at = (7 + 3) * 512;  // R 3 to 9 of track 4, then R 1 to 3 of track 5
  std::fill(gun01.begin() + static_cast<std::ptrdiff_t>(at),
            gun01.begin() + static_cast<std::ptrdiff_t>(at + 512), std::uint8_t{0});
  EXPECT_EQ(testing::ReadAll(work_.path() / "GUN01.BIN"), gun01);
  // Record 1 ends before track 43 R 9, which B could not read.
  EXPECT_EQ(testing::ReadAll(work_.path() / "MDAT01"), Clean("MDAT01"));
  // Zeros in place of track 43 R 9 move every cut after it: MDAT02 runs
  // on to the next end marker, and the records after it are named.
  const std::string image = "mektarn: " + b_ + ": ";
  const std::vector<std::string> lines = Lines(r.err);
  const std::vector<std::string> blame(lines.begin() + 3, lines.end());
  EXPECT_EQ(blame, (std::vector<std::string>{
                       image + "warning: MDAT02 holds bytes of " + Name(43, 9) +
                           ": no data address mark (status 0xF0)",
                       image + "warning: MDAT03 to MDAT13 were cut after it",
                       image + "warning: MDAT04 to MDAT05 hold bytes of " + Name(44, 3) +
                           ": CRC error in the data (status 0xB0)",
                       image + "warning: MDAT06 to MDAT13 were cut after it",
                       image + "MDAT14 to MDAT16 were not written: MDAT14 has no end marker"}))
      << r.err;
}

// Every mode that writes the nineteen files ends with status 2 when one of
// them holds bytes the image says may be wrong, and names exactly the
// files that hold them; a mark alone is no damage.
TEST(WrittenWithDamageTest, StatusTwoAndTheFilesThatHoldTheBytes) {
  struct Case {
    const char* name;
    std::function<void(Disk&)> change;
    std::vector<std::string> lines;  // "{image}" stands for the image as the run names it
    int status;
  };
  const auto status = [](int track, int r, std::uint8_t value) {
    return [=](Disk& d) { fixture::FindSector(d, track, r)->status = value; };
  };
  const std::vector<Case> cases = {
      {"CrcErrorInTheMdatData", status(43, 9, 0xB0),
       {"mektarn: {image}: warning: MDAT02 to MDAT04 hold bytes of track 43 (C 21, H 1) R 9: "
        "CRC error in the data (status 0xB0)",
        "mektarn: {image}: warning: MDAT05 to MDAT16 were cut after it"},
       2},
      {"Gun01SectorMissing",
       [](Disk& d) {
         auto& sectors = d.tracks[5].sectors;
         sectors.erase(sectors.begin() + 3);
       },
       {"mektarn: GUN01.BIN: warning: track 5 (C 2, H 1) R 4: not in the image",
        "mektarn: GUN01.BIN: warning: sectors missing, only 19712 of 20224 bytes were read from "
        "the image"},
       2},
      {"CrcErrorInGun02", status(2, 1, 0xB0),
       {"mektarn: GUN02.BIN: warning: track 2 (C 1, H 0) R 1: CRC error in the data (status 0xB0)",
        "mektarn: {image}: warning: MDAT00 to MDAT16 end with a copy of GUN02.BIN, damaged bytes "
        "included"},
       2},
      {"CrcErrorInTheMdatHeader", status(43, 8, 0xB0),
       {"mektarn: MDAT00: warning: track 43 (C 21, H 1) R 8: CRC error in the data (status 0xB0)",
        "mektarn: {image}: warning: MDAT01 to MDAT02 hold bytes of track 43 (C 21, H 1) R 8: CRC "
        "error in the data (status 0xB0)",
        "mektarn: {image}: warning: MDAT03 to MDAT16 were cut after it"},
       2},
      {"DeletedMarkOnly", [](Disk& d) { fixture::FindSector(d, 44, 5)->deleted = 0x10; },
       {"mektarn: {image}: warning: MDAT08 to MDAT09 hold bytes of track 44 (C 22, H 0) R 5: "
        "deleted-data mark"},
       0},
      {"PastTheLastRecord", status(45, 8, 0xB0),
       {"mektarn: {image}: warning: no file holds bytes of track 45 (C 22, H 1) R 8: CRC error "
        "in the data (status 0xB0)"},
       0},
  };
  for (const Case& c : cases) {
    Disk disk = fixture::SampleDisk();
    c.change(disk);
    ScratchDir dir;
    const std::string image = dir.Write("in.d88", Build(disk));
    const std::vector<std::vector<std::string>> modes = {
        {image}, {"--salvage", image}, {"--merge", image, image}};
    for (const auto& args : modes) {
      const std::string named = args[0] == "--merge" ? image + " + " + image : image;
      std::vector<std::string> expected;
      for (std::string line : c.lines) {
        if (const auto at = line.find("{image}"); at != std::string::npos) line.replace(at, 7, named);
        expected.push_back(line);
      }
      ScratchDir work;
      const Result r = Extract(work.path(), args);
      EXPECT_EQ(r.status, c.status) << c.name << " " << args[0];
      EXPECT_EQ(Lines(r.err), expected) << c.name << " " << args[0];
      EXPECT_EQ(r.out, testing::ProgressLines()) << c.name << " " << args[0];
    }
  }
}

TEST_F(TwoDumpsTest, TwoDumpsMakeTheCleanDisk) {
  const Result r = Extract(work_.path(), {"--merge", a_, b_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, testing::ProgressLines());
  for (const std::string& name : testing::OutputNames()) {
    EXPECT_EQ(testing::ReadAll(work_.path() / name), Clean(name)) << name;
  }
  // The same the other way round, and with --salvage, which has nothing
  // to save.
  ScratchDir again;
  EXPECT_EQ(Extract(again.path(), {"--salvage", "--merge", b_, a_}).status, 0);
  for (const std::string& name : testing::OutputNames()) {
    EXPECT_EQ(testing::ReadAll(again.path() / name), Clean(name)) << name;
  }

  // d88conv makes the image that gives them; of each dump's notes only
  // B's track that lacks the sector it left out, which A gives.
  const std::string made = (images_.path() / "made.d88").string();
  const Result c = Conv({"-o", made, a_, b_});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "d88conv: " + a_ + " + " + b_ + ": warning: " + b_ +
                       ": track 5 (C 2, H 1): 8 of 9 sectors found\n");
  EXPECT_EQ(c.out, made + " was created.\n");
  ScratchDir from_made;
  EXPECT_EQ(Extract(from_made.path(), {made}).status, 0);
  EXPECT_EQ(testing::ReadAll(from_made.path() / "MDAT16"), Clean("MDAT16"));

  const Result listed = Info({"--merge", a_, b_});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind(a_ + " + " + b_ + ": 2 dumps merged\n", 0), 0u) << listed.out;
  EXPECT_NE(listed.out.find("for mektarn: the MDAT data holds all 16 records"), std::string::npos)
      << listed.out;
}

// A merge names each dump by the SHA-1 of its file; a KryoFlux set, a
// folder, has none, and no line says a hash failed.
TEST_F(TwoDumpsTest, MergeListsEachDumpByItsHash) {
  std::vector<std::uint8_t> buffer;
  const std::string sha1 = HashFile(a_, buffer).sha1;
  ASSERT_EQ(sha1.size(), 40u);
  const Result listed = Info({"--merge", a_, b_});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\n  file SHA-1 of " + a_ + ": " + sha1 + "\n"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("file SHA-1: "), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("SHA-1 of " + b_), std::string::npos) << listed.out;

  const Result json = Info({"--merge", "--json", a_, b_});
  testing::Json doc;
  std::string error;
  ASSERT_TRUE(testing::ParseJson(json.out, doc, error)) << error;
  const testing::Json& merged = doc[std::size_t{0}];
  EXPECT_TRUE(merged["file_sha1"].IsNull());
  EXPECT_TRUE(merged["file_sha1_failure"].IsNull());
  const testing::Json& dumps = merged["dumps"];
  ASSERT_EQ(dumps.size(), 2u) << json.out;
  EXPECT_EQ(dumps[0]["path"].text, a_);
  EXPECT_EQ(dumps[0]["file_sha1"].text, sha1);
  EXPECT_EQ(dumps[1]["path"].text, b_);
  EXPECT_TRUE(dumps[1]["file_sha1"].IsNull());
  EXPECT_TRUE(dumps[1]["folder"].boolean);
}

// A deleted-data mark one dump reads and another does not is a
// disagreement, named the same whichever dump comes first; compared, it is
// the one difference.
TEST(MarkDisagreementTest, NamedTheSameBothWaysRound) {
  ScratchDir images;
  Disk marked = fixture::SampleDisk();
  fixture::FindSector(marked, 44, 5)->deleted = 0x10;
  const std::string m = images.Write("marked.d88", Build(marked));
  const std::string p = images.Write("plain.d88", Build(fixture::SampleDisk()));
  const std::string line =
      "dumps disagree on " + Name(44, 5) + ": only " + m + " reads a deleted-data mark; the first is used";
  for (const auto& [first, second] : {std::pair{m, p}, std::pair{p, m}}) {
    ScratchDir work;
    const Result r = Extract(work.path(), {"--merge", first, second});
    // A mark is no damage.
    EXPECT_EQ(r.status, 0) << first;
    EXPECT_EQ(Lines(r.err).at(0), "mektarn: " + first + " + " + second + ": warning: " + line)
        << r.err;
    const Result listed = Info({"--merge", first, second});
    EXPECT_NE(listed.out.find("\n  " + line + "\n"), std::string::npos) << listed.out;
    const Result made = Conv({"-o", (work.path() / "made.d88").string(), first, second});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("warning: " + line + "\n"), std::string::npos) << made.err;
  }
  const Result compared = Info({"--compare", m, p});
  EXPECT_EQ(compared.status, 1);
  EXPECT_EQ(compared.out, Name(44, 5) + ": deleted-data mark in " + m + ", good in " + p +
                              "\n1 sector differs, 719 agree\n");
}

// A sector of the MDAT data that each dump reads with one cell lost, in
// every revolution, but each at another cell: neither dump reads it good
// (each warns of it), the revolutions of both together do, and the merge
// gives the clean disk without a warning.
TEST(FluxRevolutionsTogetherTest, ReadWhatNoDumpReadsAlone) {
  ScratchDir images, clean_dir;
  const std::string clean = images.Write("clean.d88", Build(fixture::SampleDisk()));
  ASSERT_EQ(Extract(clean_dir.path(), {clean}).status, 0);
  const auto lost = [](int bit) {
    FluxDisk flux = fixture::FluxDiskOf(GameTracks(), 2);
    for (auto& revolution : flux.tracks[44]) revolution[4].flip_bit = bit;
    return flux;
  };
  const std::string a = images.Write("a.scp", fixture::BuildScp(fixture::DiskFlux(lost(100))));
  const fs::path set = images.path() / "b";
  fs::create_directory(set);
  for (const auto& [name, bytes] : fixture::BuildKryoFlux(fixture::DiskFlux(lost(2000)))) {
    fixture::WriteFile((set / name).string(), bytes);
  }
  const std::string b = set.string();
  for (const std::string& alone : {a, b}) {
    ScratchDir work;
    const Result r = Extract(work.path(), {alone});
    EXPECT_NE(r.err.find(Name(44, 5) + ": CRC error in the data (status 0xB0)"), std::string::npos)
        << r.err;
  }
  ScratchDir work;
  const Result r = Extract(work.path(), {"--merge", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& name : testing::OutputNames()) {
    EXPECT_EQ(testing::ReadAll(work.path() / name), testing::ReadAll(clean_dir.path() / name)) << name;
  }
  const Result listed = Info({"--merge", a, b});
  EXPECT_NE(listed.out.find(Name(44, 5) + " read good from the revolutions of the dumps together"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("the revolutions of the flux dumps decoded together: 1 sector taken"),
            std::string::npos)
      << listed.out;
}

TEST_F(TwoDumpsTest, AThirdDumpOfAnotherDiskIsRefused) {
  Disk other = GameTracks();
  for (auto& [t, track] : other.tracks) {
    for (fixture::Sector& s : track.sectors) {
      for (std::uint8_t& byte : s.data) byte ^= 0x5A;
    }
  }
  const std::string c = images_.Write("c.d88", Build(other));
  const Result r = Extract(work_.path(), {"--merge", a_, b_, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("mektarn: " + c + ": not a dump of the same disk as " + a_ + ": ", 0), 0u)
      << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(FilesIn(work_.path()), std::vector<std::string>{});
  EXPECT_EQ(Conv({"-o", (images_.path() / "x.d88").string(), a_, c}).status, 1);
  EXPECT_FALSE(fs::exists(images_.path() / "x.d88"));

  // No sector in common at all.
  Disk elsewhere;
  elsewhere.tracks[100].sectors = {fixture::Sector{50, 0, 1, 2, {}, {}, 0, 0, 0, Bytes(512, 1)}};
  const std::string d = images_.Write("d.d88", Build(elsewhere));
  EXPECT_EQ(Extract(work_.path(), {"--merge", a_, d}).err,
            "mektarn: " + d + ": not a dump of the same disk as " + a_ +
                ": they have no sector in common\n");
  // A second image without --merge is the usage error it always was.
  EXPECT_EQ(Extract(work_.path(), {a_, b_}).err, "Usage: mektarn [d88file]\n");
}

// "NAME: x in A, y in B; data differ" as NAME -> {x, y, data differ}, "not
// in A" as "not in the image".
std::map<std::string, std::vector<std::string>> Differences(const std::string& text,
                                                            const std::string& a,
                                                            const std::string& b) {
  std::map<std::string, std::vector<std::string>> out;
  const auto state = [](std::string s) { return s == "not" ? std::string("not in the image") : s; };
  for (const std::string& line : Lines(text)) {
    const std::size_t colon = line.find(": ");
    const std::size_t in_a = line.find(" in " + a + ", ");
    if (colon == std::string::npos || in_a == std::string::npos) continue;
    std::string rest = line.substr(in_a + 6 + a.size());
    const std::string differ = "; data differ";
    const bool data = rest.size() > differ.size() &&
                      rest.compare(rest.size() - differ.size(), differ.size(), differ) == 0;
    if (data) rest.erase(rest.size() - differ.size());
    const std::string in_b = " in " + b;
    EXPECT_EQ(rest.compare(rest.size() - in_b.size(), in_b.size(), in_b), 0) << line;
    out[line.substr(0, colon)] = {state(line.substr(colon + 2, in_a - colon - 2)),
                                  state(rest.substr(0, rest.size() - in_b.size())),
                                  data ? "differ" : ""};
  }
  return out;
}

TEST_F(TwoDumpsTest, CompareNamesExactlyTheSectorsThatDiffer) {
  const Result ab = Info({"--compare", a_, b_});
  const Result ba = Info({"--compare", b_, a_});
  EXPECT_EQ(ab.status, 1) << ab.err;
  EXPECT_EQ(ba.status, 1);
  std::set<std::string> expected = NamesOf(kFaultsA);
  for (const std::string& name : NamesOf(kFaultsB)) expected.insert(name);
  const auto x = Differences(ab.out, a_, b_), y = Differences(ba.out, b_, a_);
  std::set<std::string> named;
  for (const auto& [name, sides] : x) {
    named.insert(name);
    ASSERT_EQ(y.count(name), 1u) << name;
    EXPECT_EQ(y.at(name), (std::vector<std::string>{sides[1], sides[0], sides[2]})) << name;
  }
  EXPECT_EQ(named, expected) << ab.out;
  EXPECT_EQ(x.size(), y.size());
  EXPECT_EQ(Lines(ab.out).back(), "7 sectors differ, 92 agree");
  // Each line names both files.
  EXPECT_NE(ab.out.find(Name(44, 3) + ": good in " + a_ + ", CRC error in the data (status 0xB0) in " +
                        b_ + "; data differ\n"),
            std::string::npos)
      << ab.out;
  EXPECT_NE(ab.out.find(Name(44, 9) + ": not in " + a_ + ", good in " + b_ + "\n"), std::string::npos)
      << ab.out;
  EXPECT_EQ(x.at(Name(44, 9)), (std::vector<std::string>{"not in the image", "good", ""}));
  EXPECT_EQ(x.at(Name(44, 3)),
            (std::vector<std::string>{"good", "CRC error in the data (status 0xB0)", "differ"}));

  const Result json = Info({"--compare", "--json", a_, b_});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("\"differing\": 7"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"agreeing\": 92"), std::string::npos);

  // Another container of the same dump is the same disk.
  const std::string made = (images_.path() / "a.d88").string();
  const Result c = Conv({a_, made});
  // Written with the damage named: no plain success.
  EXPECT_EQ(c.status, 2);
  // A sector left out leaves no trace on its track to warn of.
  std::set<std::string> warned = NamesOf(kFaultsA);
  warned.erase(Name(44, 9));
  EXPECT_EQ(NamedSectors(c.err, "d88conv: " + made + ": warning: "), warned) << c.err;
  const Result same = Info({"--compare", a_, made});
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(same.out, "0 sectors differ, 98 agree\n");

  EXPECT_EQ(Info({"--compare", a_, (images_.path() / "none").string()}).status, 2);
  const Result usage = Info({"--compare", a_});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "Usage: d88info --compare [--json] IMAGE IMAGE\n");
}

// Each verdict on an image mektarn cannot take, line by line.
TEST(RefusalTest, SaysWhetherTheDiskIsDamagedOrAnother) {
  struct Case {
    const char* name;
    std::function<void(Disk&)> change;
    std::vector<std::string> lines;  // after "mektarn: IMAGE: "
  };
  const auto status = [](int track, int r, std::uint8_t value) {
    return [=](Disk& d) {
      fixture::Sector* s = fixture::FindSector(d, track, r);
      s->status = value;
      if (value == 0xF0) s->data.clear();
      if (value == 0xB0) s->data.assign(512, 0x00);
    };
  };
  const std::vector<Case> cases = {
      {"NoDataMark", status(45, 3, 0xF0),
       {"the MDAT data holds only 14 of its 16 records (MDAT15 has no end marker) and 1 of its "
        "sectors is damaged; it is a damaged dump",
        "track 45 (C 22, H 1) R 3: no data address mark (status 0xF0)"}},
      {"LeftOut",
       [](Disk& d) {
         auto& sectors = d.tracks[44].sectors;
         sectors.erase(sectors.begin() + 8);
       },
       {"the MDAT data holds only 14 of its 16 records (MDAT15 has no end marker) and 1 of its "
        "sectors is damaged; it is a damaged dump",
        "track 44 (C 22, H 0) R 9: not in the image"}},
      {"SeventeenCrcErrors",
       [&](Disk& d) {
         for (int r = 1; r <= 9; ++r) status(44, r, 0xB0)(d);
         for (int r = 1; r <= 8; ++r) status(45, r, 0xB0)(d);
       },
       [] {
         std::vector<std::string> lines = {
             "the MDAT data holds only 3 of its 16 records (MDAT04 has no end marker) and 17 of "
             "its sectors are damaged; it is a damaged dump"};
         for (int r = 1; r <= 9; ++r) {
           lines.push_back(Name(44, r) + ": CRC error in the data (status 0xB0)");
         }
         for (int r = 1; r <= 7; ++r) {
           lines.push_back(Name(45, r) + ": CRC error in the data (status 0xB0)");
         }
         lines.push_back("and 1 more damaged sector of the MDAT data");
         return lines;
       }()},
      {"TracksCutOff", [](Disk& d) { d.tracks.erase(d.tracks.find(43), d.tracks.end()); },
       [] {
         std::vector<std::string> lines = {
             "the MDAT data holds only 0 of its 16 records (MDAT01 has no end marker) and 19 of "
             "its sectors are damaged; it is a damaged dump"};
         lines.push_back(Name(43, 8) + ": not in the image");
         lines.push_back(Name(43, 9) + ": not in the image");
         for (int r = 1; r <= 9; ++r) lines.push_back(Name(44, r) + ": not in the image");
         for (int r = 1; r <= 5; ++r) lines.push_back(Name(45, r) + ": not in the image");
         lines.push_back("and 3 more damaged sectors of the MDAT data");
         return lines;
       }()},
      {"CleanWithoutRecords",
       [](Disk& d) { fixture::PlaceRun(d, 43, 8, Bytes(9472, 0x11)); },
       {"the MDAT data holds only 0 of its 16 records (MDAT01 has no end marker) and every "
        "sector of it reads good; it is not the right disk"}},
      {"EightSectorsATrack",
       [](Disk& d) {
         fixture::PlaceRun(d, 43, 8, Bytes(9472, 0x11));
         for (auto& [t, track] : d.tracks) track.sectors.pop_back();
       },
       {"the MDAT data holds only 0 of its 16 records (MDAT01 has no end marker) and every "
        "sector of it reads good; it is not the right disk"}},
      {"Blank",
       [](Disk& d) {
         for (auto& [t, track] : d.tracks) {
           for (fixture::Sector& s : track.sectors) s.data.assign(512, 0xE5);
         }
       },
       {"the sectors mektarn reads are blank (every byte is 0xE5); it is not the right disk"}},
  };
  for (const Case& c : cases) {
    Disk disk = fixture::SampleDisk();
    c.change(disk);
    ScratchDir dir;
    const std::string image = dir.Write("in.d88", Build(disk));
    ScratchDir work;
    const Result r = Extract(work.path(), {image});
    std::string expected;
    for (const std::string& line : c.lines) expected += "mektarn: " + image + ": " + line + "\n";
    if (c.lines[0].find("; it is a damaged dump") != std::string::npos) {
      expected += "mektarn: " + image + ": " + kNextStep + "\n";
    }
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{}) << c.name;
    // --salvage takes nothing from a disk that is not the game's.
    const Result salvaged = Extract(work.path(), {"--salvage", image});
    if (c.lines.size() == 1) {
      EXPECT_EQ(salvaged.err, expected) << c.name;
      EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{}) << c.name;
    }
  }
}

}  // namespace
}  // namespace mektarn
