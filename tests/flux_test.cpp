// Flux and bitcell containers: tracks written in code from a list of
// sectors, read back by a drive that is slow, fast, unsteady or jittery,
// and laid out in every container the door reads.
#include "conv.h"
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "d88_image.h"
#include "flux_builder.h"
#include "flux_decoder.h"
#include "kryoflux_image.h"
#include "mfi_image.h"
#include "open_image.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::FluxDisk;
using fixture::FluxRevolution;
using fixture::Sector;
using testing::ScratchDir;

// What the door made of a file or folder.
struct Opened {
  bool ok = false;
  Container container = Container::kD88;
  Conversion conversion;
  Bytes image;
};

Opened Open(const std::string& path, const std::vector<bool>* wanted = nullptr) {
  D88Image reader;
  OpenedImage opened;
  Opened result;
  result.ok = OpenImage(reader, path.c_str(), opened, wanted);
  result.container = opened.container;
  result.conversion = opened.conversion;
  if (reader.GetMemoryImage() != nullptr) result.image = *reader.GetMemoryImage();
  return result;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Writes the disk's flux as a SuperCard Pro file.
std::string WriteScp(const ScratchDir& dir, const FluxDisk& disk, const std::string& name = "disk.scp") {
  return dir.Write(name, fixture::BuildScp(fixture::DiskFlux(disk)));
}

// The drive of the tests: a tenth of a cell of jitter, 3% slow, and a
// slow swing of 2% over each revolution.
fixture::DriveOptions WornDrive() {
  fixture::DriveOptions drive;
  drive.jitter = 0.10;
  drive.speed = 1.03;
  drive.drift = 0.02;
  return drive;
}

Sector Made(int track, int r, Bytes data, int n = 2) {
  Sector s;
  s.c = static_cast<std::uint8_t>(track / 2);
  s.h = static_cast<std::uint8_t>(track % 2);
  s.r = static_cast<std::uint8_t>(r);
  s.n = static_cast<std::uint8_t>(n);
  s.data = std::move(data);
  return s;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

// Track 2 (cylinder 1, head 0), nine sectors of 512 bytes.
constexpr int kTrack = 2;

Disk BaseDisk() {
  Disk d;
  d.media = 0x00;
  for (int r = 1; r <= 9; ++r) {
    d.tracks[kTrack].sectors.push_back(Made(kTrack, r, Pattern(512, static_cast<std::uint8_t>(r))));
  }
  return d;
}

FluxRevolution& Rev(FluxDisk& f, std::size_t r) { return f.tracks[kTrack][r]; }
fixture::FluxSector& At(FluxDisk& f, std::size_t rev, int r) {
  for (fixture::FluxSector& s : Rev(f, rev)) {
    if (s.r == r) return s;
  }
  return Rev(f, rev).front();
}
Sector& At(Disk& d, int r) {
  for (Sector& s : d.tracks[kTrack].sectors) {
    if (s.r == r) return s;
  }
  return d.tracks[kTrack].sectors.front();
}

struct DecodeCase {
  const char* name;
  std::function<void(FluxDisk&)> change;
  std::function<void(Disk&)> expect;
  const char* fact = "";  // a line the conversion's facts hold
  const char* note = "";  // a line its notes hold
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Every revolution of the track changed alike.
std::function<void(FluxDisk&)> Everywhere(std::function<void(FluxRevolution&)> change) {
  return [change](FluxDisk& f) {
    for (FluxRevolution& rev : f.tracks[kTrack]) change(rev);
  };
}

fixture::FluxSector& Find(FluxRevolution& rev, int r) {
  for (fixture::FluxSector& s : rev) {
    if (s.r == r) return s;
  }
  return rev.front();
}

class FluxDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

INSTANTIATE_TEST_SUITE_P(
    Flux, FluxDecodeTest,
    ::testing::Values(
        DecodeCase{"WornDrive", [](FluxDisk&) {}, [](Disk&) {}},
        DecodeCase{"SteadyDrive", [](FluxDisk& f) { f.drive = fixture::DriveOptions(); },
                   [](Disk&) {}},
        DecodeCase{"FastDrive", [](FluxDisk& f) { f.drive.speed = 0.97; }, [](Disk&) {}},
        // A 2DD disk in a drive turning at 360 rpm.
        DecodeCase{"Rate300", [](FluxDisk& f) { f.drive.kbps = 300; }, [](Disk&) {}},
        DecodeCase{"Rate500",
                   [](FluxDisk& f) {
                     f.drive.kbps = 500;
                     f.cells.bytes = 12500;
                   },
                   [](Disk& d) { d.media = 0x20; }},
        // A 2HD disk in a drive turning at 300 rpm: flux no rate class
        // fits, whose cell is measured.
        DecodeCase{"Rate417",
                   [](FluxDisk& f) {
                     f.drive.kbps = 417;
                     f.cells.bytes = 10416;
                   },
                   [](Disk& d) { d.media = 0x20; }},
        DecodeCase{"Fm",
                   [](FluxDisk& f) {
                     f.drive.kbps = 125;
                     f.cells.fm = true;
                     f.cells.bytes = 3125;
                     for (FluxRevolution& rev : f.tracks[kTrack]) {
                       rev.resize(8);
                       for (fixture::FluxSector& s : rev) s.n = 1;
                     }
                   },
                   [](Disk& d) {
                     d.tracks[kTrack].sectors.resize(8);
                     for (Sector& s : d.tracks[kTrack].sectors) {
                       s.n = 1;
                       s.data.resize(256);
                       s.density = 0x40;
                     }
                   }},
        DecodeCase{"WeakInOneRevolution",
                   [](FluxDisk& f) {
                     At(f, 0, 3).bad_data_crc = true;
                     At(f, 0, 3).data[100] ^= 0xFF;
                   },
                   [](Disk&) {}, "track 2 (C 1, H 0): R 3 read good only in revolution 2 of 3"},
        DecodeCase{"IdWeakInOneRevolution", [](FluxDisk& f) { At(f, 0, 8).bad_id_crc = true; },
                   [](Disk&) {}, "track 2 (C 1, H 0): R 8 read good only in revolution 2 of 3"},
        DecodeCase{"SectorOnlyInLaterRevolutions",
                   [](FluxDisk& f) { Rev(f, 0).pop_back(); }, [](Disk&) {},
                   "track 2 (C 1, H 0): R 9 read good only in revolution 2 of 3"},
        // The first revolution alone reads all it holds good; what it
        // lacks is still found in the others, at either end of the track.
        // (Its sectors move up into the room left, so R 2 is met first.)
        DecodeCase{"FirstSectorOnlyInLaterRevolutions",
                   [](FluxDisk& f) { Rev(f, 0).erase(Rev(f, 0).begin()); },
                   [](Disk& d) {
                     auto& s = d.tracks[kTrack].sectors;
                     std::swap(s[0], s[1]);
                   },
                   "track 2 (C 1, H 0): R 1 read good only in revolution 2 of 3"},
        // Data most revolutions agree on, wherever the odd one is.
        DecodeCase{"DataErrorInEveryRevolution",
                   [](FluxDisk& f) {
                     for (std::size_t r = 0; r < 3; ++r) {
                       At(f, r, 4).bad_data_crc = true;
                       At(f, r, 4).data[7] = r == 1 ? 0xEE : 0x11;
                     }
                   },
                   [](Disk& d) {
                     At(d, 4).status = 0xB0;
                     At(d, 4).data[7] = 0x11;
                   }},
        DecodeCase{"DataErrorMajorityFromLaterRevolutions",
                   [](FluxDisk& f) {
                     for (std::size_t r = 0; r < 3; ++r) {
                       At(f, r, 4).bad_data_crc = true;
                       At(f, r, 4).data[7] = r == 0 ? 0xEE : 0x11;
                     }
                   },
                   [](Disk& d) {
                     At(d, 4).status = 0xB0;
                     At(d, 4).data[7] = 0x11;
                   }},
        DecodeCase{"DataErrorTieTakesTheFirst",
                   [](FluxDisk& f) {
                     for (std::size_t r = 0; r < 3; ++r) {
                       At(f, r, 4).bad_data_crc = true;
                       At(f, r, 4).data[7] = static_cast<std::uint8_t>(0x20 + r);
                     }
                   },
                   [](Disk& d) {
                     At(d, 4).status = 0xB0;
                     At(d, 4).data[7] = 0x20;
                   }},
        DecodeCase{"DeletedMark", Everywhere([](FluxRevolution& rev) { Find(rev, 5).deleted = true; }),
                   [](Disk& d) {
                     At(d, 5).deleted = 0x10;
                     At(d, 5).status = 0x10;
                   }},
        DecodeCase{"DeletedMarkWithDataError",
                   Everywhere([](FluxRevolution& rev) {
                     Find(rev, 5).deleted = true;
                     Find(rev, 5).bad_data_crc = true;
                   }),
                   [](Disk& d) {
                     At(d, 5).deleted = 0x10;
                     At(d, 5).status = 0xB0;
                   }},
        DecodeCase{"IdWithoutData", Everywhere([](FluxRevolution& rev) { Find(rev, 6).no_data = true; }),
                   [](Disk& d) {
                     At(d, 6).status = 0xF0;
                     At(d, 6).data.clear();
                   }},
        // A data mark later than a controller waits for belongs to no ID.
        DecodeCase{"DataPastTheGap", Everywhere([](FluxRevolution& rev) { Find(rev, 2).gap2 = 40; }),
                   [](Disk& d) {
                     At(d, 2).status = 0xF0;
                     At(d, 2).data.clear();
                   }},
        DecodeCase{"DataAtTheEndOfTheGap",
                   Everywhere([](FluxRevolution& rev) { Find(rev, 2).gap2 = 28; }), [](Disk&) {}},
        DecodeCase{"SectorLeftOut",
                   Everywhere([](FluxRevolution& rev) { rev.erase(rev.begin() + 6); }),
                   [](Disk& d) {
                     auto& s = d.tracks[kTrack].sectors;
                     s.erase(s.begin() + 6);
                   }},
        DecodeCase{"IdNeverChecksOut",
                   Everywhere([](FluxRevolution& rev) { Find(rev, 8).bad_id_crc = true; }),
                   [](Disk& d) {
                     auto& s = d.tracks[kTrack].sectors;
                     s.erase(s.begin() + 7);
                   },
                   "",
                   "track 2 (C 1, H 0): an ID field at 76% of the revolution never checked out "
                   "(read as C 1, H 0, R 8, N 2, in 3 of 3 revolutions)"},
        DecodeCase{"InterleavedOrderKept",
                   Everywhere([](FluxRevolution& rev) {
                     std::stable_partition(rev.begin(), rev.end(),
                                           [](const fixture::FluxSector& s) { return s.r % 2 == 1; });
                   }),
                   [](Disk& d) {
                     auto& s = d.tracks[kTrack].sectors;
                     std::stable_partition(s.begin(), s.end(), [](const Sector& x) { return x.r % 2 == 1; });
                   }},
        DecodeCase{"OneRevolution", [](FluxDisk& f) { f.tracks[kTrack].resize(1); }, [](Disk&) {}}),
    testing::CaseName<::testing::TestParamInfo<DecodeCase>>);

TEST_P(FluxDecodeTest, MakesTheSectorsAControllerReads) {
  const DecodeCase& c = GetParam();
  FluxDisk flux = fixture::FluxDiskOf(BaseDisk(), 3);
  flux.drive = WornDrive();
  c.change(flux);
  Disk expected = BaseDisk();
  c.expect(expected);
  ScratchDir dir;
  const Opened opened = Open(WriteScp(dir, flux));
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.container, Container::kScp);
  EXPECT_EQ(opened.image, Build(expected));
  const std::string facts = Joined(opened.conversion.facts);
  const std::string notes = Joined(opened.conversion.notes);
  EXPECT_EQ(facts, *c.fact ? std::string(c.fact) + "\n" : "");
  EXPECT_EQ(notes, *c.note ? std::string(c.note) + "\n" : "");
}

// A few tracks of two sides, as every container holds them.
Disk SmallDisk() {
  Disk d;
  d.media = 0x00;
  for (int t = 0; t < 4; ++t) {
    for (int r = 1; r <= 9; ++r) {
      d.tracks[t].sectors.push_back(Made(t, r, fixture::SectorData(t, r)));
    }
  }
  return d;
}

struct ContainerFiles {
  std::string scp, kryoflux_folder, kryoflux_file, hfe1, hfe3, mfm, mfi;
};

ContainerFiles WriteContainers(const ScratchDir& dir, const FluxDisk& flux) {
  ContainerFiles files;
  files.scp = WriteScp(dir, flux);
  FluxDisk kryoflux = flux;
  kryoflux.drive.sample_hz = 24027428.5714286;
  const fs::path folder = dir.path() / "stream";
  fs::create_directory(folder);
  for (const auto& [name, bytes] : fixture::BuildKryoFlux(fixture::DiskFlux(kryoflux))) {
    fixture::WriteFile((folder / name).string(), bytes);
  }
  files.kryoflux_folder = folder.string();
  files.kryoflux_file = (folder / "track01.1.raw").string();
  const std::map<int, Bytes> cells = fixture::DiskCells(flux);
  files.hfe1 = dir.Write("disk.hfe", fixture::BuildHfe(cells, 1));
  files.hfe3 = dir.Write("disk3.hfe", fixture::BuildHfe(cells, 3));
  files.mfm = dir.Write("disk.mfm", fixture::BuildHxcMfm(cells));
  files.mfi = dir.Write("disk.mfi", fixture::BuildMfi(cells));
  return files;
}

// The same disk from every container: the same image, named on the first
// line of d88info.
TEST(FluxContainerTest, EveryContainerMakesTheSameImage) {
  FluxDisk flux = fixture::FluxDiskOf(SmallDisk(), 3);
  flux.drive = WornDrive();
  ScratchDir dir;
  const ContainerFiles files = WriteContainers(dir, flux);
  struct Case {
    std::string path;
    Container container;
    std::string summary;
  };
  std::vector<Case> cases = {
      {files.scp, Container::kScp, "SuperCard Pro flux, 3 revolutions, 4 tracks"},
      {files.kryoflux_folder, Container::kKryoFlux, "KryoFlux stream set, 4 files"},
      {files.kryoflux_file, Container::kKryoFlux, "KryoFlux stream set, 4 files"},
      {files.hfe1, Container::kHfe, "HFE v1, 250 kbit/s, 2 cylinders, 2 sides"},
      {files.hfe3, Container::kHfe, "HFE v3, 250 kbit/s, 2 cylinders, 2 sides"},
      {files.mfm, Container::kHxcMfm, "HxC MFM, 250 kbit/s, 2 cylinders, 2 sides"},
  };
  // Where this build has no zlib, MfiWithoutZlibIsNamed reads it.
  if (MfiIsRead()) {
    cases.push_back({files.mfi, Container::kMfi, "MAME floppy image, 2 cylinders, 2 heads, form 35 DSDD"});
  }
  for (const Case& c : cases) {
    const Opened opened = Open(c.path);
    ASSERT_TRUE(opened.ok) << c.path;
    EXPECT_EQ(opened.container, c.container) << c.path;
    EXPECT_EQ(opened.image, Build(SmallDisk())) << c.path;
    EXPECT_EQ(opened.conversion.notes, std::vector<std::string>()) << c.path;
    const char* argv[] = {"d88info", c.path.c_str()};
    std::ostringstream out, err;
    EXPECT_EQ(RunInfo(2, argv, out, err), 0) << err.str();
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), c.path + ": " + c.summary);
  }
}

