// mektarn-pack: the files of a folder put back into a copy of the image,
// checked by extracting the copy again.
#include "pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive_builder.h"
#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"
#include "info.h"
#include "open_image.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using testing::CaseName;
using testing::ReadAll;
using testing::ScratchDir;

// File name to content: a folder as the tests see it.
using Folder = std::map<std::string, Bytes>;

constexpr std::size_t kSlot = 5353;
constexpr std::size_t kGun02Size = 3584;

// Track 4 starts after four tracks of nine 528-byte sectors.
constexpr std::size_t kTrack4 = 688 + 4 * 9 * 528;
// Where the first byte of GUN01.BIN (track 4 R 3) lies in the D88 image.
constexpr std::size_t kGun01At = kTrack4 + 2 * 528 + 16;

// The sample MDAT data, with bytes after record 16 that are not zero: they
// must stay where they are whatever the records become.
Bytes MdatArea() {
  Bytes data = fixture::SampleMdatData();
  std::size_t end = 32;
  for (const Bytes& r : fixture::SampleRecords()) end += r.size();
  for (std::size_t i = end; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x40 + i % 16);
  return data;
}

Bytes MdatHeader() {
  const Bytes area = MdatArea();
  return Bytes(area.begin(), area.begin() + 32);
}

Disk PackDisk() {
  Disk disk = fixture::LayoutDisk(46);
  fixture::PlaceRun(disk, 43, 8, MdatArea());
  return disk;
}

// The record an MDAT file holds, by the rule users are told.
Bytes RecordOf(const Bytes& file) {
  if (file.size() > kSlot + kGun02Size) return Bytes(file.begin(), file.end() - kGun02Size);
  std::size_t end = std::min(file.size(), kSlot);
  while (end > 0 && file[end - 1] == 0) --end;
  return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
}

// An MDAT file as mektarn writes it.
Bytes MdatFile(const Bytes& slot, const Bytes& gun02) {
  Bytes file = slot;
  if (file.size() < kSlot) file.resize(kSlot, 0);
  file.insert(file.end(), gun02.begin(), gun02.end());
  return file;
}

std::string MdatName(int k) { return testing::OutputNames()[static_cast<std::size_t>(k + 2)]; }

// The MDAT area of the pack disk with a new header and records, the bytes
// after the last record as they were.
Bytes MdatAreaWith(const Bytes& header, const std::vector<Bytes>& records) {
  Bytes data = MdatArea();
  std::copy(header.begin(), header.end(), data.begin());
  std::size_t at = 32;
  for (const Bytes& r : records) {
    std::copy(r.begin(), r.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    at += r.size();
  }
  return data;
}

// A record of k's kind with n bytes between its 06 and its end.
Bytes MakeRecord(int k, std::size_t n, std::uint8_t fill) {
  Bytes r;
  if (k > 1) r.push_back(0x06);
  r.insert(r.end(), n, fill);
  if (k == 16) r.push_back(0xBC);
  r.push_back(0xFF);
  return r;
}

Folder ReadFolder(const fs::path& dir) {
  Folder folder;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) folder[e.path().filename().string()] = ReadAll(e.path());
  }
  return folder;
}

void WriteFolder(const fs::path& dir, const Folder& folder) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : folder) {
    ASSERT_TRUE(fixture::WriteFile((dir / name).string(), bytes)) << name;
  }
}

