// Writes the seed corpora of the fuzz targets: images from the test fixture
// builder, from well-formed to damaged.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "archive_builder.h"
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

// The pack target reads its parameters from the end of its input, the last
// byte first: given in the order they are read, they are reversed.
Bytes Trailer(Bytes in_order) {
  std::reverse(in_order.begin(), in_order.end());
  return in_order;
}

// A disk of four tracks of four 256-byte sectors with every flag a sector
// may carry: the door's targets take inputs of up to 64 KiB, and a
// mutation of a small file reaches its structures sooner.
Disk SmallDisk() {
  Disk d = RandomDisk(4, 4, 1, 7);
  d.tracks[1].sectors[1].status = 0xB0;
  d.tracks[1].sectors[2].deleted = 0x10;
  d.tracks[1].sectors[2].status = 0x10;
  d.tracks[2].sectors[3].status = 0xF0;
  d.tracks[2].sectors[3].data.clear();
  for (Sector& s : d.tracks[3].sectors) s.density = 0x40;
  return d;
}

// The writers write every track a whole revolution long and read it back,
// and a track with a sector that did not read well is read back the slow
// way, by the loop: every such sector on one track, the rest read back
// directly.
Disk WritersDisk() {
  Disk d = RandomDisk(3, 4, 1, 11);
  d.tracks[1].sectors[0].status = 0xB0;
  d.tracks[1].sectors[1].deleted = 0x10;
  d.tracks[1].sectors[1].status = 0x10;
  d.tracks[1].sectors[2].status = 0xF0;
  d.tracks[1].sectors[2].data.clear();
  for (Sector& s : d.tracks[2].sectors) s.density = 0x40;
  return d;
}

// Every container that holds sectors, of the disk given.
std::vector<std::pair<std::string, Bytes>> SectorSeeds(const Disk& d) {
  std::vector<std::pair<std::string, Bytes>> sector;
  std::vector<ImdTrack> tracks = ImdTracks(d);
  tracks[0].sectors[0].type = 2;
  tracks[0].sectors[0].data = Bytes{0xE5};
  sector.emplace_back("imd", BuildImd(tracks));
  TdFile plain = Td0Of(d, 2);
  sector.emplace_back("td0", BuildTd0(plain));
  TdFile advanced = Td0Of(d, 1);
  advanced.advanced = true;
  sector.emplace_back("td0_advanced", BuildTd0(advanced));
  sector.emplace_back("nfd_r0", BuildNfd(NfdOf(d, false)));
  NfdFile r1 = NfdOf(d, true);
  r1.tracks[1].sectors[0].reads.push_back(Bytes(256, 0x77));
  sector.emplace_back("nfd_r1", BuildNfd(r1));
  DmkFile dmk = DmkOf(d);
  sector.emplace_back("dmk", BuildDmk(dmk));
  FdiFile fdi;
  fdi.header = 256;
  fdi.cylinders = 2;
  sector.emplace_back("fdi", BuildFdi(d, fdi));
  DcpFile dcp;
  for (const auto& entry : d.tracks) dcp.stored.push_back(entry.first);
  sector.emplace_back("dcp", BuildDcp(d, dcp));
  sector.emplace_back("d88", Build(d));
  return sector;
}

