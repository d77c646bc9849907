// Disks written as HFE and ImageDisk files, and by d88conv --to: read back
// through the door they give the same sectors and flags, except where the
// kind cannot keep a flag, which is said; the HFE tracks also read through
// the flux decoder from a jittery drive.
#include "conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "d88_builder.h"
#include "d88_image.h"
#include "flux_builder.h"
#include "held_disk.h"
#include "open_image.h"
#include "test_support.h"
#include "written_image.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::Sector;
using testing::ScratchDir;

const WriteStamp kStamp = {"15/12/2026 10:00:00", "made in a test"};

// The disk 0 the door reads from bytes, and what kind of file they are.
struct Back {
  Container container = Container::kD88;
  HeldDisk disk;
};
Back ReadBack(const Bytes& bytes) {
  Back back;
  D88Image image;
  OpenedImage opened;
  OpenImageBytes(image, bytes, opened);
  back.container = opened.container;
  std::string why;
  EXPECT_TRUE(image.SelectDisk(0) && HoldDisk(image, back.disk, why)) << why;
  return back;
}

HeldDisk HeldOf(const Bytes& d88) {
  D88Image image;
  image.OpenMemory(d88);
  HeldDisk disk;
  std::string why;
  EXPECT_TRUE(image.SelectDisk(0) && HoldDisk(image, disk, why)) << why;
  return disk;
}

struct Kind {
  const char* name;
  WrittenKind kind;
  Container container;
};
const Kind kKinds[] = {{"HFE", WrittenKind::kHfe, Container::kHfe},
                       {"ImageDisk", WrittenKind::kImd, Container::kImd}};

Bytes Written(const Kind& kind, const Bytes& d88, std::vector<std::string>* warnings = nullptr) {
  Bytes bytes;
  std::vector<std::string> said;
  std::string why;
  EXPECT_TRUE(WriteHeldDisk(kind.kind, HeldOf(d88), kStamp, bytes, said, why)) << kind.name << ": " << why;
  if (warnings != nullptr) *warnings = said;
  return bytes;
}

Bytes Distinct(std::size_t n, int seed) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(static_cast<std::size_t>(seed) * 31 + i * 7 + (i >> 8));
  return data;
}

// The sample disk's sectors come back exactly, all good.
TEST(WrittenImageTest, SampleComesBackWhole) {
  const Disk sample = fixture::SampleDisk();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::vector<std::string> warnings;
    const Back back = ReadBack(Written(kind, Build(sample), &warnings));
    EXPECT_EQ(back.container, kind.container);
    EXPECT_EQ(warnings, std::vector<std::string>());
    ASSERT_EQ(back.disk.tracks.size(), sample.tracks.size());
    for (const HeldTrack& track : back.disk.tracks) {
      const auto& want = sample.tracks.at(track.index).sectors;
      ASSERT_EQ(track.sectors.size(), want.size()) << track.index;
      for (std::size_t i = 0; i < want.size(); ++i) {
        const HeldSector& s = track.sectors[i];
        EXPECT_EQ(s.r, want[i].r);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.data, want[i].data) << track.index << " R " << int(s.r);
      }
    }
  }
}

// One sector of a baseline changed in each way a D88 image can flag it:
// what each kind reads back, and whether a warning names it.
struct FlagCase {
  const char* name;
  std::function<void(Sector&)> change;
  int hfe_status;  // -1: no sector is read there
  int imd_status;
  std::uint8_t deleted;  // read back, where a sector is
  enum Data { kSame, kPadded, kCut, kNone } data;
  bool hfe_warned, imd_warned;
};