using Result = testing::RunResult;

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(work_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  Result Pack(const std::vector<std::string>& args, const PackHooks& hooks = {}) {
    return testing::RunCommand(
        [&hooks](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
          return RunPack(argc, argv, out, err, hooks);
        },
        "mektarn-pack", args);
  }

  // Extracts the image into the working folder, as a user starts.
  void ExtractHere(const std::string& image) {
    const testing::RunResult r = testing::RunMektarnIn(work_.path(), image);
    // A damaged image's files are written too, with their damage named.
    ASSERT_NE(r.status, 1) << r.err;
  }
  // What mektarn makes of an image, in a folder of its own.
  Folder Extracted(const std::string& image) {
    ScratchDir dir;
    const testing::RunResult r = testing::RunMektarnIn(dir.path(), image);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFolder(dir.path());
  }
  std::string OutPath(const std::string& name = "out.d88") const {
    return (images_.path() / name).string();
  }
  // The image folder holds the image, OUT when written, and nothing else:
  // no temporary file is left.
  std::vector<std::string> ImageFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(images_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir work_, images_;
  fs::path previous_;
};

std::string TakenLine(const Folder& folder) {
  std::string line;
  for (const std::string& name : testing::OutputNames()) {
    if (folder.count(name) != 0) line += (line.empty() ? "" : ", ") + name;
  }
  return "Taken from the folder: " + (line.empty() ? "none" : line) + "\n";
}

// The files mektarn gives back must be the files given: GUN01.BIN and
// GUN02.BIN whole, the header of MDAT00, the record of each MDAT file; a
// file not given is as the image held it.
void ExpectGivenBack(const Folder& back, const Folder& given, const Folder& before) {
  for (const std::string& name : testing::OutputNames()) {
    const Folder& from = given.count(name) != 0 ? given : before;
    const Bytes& want = from.at(name);
    const Bytes& got = back.at(name);
    if (name.rfind("GUN", 0) == 0) {
      EXPECT_EQ(got, want) << name;
    } else if (name == "MDAT00") {
      EXPECT_EQ(Bytes(got.begin(), got.begin() + 32), Bytes(want.begin(), want.begin() + 32));
    } else {
      EXPECT_EQ(RecordOf(got), RecordOf(want)) << name;
    }
    if (name.rfind("MDAT", 0) == 0) {
      EXPECT_EQ(Bytes(got.end() - kGun02Size, got.end()), back.at("GUN02.BIN")) << name;
    }
  }
}

// The runs of the pack disk: what the user's files hold, edited.
struct Runs {
  Bytes gun01, gun02, header;
  std::vector<Bytes> records;
};

Runs DiskRuns() {
  const Disk disk = PackDisk();
  return {fixture::RunBytes(disk, 4, 3, 20224), fixture::RunBytes(disk, 1, 6, kGun02Size),
          MdatHeader(), fixture::SampleRecords()};
}

// The folder a user holds for the given runs; files not named are left out.
Folder FolderOf(const Runs& runs, const std::vector<std::string>& names) {
  Folder all = {{"GUN01.BIN", runs.gun01},
                {"GUN02.BIN", runs.gun02},
                {"MDAT00", MdatFile(runs.header, runs.gun02)}};
  for (int k = 1; k <= 16; ++k) {
    all[MdatName(k)] = MdatFile(runs.records[static_cast<std::size_t>(k - 1)], runs.gun02);
  }
  if (names.empty()) return all;
  Folder some;
  for (const std::string& n : names) some[n] = all.at(n);
  return some;
}

// The disk the edited runs make, with the files not given as they were.
Disk DiskOf(const Runs& runs) {
  Disk disk = PackDisk();
  fixture::PlaceRun(disk, 4, 3, runs.gun01);
  fixture::PlaceRun(disk, 1, 6, runs.gun02);
  fixture::PlaceRun(disk, 43, 8, MdatAreaWith(runs.header, runs.records));
  return disk;
}

struct EditCase {
  std::string name;
  std::function<void(Runs&)> change;
  std::vector<std::string> files;  // those put in the folder; empty for all
  // The folder as written, when it is not FolderOf the runs.
  std::function<void(Folder&)> saved;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class PackEditTest : public PackTest, public ::testing::WithParamInterface<EditCase> {};

INSTANTIATE_TEST_SUITE_P(
    Pack, PackEditTest,
    ::testing::Values(
        EditCase{"Unchanged", [](Runs&) {}, {}, nullptr},
        EditCase{"LongerRecord",
                 [](Runs& r) { r.records[2] = MakeRecord(3, 900, 0x31); }, {}, nullptr},
        EditCase{"ShorterRecord",
                 [](Runs& r) { r.records[4] = MakeRecord(5, 7, 0x32); }, {}, nullptr},
        EditCase{"LastRecordLonger",
                 [](Runs& r) { r.records[15] = MakeRecord(16, 1500, 0x33); }, {}, nullptr},
        // Longer than its 5353-byte slot: the file is the record and then
        // GUN02.BIN, and the other records must make room.
        EditCase{"RecordPastItsSlot",
                 [](Runs& r) {
                   for (int k = 2; k <= 16; ++k) {
                     r.records[static_cast<std::size_t>(k - 1)] = MakeRecord(k, 1, 0x01);
                   }
                   r.records[6] = MakeRecord(7, 6000, 0x34);
                 },
                 {}, nullptr},
        EditCase{"ChangedHeader",
                 [](Runs& r) { std::fill(r.header.begin() + 4, r.header.end(), 0x35); }, {},
                 nullptr},
        // Every byte, up to the middle of the last sector the run keeps.
        EditCase{"Gun01Edited",
                 [](Runs& r) {
                   for (auto& b : r.gun01) b = static_cast<std::uint8_t>(b ^ 0xA5);
                 },
                 {}, nullptr},
        EditCase{"Gun02Edited",
                 [](Runs& r) {
                   for (auto& b : r.gun02) b = static_cast<std::uint8_t>(b + 1);
                 },
                 {}, nullptr},
        EditCase{"SubsetOfFiles",
                 [](Runs& r) {
                   r.records[8] = MakeRecord(9, 1500, 0x36);
                   r.gun02[100] = 0x37;
                 },
                 {"GUN02.BIN", "MDAT09"}, nullptr},
        // A folder that holds only the file edited: the rest is the image's.
        EditCase{"OnlyMdat05", [](Runs& r) { r.records[4] = MakeRecord(5, 200, 0x3B); }, {"MDAT05"},
                 nullptr},
        // A record saved alone, without the fill and the GUN02.BIN copy.
        EditCase{"RecordSavedAlone",
                 [](Runs& r) { r.records[9] = MakeRecord(10, 1000, 0x38); }, {},
                 [](Folder& f) { f["MDAT10"] = MakeRecord(10, 1000, 0x38); }}),
    CaseName<::testing::TestParamInfo<EditCase>>);

TEST_P(PackEditTest, GivesBackTheFilesGiven) {
  const EditCase& c = GetParam();
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  const Folder before = Extracted(image);
  Runs runs = DiskRuns();
  c.change(runs);
  Folder given = FolderOf(runs, c.files);
  if (c.saved) c.saved(given);
  WriteFolder(work_.path(), given);

  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, TakenLine(given) + OutPath() + " was created.\n");
  // A copy of the image with only the data of the written sectors changed.
  const Bytes out = ReadAll(OutPath());
  EXPECT_EQ(out, Build(DiskOf(runs)));
  ExpectGivenBack(Extracted(OutPath()), given, before);
  EXPECT_EQ(ImageFolder(), (std::vector<std::string>{"in.d88", "out.d88"}));
}

// Other containers: OUT is of the input's kind where one is written (raw,
// ImageDisk, HFE), the D88 image the door makes of it otherwise (Teledisk
// here). Unchanged files give a file that reads as the input does, edited
// files one that reads as the input would with them, through mektarn too.
TEST_F(PackTest, OtherKindsOfInput) {
  struct Case {
    const char* name;
    std::function<Bytes(const Disk&)> container;
    Container out_kind;
  };
  const auto hfe = [](const Disk& d) {
    return fixture::BuildHfe(fixture::DiskCells(fixture::FluxDiskOf(d, 1)), 1);
  };
  const Case cases[] = {
      {"Raw", [](const Disk& d) { return fixture::RawImage(d); }, Container::kRaw},
      {"ImageDisk", [](const Disk& d) { return fixture::BuildImd(fixture::ImdTracks(d)); }, Container::kImd},
      {"HFE", hfe, Container::kHfe},
      {"Teledisk", [](const Disk& d) { return fixture::BuildTd0(fixture::Td0Of(d, 0)); }, Container::kD88},
      // A raw image of another size holds the game's disk when its tracks
      // hold its sectors: the copy is the D88 image made of it, never a
      // raw image of the game's size.
      {"RawOf40Cylinders",
       [](const Disk& d) { return fixture::RawImage(d, {40, 2, 9, 512}); }, Container::kD88},
  };
  // What the door reads a file as: its kind, and the D88 image it makes
  // (for a D88 file, the file).
  const auto read = [](const Bytes& bytes) {
    D88Image image;
    OpenedImage opened;
    OpenImageBytes(image, bytes, opened);
    return std::pair{opened.container, *image.GetMemoryImage()};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = c.container(PackDisk());
    const std::string image = images_.Write(std::string("in.") + c.name, input);
    const Folder before = Extracted(image);
    const auto expected = [&](const Bytes& d88_or_file) {
      const auto [kind, made] = read(d88_or_file);
      return c.out_kind == Container::kD88 ? std::pair{Container::kD88, ReadableAsD88(made)}
                                           : std::pair{kind, made};
    };
    WriteFolder(work_.path(), before);
    Result r = Pack({image, OutPath()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read(ReadAll(OutPath())), expected(input));
    if (c.out_kind == Container::kRaw) {
      EXPECT_EQ(ReadAll(OutPath()), input);
    }

    Runs runs = DiskRuns();
    runs.gun01[20000] = 0x39;
    runs.records[2] = MakeRecord(3, 700, 0x3A);
    const Folder given = FolderOf(runs, {});
    WriteFolder(work_.path(), given);
    r = Pack({image, OutPath()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read(ReadAll(OutPath())), expected(c.container(DiskOf(runs))));
    ExpectGivenBack(Extracted(OutPath()), given, before);
  }
}

// A refusal is one line that names the file, status 1, and nothing written.
struct RefusalCase {
  std::string name;
  std::function<Bytes()> image;            // null: the pack disk
  std::function<void(Folder&)> change;     // of the files mektarn gave
  std::string err;  // {image} and {out} stand for the paths
  std::vector<std::string> args = {"{image}", "{out}"};
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PackRefusalTest : public PackTest, public ::testing::WithParamInterface<RefusalCase> {};

template <typename F>
std::function<Bytes()> DiskWith(F change) {
  return [=] {
    Disk disk = PackDisk();
    change(disk);
    return Build(disk);
  };
}

// Sets an MDAT file's record to what edit makes of it.
template <typename F>
std::function<void(Folder&)> Record(int k, F edit) {
  return [=](Folder& f) {
    const std::string name = MdatName(k);
    Bytes record = RecordOf(f[name]);
    edit(record);
    f[name] = MdatFile(record, f["GUN02.BIN"]);
  };
}

void DropSector(Disk& d, int track, int r) {
  auto& sectors = d.tracks[track].sectors;
  sectors.erase(std::find_if(sectors.begin(), sectors.end(),
                             [r](const fixture::Sector& s) { return s.r == r; }));
  for (auto& s : sectors) s.count = static_cast<std::uint16_t>(sectors.size());
}

// A raw image whose first sector would be a D88 header if the bytes at the
// start of GUN01.BIN were a sector header of track 1 R 6: the header that
// the RawWouldReadAsD88 case writes there.
Bytes HeaderInTrack0() {
  Bytes header(688, 0);
  header[0x1C] = 0x00, header[0x1D] = 0x40, header[0x1E] = 0x0B;  // 737280
  const std::size_t gun01_in_raw = (4 * 9 + 2) * 512;
  header[0x20 + 4] = static_cast<std::uint8_t>(gun01_in_raw & 0xFF);
  header[0x20 + 5] = static_cast<std::uint8_t>(gun01_in_raw >> 8);
  return header;
}

INSTANTIATE_TEST_SUITE_P(
    Pack, PackRefusalTest,
    ::testing::Values(
        RefusalCase{"Gun01TooLong", nullptr, [](Folder& f) { f["GUN01.BIN"].push_back(0); },
                    "mektarn-pack: GUN01.BIN: it is 20225 bytes, not 20224\n"},
        RefusalCase{"Gun02TooShort", nullptr, [](Folder& f) { f["GUN02.BIN"].resize(3000); },
                    "mektarn-pack: GUN02.BIN: it is 3000 bytes, not 3584\n"},
        RefusalCase{"Mdat00TooShort", nullptr, [](Folder& f) { f["MDAT00"].resize(31); },
                    "mektarn-pack: MDAT00: it is 31 bytes, too short for the 32-byte MDAT "
                    "header\n"},
        RefusalCase{"NoEndByte", nullptr, Record(5, [](Bytes& r) { r.back() = 0x41; }),
                    "mektarn-pack: MDAT05: its record ends at byte 401 with 0x41, not with an "
                    "end byte (0xFE or 0xFF)\n"},
        RefusalCase{"LastRecordWithoutBcFf", nullptr,
                    Record(16, [](Bytes& r) { r[r.size() - 2] = 0x41; }),
                    "mektarn-pack: MDAT16: its record ends at byte 732 with 0xFF, not with 0xBC "
                    "0xFF\n"},
        RefusalCase{"EmptyRecord", nullptr, [](Folder& f) { f["MDAT05"] = Bytes(8937, 0); },
                    "mektarn-pack: MDAT05: it holds no record: its first 5353 bytes are all "
                    "zero\n"},
        RefusalCase{"RecordNotStartingWith06", nullptr,
                    Record(6, [](Bytes& r) { r[0] = 0x41; }),
                    "mektarn-pack: MDAT06: byte 0 is 0x41, not the 0x06 that starts every "
                    "record after the first\n"},
        RefusalCase{"EndMarkerInsideRecord", nullptr,
                    Record(7, [](Bytes& r) { r[10] = 0xFE, r[11] = 0x06; }),
                    "mektarn-pack: MDAT07: byte 10 is an end marker inside the record (0xFE "
                    "before 0x06); the record would end there\n"},
        RefusalCase{"BcFfInsideLastRecord", nullptr,
                    Record(16, [](Bytes& r) { r[10] = 0xBC, r[11] = 0xFF; }),
                    "mektarn-pack: MDAT16: byte 11 is an end marker inside the record (0xFF "
                    "after 0xBC); the record would end there\n"},
        // The sample leaves 1328 bytes free; record 16 then starts at byte
        // 8789 of the area.
        // The file that grew is named, not the record the end falls in.
        RefusalCase{"RecordsPassTheAreaEnd", nullptr,
                    Record(3, [](Bytes& r) { r.insert(r.begin() + 1, 1378, 0x42); }),
                    "mektarn-pack: MDAT03: it is 1378 bytes longer than before; the MDAT area "
                    "has 1328 bytes free, so the records are 50 bytes too long for it\n"},
        RefusalCase{"TwoRecordsGrew", nullptr,
                    [](Folder& f) {
                      Record(5, [](Bytes& r) { r.insert(r.begin() + 1, 1000, 0x42); })(f);
                      Record(9, [](Bytes& r) { r.insert(r.begin() + 1, 400, 0x42); })(f);
                    },
                    "mektarn-pack: MDAT05: it is 1000 bytes longer than before; the MDAT area "
                    "has 1328 bytes free, so the records are 72 bytes too long for it (MDAT09 "
                    "grew too)\n"},
        RefusalCase{"HugeMdatFile", nullptr,
                    [](Folder& f) { f["MDAT02"] = Bytes(1 << 20, 0x43); },
                    "mektarn-pack: MDAT02: it is 1044680 bytes longer than before; the MDAT area "
                    "has 1328 bytes free, so the records are 1043352 bytes too long for it\n"},
        // Run in the wrong folder, it would write a copy that looks edited.
        RefusalCase{"NothingToPutBack", nullptr, [](Folder& f) { f.clear(); },
                    "mektarn-pack: {folder}: nothing to put back: none of GUN01.BIN, GUN02.BIN "
                    "and MDAT00 to MDAT16 is in this folder\n"},
        RefusalCase{"RoomTakesTheImageAlone", nullptr, nullptr,
                    "Usage: mektarn-pack IMAGE [OUT]\n",
                    {"--room", "{image}", "{out}"}},
        RefusalCase{"SectorMissing",
                    DiskWith([](Disk& d) { DropSector(d, 6, 2); }),
                    [](Folder& f) { f["GUN01.BIN"][17 * 512 + 3] = 0x44; },
                    "mektarn-pack: GUN01.BIN: byte 8707 falls on track 6 (C 3, H 0) R 2, which "
                    "is not in the image, so it cannot be put back\n"},
        // Track 45 R 6 holds bytes 8192 to 8703 of the MDAT area, after
        // the last record, which starts at byte 7411; a longer one reaches
        // past the 300 bytes stored.
        RefusalCase{"ShortSector",
                    DiskWith([](Disk& d) { fixture::FindSector(d, 45, 6)->data.resize(300); }),
                    Record(16, [](Bytes& r) { r.insert(r.begin() + 1, 600, 0x45); }),
                    "mektarn-pack: MDAT16: byte 1081 falls on track 45 (C 22, H 1) R 6, of "
                    "which the image holds only 300 bytes, so it cannot be put back\n"},
        // Track 5 is made to start inside the data of track 4 R 3: writing
        // GUN01.BIN would rewrite the headers of another track.
        RefusalCase{"SectorSharesBytesWithAHeader",
                    DiskWith([](Disk& d) { d.entries[5] = kGun01At; }),
                    [](Folder& f) { f["GUN01.BIN"][0] = 0x46; },
                    "mektarn-pack: {image}: track 4 (C 2, H 0) R 3: its data shares bytes with "
                    "a header or another sector of the image, so it cannot be written alone\n"},
        // Track 5 is made to start inside the data of track 4 R 3, with
        // one sector whose data is bytes 116 to 627 of that sector's place:
        // the two sectors share bytes, and both are changed.
        RefusalCase{"SectorsShareBytes",
                    DiskWith([](Disk& d) {
                      const Bytes header = {2, 1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02};
                      std::copy(header.begin(), header.end(),
                                fixture::FindSector(d, 4, 3)->data.begin() + 100);
                      d.entries[5] = kGun01At + 100;
                    }),
                    [](Folder& f) {
                      f["GUN01.BIN"][5] ^= 0xFF;
                      f["GUN01.BIN"][7 * 512 + 184] ^= 0xFF;  // byte 300 of track 4 R 3
                    },
                    "mektarn-pack: {image}: track 5 (C 2, H 1) R 1: its data shares bytes with "
                    "a header or another sector of the image, so it cannot be written alone\n"},
        RefusalCase{"RawWouldReadAsD88",
                    [] {
                      Disk disk = PackDisk();
                      const Bytes header = HeaderInTrack0();
                      std::copy_n(header.begin(), 512, fixture::FindSector(disk, 0, 1)->data.begin());
                      std::copy_n(header.begin() + 512, 176,
                                  fixture::FindSector(disk, 0, 2)->data.begin());
                      return fixture::RawImage(disk);
                    },
                    [](Folder& f) {
                      const Bytes sector_header = {0, 1, 6, 2, 1, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 2};
                      std::copy(sector_header.begin(), sector_header.end(), f["GUN01.BIN"].begin());
                    },
                    "mektarn-pack: {out}: with these files it would be read as a D88 image, not "
                    "as the raw image it is\n"},
        RefusalCase{"NotTheGame", [] { return Build(fixture::LayoutDisk(46)); }, nullptr,
                    "mektarn-pack: {image}: the MDAT data holds only 0 of its 16 records "
                    "(MDAT01 has no end marker) and every sector of it reads good; it is not the "
                    "right disk\n"},
        RefusalCase{"Archive", [] { return Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}; }, nullptr,
                    "mektarn-pack: {image}: " + testing::ArchiveLine("it is a ZIP archive") + "\n"},
        RefusalCase{"ImageMissing", nullptr, nullptr,
                    "mektarn-pack: {image}.gone: cannot open: No such file or directory\n",
                    {"{image}.gone", "{out}"}},
        RefusalCase{"OutIsTheImage", nullptr, nullptr,
                    "mektarn-pack: {image}: is the same file as the image\n",
                    {"{image}", "{image}"}},
        // The packed image is never written over a file it was made from.
        RefusalCase{"OutIsAFileItPutsBack", nullptr, Record(5, [](Bytes& r) { r[2] ^= 0x01; }),
                    "mektarn-pack: MDAT05: is MDAT05, one of the files this run reads; give "
                    "another name\n",
                    {"{image}", "MDAT05"}},
        RefusalCase{"OutIsAFileItPutsBackByAnotherName", nullptr, nullptr,
                    "mektarn-pack: ./sub/../GUN01.BIN: is GUN01.BIN, one of the files this run "
                    "reads; give another name\n",
                    {"{image}", "./sub/../GUN01.BIN"}}),
    CaseName<::testing::TestParamInfo<RefusalCase>>);

TEST_P(PackRefusalTest, OneLineAndNothingWritten) {
  const RefusalCase& c = GetParam();
  const Bytes bytes = c.image ? c.image() : Build(PackDisk());
  const std::string image = images_.Write("in.d88", bytes);
  // The user's files are what mektarn gave, changed; an image mektarn
  // refuses leaves the files of the pack disk.
  const testing::RunResult extracted = testing::RunMektarnIn(work_.path(), image);
  if (extracted.status == 1) {
    ExtractHere(images_.Write("good.d88", Build(PackDisk())));
    fs::remove(images_.path() / "good.d88");
  }
  Folder folder = ReadFolder(work_.path());
  if (c.change) c.change(folder);
  WriteFolder(work_.path(), folder);

  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (const auto at = a.find("{image}"); at != std::string::npos) a.replace(at, 7, image);
    if (a == "{out}") a = OutPath();
    args.push_back(a);
  }
  std::string err = c.err;
  if (const auto at = err.find("{image}"); at != std::string::npos) err.replace(at, 7, image);
  if (const auto at = err.find("{out}"); at != std::string::npos) err.replace(at, 5, OutPath());
  if (const auto at = err.find("{folder}"); at != std::string::npos) {
    err.replace(at, 8, fs::current_path().u8string());
  }
  fs::create_directory(work_.path() / "sub");
  const Result r = Pack(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(ImageFolder(), std::vector<std::string>{"in.d88"});
  fs::remove(work_.path() / "sub");
  EXPECT_EQ(ReadFolder(work_.path()), folder);
}

TEST_F(PackTest, TooLargeToCopy) {
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  fs::resize_file(image, 64 * 1024 * 1024 + 1);
  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mektarn-pack: " + image +
                       ": it is 67108865 bytes; mektarn-pack copies D88 images of up to "
                       "67108864 bytes\n");
  EXPECT_FALSE(fs::exists(OutPath()));
}

// A CRC error or a deleted-data mark may be a protection the game checks:
// a sector that carries one keeps it, and is named when its bytes change.
TEST_F(PackTest, FlaggedSectorsKeepTheirFlagsAndAreNamed) {
  Disk disk = PackDisk();
  fixture::FindSector(disk, 6, 2)->status = 0xB0;
  fixture::FindSector(disk, 6, 3)->deleted = 0x10;
  fixture::FindSector(disk, 44, 2)->status = 0xB0;
  fixture::FindSector(disk, 44, 2)->deleted = 0x10;
  fixture::FindSector(disk, 6, 4)->status = 0xA0;  // left as it is
  const std::string image = images_.Write("in.d88", Build(disk));
  ExtractHere(image);
  Folder folder = ReadFolder(work_.path());
  folder["GUN01.BIN"][17 * 512] ^= 0xFF;  // track 6 R 2
  folder["GUN01.BIN"][18 * 512] ^= 0xFF;  // track 6 R 3
  folder["GUN01.BIN"][0] ^= 0xFF;         // track 4 R 3, no flag
  Bytes record = RecordOf(folder["MDAT06"]);
  record[1] = 0x47;                      // MDAT06 starts in track 44 R 2
  folder["MDAT06"] = MdatFile(record, folder["GUN02.BIN"]);
  WriteFolder(work_.path(), folder);

  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "mektarn-pack: GUN01.BIN: warning: track 6 (C 3, H 0) R 2 is written and keeps its "
            "flags, which the game may check: CRC error in the data (status 0xB0)\n"
            "mektarn-pack: GUN01.BIN: warning: track 6 (C 3, H 0) R 3 is written and keeps its "
            "flags, which the game may check: deleted-data mark\n"
            "mektarn-pack: MDAT06: warning: track 44 (C 22, H 0) R 2 is written and keeps its "
            "flags, which the game may check: CRC error in the data (status 0xB0); "
            "deleted-data mark\n");
  fixture::PlaceRun(disk, 4, 3, folder["GUN01.BIN"]);
  std::vector<Bytes> records = fixture::SampleRecords();
  records[5] = record;
  fixture::PlaceRun(disk, 43, 8, MdatAreaWith(MdatHeader(), records));
  EXPECT_EQ(ReadAll(OutPath()), Build(disk));
}

// A sector the image lacks holds zeros for mektarn; files that keep those
// zeros go back, and the image stays without the sector.
TEST_F(PackTest, MissingSectorKeepsItsZeros) {
  Disk disk = PackDisk();
  DropSector(disk, 6, 2);
  const std::string image = images_.Write("in.d88", Build(disk));
  ExtractHere(image);
  Folder folder = ReadFolder(work_.path());
  folder["GUN01.BIN"][5] = 0x48;
  WriteFolder(work_.path(), folder);
  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  fixture::PlaceRun(disk, 4, 3, Bytes(folder["GUN01.BIN"].begin(), folder["GUN01.BIN"].begin() + 6));
  EXPECT_EQ(ReadAll(OutPath()), Build(disk));
}

TEST_F(PackTest, GameOnTheSecondDisk) {
  const Disk first = fixture::LayoutDisk(46);
  const std::string image = images_.Write("in.d88", Build({first, PackDisk()}));
  ExtractHere(image);
  Runs runs = DiskRuns();
  runs.records[0] = MakeRecord(1, 100, 0x49);
  WriteFolder(work_.path(), FolderOf(runs, {"MDAT01"}));
  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "mektarn-pack: " + image +
                       ": warning: disk 0 does not hold the data; putting the files on disk 1 "
                       "instead\n");
  EXPECT_EQ(ReadAll(OutPath()), Build({first, DiskOf(runs)}));
}