// A MAME floppy image keeps angles, not times: the same cells read whole
// whatever rate and drive speed they were written at, and in the older
// kind of file too.
TEST(FluxContainerTest, MameFloppyImagesReadWhole) {
  if (!MfiIsRead()) GTEST_SKIP() << "this build has no zlib";
  const std::map<int, Bytes> cells = fixture::DiskCells(fixture::FluxDiskOf(SmallDisk(), 1));
  struct Case {
    const char* name;
    int kbps, rpm;
    bool old;
    std::uint8_t media;
    const char* rate;  // of the first track, as d88info's listing shows it
  };
  const Case cases[] = {
      {"2DD at 300 rpm", 250, 300, false, 0x00, "MFM, 250 kbit/s"},
      {"2DD at 360 rpm", 250, 360, false, 0x00, "MFM, 250 kbit/s"},
      {"2HD at 360 rpm", 500, 360, false, 0x20, "MFM, 500 kbit/s"},
      {"2HD at 300 rpm", 500, 300, false, 0x20, "MFM, 500 kbit/s"},
      {"older file", 250, 300, true, 0x00, "MFM, 250 kbit/s"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.Write("disk.mfi", fixture::BuildMfi(cells, c.kbps, c.rpm, c.old));
    const Opened opened = Open(path);
    ASSERT_TRUE(opened.ok) << c.name;
    EXPECT_EQ(opened.container, Container::kMfi) << c.name;
    Disk expected = SmallDisk();
    expected.media = c.media;
    EXPECT_EQ(opened.image, Build(expected)) << c.name;
    EXPECT_EQ(Joined(opened.conversion.notes), "") << c.name;
    ASSERT_FALSE(opened.conversion.decoding.empty()) << c.name;
    EXPECT_NE(opened.conversion.decoding[0].found.find(c.rate), std::string::npos)
        << c.name << ": " << opened.conversion.decoding[0].found;
  }
}

// Where the build has no zlib, a MAME floppy image is named in one line
// and nothing of it is read.
TEST(FluxContainerTest, MfiWithoutZlibIsNamed) {
  if (MfiIsRead()) GTEST_SKIP() << "this build reads MAME floppy images";
  ScratchDir dir;
  const std::string path =
      dir.Write("disk.mfi", fixture::BuildMfi(fixture::DiskCells(fixture::FluxDiskOf(SmallDisk(), 1))));
  const char* argv[] = {"d88info", path.c_str()};
  std::ostringstream out, err;
  EXPECT_NE(RunInfo(2, argv, out, err), 0);
  EXPECT_NE(err.str().find(MfiNotReadLine()), std::string::npos) << err.str();
}

// A KryoFlux set given as its folder has no bytes of its own to hash: its
// header says how many stream files it was read from and their size; given
// as one of its files, it is that file's SHA-1.
TEST(FluxContainerTest, AFolderIsTheStreamFilesItHolds) {
  ScratchDir dir;
  const ContainerFiles files = WriteContainers(dir, fixture::FluxDiskOf(SmallDisk(), 1));
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(files.kryoflux_folder)) bytes += entry.file_size();
  const auto info = [](std::vector<const char*> argv) {
    std::ostringstream out, err;
    EXPECT_EQ(RunInfo(static_cast<int>(argv.size()), argv.data(), out, err), 0) << err.str();
    return out.str();
  };
  const std::string text = info({"d88info", files.kryoflux_folder.c_str()});
  EXPECT_NE(text.find("KryoFlux stream set, 4 files\n  a folder of 4 stream files, " +
                      std::to_string(bytes) + " bytes in all\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SHA-1: unknown"), std::string::npos) << text;
  const std::string json = info({"d88info", "--json", files.kryoflux_folder.c_str()});
  EXPECT_NE(json.find("\"file_sha1\": null,\n    \"folder_files\": 4,\n    \"folder_bytes\": " +
                      std::to_string(bytes) + ",\n"),
            std::string::npos)
      << json;
  const std::string one = info({"d88info", files.kryoflux_file.c_str()});
  EXPECT_NE(one.find("KryoFlux stream set, 4 files\n  file SHA-1: "), std::string::npos) << one;
}