const FlagCase kFlagCases[] = {
    {"Good", [](Sector&) {}, 0x00, 0x00, 0x00, FlagCase::kSame, false, false},
    {"Deleted", [](Sector& s) { s.deleted = s.status = 0x10; }, 0x10, 0x10, 0x10, FlagCase::kSame, false, false},
    {"DataCrc", [](Sector& s) { s.status = 0xB0; }, 0xB0, 0xB0, 0x00, FlagCase::kSame, false, false},
    {"DeletedCrc", [](Sector& s) { s.deleted = 0x10, s.status = 0xB0; }, 0xB0, 0xB0, 0x10, FlagCase::kSame, false, false},
    {"NoData", [](Sector& s) { s.status = 0xF0, s.data.clear(); }, 0xF0, 0xF0, 0x00, FlagCase::kNone, false, false},
    {"NoDataWithBytes", [](Sector& s) { s.status = 0xE0; }, 0xF0, 0xF0, 0x00, FlagCase::kNone, true, true},
    {"IdCrc", [](Sector& s) { s.status = 0xA0; }, -1, 0xB0, 0x00, FlagCase::kSame, true, true},
    {"Short", [](Sector& s) { s.data.resize(100); }, 0x00, 0x00, 0x00, FlagCase::kPadded, true, true},
    {"Long", [](Sector& s) { s.data.resize(300, 0x77); }, 0x00, 0x00, 0x00, FlagCase::kCut, true, true},
    {"OddStatus", [](Sector& s) { s.status = 0x01; }, 0x00, 0x00, 0x00, FlagCase::kSame, true, true},
    {"OtherPlaceInId", [](Sector& s) { s.c = 7, s.h = 1; }, 0x00, 0x00, 0x00, FlagCase::kSame, false, false},
    {"AllOneByte", [](Sector& s) { s.data.assign(256, 0xE5); }, 0x00, 0x00, 0x00, FlagCase::kSame, false, false},
    // The ID of the first sector again: a controller reads the first.
    {"Repeated", [](Sector& s) { s.r = 1; }, -1, 0x00, 0x00, FlagCase::kSame, true, false},
};

// Track 0 holds a sector of each case, R 1 up, 256 bytes each; track 1 is
// FM; track 2 is not there, track 3 is.
Disk EveryFlagDisk() {
  Disk disk;
  disk.media = 0x00;
  int r = 1;
  for (const FlagCase& c : kFlagCases) {
    Sector s;
    s.c = 0, s.h = 0, s.n = 1;
    s.r = static_cast<std::uint8_t>(r);
    s.data = Distinct(256, r++);
    c.change(s);
    disk.tracks[0].sectors.push_back(s);
  }
  for (int i = 1; i <= 8; ++i) {
    Sector s;
    s.c = 0, s.h = 1, s.n = 0, s.r = static_cast<std::uint8_t>(i);
    s.density = 0x40;
    if (i == 2) s.deleted = s.status = 0x10;
    s.data = Distinct(128, 100 + i);
    disk.tracks[1].sectors.push_back(s);
  }
  for (int i = 1; i <= 9; ++i) {
    Sector s;
    s.c = 1, s.h = 1, s.n = 2, s.r = static_cast<std::uint8_t>(i);
    s.data = Distinct(512, 200 + i);
    disk.tracks[3].sectors.push_back(s);
  }
  return disk;
}

TEST(WrittenImageTest, EveryFlagAsEachKindKeepsIt) {
  const Disk disk = EveryFlagDisk();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const bool hfe = kind.kind == WrittenKind::kHfe;
    std::vector<std::string> warnings;
    const Back back = ReadBack(Written(kind, Build(disk), &warnings));
    EXPECT_EQ(back.container, kind.container);
    ASSERT_EQ(back.disk.tracks.size(), 3u);
    EXPECT_EQ(back.disk.tracks[0].index, 0);
    EXPECT_EQ(back.disk.tracks[1].index, 1);
    EXPECT_EQ(back.disk.tracks[2].index, 3);

    const std::vector<HeldSector>& got = back.disk.tracks[0].sectors;
    std::size_t at = 0, warned = 0;
    for (std::size_t i = 0; i < std::size(kFlagCases); ++i) {
      const FlagCase& c = kFlagCases[i];
      const Sector& given = disk.tracks.at(0).sectors[i];
      SCOPED_TRACE(c.name);
      const std::string line = "track 0 (C 0, H 0) R " + std::to_string(given.r) + ": ";
      const bool said = std::any_of(warnings.begin(), warnings.end(),
                                    [&](const std::string& w) { return w.rfind(line, 0) == 0; });
      if (hfe ? c.hfe_warned : c.imd_warned) {
        ++warned;
        EXPECT_TRUE(said);
      }
      const int status = hfe ? c.hfe_status : c.imd_status;
      if (status < 0) continue;
      ASSERT_LT(at, got.size());
      const HeldSector& s = got[at++];
      EXPECT_EQ(std::tie(s.c, s.h, s.r, s.n), std::tie(given.c, given.h, given.r, given.n));
      EXPECT_EQ(s.status, status);
      EXPECT_EQ(s.deleted, c.deleted);
      Bytes data = given.data;
      if (c.data == FlagCase::kNone) data.clear();
      if (c.data == FlagCase::kPadded || c.data == FlagCase::kCut) data.resize(256, 0);
      EXPECT_EQ(s.data, data);
    }
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(warnings.size(), warned);

    for (const HeldSector& s : back.disk.tracks[1].sectors) {
      EXPECT_EQ(s.density, 0x40) << int(s.r);
      EXPECT_EQ(s.status, s.r == 2 ? 0x10 : 0x00) << int(s.r);
      EXPECT_EQ(s.data, Distinct(128, 100 + s.r));
    }
    EXPECT_EQ(back.disk.tracks[1].sectors.size(), 8u);
    EXPECT_EQ(back.disk.tracks[2].sectors.size(), 9u);
  }
}