#if defined(__unix__)
// A name that is a link, a directory or a FIFO is not taken, and no link
// is followed: the image keeps its bytes there.
TEST_F(PackTest, OnlyRegularFilesAreTaken) {
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  ExtractHere(image);
  Folder folder = ReadFolder(work_.path());
  Bytes elsewhere = folder["MDAT05"];
  elsewhere[1] = 0x4A;
  const std::string target = images_.Write("elsewhere", elsewhere);
  fs::remove(work_.path() / "MDAT05");
  fs::create_symlink(target, work_.path() / "MDAT05");
  fs::remove(work_.path() / "GUN02.BIN");
  fs::create_directory(work_.path() / "GUN02.BIN");
  fs::remove(work_.path() / "MDAT06");
  ASSERT_EQ(mkfifo((work_.path() / "MDAT06").c_str(), 0600), 0);
  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "mektarn-pack: GUN02.BIN: warning: it is a directory, not a regular file; the "
            "image's bytes are kept\n"
            "mektarn-pack: MDAT05: warning: it is a symbolic link, not a regular file; the "
            "image's bytes are kept\n"
            "mektarn-pack: MDAT06: warning: it is a FIFO, not a regular file; the image's "
            "bytes are kept\n");
  EXPECT_EQ(r.out.find("GUN02.BIN"), std::string::npos);
  EXPECT_EQ(r.out.find("MDAT05"), std::string::npos);
  EXPECT_EQ(ReadAll(OutPath()), Build(PackDisk()));
}

