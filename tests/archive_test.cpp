// Teledisk, NFD, DMK, FDI and DCP/DCU files: each is read as the D88 image
// it defines, flags carried into the status and deleted-mark bytes, and a
// damaged file gives the tracks read before the damage and says why.
#include "conv.h"
#include "extract.h"
#include "info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "d88_builder.h"
#include "d88_image.h"
#include "open_image.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using fixture::Sector;
using testing::ScratchDir;

// What the door made of a file.
struct Opened {
  Container container;
  Conversion conversion;
  Bytes image;
};

Opened Open(const Bytes& input) {
  ScratchDir dir;
  const std::string path = dir.Write("in.bin", input);
  D88Image image;
  OpenedImage opened;
  EXPECT_TRUE(OpenImage(image, path.c_str(), opened));
  Opened r{opened.container, opened.conversion, {}};
  if (image.GetMemoryImage() != nullptr) r.image = *image.GetMemoryImage();
  return r;
}

std::string AllNotes(const Conversion& c) {
  std::string text;
  for (const std::string& n : c.notes) text += n + "\n";
  return text;
}

Bytes Fill(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

Sector MadeSector(int track, int r, Bytes data) {
  Sector s;
  s.c = static_cast<std::uint8_t>(track / 2);
  s.h = static_cast<std::uint8_t>(track % 2);
  s.r = static_cast<std::uint8_t>(r);
  s.n = 2;
  s.data = std::move(data);
  return s;
}

// Two sectors of their own bytes on track 0, one sector of one byte value
// on track 1: the disk each table below changes.
Disk BaseDisk() {
  Disk d;
  d.media = 0x00;
  d.tracks[0].sectors = {MadeSector(0, 1, Fill(512, 1)), MadeSector(0, 2, Fill(512, 2))};
  d.tracks[1].sectors = {MadeSector(1, 1, Bytes(512, 0x5A))};
  return d;
}

// The D88 image the disk is, as the door makes it: no name.
Bytes Expected(Disk d) {
  d.name.clear();
  return Build(d);
}

template <typename File>
struct Case {
  const char* name;
  std::function<void(File&)> change;
  std::function<void(Disk&)> expect;
  const char* note = "";  // found among the notes; none at all when empty
};

template <typename File>
void PrintTo(const Case<File>& c, std::ostream* os) {
  *os << c.name;
}

template <typename File>
void Check(const Case<File>& c, File file, Bytes (*build)(const File&), Container kind) {
  c.change(file);
  Disk expected = BaseDisk();
  c.expect(expected);
  const Opened r = Open(build(file));
  EXPECT_EQ(r.container, kind);
  EXPECT_EQ(r.image, Expected(expected));
  const std::string notes = AllNotes(r.conversion);
  if (std::string(c.note).empty()) {
    EXPECT_EQ(notes, "");
  } else {
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
  }
}

std::function<void(Disk&)> Flags(int track, int r, std::uint8_t deleted, std::uint8_t status,
                                 bool keeps_data = true) {
  return [=](Disk& d) {
    Sector* s = fixture::FindSector(d, track, r);
    s->deleted = deleted;
    s->status = status;
    if (!keeps_data) s->data.clear();
  };
}
void Drop(Disk& d, int track, int r) {
  auto& s = d.tracks[track].sectors;
  s.erase(std::remove_if(s.begin(), s.end(), [r](const Sector& x) { return x.r == r; }), s.end());
  if (s.empty()) d.tracks.erase(track);
}
void Nothing(Disk&) {}

// ---- Teledisk

using fixture::TdFile;
using TdCase = Case<TdFile>;
class Td0Test : public ::testing::TestWithParam<TdCase> {};

fixture::TdSector& TdSector(TdFile& f, int track, int index) {
  return f.tracks[static_cast<std::size_t>(track)].sectors[static_cast<std::size_t>(index)];
}
std::function<void(TdFile&)> TdFlags(std::uint8_t flags) {
  return [flags](TdFile& f) {
    TdSector(f, 0, 1).flags = flags;
    if (flags & 0x30) TdSector(f, 0, 1).data.clear();
  };
}
std::function<void(TdFile&)> Encoding(std::uint8_t encoding, bool advanced = false, bool matches = true) {
  return [=](TdFile& f) {
    for (auto& t : f.tracks) {
      for (auto& s : t.sectors) s.encoding = encoding;
    }
    f.advanced = advanced;
    f.matches = matches;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Archive, Td0Test,
    ::testing::Values(
        TdCase{"Raw", Encoding(0), Nothing},
        TdCase{"Pairs", Encoding(1), Nothing},
        TdCase{"Fragments", Encoding(2), Nothing},
        TdCase{"AdvancedLiteralsOnly", Encoding(0, true, false), Nothing},
        TdCase{"AdvancedWithMatches", Encoding(2, true, true), Nothing},
        TdCase{"CrcError", TdFlags(0x02), Flags(0, 2, 0, 0xB0)},
        TdCase{"Deleted", TdFlags(0x04), Flags(0, 2, 0x10, 0x10)},
        TdCase{"DeletedCrcError", TdFlags(0x06), Flags(0, 2, 0x10, 0xB0)},
        TdCase{"Duplicate", TdFlags(0x01), Nothing},
        TdCase{"IdWithoutData", TdFlags(0x20), Flags(0, 2, 0, 0xF0, false)},
        TdCase{"NotAllocated", TdFlags(0x10), Flags(0, 2, 0, 0xF0, false),
               "1 sector was left unread by Teledisk's DOS allocation mode"},
        TdCase{"DataWithoutIdSkipped", TdFlags(0x40), [](Disk& d) { Drop(d, 0, 2); },
               "1 sector with data but no ID was skipped"},
        TdCase{"SizeCodeAbove7HasNoData",
               [](TdFile& f) {
                 TdSector(f, 0, 1).n = 8;
                 TdSector(f, 0, 1).data.clear();
               },
               [](Disk& d) {
                 Flags(0, 2, 0, 0xF0, false)(d);
                 fixture::FindSector(d, 0, 2)->n = 8;
               }},
        TdCase{"FmTrack", [](TdFile& f) { f.tracks[1].head |= 0x80; },
               [](Disk& d) { d.tracks[1].sectors[0].density = 0x40; }},
        TdCase{"FmDisk", [](TdFile& f) { f.rate = 0x80; },
               [](Disk& d) {
                 for (auto& entry : d.tracks) {
                   for (auto& s : entry.second.sectors) s.density = 0x40;
                 }
               }},
        TdCase{"HighDensity", [](TdFile& f) { f.rate = 2; }, [](Disk& d) { d.media = 0x20; }},
        TdCase{"SectorCrcMismatch", [](TdFile& f) { TdSector(f, 0, 1).crc = 0x42; },
               Flags(0, 2, 0, 0xB0),
               "track record 1 (cylinder 0, head 0): sector R 2 does not match its CRC; kept as a "
               "CRC error"},
        TdCase{"BlockOfTheWrongSize", [](TdFile& f) { TdSector(f, 0, 1).block = Bytes{1, 3, 0, 7, 7}; },
               [](Disk& d) {
                 Sector* s = fixture::FindSector(d, 0, 2);
                 s->status = 0xB0;
                 s->data.assign(512, 0);
                 std::fill_n(s->data.begin(), 6, 7);
               },
               "sector R 2's data block does not make 512 bytes; kept as a CRC error"},
        TdCase{"UnknownEncodingStops", [](TdFile& f) { TdSector(f, 0, 1).block = Bytes{3, 0, 0}; },
               [](Disk& d) {
                 Drop(d, 0, 2);
                 d.tracks.erase(1);
               },
               "reading stopped at track record 1 (cylinder 0, head 0): sector R 2's data block has "
               "encoding 3, which is not defined"},
        TdCase{"EmptyBlockStops", [](TdFile& f) { TdSector(f, 0, 1).block = Bytes{}; },
               [](Disk& d) {
                 Drop(d, 0, 2);
                 d.tracks.erase(1);
               },
               "sector R 2's data block is empty"},
        TdCase{"TrackCrcMismatchStops", [](TdFile& f) { f.tracks[1].crc = 0; },
               [](Disk& d) { d.tracks.erase(1); },
               "reading stopped at track record 2 (cylinder 0, head 1): its header does not match "
               "its CRC"},
        TdCase{"HeadAbove1Skipped", [](TdFile& f) { f.tracks[1].head = 2; },
               [](Disk& d) { d.tracks.erase(1); },
               "track record 2 (cylinder 0, head 2) skipped: head 2 is not 0 or 1"},
        TdCase{"TrackAbove163Skipped", [](TdFile& f) { f.tracks[1].cylinder = 90; },
               [](Disk& d) { d.tracks.erase(1); }, "skipped: its track 181 is above 163"},
        TdCase{"SecondRecordOfATrackSkipped",
               [](TdFile& f) {
                 f.tracks.push_back(f.tracks[0]);
                 f.tracks.back().sectors[0].data.assign(512, 9);
               },
               Nothing, "track record 3 (cylinder 0, head 0) skipped: track 0 is already kept"},
        TdCase{"RecordWithoutSectorsSkipped",
               [](TdFile& f) {
                 f.tracks.insert(f.tracks.begin(), f.tracks[0]);
                 f.tracks[0].cylinder = 5;
                 f.tracks[0].sectors.clear();
               },
               Nothing, "track record 1 (cylinder 5, head 0) skipped: it holds no sector"},
        TdCase{"NoEndMark", [](TdFile& f) { f.end_mark = false; }, Nothing,
               "reading stopped after track record 2: the file ends before the end-of-image mark"},
        // An LZHUF stream that runs out before the end mark.
        TdCase{"CompressedStreamWithoutEnd",
               [](TdFile& f) {
                 f.advanced = true;
                 f.end_mark = false;
               },
               Nothing,
               "reading stopped after track record 2: the compressed data ends before the "
               "end-of-image mark"},
        TdCase{"CommentCrcMismatch",
               [](TdFile& f) {
                 f.comment = std::string("made\0in a test\0", 15);
                 f.comment_crc = 1;
               },
               Nothing, "the comment block does not match its CRC"},
        TdCase{"OldCompressionIsNotRead",
               [](TdFile& f) {
                 f.advanced = true;
                 f.version = 0x10;
               },
               [](Disk& d) { d.tracks.clear(); }, "Teledisk 1.x compression is not read"}),
    testing::CaseName<::testing::TestParamInfo<TdCase>>);

TEST_P(Td0Test, MakesTheDefinedImage) {
  Check(GetParam(), fixture::Td0Of(BaseDisk(), 0), fixture::BuildTd0, Container::kTd0);
}

// A file cut anywhere keeps the sectors and tracks complete before the cut.
TEST(Td0Test, CutFileKeepsWhatCameBefore) {
  const Bytes whole = fixture::BuildTd0(fixture::Td0Of(BaseDisk(), 0));
  // Header, track 0 (4 + 2 x (6 + 2 + 513)), track 1's header and part of its sector.
  const std::size_t track1 = 12 + 4 + 2 * 521;
  struct Cut {
    std::size_t at;
    std::function<void(Disk&)> expect;
    const char* note;
  };
  const Cut cuts[] = {
      {12 + 4 + 521 + 100, [](Disk& d) {
         Drop(d, 0, 2);
         d.tracks.erase(1);
       }, "reading stopped at track record 1 (cylinder 0, head 0): the file ends inside it; 1 sector kept"},
      {track1 + 2, [](Disk& d) { d.tracks.erase(1); },
       "reading stopped at track record 2: the file ends inside it"},
      {track1 + 4 + 300, [](Disk& d) { d.tracks.erase(1); }, "the file ends inside it; 0 sectors kept"},
  };
  for (const Cut& c : cuts) {
    Disk expected = BaseDisk();
    c.expect(expected);
    const Opened r = Open(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.at)));
    EXPECT_EQ(r.image, Expected(expected)) << c.at;
    EXPECT_NE(AllNotes(r.conversion).find(c.note), std::string::npos) << AllNotes(r.conversion);
  }
}