// The cells of each track of an HFE v1 file, one byte a cell, read here
// from the layout alone: the encoder's cells, as a drive would meet them.
std::map<int, Bytes> HfeCells(const Bytes& hfe) {
  std::map<int, Bytes> tracks;
  const int cylinders = hfe[9];
  for (int c = 0; c < cylinders; ++c) {
    const std::size_t entry = 512 + 4 * static_cast<std::size_t>(c);
    const std::size_t at = (hfe[entry] | std::size_t{hfe[entry + 1]} << 8) * 512;
    const std::size_t per_side = (hfe[entry + 2] | std::size_t{hfe[entry + 3]} << 8) / 2;
    for (int h = 0; h < 2; ++h) {
      Bytes& cells = tracks[2 * c + h];
      for (std::size_t k = 0; k < per_side; ++k) {
        const std::uint8_t b = hfe.at(at + k / 256 * 512 + static_cast<std::size_t>(h) * 256 + k % 256);
        for (int bit = 0; bit < 8; ++bit) cells.push_back(static_cast<std::uint8_t>((b >> bit) & 1));
      }
    }
  }
  return tracks;
}

// The HFE file's tracks played by a drive 3% slow, unsteady and with a
// tenth of a cell of jitter, two revolutions, and read through the flux
// decoder (as a SuperCard Pro dump): the same sectors and flags as the HFE
// file itself gives.
TEST(WrittenImageTest, HfeTracksThroughAJitteryDrive) {
  const Kind& hfe = kKinds[0];
  for (const Disk& disk : {fixture::SampleDisk(), EveryFlagDisk()}) {
    const Bytes file = Written(hfe, Build(disk));
    const int kbps = file[12] | file[13] << 8;
    fixture::DriveOptions drive;
    drive.kbps = kbps;
    drive.jitter = 0.10;
    drive.speed = 1.03;
    drive.drift = 0.02;
    std::map<int, fixture::Flux> flux;
    for (const auto& [index, cells] : HfeCells(file)) {
      drive.seed = 17u + static_cast<std::uint32_t>(index);
      flux[index] = fixture::CellsToFlux({cells, cells}, drive);
    }
    const Back direct = ReadBack(file);
    const Back played = ReadBack(fixture::BuildScp(flux));
    EXPECT_EQ(played.container, Container::kScp);
    ASSERT_EQ(played.disk.tracks.size(), direct.disk.tracks.size());
    for (std::size_t t = 0; t < direct.disk.tracks.size(); ++t) {
      EXPECT_EQ(played.disk.tracks[t].index, direct.disk.tracks[t].index);
      EXPECT_TRUE(played.disk.tracks[t].sectors == direct.disk.tracks[t].sectors)
          << HeldTrackName(direct.disk.tracks[t].index);
    }
  }
}