TEST_F(PackTest, AFileThatCannotBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file whatever its mode";
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  ExtractHere(image);
  fs::permissions(work_.path() / "MDAT03", fs::perms::none);
  const Result r = Pack({image, OutPath()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mektarn-pack: MDAT03: cannot read: Permission denied\n");
  EXPECT_FALSE(fs::exists(OutPath()));
}
#endif

// What is read back is what mektarn would extract from OUT; a difference
// from the files given is a bug, and nothing is written.
TEST_F(PackTest, ADifferenceOnReadingBackWritesNothing) {
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  ExtractHere(image);
  PackHooks hooks;
  hooks.before_read_back = [](std::vector<std::uint8_t>& bytes) { bytes[kGun01At + 5] ^= 1; };
  const Result r = Pack({image, OutPath()}, hooks);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "mektarn-pack: " + OutPath() +
                       ": read back as mektarn reads it, it gives another GUN01.BIN (from byte 5 "
                       "on); nothing was written. This is a bug: please report it with the image "
                       "and the files\n");
  EXPECT_EQ(ImageFolder(), std::vector<std::string>{"in.d88"});
}

// OUT appears whole or not at all: it is written under a temporary name
// beside it and renamed; an OUT already there is replaced.
TEST_F(PackTest, OutIsWrittenBesideAndRenamed) {
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  ExtractHere(image);
  images_.Write("out.d88", Bytes(10, 0x4B));
  std::string temp;
  PackHooks hooks;
  hooks.temp_files.after_create = [&](const std::string& t) {
    temp = t;
    EXPECT_EQ(ReadAll(OutPath()), Bytes(10, 0x4B));
  };
  const Result r = Pack({image, OutPath()}, hooks);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::path(temp).parent_path(), images_.path());
  EXPECT_EQ(ReadAll(OutPath()), Build(PackDisk()));
  EXPECT_EQ(ImageFolder(), (std::vector<std::string>{"in.d88", "out.d88"}));
}