// Only the tracks asked for are decoded.
TEST(FluxContainerTest, OnlyTheWantedTracksAreDecoded) {
  const FluxDisk flux = fixture::FluxDiskOf(SmallDisk(), 1);
  ScratchDir dir;
  const ContainerFiles files = WriteContainers(dir, flux);
  std::vector<bool> wanted(164, false);
  wanted[1] = wanted[2] = true;
  Disk expected = SmallDisk();
  expected.tracks.erase(0);
  expected.tracks.erase(3);
  std::vector<std::string> paths = {files.scp, files.kryoflux_folder, files.hfe1, files.hfe3, files.mfm};
  if (MfiIsRead()) paths.push_back(files.mfi);
  for (const std::string& path : paths) {
    EXPECT_EQ(Open(path, &wanted).image, Build(expected)) << path;
  }
}

// A damaged container gives the tracks before the damage and says why.
TEST(FluxContainerTest, DamagedContainersGiveWhatTheyCan) {
  const FluxDisk flux = fixture::FluxDiskOf(SmallDisk(), 2);
  const Bytes scp = fixture::BuildScp(fixture::DiskFlux(flux));
  const std::map<int, Bytes> cells = fixture::DiskCells(flux);
  const Bytes hfe = fixture::BuildHfe(cells, 1);
  const Bytes mfm = fixture::BuildHxcMfm(cells);
  const Bytes mfi = fixture::BuildMfi(cells);
  const auto le32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto le32_at = [](const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<int> kept;  // tracks of the made image
    std::string note;       // a line the notes hold
  };
  std::vector<Case> cases;
  {
    Bytes b = scp;
    b.resize(le32_at(b, 0x10 + 12) + 200);
    cases.push_back({"ScpCutInsideTrack3", b, {0, 1, 2},
                     "track 3 (C 1, H 1): 0 of 2 revolutions lie within the file"});
  }
  {
    Bytes b = scp;
    le32(b, 0x10 + 4, 0xFFFFFF00u);
    cases.push_back({"ScpOffsetPastTheEnd", b, {0, 2, 3},
                     "track 1 (C 0, H 1): its offset 4294967040 is past the end of the file"});
  }
  {
    Bytes b = scp;
    le32(b, 0x10 + 8, 0x20);
    cases.push_back({"ScpNoTrackHeader", b, {0, 1, 3}, "track 2 (C 1, H 0): no track header at byte 32"});
  }
  {
    Bytes b = scp;
    le32(b, le32_at(b, 0x10) + 4 + 12 + 4, 0xFFFFFFFFu);
    cases.push_back({"ScpCountPastTheEnd", b, {0, 1, 2, 3},
                     "track 0 (C 0, H 0): 1 of 2 revolutions lie within the file"});
  }
  {
    Bytes b = scp;
    b[9] = 12;
    cases.push_back({"ScpCellWidth12", b, {}, "flux values of 12 bits are not read"});
  }
  {
    Bytes b = hfe;
    b[18] = 0xF0;
    cases.push_back({"HfeTrackListPastTheEnd", b, {},
                     "the track list at byte 122880 holds 0 of 2 cylinders before the end of the file"});
  }
  {
    Bytes b = hfe;
    // 300 bytes of cylinder 1 are left: no sector of it.
    b.resize(b.size() - 24788);
    cases.push_back({"HfeCutInsideCylinder1", b, {0, 1},
                     "cylinder 1: the file ends inside its data, 300 of 25000 bytes there"});
  }
  {
    Bytes b = hfe;
    b[12] = 0;
    b[13] = 0;
    cases.push_back({"HfeBitRate0", b, {0, 1, 2, 3}, "a bit rate of 0 kbit/s is read as 250"});
  }
  {
    Bytes b = mfm;
    le32(b, 19 + 11 * 2 + 7, 0x7FFFFFFFu);
    cases.push_back({"MfmTrackPastTheEnd", b, {0, 1, 3},
                     "track 2 (C 1, H 0): the file ends inside its cells, 0 of 12500 bytes there"});
  }
  {
    Bytes b = mfm;
    b.resize(19 + 11 * 3);
    cases.push_back({"MfmListCut", b, {},
                     "the track list at byte 19 holds 3 of 4 tracks before the end of the file"});
  }
  {
    Bytes b = mfm;
    le32(b, 19 + 11 * 3 + 3, 0x40000000u);
    cases.push_back({"MfmTrackTooLong", b, {0, 1, 2},
                     "track 3 (C 1, H 1): 1073741824 bytes of cells are too many for a track"});
  }
  // Where this build has no zlib, MfiWithoutZlibIsNamed reads them.
  if (MfiIsRead()) {
    using fixture::MfiEntry;
    // The stated size of track 2's values, and where its stream lies.
    const std::uint32_t values2 = le32_at(mfi, MfiEntry(2) + 8);
    const std::uint32_t at0 = le32_at(mfi, MfiEntry(0)), packed0 = le32_at(mfi, MfiEntry(0) + 4);
    const auto changed = [&](std::size_t at, std::uint32_t v) {
      Bytes b = mfi;
      le32(b, at, v);
      return b;
    };
    cases.push_back({"MfiOffsetPastTheEnd", changed(MfiEntry(1), 0xFFFFFF00u), {0, 2, 3},
                     " bytes at byte 4294967040 run past the end of the file"});
    cases.push_back({"MfiCompressedSizePastTheEnd", changed(MfiEntry(3) + 4, 0x7FFFFFFFu), {0, 1, 2},
                     "track 3 (C 1, H 1): its 2147483647 bytes at byte "});
    cases.push_back({"MfiStatesMoreThanItHolds", changed(MfiEntry(2) + 8, values2 + 4), {0, 1, 3},
                     "track 2 (C 1, H 0): it inflates to " + std::to_string(values2) + " bytes, not its stated " +
                         std::to_string(values2 + 4)});
    cases.push_back({"MfiStatesLessThanItHolds", changed(MfiEntry(2) + 8, values2 - 400), {0, 1, 3},
                     " compressed bytes cannot hold " + std::to_string(values2 - 400) +
                         " bytes of values: not read"});
    cases.push_back({"MfiNoWholeValues", changed(MfiEntry(2) + 8, values2 + 2), {0, 1, 3},
                     "track 2 (C 1, H 0): " + std::to_string(values2 + 2) +
                         " bytes of values are no whole number of values: not read"});
    cases.push_back({"MfiTooLarge", changed(MfiEntry(1) + 8, 0x40000000u), {0, 2, 3},
                     "track 1 (C 0, H 1): 1073741824 bytes of values are more than a track holds: not read"});
    cases.push_back({"MfiNoCompressedBytes", changed(MfiEntry(1) + 4, 0), {0, 2, 3},
                     "track 1 (C 0, H 1): 0 compressed bytes cannot hold "});
    {
      Bytes b = mfi;
      b[at0 + packed0 - 1] ^= 0x01;  // the checksum at the stream's end
      cases.push_back({"MfiZlibDamaged", b, {1, 2, 3}, "track 0 (C 0, H 0): its zlib data is damaged"});
    }
    {
      // A stream of 1,000 values for track 1, which says it holds 999.
      Bytes b = mfi;
      const Bytes packed = fixture::ZlibRepeated(2000, 1000);
      le32(b, MfiEntry(1), static_cast<std::uint32_t>(b.size()));
      le32(b, MfiEntry(1) + 4, static_cast<std::uint32_t>(packed.size()));
      le32(b, MfiEntry(1) + 8, 3996);
      b.insert(b.end(), packed.begin(), packed.end());
      cases.push_back({"MfiInflatesToMore", b, {0, 2, 3},
                       "track 1 (C 0, H 1): it inflates to more than its stated 3996 bytes"});
    }
    {
      Bytes b = mfi;
      b.resize(0x20 + 16 * 2);
      cases.push_back({"MfiTableCut", b, {}, "the track table holds 2 of 4 entries before the end of the file"});
    }
    cases.push_back({"MfiNoDisksTable", changed(0x10, 500), {},
                     "a table of 500 cylinders, 2 heads and steps of 1/1 track is no disk's: nothing is read"});
    // One cylinder of half tracks: its second step is between the whole
    // ones.
    cases.push_back({"MfiHalfTracks", changed(0x10, 1u | 1u << 30), {0, 1}, ""});
  }
  for (const Case& c : cases) {
    ScratchDir dir;
    const Opened opened = Open(dir.Write("damaged", c.bytes));
    ASSERT_TRUE(opened.ok) << c.name;
    Disk expected;
    expected.media = 0x00;
    for (const int t : c.kept) expected.tracks[t] = SmallDisk().tracks[t];
    EXPECT_EQ(opened.image, Build(expected)) << c.name;
    const std::string notes = Joined(opened.conversion.notes);
    EXPECT_NE(notes.find(c.note), std::string::npos) << c.name << ": " << notes;
  }
}

