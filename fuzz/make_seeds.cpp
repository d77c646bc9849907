// Writes the seed corpora of the fuzz targets: images from the test fixture
// builder, from well-formed to damaged.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"

using namespace mektarn::fixture;

namespace {

// Only the tracks the tool reads, so that seeds stay small and fast.
Disk Minimal() {
  Disk full = SampleDisk();
  Disk disk;
  disk.name = full.name;
  for (int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) disk.tracks[t] = full.tracks[t];
  return disk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_seeds READER_DIR EXTRACT_DIR\n";
    return 1;
  }
  const std::string reader = argv[1], extract = argv[2];
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("minimal", Build(Minimal()));
  {
    Disk d = Minimal();
    std::reverse(d.tracks[4].sectors.begin(), d.tracks[4].sectors.end());
    d.tracks[44].sectors[3].count = 0;
    seeds.emplace_back("reordered", Build(d));
  }
  {
    Disk d = Minimal();
    d.entries[2] = -1;
    d.size = 1 << 30;
    seeds.emplace_back("odd_table", Build({d, LayoutDisk(2)}));
  }
  {
    Bytes b = Build(Minimal());
    b.resize(b.size() - 700);
    seeds.emplace_back("cut", b);
  }
  seeds.emplace_back("small_layout", Build({LayoutDisk(3), LayoutDisk(1)}));
  // The other containers: an ImageDisk file with maps and every record
  // type, and a raw image of the sample.
  {
    std::vector<ImdTrack> tracks = ImdTracks(Minimal());
    tracks[0].sectors[0].c = 0;
    tracks[0].sectors[1].h = 1;
    for (std::uint8_t type = 0; type <= 8; ++type) {
      ImdSector& s = tracks[1].sectors[type];
      s.type = type;
      s.data = type == 0 ? Bytes() : type % 2 == 0 ? Bytes{0x11} : Bytes(512, 0x22);
    }
    tracks[2].mode = 0;
    seeds.emplace_back("imd", BuildImd(tracks));
  }
  seeds.emplace_back("raw", RawImage(SampleDisk()));
  // Flux and bitcells of the same tracks, read by an unsteady drive, with
  // a sector weak in one revolution, one deleted, one with a data error,
  // an ID without data and an ID that never checks out.
  {
    Disk d = Minimal();
    d.tracks[5].sectors[3].status = 0xB0;
    d.tracks[6].sectors[1].deleted = 0x10;
    d.tracks[7].sectors[4].status = 0xF0;
    FluxDisk flux = FluxDiskOf(d, 2);
    flux.drive.jitter = 0.1;
    flux.drive.speed = 1.03;
    flux.drive.drift = 0.02;
    flux.tracks[45][0][6].bad_data_crc = true;
    for (FluxRevolution& rev : flux.tracks[44]) rev[2].bad_id_crc = true;
    seeds.emplace_back("scp", BuildScp(DiskFlux(flux)));
    const std::map<int, Bytes> cells = DiskCells(flux);
    seeds.emplace_back("hfe1", BuildHfe(cells, 1));
    seeds.emplace_back("hfe3", BuildHfe(cells, 3));
    seeds.emplace_back("hxcmfm", BuildHxcMfm(cells));
    // One stream file, read alone as track 0.
    flux.drive.sample_hz = 24027428.5714286;
    FluxDisk one;
    one.drive = flux.drive;
    one.tracks[0] = flux.tracks[5];
    seeds.emplace_back("kryoflux", BuildKryoFlux(DiskFlux(one)).begin()->second);
    // An FM track.
    FluxDisk fm;
    fm.cells.fm = true;
    fm.cells.bytes = 3125;
    fm.drive.kbps = 125;
    FluxRevolution rev(8);
    for (std::size_t i = 0; i < rev.size(); ++i) {
      rev[i].r = static_cast<std::uint8_t>(i + 1);
      rev[i].n = 1;
    }
    fm.tracks[0] = {rev};
    seeds.emplace_back("scp_fm", BuildScp(DiskFlux(fm)));
  }
  bool ok = true;
  for (const auto& [name, bytes] : seeds) {
    ok &= WriteFile(extract + "/" + name, bytes);
    // The reader target takes its parameters from the end of the input;
    // these ask for track 1, sector (0, 1, 1, 2), 600 bytes.
    Bytes with_ops = bytes;
    const Bytes ops = {0x58, 0x02, 2, 1, 1, 0, 1, 9, 1, 0};
    with_ops.insert(with_ops.end(), ops.begin(), ops.end());
    ok &= WriteFile(reader + "/" + name, with_ops);
  }
  if (!ok) std::cerr << "make_seeds: cannot write the seeds\n";
  return ok ? 0 : 1;
}