// Dropped on the program, an image comes alone: its copy goes beside it.
TEST_F(PackTest, WithoutOutTheCopyGoesBesideTheImage) {
  const std::string image = images_.Write("game.d88", Build(PackDisk()));
  ExtractHere(image);
  const Result r = Pack({image});
  EXPECT_EQ(r.status, 0);
  const std::string packed = (images_.path() / "game-packed.d88").string();
  EXPECT_EQ(r.out, TakenLine(ReadFolder(work_.path())) + packed + " was created.\n");
  EXPECT_EQ(ReadAll(packed), Build(PackDisk()));

  struct Case {
    const char* image;
    bool own_kind;
    const char* packed;
  };
  const Case cases[] = {
      {"disks/game.d88", true, "disks/game-packed.d88"},
      {"game.d77", true, "game-packed.d77"},
      {"game.TD0", false, "game-packed.d88"},
      {"game.IMD", true, "game-packed.IMD"},
      {"disks/game.hfe", true, "disks/game-packed.hfe"},
      {"disks/game.img", true, "disks/game-packed.img"},
      {"game", true, "game-packed"},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedPath(c.image, c.own_kind), c.packed) << c.image;
  // The HFE file dropped on the program gives an HFE file beside it.
  const std::string hfe = images_.Write(
      "drive.hfe", fixture::BuildHfe(fixture::DiskCells(fixture::FluxDiskOf(PackDisk(), 1)), 1));
  ASSERT_EQ(Pack({hfe}).status, 0);
  D88Image back;
  OpenedImage opened;
  ASSERT_TRUE(OpenImage(back, (images_.path() / "drive-packed.hfe").string().c_str(), opened));
  EXPECT_EQ(opened.container, Container::kHfe);
}