// Real files of other tools that a D88 image can hold, written as each
// kind from the sectors the door reads in them: the same sectors come
// back. fluxfox_sector_test_360k.hfe and .imd come back as themselves in
// their sectors, not their bytes: that HFE file lists 42 cylinders (the
// last two empty), rpm and interface 0, and 12,504 bytes a side, where
// ours lists the 40 that hold tracks, 300 rpm, the generic Shugart
// interface and exactly one revolution (12,500) with gaps of our own. The
// ImageDisk files name another tool and date in their comments; their
// records are ours byte for byte.
TEST(WrittenImageTest, RealFilesComeBackWhole) {
  const fs::path dir = MEKTARN_REALWORLD_DIR;
  // The FM TOWNS disk's media byte says 2D of its 2HD tracks, as d88info
  // says too: the one warning, and the file is at 500 kbit/s all the same.
  const char* wrong_media = "fmtowns_tsugaruutil_2hd_8x1024.d77";
  const char* files[] = {
      "fluxfox_sector_test_360k.hfe", "fluxfox_sector_test_360k.imd",
      "fluxfox_sector_test_1200k.imd", "a2kit_msdos-ren-del.imd",
      "fdtools_35_2hd_msdos.d88", "fdtools_525_2d_cpm.d88",
      "fdtools_525_2d_cpm.hfe", "fm77av_demo2019_2d.d77",
      wrong_media, "gw_known_2dd.hfe",
      "x1_hubasic_format_2d.d88", "x1_hubasic_truncated_last_track.d88",
      "x1turbo_crtcv_2hd_track0_only.d88", "x68k_human68k_2dd_9x512.d88",
  };
  for (const char* name : files) {
    const fs::path path = dir / name;
    if (!fs::exists(path)) GTEST_SKIP() << path << " is not there";
    SCOPED_TRACE(name);
    D88Image image;
    OpenedImage opened;
    ASSERT_TRUE(OpenImage(image, path.string().c_str(), opened));
    HeldDisk source;
    std::string why;
    ASSERT_TRUE(image.SelectDisk(0) && HoldDisk(image, source, why)) << why;
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(kind.name);
      Bytes bytes;
      std::vector<std::string> warnings;
      ASSERT_TRUE(WriteHeldDisk(kind.kind, source, kStamp, bytes, warnings, why)) << why;
      if (name == std::string(wrong_media)) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("the media byte says 2D, but its tracks are those of a 500 kbit/s disk (track 0 "
                                    "(C 0, H 0) holds 8 sectors of 1024 bytes, more than a revolution at 250 kbit/s)",
                                    0),
                  0u)
            << warnings[0];
      } else {
        EXPECT_EQ(warnings, std::vector<std::string>());
      }
      if (kind.kind == WrittenKind::kImd && opened.container == Container::kImd) {
        // Past the comment, the records of an ImageDisk file are ours.
        const Bytes original = testing::ReadAll(path);
        const auto ours = std::find(bytes.begin(), bytes.end(), 0x1A);
        const auto theirs = std::find(original.begin(), original.end(), 0x1A);
        EXPECT_TRUE(std::equal(ours, bytes.end(), theirs, original.end()));
      }
      const Back back = ReadBack(bytes);
      EXPECT_EQ(back.container, kind.container);
      ASSERT_EQ(back.disk.tracks.size(), source.tracks.size());
      for (std::size_t t = 0; t < source.tracks.size(); ++t) {
        EXPECT_EQ(back.disk.tracks[t].index, source.tracks[t].index);
        EXPECT_TRUE(back.disk.tracks[t].sectors == source.tracks[t].sectors)
            << HeldTrackName(source.tracks[t].index);
      }
    }
  }
}

// The rate a file states: the HFE header's, or the mode of the first
// ImageDisk record.
int StatedKbps(WrittenKind kind, const Bytes& file) {
  if (kind == WrittenKind::kHfe) return file.at(12) | file.at(13) << 8;
  const auto comment_end = std::find(file.begin(), file.end(), 0x1A);
  const int mode = comment_end + 1 < file.end() ? comment_end[1] % 3 : -1;
  return mode == 0 ? 500 : mode == 1 ? 300 : mode == 2 ? 250 : 0;
}