// The seeds of the targets per container family, each file under 64 KiB
// but an NFD r0 file, whose header alone is 68,096 bytes.
bool WriteSmallSeeds(const std::string& containers, const std::string& flux_dir,
                     const std::string& merge, const std::string& writers) {
  const Disk d = SmallDisk();
  const std::vector<std::pair<std::string, Bytes>> sector = SectorSeeds(d);
  std::vector<std::pair<std::string, Bytes>> flux;
  {
    // Two short tracks of two 128-byte sectors, the cells cut to what they
    // need: a decode of a few thousand transitions.
    Disk two = RandomDisk(2, 2, 0, 3);
    two.tracks[1].sectors[1].status = 0xB0;
    FluxDisk f = FluxDiskOf(two, 1);
    f.cells.bytes = 600;
    f.drive.jitter = 0.1;
    f.drive.speed = 1.02;
    f.tracks[1][0][0].bad_id_crc = true;
    flux.emplace_back("scp", BuildScp(DiskFlux(f)));
    const std::map<int, Bytes> cells = DiskCells(f);
    flux.emplace_back("hfe1", BuildHfe(cells, 1));
    flux.emplace_back("hfe3", BuildHfe(cells, 3));
    flux.emplace_back("hxcmfm", BuildHxcMfm(cells));
    f.drive.sample_hz = 24027428.5714286;
    FluxDisk one;
    one.drive = f.drive;
    one.cells = f.cells;
    one.tracks[0] = f.tracks[1];
    flux.emplace_back("kryoflux", BuildKryoFlux(DiskFlux(one)).begin()->second);
    FluxDisk fm;
    fm.cells.fm = true;
    fm.cells.bytes = 500;
    fm.drive.kbps = 125;
    FluxRevolution rev(2);
    for (std::size_t i = 0; i < rev.size(); ++i) {
      rev[i].r = static_cast<std::uint8_t>(i + 1);
      rev[i].n = 0;
    }
    fm.tracks[0] = {rev, rev};
    flux.emplace_back("scp_fm", BuildScp(DiskFlux(fm)));
  }
  bool ok = true;
  for (const auto& [name, bytes] : sector) ok &= WriteFile(containers + "/" + name, bytes);
  for (const auto& [name, bytes] : SectorSeeds(WritersDisk())) ok &= WriteFile(writers + "/" + name, bytes);
  for (const auto& [name, bytes] : flux) {
    ok &= WriteFile(flux_dir + "/" + name, bytes);
    ok &= WriteFile(writers + "/" + name, bytes);
  }
  // Two dumps of the disk, each with sectors the other reads good, then
  // the byte that asks for a third and where the first ends.
  const auto dumps = [](const Bytes& a, const Bytes& b, bool three) {
    Bytes input = a;
    input.insert(input.end(), b.begin(), b.end());
    if (three) input.insert(input.end(), b.begin(), b.end());
    input.push_back(three ? 1 : 0);
    input.push_back(static_cast<std::uint8_t>(a.size()));
    input.push_back(static_cast<std::uint8_t>(a.size() >> 8));
    return input;
  };
  Disk worse = d;
  worse.tracks[0].sectors[2].status = 0xB0;
  worse.tracks[1].sectors[1].status = 0x00;
  ok &= WriteFile(merge + "/d88_d88", dumps(Build(d), Build(worse), false));
  ok &= WriteFile(merge + "/imd_d88_d88", dumps(BuildImd(ImdTracks(d)), Build(worse), true));
  ok &= WriteFile(merge + "/d88_scp", dumps(Build(worse), flux[0].second, false));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::cerr << "usage: make_seeds READER_DIR EXTRACT_DIR PRINTABLE_DIR PACK_DIR CONTAINERS_DIR "
                 "FLUX_DIR MERGE_DIR WRITERS_DIR ARCHIVE_DIR\n";
    return 1;
  }
  const std::string reader = argv[1], extract = argv[2], printable = argv[3], pack = argv[4];
  const std::string containers = argv[5], flux_dir = argv[6], merge = argv[7], writers = argv[8];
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
  {
    // Track 5 starts inside the data of track 4 R 3 (after tracks 1 to 3
    // and two sectors), with one sector whose data overlaps that one's.
    Disk d = Minimal();
    const Bytes header = {2, 1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02};
    std::copy(header.begin(), header.end(), FindSector(d, 4, 3)->data.begin() + 100);
    d.entries[5] = 688 + 3 * 9 * 528 + 2 * 528 + 16 + 100;
    seeds.emplace_back("shared_sectors", Build(d));
  }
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
  // The archive containers, each with the flags it keeps: small disks, so
  // that mutations reach every structure quickly.
  {
    Disk d = Minimal();
    FindSector(d, 4, 2)->status = 0xB0;
    FindSector(d, 4, 3)->deleted = 0x10;
    FindSector(d, 4, 3)->status = 0x10;
    FindSector(d, 5, 1)->density = 0x40;
    TdFile plain = Td0Of(d, 2);
    plain.comment = std::string("seed\0", 5);
    plain.tracks[0].sectors[0].flags = 0x20;
    plain.tracks[0].sectors[0].data.clear();
    plain.tracks[0].sectors[1].flags = 0x40;
    seeds.emplace_back("td0", BuildTd0(plain));
    TdFile advanced = Td0Of(d, 1);
    advanced.advanced = true;
    seeds.emplace_back("td0_advanced", BuildTd0(advanced));
    NfdFile r0 = NfdOf(d, false);
    r0.tracks[4].sectors[1].st1 = r0.tracks[4].sectors[1].st2 = 0x20;
    seeds.emplace_back("nfd_r0", BuildNfd(r0));
    NfdFile r1 = NfdOf(d, true);
    r1.tracks[4].sectors[0].reads.push_back(Bytes(512, 0x77));
    r1.tracks[4].diagnostics.push_back({4, 0, 1, 2, {Bytes(64, 1), Bytes(64, 2)}});
    seeds.emplace_back("nfd_r1", BuildNfd(r1));
    DmkFile dmk = DmkOf(d);
    dmk.tracks[4][1].bad_data_crc = true;
    dmk.tracks[4][3].data_field = false;
    seeds.emplace_back("dmk", BuildDmk(dmk));
    FdiFile fdi;
    fdi.header = 256;
    fdi.cylinders = 23;
    seeds.emplace_back("fdi", BuildFdi(d, fdi));
    DcpFile dcp;
    for (const auto& entry : d.tracks) dcp.stored.push_back(entry.first);
    seeds.emplace_back("dcp", BuildDcp(d, dcp));
  }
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
    // The pack target takes what to do with each file from the end too:
    // every file kept as extracted, or two of them changed.
    Bytes kept = bytes;
    kept.insert(kept.end(), 19, 1);
    ok &= WriteFile(pack + "/" + name + "_kept", kept);
    Bytes edited = bytes;
    const Bytes edits = Trailer({2, 1, 0x00, 0x10, 0x55, 0, 0, 0, 0, 0,  // GUN01.BIN byte 16
                                 1, 1, 1,                                // GUN02.BIN to MDAT01
                                 2, 1, 0x00, 0x05, 0x11, 0, 0, 0, 0, 0,  // MDAT02 byte 5
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    edited.insert(edited.end(), edits.begin(), edits.end());
    ok &= WriteFile(pack + "/" + name + "_edited", edited);
  }
  // Names as users and attackers give them: kana, Shift_JIS, terminal
  // commands, a right-to-left override.
  const std::string names[] = {"disk.d88", "\xE3\x82\xB5\xE3\x83\xB3.d88", "\x83\x74\xE0\x40",
                               "x\x1B]0;t\x07\x9B" "2J", "gpj.\xE2\x80\xAE" "d88",
                               "\xE2\x81\xA6\xC2\x9B\xD8\x9C"};
  int n = 0;
  for (const std::string& name : names) {
    ok &= WriteFile(printable + "/name" + std::to_string(n++), Bytes(name.begin(), name.end()));
  }
  ok &= WriteSmallSeeds(containers, flux_dir, merge, writers);
  // Archives of a small disk, a few KiB each, in every kind made by hand;
  // Japanese names in Shift_JIS.
  {
    const std::string archive = argv[9];
    const Bytes d88 = Build(BaseDisk());
    const std::string sjis = "\x83\x5C\x83\x74\x83\x67.d88";
    const std::vector<std::pair<std::string, Bytes>> archives = {
        {"zip_sjis", ZipWithName({sjis, 0, ""}, d88)},
        {"zip_utf8", ZipWithName({"\xE3\x82\xBD.d88", 0x0800, ""}, d88)},
        {"zip_unicode_path", ZipWithName({"SOFT.D88", 0, "\xE3\x82\xBD.d88"}, d88)},
        {"lzh", Lzh({{sjis, d88}, {"readme.txt", Bytes{'h', 'i'}}})},
        {"rar4", Rar4Stored({{"disk.d88", d88}, {"a/b.d88", d88}})},
        {"gzip", GzipStored(d88)},
        {"tar", TarOf({{"disk.d88", d88}})},
        {"cabinet", CabinetOf({{"disk.d88", d88}})},
        {"tar_gzip", GzipStored(TarOf({{"x/disk.d88", d88}, {"x/track00.0.raw", Bytes{1, 2}}}))},
    };
    for (const auto& [name, bytes] : archives) ok &= WriteFile(archive + "/" + name, bytes);
  }
  if (!ok) std::cerr << "make_seeds: cannot write the seeds\n";
  return ok ? 0 : 1;
}