// A KryoFlux set is its folder: the copy never goes into it, whether OUT
// is one of its files, another name there, or left out with the folder or
// a file of it given.
TEST_F(PackTest, NeverWritesIntoTheKryoFluxSetItReads) {
  Disk game = PackDisk();
  Disk runs;
  runs.media = 0x00;
  for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) runs.tracks[t] = game.tracks[t];
  const fs::path set = images_.path() / "kf";
  fs::create_directory(set);
  for (const auto& [name, bytes] : fixture::BuildKryoFlux(fixture::DiskFlux(fixture::FluxDiskOf(runs, 1)))) {
    ASSERT_TRUE(fixture::WriteFile((set / name).string(), bytes)) << name;
  }
  const auto set_files = [&set] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(set)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = set_files();
  // Only MDAT05, edited: that one is taken, the rest are the image's.
  Folder folder = Extracted(set.string());
  Record(5, [](Bytes& r) { r[2] ^= 0x01; })(folder);
  WriteFolder(work_.path(), {{"MDAT05", folder["MDAT05"]}});

  const std::string kf = set.string(), track = (set / "track02.0.raw").string();
  const std::string beside = (images_.path() / "kf-packed.d88").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string written;  // empty: refused
  };
  const Case cases[] = {
      {"OutIsAFileOfTheSet", {kf, track}, ""},
      {"OutIsANewNameInTheFolder", {track, (set / "packed.d88").string()}, ""},
      {"OutIsTheFolder", {track, kf + "/"}, ""},
      {"FolderWithItsSlash", {kf + "/"}, beside},
      {"FolderWithoutItsSlash", {kf}, beside},
      {"AFileOfTheSet", {track}, beside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(beside);
    const Result r = Pack(c.args);
    EXPECT_EQ(set_files(), before);
    if (c.written.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "mektarn-pack: " + c.args.back() + ": is inside " + kf +
                           ", the folder of the KryoFlux set the image is read from; give a "
                           "name outside it\n");
      EXPECT_FALSE(fs::exists(beside));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Taken from the folder: MDAT05\n" + c.written + " was created.\n");
    EXPECT_EQ(Extracted(c.written).at("MDAT05"), folder["MDAT05"]);
  }
}

// How much room the records may grow into, from mektarn-pack --room and
// d88info alike.
TEST_F(PackTest, RoomLeftInTheMdatArea) {
  const std::string image = images_.Write("in.d88", Build(PackDisk()));
  const Result r = Pack({"--room", image});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, image + ": the MDAT area has 1328 bytes free; its header and records take "
                           "8144 of its 9472 bytes\n");
  const char* argv[] = {"d88info", image.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, argv, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("\nfor mektarn: the MDAT area has 1328 bytes free\n"), std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace mektarn