// A stream file cut short or ended in error keeps what came before, and
// says so.
TEST(FluxContainerTest, DamagedStreamFiles) {
  const FluxDisk flux = fixture::FluxDiskOf(SmallDisk(), 2);
  FluxDisk kryoflux = flux;
  kryoflux.drive.sample_hz = 24027428.5714286;
  const auto files = fixture::BuildKryoFlux(fixture::DiskFlux(kryoflux));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;  // of track01.0.raw
    bool track_kept;
    std::string note;
  };
  const Case cases[] = {
      // The first revolution is whole; the second is cut.
      {"Cut", [](Bytes& b) { b.resize(b.size() * 3 / 4); }, true,
       "track01.0.raw: the stream"},
      {"BlockLongerThanTheFile",
       [](Bytes& b) {
         b.resize(60000);
         b[2] = 0xFF;
         b[3] = 0xFF;
       },
       false,
       "track01.0.raw: the stream ends inside a block at byte 0"},
      {"StreamEndsInError",
       [](Bytes& b) { b[b.size() - 8] = 1; }, true, "track01.0.raw: the stream ends with error code 1"},
      {"Empty", [](Bytes& b) { b.clear(); }, false, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (auto [name, bytes] : files) {
      if (name == "track01.0.raw") c.change(bytes);
      fixture::WriteFile((dir.path() / name).string(), bytes);
    }
    const Opened opened = Open(dir.path().string());
    ASSERT_TRUE(opened.ok) << c.name;
    Disk expected = SmallDisk();
    if (!c.track_kept) expected.tracks.erase(2);
    EXPECT_EQ(opened.image, Build(expected)) << c.name;
    const std::string notes = Joined(opened.conversion.notes);
    EXPECT_NE(notes.find(c.note), std::string::npos) << c.name << ": " << notes;
  }
}