// A disk of these runs of tracks from track 0 on: so many tracks, each of
// so many sectors of N, FM or MFM.
struct TrackRun {
  int tracks, sectors;
  std::uint8_t n;
  bool fm;
};
Disk DiskOf(std::uint8_t media, const std::vector<TrackRun>& runs) {
  Disk disk;
  disk.media = media;
  int t = 0;
  for (const TrackRun& run : runs) {
    for (int k = 0; k < run.tracks; ++k, ++t) {
      for (int r = 1; r <= run.sectors; ++r) {
        Sector s;
        s.c = static_cast<std::uint8_t>(t / 2), s.h = static_cast<std::uint8_t>(t % 2);
        s.r = static_cast<std::uint8_t>(r), s.n = run.n;
        s.density = run.fm ? 0x40 : 0x00;
        s.data = Distinct(std::size_t{128} << run.n, t * 64 + r);
        disk.tracks[t].sectors.push_back(s);
      }
    }
  }
  return disk;
}

// The rate of an HFE or ImageDisk file is told from the tracks: most of
// them fit a revolution at 250 kbit/s with the shortest gaps, FM taking
// twice the room, or they do not; the media byte breaks a tie. Where the
// byte says another rate, the first warning names both. A rate asked for
// is written as it is, with no word. Each file reads back as the disk.
TEST(WrittenImageTest, RateToldFromTheTracks) {
  struct Case {
    const char* name;
    Disk disk;
    int asked;  // 0: as the tracks show
    int kbps;
    std::string warning;  // "{kind}" for the file's name
  };
  const std::string byte_2hd_on_9x512 =
      "the media byte says 2HD, but its tracks are those of a 250 kbit/s disk (the fullest, track 0 "
      "(C 0, H 0), holds 9 sectors of 512 bytes): {kind} is written at 250 kbit/s, as a drive reads them";
  const Case cases[] = {
      {"TwoHdByteOn9x512", DiskOf(0x20, {{4, 9, 2, false}}), 0, 250, byte_2hd_on_9x512},
      {"TwoDdByteOn18x512", DiskOf(0x10, {{4, 18, 2, false}}), 0, 500,
       "the media byte says 2DD, but its tracks are those of a 500 kbit/s disk (track 0 (C 0, H 0) holds "
       "18 sectors of 512 bytes, more than a revolution at 250 kbit/s): {kind} is written at 500 kbit/s, as "
       "a drive reads them"},
      {"TwoHdOf8x1024", DiskOf(0x20, {{4, 8, 3, false}}), 0, 500, ""},
      {"TwoDdOf9x512", DiskOf(0x10, {{4, 9, 2, false}}), 0, 250, ""},
      {"TwoDOf16x256", DiskOf(0x00, {{4, 16, 1, false}}), 0, 250, ""},
      // The same 26 sectors of 128 bytes fit at 250 in MFM, not in FM.
      {"MfmOf26x128", DiskOf(0x10, {{2, 26, 0, false}}), 0, 250, ""},
      {"FmOf26x128", DiskOf(0x20, {{2, 26, 0, true}}), 0, 500, ""},
      {"FmOf26x128MarkedTwoDd", DiskOf(0x10, {{2, 26, 0, true}}), 0, 500,
       "the media byte says 2DD, but its tracks are those of a 500 kbit/s disk (track 0 (C 0, H 0) holds "
       "26 sectors of 128 bytes in FM, more than a revolution at 250 kbit/s): {kind} is written at 500 "
       "kbit/s, as a drive reads them"},
      // The fullest that fits is named, and the first that does not.
      {"FullestNamed", DiskOf(0x20, {{1, 5, 2, false}, {1, 9, 2, false}, {1, 16, 1, false}}), 0, 250,
       "the media byte says 2HD, but its tracks are those of a 250 kbit/s disk (the fullest, track 1 "
       "(C 0, H 1), holds 9 sectors of 512 bytes): {kind} is written at 250 kbit/s, as a drive reads them"},
      {"MostTracksDecide", DiskOf(0x10, {{1, 9, 2, false}, {3, 18, 2, false}}), 0, 500,
       "the media byte says 2DD, but its tracks are those of a 500 kbit/s disk (track 1 (C 0, H 1) holds "
       "18 sectors of 512 bytes, more than a revolution at 250 kbit/s): {kind} is written at 500 kbit/s, as "
       "a drive reads them"},
      {"TieTakesTheMediaByte", DiskOf(0x20, {{1, 9, 2, false}, {1, 18, 2, false}}), 0, 500, ""},
      {"ByteOfNoRate", DiskOf(0x30, {{2, 18, 2, false}}), 0, 500, ""},
      {"Asked500", DiskOf(0x20, {{4, 9, 2, false}}), 500, 500, ""},
      {"Asked250", DiskOf(0x20, {{4, 9, 2, false}}), 250, 250, ""},
      {"Asked300", DiskOf(0x10, {{4, 9, 2, false}}), 300, 300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(kind.name);
      const HeldDisk given = HeldOf(Build(c.disk));
      Bytes bytes;
      std::vector<std::string> warnings;
      std::string why;
      ASSERT_TRUE(WriteHeldDisk(kind.kind, given, kStamp, bytes, warnings, why, c.asked)) << why;
      EXPECT_EQ(StatedKbps(kind.kind, bytes), c.kbps);
      // At 300 kbit/s a drive of 1.2 MB turns at 360 rpm, and its
      // revolution holds what one at 250 and 300 rpm does.
      if (kind.kind == WrittenKind::kHfe) {
        EXPECT_EQ(bytes.at(14) | bytes.at(15) << 8, c.kbps == 300 ? 360 : 300);
        const std::size_t side = (bytes.at(512 + 2) | std::size_t{bytes.at(512 + 3)} << 8) / 2;
        EXPECT_EQ(side, c.kbps == 500 ? 25000u : 12500u);
      }
      std::string want = c.warning;
      const std::string label = "{kind}";
      if (!want.empty()) {
        want.replace(want.find(label), label.size(),
                     kind.kind == WrittenKind::kHfe ? "the HFE file" : "the ImageDisk file");
      }
      EXPECT_EQ(warnings, want.empty() ? std::vector<std::string>() : std::vector<std::string>{want});
      if (c.asked == 0) {
        const ToldRate told = TellRate(kind.kind, given);
        EXPECT_EQ(told.kbps, c.kbps);
        EXPECT_EQ(told.disagreement, want);
      }
      const Back back = ReadBack(bytes);
      EXPECT_EQ(back.container, kind.container);
      ASSERT_EQ(back.disk.tracks.size(), given.tracks.size());
      for (std::size_t t = 0; t < given.tracks.size(); ++t) {
        EXPECT_TRUE(back.disk.tracks[t].sectors == given.tracks[t].sectors)
            << HeldTrackName(given.tracks[t].index);
      }
    }
  }
}

