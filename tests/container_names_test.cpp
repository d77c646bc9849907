// Every container as the reports name it: the names come from the door's
// rows, one a container, and the page and scripts match them as they are.
#include "info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"
#include "mfi_image.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Disk;
using testing::RunCommand;
using testing::ScratchDir;

// Four tracks of nine 512-byte sectors, as every container can hold them.
Disk SmallDisk() {
  Disk d;
  d.media = 0x00;
  for (int t = 0; t < 4; ++t) {
    for (int r = 1; r <= 9; ++r) {
      fixture::Sector s;
      s.c = static_cast<std::uint8_t>(t / 2);
      s.h = static_cast<std::uint8_t>(t % 2);
      s.r = static_cast<std::uint8_t>(r);
      s.n = 2;
      s.data = fixture::SectorData(t, r);
      d.tracks[t].sectors.push_back(s);
    }
  }
  return d;
}

testing::RunResult Brief(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--brief"};
  all.insert(all.end(), args.begin(), args.end());
  return RunCommand(
      [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
        return RunInfo(argc, argv, out, err);
      },
      "d88info", all);
}

// The name on d88info's brief line: what follows "PATH: " up to the comma.
std::string BriefName(const std::string& out, const std::string& path) {
  const std::string lead = path + ": ";
  if (out.rfind(lead, 0) != 0) return "(no line for " + path + ": " + out + ")";
  return out.substr(lead.size(), out.find(',') - lead.size());
}

TEST(ContainerNamesTest, EachContainerIsNamedAsTheReportsPrintIt) {
  const Disk disk = SmallDisk();
  const fixture::FluxDisk flux = fixture::FluxDiskOf(disk, 1);
  const std::map<int, Bytes> cells = fixture::DiskCells(flux);
  ScratchDir dir;
  const fs::path folder = dir.path() / "stream";
  fs::create_directory(folder);
  for (const auto& [name, bytes] : fixture::BuildKryoFlux(fixture::DiskFlux(flux))) {
    fixture::WriteFile((folder / name).string(), bytes);
  }
  fixture::DcpFile dcp;
  dcp.stored = {0, 1, 2, 3};
  struct Case {
    std::string file;
    Bytes bytes;  // none for a file written above
    const char* name;
  };
  std::vector<Case> cases = {
      {"disk.d88", fixture::Build(disk), "D88"},
      {"disk.img", fixture::RawImage(disk), "raw"},
      // Told by its size alone, and by a common size once it is no D88
      // image: the two rows of raw.
      {"small.img",
       fixture::RawImage(fixture::GeometryDisk({80, 2, 8, 512}), {80, 2, 8, 512}), "raw"},
      {"disk.imd", fixture::BuildImd(fixture::ImdTracks(disk)), "ImageDisk"},
      // A header line of another shape: told by its first bytes, the other
      // row of ImageDisk.
      {"other.imd", fixture::BuildImd(fixture::ImdTracks(disk), "made in a test", "IMD 1.18\r\n"),
       "ImageDisk"},
      {"disk.td0", fixture::BuildTd0(fixture::Td0Of(disk, 0)), "Teledisk"},
      {"disk.nfd", fixture::BuildNfd(fixture::NfdOf(disk, true)), "NFD"},
      {"disk.fdi", fixture::BuildFdi(disk, {}), "FDI"},
      {"disk.dmk", fixture::BuildDmk(fixture::DmkOf(disk)), "DMK"},
      {"disk.dcp", fixture::BuildDcp(disk, dcp), "DCP/DCU"},
      {"disk.scp", fixture::BuildScp(fixture::DiskFlux(flux)), "SuperCard Pro"},
      {"stream", {}, "KryoFlux"},
      {"stream/track00.0.raw", {}, "KryoFlux"},
      {"disk.hfe", fixture::BuildHfe(cells, 1), "HFE"},
      {"disk.mfm", fixture::BuildHxcMfm(cells), "HxC MFM"},
  };
  // Where this build has no zlib, such a file is named as a format not read.
  if (MfiIsRead()) cases.push_back({"disk.mfi", fixture::BuildMfi(cells), "MAME floppy image"});
  for (const Case& c : cases) {
    const std::string path =
        c.bytes.empty() ? (dir.path() / c.file).string() : dir.Write(c.file, c.bytes);
    const testing::RunResult r = Brief({path});
    EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(BriefName(r.out, path), c.name) << c.file;
  }

  const std::string a = (dir.path() / "disk.d88").string(), b = (dir.path() / "disk.mfm").string();
  const testing::RunResult merged = Brief({"--merge", a, b});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(BriefName(merged.out, a + " + " + b), "merged dumps");
}

}  // namespace
}  // namespace mektarn