// Files whose entries all point at one block: each track is read once at
// most, whatever the entries repeat, and the flux values decoded stay
// within four for each byte of the file, with a note where they stop.
TEST(FluxContainerTest, WorkIsBoundedByWhatTheFileHolds) {
  const Bytes one_track = fixture::BuildKryoFlux(fixture::DiskFlux(fixture::FluxDiskOf(SmallDisk(), 2)))
                              .at("track01.0.raw");
  constexpr std::uint64_t kAny = ~std::uint64_t{0};
  struct Case {
    const char* name;
    std::function<std::string(ScratchDir&)> write;  // the path to open
    std::uint64_t tracks_read;
    std::uint64_t flux_values;
    std::vector<std::string> notes;  // lines the notes hold
    std::uint64_t per_byte = 4;       // flux values at most for each byte of the file
  };
  std::vector<Case> cases = {
      // 100 rounds of cylinders 0 to 199: 82 of them are tracks.
      {"HxcMfmRepeatsAndTracksBeyond",
       [](ScratchDir& d) { return d.Write("many.mfm", fixture::HostileHxcMfm(20000, 200, 1024)); },
       82, 82 * 4096,
       {"track 0 (C 0, H 0) and 8117 more entries: a track given before; passed over",
        "cylinder 82, head 0 and 11799 more entries: beyond track 163; passed over"}},
      // 482,163 bytes: a budget of 1,928,652 values, and a track of 256 KiB
      // of cells is charged 1,048,576.
      {"HxcMfmOneBlockForEveryTrack",
       [](ScratchDir& d) { return d.Write("big.mfm", fixture::HostileHxcMfm(20000, 200, 262144)); },
       2, 1048576,
       {"track 2 (C 1, H 0) and the tracks after it are not decoded: the flux values decoded "
        "would pass 1928652, 4 for each byte of the file"}},
      // 255 revolutions of 8192 values: 2,088,960 for one track of a
      // 20,136-byte file.
      {"ScpEveryRevolutionOneBlock",
       [](ScratchDir& d) { return d.Write("one.scp", fixture::HostileScp(255, 8192)); }, 1, 0,
       {"track 0 (C 0, H 0) and the tracks after it are not decoded: the flux values decoded "
        "would pass 80544, 4 for each byte of the file"}},
      {"ScpFewRevolutionsOneBlock",
       [](ScratchDir& d) { return d.Write("few.scp", fixture::HostileScp(2, 8192)); }, 5, 65536,
       {"track 4 (C 2, H 0) and the tracks after it are not decoded: the flux values decoded "
        "would pass 68400, 4 for each byte of the file"}},
      {"KryoFluxNamesOfOneTrack",
       [&one_track](ScratchDir& d) {
         for (const std::string& name : fixture::KryoFluxNamesOfOneTrack(1, 0, 96)) {
           fixture::WriteFile((d.path() / name).string(), one_track);
         }
         return d.path().string();
       },
       // 96 names, of which a file system that folds case keeps fewer:
       // the first is read, the next named, the rest counted.
       1, kAny,
       {" and {more} more entries: a track given before; passed over"}},
  };
  if (MfiIsRead()) {
    // 168 entries of one stream of 400,000 values that deflate made
    // 10,231 bytes of: 8 tracks fit the 12,951-byte file's budget.
    cases.push_back({"MfiOneStreamForEveryTrack",
                     [](ScratchDir& d) { return d.Write("one.mfi", fixture::HostileMfi(400000)); }, 9, 3200000,
                     {"track 8 (C 4, H 0) and the tracks after it are not decoded: the flux values decoded "
                      "would pass 3341358, 258 for each byte of the file"},
                     258});
  }
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = c.write(dir);
    const Opened opened = Open(path);
    ASSERT_TRUE(opened.ok) << c.name;
    EXPECT_EQ(opened.conversion.tracks_read, c.tracks_read) << c.name;
    const auto size = static_cast<std::uint64_t>(fs::is_directory(path) ? one_track.size()
                                                                        : fs::file_size(path));
    EXPECT_LE(opened.conversion.flux_values, c.per_byte * size) << c.name;
    if (c.flux_values != kAny) {
      EXPECT_EQ(opened.conversion.flux_values, c.flux_values) << c.name;
    }
    const std::string notes = Joined(opened.conversion.notes);
    for (std::string note : c.notes) {
      if (const std::size_t at = note.find("{more}"); at != std::string::npos) {
        std::size_t names = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path)) ++names;
        ASSERT_GE(names, 3u) << c.name;
        note.replace(at, 6, std::to_string(names - 2));
        if (names == 3) note.replace(note.find("entries"), 7, "entry");
      }
      EXPECT_NE(notes.find(note), std::string::npos) << c.name << ": " << notes;
    }
  }
}

// The game's disk as flux with sectors damaged in its runs: mektarn gives
// the same files and the same warnings as from the D88 image with those
// flags, and d88conv writes that image.
TEST(FluxContainerTest, GameDiskFromFluxWarnsLikeItsD88) {
  Disk disk = fixture::SampleDisk();
  Disk runs;
  for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) runs.tracks[t] = disk.tracks[t];
  runs.media = 0x00;
  runs.tracks[5].sectors[3].status = 0xB0;
  runs.tracks[6].sectors[1].deleted = 0x10;
  runs.tracks[6].sectors[1].status = 0x10;
  runs.tracks[7].sectors[4].status = 0xF0;
  runs.tracks[44].sectors.erase(runs.tracks[44].sectors.begin() + 2);
  FluxDisk flux = fixture::FluxDiskOf(runs, 3);
  flux.drive = WornDrive();
  // Weak in one revolution only: read good, no warning.
  flux.tracks[45][1][6].bad_data_crc = true;
  flux.tracks[45][1][6].data[3] ^= 0x40;
  runs.tracks[7].sectors[4].data.clear();
  for (auto& [t, track] : runs.tracks) {
    for (Sector& s : track.sectors) s.count.reset();
  }

  ScratchDir images;
  const std::string d88 = images.Write("game.img", Build(runs));
  const std::string scp = images.Write("game.img2", fixture::BuildScp(fixture::DiskFlux(flux)));
  ScratchDir from_d88, from_scp;
  const testing::RunResult a = testing::RunMektarnIn(from_d88.path(), d88);
  const testing::RunResult b = testing::RunMektarnIn(from_scp.path(), scp);
  EXPECT_EQ(b.status, a.status);
  EXPECT_NE(a.err, "");
  std::string expected_err = a.err;
  for (std::size_t at = 0; (at = expected_err.find(d88, at)) != std::string::npos; at += scp.size()) {
    expected_err.replace(at, d88.size(), scp);
  }
  EXPECT_EQ(b.err, expected_err);
  EXPECT_EQ(b.out, a.out);
  for (const std::string& name : testing::OutputNames()) {
    EXPECT_EQ(testing::ReadAll(from_scp.path() / name), testing::ReadAll(from_d88.path() / name)) << name;
  }

  const std::string out = (images.path() / "out.d88").string();
  const char* argv[] = {"d88conv", scp.c_str(), out.c_str()};
  std::ostringstream o, e;
  EXPECT_EQ(RunConv(3, argv, o, e), 2) << e.str();
  // The deleted-data mark is no damage, and the sector left out leaves no
  // trace on its track.
  EXPECT_EQ(e.str(), "d88conv: " + out + ": warning: track 5 (C 2, H 1) R 4: CRC error in the data "
                     "(status 0xB0)\n"
                     "d88conv: " + out + ": warning: track 7 (C 3, H 1) R 5: no data address mark "
                     "(status 0xF0)\n");
  EXPECT_EQ(testing::ReadAll(out), Build(runs));
}