// A compressed file cut anywhere never gives a sector that is not whole:
// every sector made is one of the disk's.
TEST(Td0Test, CompressedFileCutAnywhere) {
  TdFile file = fixture::Td0Of(fixture::LayoutDisk(6), 0);
  file.advanced = true;
  const Bytes whole = fixture::BuildTd0(file);
  const Bytes reference = Expected(fixture::LayoutDisk(6));
  for (std::size_t at = 12; at < whole.size(); at += whole.size() / 37) {
    const Opened r = Open(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)));
    ASSERT_EQ(r.container, Container::kTd0);
    D88Image image;
    image.OpenMemory(r.image);
    ASSERT_TRUE(image.SelectDisk(0));
    for (int t = 0; t < 6; ++t) {
      for (const auto& s : image.ListSectors(t, 100).sectors) {
        EXPECT_EQ(s.info.data_length, 512);
        EXPECT_EQ(s.info.status, 0);
        Bytes data(512);
        image.ReadSector(t, s.c, s.h, s.r, s.n, data.data(), 512);
        EXPECT_EQ(data, fixture::SectorData(t, s.r)) << at;
      }
    }
    EXPECT_FALSE(r.conversion.notes.empty()) << at;
  }
}

// Data blocks that a small file makes into a large stream: the image
// stays under its bound and the stream is not followed without end.
TEST(Td0Test, StreamAndImageStayBounded) {
  // Tracks of 254 sectors of 8 KiB, each block a few bytes: 2 MB of image
  // a track.
  const Bytes e5(8192, 0xE5);
  const auto e5_crc = static_cast<std::uint8_t>(fixture::TelediskCrcOf(e5.data(), e5.size()));
  TdFile large;
  for (int t = 0; t < 10; ++t) {
    fixture::TdTrack track;
    track.cylinder = static_cast<std::uint8_t>(t / 2);
    track.head = static_cast<std::uint8_t>(t % 2);
    for (int k = 0; k < 254; ++k) {
      track.sectors.push_back({static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                               static_cast<std::uint8_t>(k), 6, 0, 1, {}, e5_crc,
                               Bytes{1, 0x00, 0x10, 0xE5, 0xE5}});
    }
    large.tracks.push_back(track);
  }
  Opened result = Open(fixture::BuildTd0(large));
  EXPECT_LE(result.image.size(), static_cast<std::size_t>(kMaxMadeImage));
  EXPECT_EQ(result.image.size(), 688u + 8u * 254u * (16u + 8192u));
  EXPECT_NE(AllNotes(result.conversion)
                .find("reading stopped at track record 9 (cylinder 4, head 0): the image would pass "
                      "16 MiB"),
            std::string::npos)
      << AllNotes(result.conversion);

  // One kept sector a track, and 250 sectors of 16 KiB without an ID: 4 MB
  // of stream a track for 528 bytes of image.
  TdFile skipped;
  skipped.advanced = true;
  for (int t = 0; t < 10; ++t) {
    fixture::TdTrack track;
    track.cylinder = static_cast<std::uint8_t>(t / 2);
    track.head = static_cast<std::uint8_t>(t % 2);
    track.sectors.push_back({track.cylinder, track.head, 1, 2, 0, 0, Bytes(512, 1), {}, {}});
    for (int k = 0; k < 250; ++k) {
      track.sectors.push_back({0, 0, 2, 7, 0x40, 0, Bytes(16384, 0), {}, {}});
    }
    skipped.tracks.push_back(track);
  }
  result = Open(fixture::BuildTd0(skipped));
  EXPECT_EQ(AllNotes(result.conversion),
            "reading stopped at track record 9 (cylinder 4, head 0): the decompressed data passes "
            "32 MiB; 1 sector kept\n2046 sectors with data but no ID were skipped\n");
  D88Image image;
  image.OpenMemory(result.image);
  ASSERT_TRUE(image.SelectDisk(0));
  EXPECT_EQ(image.ListSectors(8, 10).sectors.size(), 1u);
  EXPECT_EQ(image.ListSectors(9, 10).sectors.size(), 0u);
}

}  // namespace
}  // namespace mektarn