// A disk a kind cannot hold as it is: one line naming the track, and no
// bytes.
TEST(WrittenImageTest, TracksAKindCannotHold) {
  struct Case {
    const char* name;
    std::function<void(Disk&)> change;
    const char* hfe;  // why, or null when it is written
    const char* imd;
  };
  const auto sectors = [](Disk& d, int count, std::uint8_t n) {
    auto& track = d.tracks[0].sectors;
    track.clear();
    for (int r = 1; r <= count; ++r) {
      Sector s;
      s.r = static_cast<std::uint8_t>(r), s.n = n;
      s.data = Distinct(std::size_t{128} << n, r);
      track.push_back(s);
    }
  };
  const Case cases[] = {
      {"TwelveOf512", [&](Disk& d) { sectors(d, 12, 2); },
       "track 0 (C 0, H 0): its 12 sectors need 7130 bytes with the shortest gaps, more than the 6250 of "
       "one revolution",
       nullptr},
      {"SizesMixed", [&](Disk& d) { sectors(d, 2, 2), d.tracks[0].sectors[1].n = 1, d.tracks[0].sectors[1].data.resize(256); },
       nullptr, "track 0 (C 0, H 0) holds sectors of N 2 and N 1, and an ImageDisk track one size"},
      {"DensitiesMixed", [&](Disk& d) { sectors(d, 2, 1), d.tracks[0].sectors[1].density = 0x40; },
       "track 0 (C 0, H 0) mixes FM and MFM sectors, which one track of cells cannot",
       "track 0 (C 0, H 0) mixes FM and MFM sectors, and an ImageDisk track has one mode"},
      {"N7", [&](Disk& d) { sectors(d, 1, 7); },
       "track 0 (C 0, H 0) R 1 has N 7 (16384 bytes), more than a track holds",
       "track 0 (C 0, H 0) has sectors of N 7, and ImageDisk sizes end at N 6 (8192 bytes)"},
      {"N8", [&](Disk& d) { sectors(d, 1, 0), d.tracks[0].sectors[0].n = 8; },
       "track 0 (C 0, H 0) R 1 has N 8 (no size a controller writes), more than a track holds",
       "track 0 (C 0, H 0) has sectors of N 8, and ImageDisk sizes end at N 6 (8192 bytes)"},
      {"NoSectors", [&](Disk& d) { d.tracks.clear(); }, "the disk has no sectors to write",
       "the disk has no sectors to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk = fixture::LayoutDisk(2);
    c.change(disk);
    for (const Kind& kind : kKinds) {
      const char* want = kind.kind == WrittenKind::kHfe ? c.hfe : c.imd;
      Bytes bytes;
      std::vector<std::string> warnings;
      std::string why;
      const bool ok = WriteHeldDisk(kind.kind, HeldOf(Build(disk)), kStamp, bytes, warnings, why);
      EXPECT_EQ(ok, want == nullptr) << kind.name << ": " << why;
      if (want != nullptr) {
        EXPECT_EQ(why, want) << kind.name;
      }
    }
  }
}

// d88conv --to hfe and --to imd: from a D88 image too; what the kind
// cannot keep is a warning naming IN, what it cannot hold a refusal, and
// then nothing is written.
TEST(WrittenImageTest, ConvToHfeAndImageDisk) {
  Disk flagged = fixture::LayoutDisk(4);
  fixture::FindSector(flagged, 1, 3)->status = 0xA0;
  Disk full = fixture::LayoutDisk(2);
  for (int r = 10; r <= 12; ++r) {
    Sector s = full.tracks[1].sectors[0];
    s.r = static_cast<std::uint8_t>(r);
    full.tracks[1].sectors.push_back(s);
  }
  struct Case {
    const char* name;
    Bytes input;
    std::vector<std::string> options;
    int status;
    std::string err;  // {in} and {out} for the paths
    Container out = Container::kD88;  // when written
    const Disk* disk = nullptr;       // whose sectors it holds, if not the plain one
    int kbps = 0;                     // the rate the file states, where it matters
  };
  const Disk layout = fixture::LayoutDisk(4);
  const Bytes plain = Build(layout);
  // Tracks of 9 x 512 under a media byte of 2HD, and a 2HD disk.
  Disk marked_2hd = layout;
  marked_2hd.media = 0x20;
  const Disk high = DiskOf(0x20, {{2, 8, 3, false}});
  const std::string rate_warning =
      ", but its tracks are those of a 250 kbit/s disk (the fullest, track 0 (C 0, H 0), holds 9 sectors of "
      "512 bytes): ";
  const std::string rate_hint = " is written at 250 kbit/s, as a drive reads them; --rate 500 writes it at the byte's\n";
  const Case cases[] = {
      {"D88ToHfe", plain, {"--to", "hfe"}, 0, "", Container::kHfe},
      {"D88ToImd", plain, {"--to", "imd"}, 0, "", Container::kImd},
      {"HfeToImd", Written(kKinds[0], plain), {"--to", "imd"}, 0, "", Container::kImd},
      {"ImdToD88", Written(kKinds[1], plain), {}, 0, "", Container::kD88},
      {"IdCrcToHfe", Build(flagged), {"--to", "hfe"}, 0,
       "d88conv: {in}: warning: track 1 (C 0, H 1) R 3: its ID field is written with its CRC error, and a "
       "controller finds no sector there\n",
       Container::kHfe, &flagged},
      // Written with a damaged sector: status 2.
      {"IdCrcToImd", Build(flagged), {"--to", "imd"}, 2,
       "d88conv: {in}: warning: track 1 (C 0, H 1) R 3: ImageDisk has no mark for an ID CRC error; it is "
       "written as a data CRC error\n"
       "d88conv: {out}: warning: track 1 (C 0, H 1) R 3: CRC error in the data (status 0xB0)\n",
       Container::kImd, &flagged},
      {"TwoDisks", Build(std::vector<Disk>{fixture::LayoutDisk(4), fixture::LayoutDisk(2)}), {"--to", "imd"}, 0,
       "d88conv: {in}: warning: it holds 2 disks; the ImageDisk file holds disk 0\n", Container::kImd},
      {"TrackTooFull", Build(full), {"--to", "hfe"}, 1,
       "d88conv: {in}: cannot be written as an HFE file: track 1 (C 0, H 1): its 12 sectors need 7130 bytes "
       "with the shortest gaps, more than the 6250 of one revolution\n"},
      {"NameWithHfe", plain, {"--to", "hfe", "--name", "X"}, 1,
       "d88conv: --to hfe takes neither --name nor --write-protect\n"},
      {"MarkedTwoHdToHfe", Build(marked_2hd), {"--to", "hfe"}, 0,
       "d88conv: {in}: warning: the media byte says 2HD" + rate_warning + "the HFE file" + rate_hint,
       Container::kHfe, &marked_2hd, 250},
      {"MarkedTwoHdToImd", Build(marked_2hd), {"--to", "imd"}, 0,
       "d88conv: {in}: warning: the media byte says 2HD" + rate_warning + "the ImageDisk file" + rate_hint,
       Container::kImd, &marked_2hd, 250},
      {"RateAsked", Build(marked_2hd), {"--to", "hfe", "--rate", "500"}, 0, "", Container::kHfe, &marked_2hd, 500},
      {"RateAskedAfterEquals", plain, {"--to=imd", "--rate=300"}, 0, "", Container::kImd, nullptr, 300},
      {"TwoHdTold", Build(high), {"--to", "hfe"}, 0, "", Container::kHfe, &high, 500},
      {"RateTheTracksDoNotFit", Build(high), {"--to", "hfe", "--rate", "250"}, 1,
       "d88conv: {in}: cannot be written as an HFE file: track 0 (C 0, H 0): its 8 sectors need 8898 bytes "
       "with the shortest gaps, more than the 6250 of one revolution\n"},
      {"RateNoDriveReads", plain, {"--to", "hfe", "--rate", "400"}, 1,
       "d88conv: --rate 400: not a rate d88conv writes (250, 300 or 500 kbit/s)\n"},
      {"RateInKbps", plain, {"--to", "imd", "--rate", "250k"}, 1,
       "d88conv: --rate 250k: not a rate d88conv writes (250, 300 or 500 kbit/s)\n"},
      {"RateWithRaw", plain, {"--to", "raw", "--rate", "250"}, 1,
       "d88conv: --rate goes with --to hfe or --to imd only\n"},
      {"RateWithD88", Written(kKinds[1], plain), {"--rate", "250"}, 1,
       "d88conv: --rate goes with --to hfe or --to imd only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string in = dir.Write("in.bin", c.input);
    const std::string out = (dir.path() / "out.bin").string();
    std::vector<std::string> args = {"d88conv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    args.push_back(out);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    EXPECT_EQ(RunConv(static_cast<int>(argv.size()), argv.data(), o, e), c.status);
    std::string err = c.err;
    for (const auto& [label, path] : {std::pair{std::string("{in}"), in}, std::pair{std::string("{out}"), out}}) {
      for (std::size_t at; (at = err.find(label)) != std::string::npos;) err.replace(at, label.size(), path);
    }
    EXPECT_EQ(e.str(), err);
    EXPECT_EQ(fs::exists(out), c.status != 1);
    if (c.status == 1) continue;
    EXPECT_EQ(o.str(), out + " was created.\n");
    const Bytes file = testing::ReadAll(out);
    if (c.kbps != 0) {
      EXPECT_EQ(StatedKbps(c.out == Container::kHfe ? WrittenKind::kHfe : WrittenKind::kImd, file), c.kbps);
    }
    const Back back = ReadBack(file);
    EXPECT_EQ(back.container, c.out);
    // Every sector of the first disk that is not flagged comes back.
    const HeldDisk given = HeldOf(Build(c.disk != nullptr ? *c.disk : layout));
    ASSERT_EQ(back.disk.tracks.size(), given.tracks.size());
    for (std::size_t t = 0; t < given.tracks.size(); ++t) {
      for (const HeldSector& s : given.tracks[t].sectors) {
        if (s.status != 0) continue;
        const auto& got = back.disk.tracks[t].sectors;
        EXPECT_TRUE(std::find(got.begin(), got.end(), s) != got.end())
            << HeldTrackName(given.tracks[t].index) << " R " << int(s.r);
      }
    }
  }
}

}  // namespace
}  // namespace mektarn