// What the notes say reaches d88info's listing and d88conv's warnings.
TEST(FluxContainerTest, NotesAreListedAndWarned) {
  FluxDisk flux = fixture::FluxDiskOf(BaseDisk(), 2);
  for (FluxRevolution& rev : flux.tracks[kTrack]) rev[7].bad_id_crc = true;
  flux.tracks[kTrack][0][2].bad_data_crc = true;
  flux.tracks[kTrack][0][2].data[0] ^= 1;
  ScratchDir dir;
  const std::string scp = WriteScp(dir, flux);
  const char* info_argv[] = {"d88info", scp.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(RunInfo(2, info_argv, out, err), 0);
  // The file's checksum line, which tells nothing of the notes, left out.
  std::string listed = out.str().substr(0, out.str().find("as a D88 image"));
  const std::size_t sha = listed.find("  file SHA-1: ");
  if (sha != std::string::npos) listed.erase(sha, listed.find('\n', sha) + 1 - sha);
  EXPECT_EQ(listed,
            scp + ": SuperCard Pro flux, 2 revolutions, 1 track\n"
                  "  track 2 (C 1, H 0): R 3 read good only in revolution 2 of 2\n"
                  "  track 2 (C 1, H 0): an ID field at 76% of the revolution never checked out"
                  " (read as C 1, H 0, R 8, N 2, in 2 of 2 revolutions)\n"
                  "  decoded cylinder 1, side 0: MFM, 250 kbit/s, 2 revolutions, cells of 2.00 us\n"
                  "  1 cylinder dumped with sectors, up to cylinder 1: media 2D told from them"
                  " (2DD past 41)\n");
  const std::string made = (dir.path() / "made.d88").string();
  const char* conv_argv[] = {"d88conv", scp.c_str(), made.c_str()};
  std::ostringstream o, e;
  EXPECT_EQ(RunConv(3, conv_argv, o, e), 0);
  EXPECT_EQ(e.str(), "d88conv: " + scp +
                         ": warning: track 2 (C 1, H 0): an ID field at 76% of the revolution never "
                         "checked out (read as C 1, H 0, R 8, N 2, in 2 of 2 revolutions)\n");
}

// A 2HD disk of 77 cylinders of eight 1024-byte sectors, its cells in a
// bitcell container whose header gives the rate they were stored at,
// whatever it is (gw writes what it measured, 356 kbit/s for one such
// disk): read whole at that rate, and the media told from what a track
// holds.
TEST(FluxContainerTest, CellsReadAtTheirContainersRateWhateverItIs) {
  Disk disk = fixture::RandomDisk(154, 8, 3, 77);
  disk.media = 0x20;
  FluxDisk flux = fixture::FluxDiskOf(disk, 1);
  flux.cells.bytes = 10416;  // 500 kbit/s at 360 rpm
  const std::map<int, Bytes> cells = fixture::DiskCells(flux);
  struct Case {
    const char* name;
    std::function<Bytes()> build;
    const char* decoded;  // the line of every track
  };
  const Case cases[] = {
      {"HFE v1 at 356 kbit/s", [&] { return fixture::BuildHfe(cells, 1, 356); },
       "MFM, 356 kbit/s, 1 revolution, cells of 1.40 us"},
      {"HxC MFM at 356 kbit/s", [&] { return fixture::BuildHxcMfm(cells, 356); },
       "MFM, 356 kbit/s, 1 revolution, cells of 1.40 us"},
      // Flux at 50 ticks of 36 MHz a cell: no rate class fits it, so the
      // cell is measured, and the line names the class nearest it.
      {"HFE v3 at 356 kbit/s", [&] { return fixture::BuildHfe(cells, 3, 356); },
       "MFM, 300 kbit/s, 1 revolution, cells of 1.39 us"},
      {"HFE v1 at 250 kbit/s", [&] { return fixture::BuildHfe(cells, 1, 250); },
       "MFM, 250 kbit/s, 1 revolution, cells of 2.00 us"},
      {"HFE v1 at 300 kbit/s", [&] { return fixture::BuildHfe(cells, 1, 300); },
       "MFM, 300 kbit/s, 1 revolution, cells of 1.67 us"},
      {"HFE v1 at 500 kbit/s", [&] { return fixture::BuildHfe(cells, 1, 500); },
       "MFM, 500 kbit/s, 1 revolution, cells of 1.00 us"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("disk", c.build());
    const Opened opened = Open(path);
    ASSERT_TRUE(opened.ok) << c.name;
    EXPECT_TRUE(opened.image == Build(disk)) << c.name;
    EXPECT_EQ(Joined(opened.conversion.notes), "") << c.name;
    ASSERT_EQ(opened.conversion.decoding.size(), 1u) << c.name;
    EXPECT_EQ(opened.conversion.decoding[0].first, 0) << c.name;
    EXPECT_EQ(opened.conversion.decoding[0].last, 153) << c.name;
    EXPECT_EQ(opened.conversion.decoding[0].found, c.decoded) << c.name;
  }
}

// Tracks of nine sectors on cylinders 0 to 2 of one side, read twice by
// the worn drive: a track that shows fewer sectors than its neighbours,
// or than the spacing of those read leaves room for, is warned of; one
// that is merely formatted with fewer, or alone in its size, is not.
TEST(FluxContainerTest, ShortTracksAreWarned) {
  const auto disk = [] {
    Disk d;
    d.media = 0x00;
    for (const int t : {0, 2, 4}) {
      for (int r = 1; r <= 9; ++r) d.tracks[t].sectors.push_back(Made(t, r, fixture::SectorData(t, r)));
    }
    return d;
  };
  // Sector r of track t lost from every revolution, its place kept.
  const auto lose = [](FluxDisk& f, int t, int r) {
    for (FluxRevolution& rev : f.tracks[t]) Find(rev, r).lost = true;
  };
  const auto drop = [](Disk& d, int t, int r) {
    auto& s = d.tracks[t].sectors;
    s.erase(std::remove_if(s.begin(), s.end(), [r](const Sector& x) { return x.r == r; }), s.end());
  };
  struct Case {
    const char* name;
    std::function<void(FluxDisk&)> change;
    std::function<void(Disk&)> expect;
    std::string notes;
    std::string decoded = "MFM, 250 kbit/s, 2 revolutions, cells of 2.06 us";
  };
  const Case cases[] = {
      {"whole", [](FluxDisk&) {}, [](Disk&) {}, ""},
      {"a sector lost between two", [&](FluxDisk& f) { lose(f, 2, 5); }, [&](Disk& d) { drop(d, 2, 5); },
       "track 2 (C 1, H 0): 8 of 9 sectors found\n"},
      {"the last five lost",
       [&](FluxDisk& f) {
         for (int r = 5; r <= 9; ++r) lose(f, 2, r);
       },
       [&](Disk& d) {
         for (int r = 5; r <= 9; ++r) drop(d, 2, r);
       },
       "track 2 (C 1, H 0): 4 of 9 sectors found\n"},
      {"the first track lost its last",
       [&](FluxDisk& f) { lose(f, 0, 9); }, [&](Disk& d) { drop(d, 0, 9); },
       "track 0 (C 0, H 0): 8 of 9 sectors found\n"},
      // Eight sectors formatted on every track: room at the end, but no
      // gap between two, and no neighbour with more.
      {"eight on every track",
       [](FluxDisk& f) {
         for (auto& [t, revs] : f.tracks) {
           for (FluxRevolution& rev : revs) rev.pop_back();
         }
       },
       [&](Disk& d) {
         for (const int t : {0, 2, 4}) drop(d, t, 9);
       },
       ""},
      // Track 0 of four 1024-byte sectors: of its own size alone.
      {"a first track of another size",
       [](FluxDisk& f) {
         for (FluxRevolution& rev : f.tracks[0]) {
           rev.resize(4);
           for (fixture::FluxSector& s : rev) {
             s.n = 3;
             s.data = Pattern(1024, s.r);
           }
         }
       },
       [](Disk& d) {
         auto& s = d.tracks[0].sectors;
         s.resize(4);
         for (Sector& x : s) {
           x.n = 3;
           x.data = Pattern(1024, x.r);
         }
       },
       ""},
      // An ID that never checks out is its own note.
      {"an ID never read",
       [](FluxDisk& f) {
         for (FluxRevolution& rev : f.tracks[2]) Find(rev, 5).bad_id_crc = true;
       },
       [&](Disk& d) { drop(d, 2, 5); },
       "track 2 (C 1, H 0): an ID field at 44% of the revolution never checked out (read as C 1, "
       "H 0, R 5, N 2, in 2 of 2 revolutions)\n"},
      // A drive whose speed swings a fifth either way, fastest at the
      // index, where its first stretch is nearer 300 kbit/s than 250: the
      // rate is that of the whole track.
      {"a fifth of drift and a sector lost",
       [&](FluxDisk& f) {
         f.drive.drift = 0.20;
         f.drive.drift_phase = 0.75;
         lose(f, 2, 5);
       },
       [&](Disk& d) { drop(d, 2, 5); }, "track 2 (C 1, H 0): 8 of 9 sectors found\n",
       "MFM, 250 kbit/s, 2 revolutions, cells of 2.06 us"},
  };
  for (const Case& c : cases) {
    FluxDisk flux = fixture::FluxDiskOf(disk(), 2);
    flux.drive = WornDrive();
    c.change(flux);
    Disk expected = disk();
    c.expect(expected);
    ScratchDir dir;
    const std::string scp = WriteScp(dir, flux);
    const Opened opened = Open(scp);
    ASSERT_TRUE(opened.ok) << c.name;
    EXPECT_TRUE(opened.image == Build(expected)) << c.name;
    EXPECT_EQ(Joined(opened.conversion.notes), c.notes) << c.name;
    for (const Conversion::Decoded& d : opened.conversion.decoding) {
      EXPECT_EQ(d.found, c.decoded) << c.name << " track " << d.first;
    }
    // The note is d88conv's warning, naming the file.
    const std::string made = (dir.path() / "made.d88").string();
    const char* argv[] = {"d88conv", scp.c_str(), made.c_str()};
    std::ostringstream o, e;
    EXPECT_EQ(RunConv(3, argv, o, e), 0) << c.name;
    std::string warned;
    std::istringstream notes(c.notes);
    for (std::string line; std::getline(notes, line);) warned += "d88conv: " + scp + ": warning: " + line + "\n";
    EXPECT_EQ(e.str(), warned) << c.name;
  }
}

// A disk of 360 sectors of random bytes, two revolutions a track, read by
// a drive whose every transition wanders by a normal jitter (a fraction
// of a cell) and whose speed swings slowly over each revolution. The
// bounds are above what the best open decoders read of such flux (at
// most 360, 360, 356, 313, 22, 360, 359 and 252), and every sector read
// good must be the one written.
TEST(FluxDecoderTest, ReadsHardFluxBetterThanItsPeersAndNeverWrong) {
  struct Row {
    const char* name;
    double gauss, drift;
    int at_least;
  };
  const Row rows[] = {
      {"jitter 0.09", 0.09, 0, 360},          {"jitter 0.10", 0.10, 0, 360},
      {"jitter 0.11", 0.11, 0, 358},          {"jitter 0.12", 0.12, 0, 350},
      {"jitter 0.14", 0.14, 0, 320},          {"drift 10%, jitter 0.04", 0.04, 0.10, 360},
      {"drift 15%, jitter 0.04", 0.04, 0.15, 360}, {"drift 15%, jitter 0.08", 0.08, 0.15, 350},
  };
  const Disk disk = fixture::RandomDisk(40, 9, 2, 12345);
  for (const Row& row : rows) {
    FluxDisk f = fixture::FluxDiskOf(disk, 2);
    f.drive.gauss = row.gauss;
    f.drive.drift = row.drift;
    // The swing an eighth of the way on at the index: the rate is guessed
    // from flux already off its speed.
    f.drive.drift_phase = 0.125;
    flux::TrackDecoder decoder;
    int good = 0, wrong = 0;
    for (const auto& [t, made] : fixture::DiskFlux(f)) {
      flux::FluxTrack track;
      track.intervals = made.intervals;
      track.index = made.index;
      track.sample_hz = made.sample_hz;
      for (const flux::DecodedSector& s : decoder.Decode(track).sectors) {
        if (s.status != 0) continue;
        const Sector* written = fixture::FindSector(disk, t, s.r);
        const bool same = written != nullptr && written->data == s.data && written->c == s.c &&
                          written->h == s.h && written->n == s.n;
        ++(same ? good : wrong);
      }
    }
    EXPECT_GE(good, row.at_least) << row.name;
    EXPECT_EQ(wrong, 0) << row.name;
  }
}

// A bitcell container's track read straight from its cells where they are
// a clean track at the container's own rate, and through the loop, as its
// flux, where they are anything else; a track read straight reads as the
// loop reads its flux.
TEST(FluxDecoderTest, CellsReadStraightOnlyWhereTheLoopWouldReadTheSame) {
  struct Case {
    const char* name;
    std::function<void(FluxRevolution&)> change;
    bool fm;
    // Cells stored a cell of the track: 2 for FM as HFE stores it (a 0,
    // then the cell), or for an MFM track at half the container's rate.
    int stretch;
    double cell_hz;
    std::size_t rotate;  // cells of the start moved to the end
    bool straight;       // read without the loop
    int good;            // sectors read good
  };
  const auto none = [](FluxRevolution&) {};
  const auto four = [](FluxRevolution& rev) { rev.resize(4); };
  const Case cases[] = {
      {"clean MFM", none, false, 1, 500e3, 0, true, 9},
      {"clean FM stored doubled", four, true, 2, 500e3, 0, true, 4},
      {"a data CRC error", [](FluxRevolution& rev) { Find(rev, 4).bad_data_crc = true; }, false, 1,
       500e3, 0, false, 8},
      {"an ID CRC error", [](FluxRevolution& rev) { Find(rev, 4).bad_id_crc = true; }, false, 1, 500e3,
       0, false, 8},
      {"an ID without data", [](FluxRevolution& rev) { Find(rev, 4).no_data = true; }, false, 1,
       500e3, 0, false, 8},
      {"FM with a data CRC error",
       [](FluxRevolution& rev) {
         rev.resize(4);
         Find(rev, 2).bad_data_crc = true;
       },
       true, 2, 500e3, 0, false, 3},
      {"MFM at half the container's rate", none, false, 2, 1e6, 0, false, 9},
      {"gap only", [](FluxRevolution& rev) { rev.clear(); }, false, 1, 500e3, 0, true, 0},
      // The index in the middle of sector 1: the room of the index area
      // between sectors 9 and 1 looks like a sector missed, so the track
      // is read by the loop, whose flux joins the end to the start again.
      {"a data field across the index", none, false, 1, 500e3, 7392, false, 9},
  };
  const Disk disk = BaseDisk();
  for (const Case& c : cases) {
    FluxDisk f = fixture::FluxDiskOf(disk, 1);
    FluxRevolution rev = f.tracks[kTrack][0];
    c.change(rev);
    fixture::CellOptions options;
    options.fm = c.fm;
    options.bytes = c.fm ? 3125 : 6250;
    const Bytes one = fixture::TrackCells(rev, options);
    Bytes cells;
    for (std::size_t i = 0; i < one.size(); ++i) {
      const std::uint8_t cell = one[(i + c.rotate) % one.size()];
      if (c.stretch == 2) cells.push_back(0);
      cells.push_back(cell);
    }
    flux::CellTrack track;
    track.cells = cells.size();
    track.cell_hz = c.cell_hz;
    track.bytes.assign((cells.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      track.bytes[i / 8] = static_cast<std::uint8_t>(track.bytes[i / 8] | (cells[i] << (7 - i % 8)));
    }
    flux::TrackDecoder straight;
    const flux::DecodedTrack read = straight.DecodeCells(track);
    EXPECT_EQ(straight.transitions() == 0, c.straight) << c.name;
    int good = 0;
    for (const flux::DecodedSector& s : read.sectors) {
      const fixture::FluxSector* written = nullptr;
      for (const fixture::FluxSector& w : rev) written = w.r == s.r ? &w : written;
      ASSERT_NE(written, nullptr) << c.name;
      if (s.status != 0) continue;
      Bytes data = written->data;
      data.resize(s.data.size(), 0);
      EXPECT_EQ(s.data, data) << c.name << " R " << int{s.r};
      ++good;
    }
    EXPECT_EQ(good, c.good) << c.name;
    // What is not read straight is the loop's reading by its making.
    if (!c.straight) continue;

    flux::FluxTrack flux;
    flux.sample_hz = c.cell_hz;
    flux::CellWriter writer(flux);
    for (const std::uint8_t b : track.bytes) writer.Byte(b, 1);
    flux.index = {0, flux.intervals.size()};
    flux::AppendWrap(flux);
    flux::TrackDecoder loop;
    const flux::DecodedTrack looped = loop.Decode(flux);
    EXPECT_EQ(read.encoding, looped.encoding) << c.name;
    EXPECT_EQ(read.rate_kbps, looped.rate_kbps) << c.name;
    EXPECT_EQ(read.passes, looped.passes) << c.name;
    EXPECT_EQ(read.unread_ids.size(), looped.unread_ids.size()) << c.name;
    if (read.encoding != flux::Encoding::kNone) {
      EXPECT_NEAR(read.cell_ns, looped.cell_ns, 0.5) << c.name;
    }
    ASSERT_EQ(read.sectors.size(), looped.sectors.size()) << c.name;
    for (std::size_t i = 0; i < read.sectors.size(); ++i) {
      EXPECT_EQ(read.sectors[i].r, looped.sectors[i].r) << c.name;
      EXPECT_EQ(read.sectors[i].status, looped.sectors[i].status) << c.name;
      EXPECT_EQ(read.sectors[i].data, looped.sectors[i].data) << c.name;
    }
  }
}

// The game's disk from a worn original: a normal jitter of a tenth of a
// cell and a drift of 3%, once refused for the records it lacked, is read
// whole.
TEST(FluxDecoderTest, WornGameDiskReadsWhole) {
  FluxDisk f = fixture::FluxDiskOf(fixture::SampleDisk(), 2);
  f.drive.gauss = 0.10;
  f.drive.drift = 0.03;
  ScratchDir dir;
  const Opened opened = Open(WriteScp(dir, f));
  ASSERT_TRUE(opened.ok);
  // Flux holds no disk name, and its media byte comes from its cylinders.
  Disk expected = fixture::SampleDisk();
  expected.name.clear();
  expected.media = 0x00;
  EXPECT_EQ(opened.image, Build(expected));
}

// How a sector was had, said under its track: a later pass, revolutions
// combined, a corrected cell; d88conv warns once of corrections.
TEST(FluxDecoderTest, RecoveredSectorsSayHow) {
  FluxDisk f = fixture::FluxDiskOf(fixture::RandomDisk(40, 9, 2, 12345), 2);
  f.drive.gauss = 0.14;
  ScratchDir dir;
  const Opened opened = Open(WriteScp(dir, f));
  ASSERT_TRUE(opened.ok);
  const std::string facts = Joined(opened.conversion.facts);
  EXPECT_NE(facts.find(" read good by a later pass in revolution "), std::string::npos) << facts;
  EXPECT_NE(facts.find(" made from 2 of 2 revolutions, each bit from the one whose cell was more certain"),
            std::string::npos)
      << facts;
  EXPECT_NE(facts.find(" corrected at byte "), std::string::npos) << facts;
  ASSERT_FALSE(opened.conversion.notes.empty());
  EXPECT_NE(opened.conversion.notes.back().find(" corrected at cells whose timing was in doubt"),
            std::string::npos);
  ASSERT_FALSE(opened.conversion.decoding.empty());
  const std::vector<Conversion::Decoded> decoded = {
      {0, 39, "MFM, 250 kbit/s, 2 revolutions, cells of 2.00 us"}};
  EXPECT_TRUE(opened.conversion.decoding == decoded);
}

TEST(FluxContainerTest, StreamFileNamesGiveTheirTrack) {
  struct Case {
    const char* name;
    bool track;
    int cylinder, head;
  };
  const Case cases[] = {
      {"track00.0.raw", true, 0, 0},  {"track79.1.raw", true, 79, 1},
      {"track5.1.raw", true, 5, 1},   {"TRACK12.0.RAW", true, 12, 0},
      {"track100.0.raw", true, 100, 0}, {"track00.2.raw", false, 0, 0},
      {"track0000.0.raw", false, 0, 0}, {"track.0.raw", false, 0, 0},
      {"track00.0.raw.bak", false, 0, 0}, {"track0a.0.raw", false, 0, 0},
      {"disk.scp", false, 0, 0},
  };
  for (const Case& c : cases) {
    int cylinder = -1, head = -1;
    EXPECT_EQ(KryoFluxTrackOfName(c.name, cylinder, head), c.track) << c.name;
    if (c.track) {
      EXPECT_EQ(cylinder, c.cylinder) << c.name;
      EXPECT_EQ(head, c.head) << c.name;
    }
  }
}

// A D88 image whose name starts like a signature, or whose first bytes
// read as a stream block, is still the D88 image it is.
TEST(FluxContainerTest, D88ImagesThatLookLikeFluxStayD88) {
  for (const std::string& name : {std::string("SCP"), std::string("\x0D\x04\x10")}) {
    Disk disk = fixture::SampleDisk();
    disk.name = name;
    ScratchDir dir;
    const Opened opened = Open(dir.Write("disk", Build(disk)));
    EXPECT_EQ(opened.container, Container::kD88) << name;
  }
}

const fs::path kRealWorld = MEKTARN_REALWORLD_DIR;

// Captures and conversions made by other people's tools, against the raw
// images of the same disks.
TEST(RealWorldFluxTest, EverySectorAsTheRawImageHasIt) {
  struct Case {
    const char* file;  // a file, or a ZIP of a stream set
    const char* raw;
    int tracks, sectors, size_code;
  };
  const Case cases[] = {
      {"fluxfox_sector_test_kryoflux_360k.zip", "fluxfox_sector_test_360k.img", 80, 9, 2},
      {"fluxfox_sector_test_360k.hfe", "fluxfox_sector_test_360k.img", 80, 9, 2},
      {"fluxfox_sector_test_360k.mfm", "fluxfox_sector_test_360k.img", 80, 9, 2},
      {"gw_known_2dd.hfe", "gw_known_2dd.img", 160, 9, 2},
      {"gw_known_2dd_1rev.scp", "gw_known_2dd.img", 160, 9, 2},
      {"fdtools_525_2d_cpm.hfe", "fdtools_525_2d_cpm.raw", 80, 16, 1},
  };
  for (const Case& c : cases) {
    const fs::path file = kRealWorld / c.file;
    if (!fs::exists(file)) GTEST_SKIP() << file << " is not there";
    ScratchDir scratch;
    std::string path = file.string();
    if (file.extension() == ".zip") {
      if (std::system("unzip -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unzip is not installed, so " << c.file << " cannot be unpacked";
      }
      const std::string command =
          "unzip -q \"" + file.string() + "\" -d \"" + scratch.path().string() + "\"";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      path = scratch.path().string();
    }
    const Bytes raw = testing::ReadAll(kRealWorld / c.raw);
    D88Image reader;
    OpenedImage opened;
    ASSERT_TRUE(OpenImage(reader, path.c_str(), opened)) << c.file;
    EXPECT_EQ(opened.conversion.notes, std::vector<std::string>()) << c.file;
    ASSERT_TRUE(reader.SelectDisk(0));
    const std::size_t size = std::size_t{128} << c.size_code;
    int good = 0;
    std::vector<std::uint8_t> sector(size);
    for (int t = 0; t < c.tracks; ++t) {
      for (int r = 1; r <= c.sectors; ++r) {
        SectorInfo info;
        const bool found = reader.FindSector(t, t / 2, t % 2, r, c.size_code, info);
        const auto read = reader.ReadSector(t, t / 2, t % 2, r, c.size_code, sector.data(),
                                            static_cast<std::int32_t>(size));
        const std::size_t at = (static_cast<std::size_t>(t) * static_cast<std::size_t>(c.sectors) +
                                static_cast<std::size_t>(r - 1)) * size;
        good += found && info.status == 0 && read == static_cast<std::int32_t>(size) &&
                std::equal(sector.begin(), sector.end(), raw.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    EXPECT_EQ(good, c.tracks * c.sectors) << c.file;
  }
}

}  // namespace
}  // namespace mektarn
