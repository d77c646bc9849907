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
#include "container_builder.h"
#include "d88_builder.h"
#include "d88_image.h"
#include "open_image.h"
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
  const char* fact = "";  // the facts, one line; for the formats that check them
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
               Nothing, "1 track record held no sector; passed over"},
        TdCase{"ManyRecordsThatKeepNothingStop",
               [](TdFile& f) {
                 fixture::TdTrack empty;
                 empty.cylinder = 7;
                 f.tracks.insert(f.tracks.begin(), 1024, empty);
               },
               [](Disk& d) { d.tracks.clear(); },
               "reading stopped after track record 1024: 1024 track records kept no sector\n1024 "
               "track records held no sector; passed over"},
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
               [](Disk& d) { d.tracks.clear(); }, "Teledisk 1.x compression is not read"},
        // The version is ten times the number in decimal: 20 is 2.0, the
        // first whose compression is LZHUF.
        TdCase{"VersionTwoCompressionIsRead",
               [](TdFile& f) {
                 f.advanced = true;
                 f.version = 20;
               },
               Nothing}),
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

// ---- NFD: each case is read as revision 0 and as revision 1.

using fixture::NfdFile;
using NfdCase = Case<NfdFile>;
class NfdTest : public ::testing::TestWithParam<NfdCase> {};

fixture::NfdSector& NfdSector(NfdFile& f, int track, int index) {
  return f.tracks[track].sectors[static_cast<std::size_t>(index)];
}
std::function<void(NfdFile&)> Status(std::uint8_t st1, std::uint8_t st2, bool ddam = false) {
  return [=](NfdFile& f) {
    NfdSector(f, 0, 1).st1 = st1;
    NfdSector(f, 0, 1).st2 = st2;
    NfdSector(f, 0, 1).ddam = ddam;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Archive, NfdTest,
    ::testing::Values(
        NfdCase{"Baseline", [](NfdFile&) {}, Nothing},
        NfdCase{"DataCrcError", Status(0x20, 0x20), Flags(0, 2, 0, 0xB0)},
        NfdCase{"IdCrcError", Status(0x20, 0x00), Flags(0, 2, 0, 0xA0)},
        NfdCase{"NoDataMark", Status(0x01, 0x01), Flags(0, 2, 0, 0xF0, false)},
        NfdCase{"NoIdMark", Status(0x01, 0x00), Flags(0, 2, 0, 0xE0, false)},
        NfdCase{"NoData", Status(0x04, 0x00), Flags(0, 2, 0, 0xC0, false)},
        NfdCase{"DeletedMark", Status(0, 0, true), Flags(0, 2, 0x10, 0x10)},
        NfdCase{"DeletedRead", Status(0, 0x40), Flags(0, 2, 0, 0x10)},
        NfdCase{"DeletedWithCrcError", Status(0x20, 0x60, true), Flags(0, 2, 0x10, 0xB0)},
        NfdCase{"Fm", [](NfdFile& f) { NfdSector(f, 1, 0).mfm = false; },
                [](Disk& d) { d.tracks[1].sectors[0].density = 0x40; }},
        NfdCase{"HighDensity",
                [](NfdFile& f) {
                  for (auto& entry : f.tracks) {
                    for (auto& s : entry.second.sectors) s.pda = 0x90;
                  }
                },
                [](Disk& d) { d.media = 0x20; }},
        NfdCase{"SizeCodeAbove7Stops", [](NfdFile& f) { NfdSector(f, 0, 1).n = 8; },
                [](Disk& d) {
                  Drop(d, 0, 2);
                  d.tracks.erase(1);
                },
                "reading stopped at track 0: sector R 2 has size code 8, above 7"},
        NfdCase{"CutData",
                [](NfdFile& f) { NfdSector(f, 1, 0).reads[0].clear(); },
                [](Disk& d) { d.tracks.erase(1); },
                "reading stopped at track 1: the file ends inside sector R 1's data; 0 sectors kept"},
        NfdCase{"HeaderSizePastTheEnd", [](NfdFile& f) { f.header_size = 0x7FFFFFFF; },
                [](Disk& d) { d.tracks.clear(); },
                "no track read: the header size 2147483647 passes the end of the file"}),
    testing::CaseName<::testing::TestParamInfo<NfdCase>>);

TEST_P(NfdTest, MakesTheDefinedImage) {
  for (bool r1 : {false, true}) {
    SCOPED_TRACE(r1 ? "r1" : "r0");
    Check(GetParam(), fixture::NfdOf(BaseDisk(), r1), fixture::BuildNfd, Container::kNfd);
  }
}

// Revision 1 keeps the repeated reads of a sector as the same ID again
// after the first read, and passes over diagnostic records and their data.
TEST(NfdTest, RetriesAndDiagnosticRecords) {
  NfdFile file = fixture::NfdOf(BaseDisk(), true);
  NfdSector(file, 0, 0).reads.push_back(Fill(512, 77));
  NfdSector(file, 0, 0).reads.push_back(Fill(512, 78));
  file.tracks[0].diagnostics.push_back({0, 0, 9, 2, {Fill(300, 5), Fill(300, 6)}});
  Disk expected = BaseDisk();
  auto& sectors = expected.tracks[0].sectors;
  sectors.insert(sectors.begin() + 1, {MadeSector(0, 1, Fill(512, 77)), MadeSector(0, 1, Fill(512, 78))});
  const Opened r = Open(fixture::BuildNfd(file));
  EXPECT_EQ(r.image, Expected(expected));
  EXPECT_EQ(AllNotes(r.conversion), "track 0: 1 diagnostic record passed over\n");
  // What mektarn reads is the first read.
  D88Image image;
  image.OpenMemory(r.image);
  ASSERT_TRUE(image.SelectDisk(0));
  Bytes first(512);
  EXPECT_EQ(image.ReadSector(0, 0, 0, 1, 2, first.data(), 512), 512);
  EXPECT_EQ(first, Fill(512, 1));
}

TEST(NfdTest, TrackOffsetPastTheEnd) {
  NfdFile file = fixture::NfdOf(BaseDisk(), true);
  file.offsets[1] = 0x7FFFFFF0;
  Disk expected = BaseDisk();
  expected.tracks.erase(1);
  const Opened r = Open(fixture::BuildNfd(file));
  EXPECT_EQ(r.image, Expected(expected));
  EXPECT_EQ(AllNotes(r.conversion),
            "reading stopped at track 1: its sector map at byte 2147483632 lies past the end of the "
            "file\n");
}

// ---- DMK

using fixture::DmkFile;
using DmkCase = Case<DmkFile>;
class DmkTest : public ::testing::TestWithParam<DmkCase> {};

fixture::DmkSector& DmkSector(DmkFile& f, int track, int index) {
  return f.tracks[track][static_cast<std::size_t>(index)];
}
std::function<void(DmkFile&)> Mark(std::uint8_t mark) {
  return [mark](DmkFile& f) { DmkSector(f, 0, 1).mark = mark; };
}
std::function<void(Disk&)> AllFm() {
  return [](Disk& d) {
    for (auto& entry : d.tracks) {
      for (auto& s : entry.second.sectors) s.density = 0x40;
    }
  };
}
std::function<void(DmkFile&)> FmSectors(std::uint8_t flags) {
  return [flags](DmkFile& f) {
    f.flags = flags;
    for (auto& entry : f.tracks) {
      for (auto& s : entry.second) s.dd = false;
    }
  };
}

INSTANTIATE_TEST_SUITE_P(
    Archive, DmkTest,
    ::testing::Values(
        DmkCase{"Baseline", [](DmkFile&) {}, Nothing},
        DmkCase{"DeletedF8", Mark(0xF8), Flags(0, 2, 0x10, 0x10)},
        DmkCase{"DeletedF9", Mark(0xF9), Flags(0, 2, 0x10, 0x10)},
        DmkCase{"DeletedFA", Mark(0xFA), Flags(0, 2, 0x10, 0x10)},
        DmkCase{"DataCrcMismatch", [](DmkFile& f) { DmkSector(f, 0, 1).bad_data_crc = true; },
                Flags(0, 2, 0, 0xB0)},
        DmkCase{"IdCrcMismatch", [](DmkFile& f) { DmkSector(f, 0, 1).bad_id_crc = true; },
                Flags(0, 2, 0, 0xA0)},
        DmkCase{"NoDataField", [](DmkFile& f) { DmkSector(f, 0, 1).data_field = false; },
                Flags(0, 2, 0, 0xF0, false)},
        DmkCase{"SingleDensityStoredTwice", FmSectors(0x00), AllFm()},
        DmkCase{"SingleDensityStoredOnce", FmSectors(0x40), AllFm()},
        DmkCase{"MixedDensity", [](DmkFile& f) { DmkSector(f, 1, 0).dd = false; },
                [](Disk& d) { d.tracks[1].sectors[0].density = 0x40; }},
        DmkCase{"OneSide",
                [](DmkFile& f) {
                  f.flags = 0x10;
                  auto one = f.tracks[1];
                  f.tracks.erase(1);
                  f.tracks[1] = one;
                },
                [](Disk& d) {
                  d.tracks[2] = d.tracks[1];
                  d.tracks.erase(1);
                }},
        DmkCase{"PointerOutsideTheTrack", [](DmkFile& f) { f.pointers[{0, 1}] = 0x8000 | 0x3000; },
                [](Disk& d) { Drop(d, 0, 2); },
                "track 0: IDAM pointer 2 skipped: it points outside the track"},
        DmkCase{"PointerNotAtAnIdMark", [](DmkFile& f) { f.pointers[{1, 0}] = 0x8000 | 0x0100; },
                [](Disk& d) { d.tracks.erase(1); },
                "track 1: IDAM pointer 1 skipped: it does not point at an ID mark"},
        DmkCase{"CutFile", [](DmkFile& f) { f.cylinders = 3; }, Nothing,
                "reading stopped at track 2: the file ends inside it; 2 tracks kept"},
        DmkCase{"PointerListedTwice", [](DmkFile& f) { f.listed_again = {{0, 1}, {1, 0}, {1, 0}}; }, Nothing,
                "", "3 IDAM pointers list an ID listed before on its track (first on track 0): each ID is read once"},
        DmkCase{"BareDataMark", [](DmkFile& f) { DmkSector(f, 1, 0).bare_mark = true; }, Nothing, "",
                "1 data mark is stored without the A1 A1 A1 before it (first on track 1): read, for the CRC "
                "checks with them counted"},
        DmkCase{"BareDeletedDataMarks",
                [](DmkFile& f) {
                  DmkSector(f, 0, 1).bare_mark = true;
                  DmkSector(f, 0, 1).mark = 0xF8;
                  DmkSector(f, 1, 0).bare_mark = true;
                },
                Flags(0, 2, 0x10, 0x10), "",
                "2 data marks are stored without the A1 A1 A1 before them (first on track 0): read, for the CRC "
                "checks with them counted"},
        // Without its CRC, a bare mark is a byte of a gap.
        DmkCase{"BareDataMarkBadCrc",
                [](DmkFile& f) {
                  DmkSector(f, 0, 1).bare_mark = true;
                  DmkSector(f, 0, 1).bad_data_crc = true;
                },
                Flags(0, 2, 0, 0xF0, false)}),
    testing::CaseName<::testing::TestParamInfo<DmkCase>>);

TEST_P(DmkTest, MakesTheDefinedImage) {
  const DmkCase& c = GetParam();
  DmkFile file = fixture::DmkOf(BaseDisk());
  c.change(file);
  Bytes bytes = fixture::BuildDmk(file);
  // A header that counts more cylinders than the file holds: a cut file.
  if (std::string(c.name) == "CutFile") bytes.resize(bytes.size() - 4 * file.length);
  Disk expected = BaseDisk();
  c.expect(expected);
  const Opened r = Open(bytes);
  EXPECT_EQ(r.container, Container::kDmk);
  EXPECT_EQ(r.image, Expected(expected));
  EXPECT_EQ(r.conversion.facts, std::string(c.fact).empty() ? std::vector<std::string>()
                                                            : std::vector<std::string>{c.fact});
  const std::string notes = AllNotes(r.conversion);
  if (std::string(c.note).empty()) {
    EXPECT_EQ(notes, "");
  } else {
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
  }
}

// ---- FDI and DCP/DCU

TEST(FdiTest, GeometryAndDamage) {
  const Disk disk = fixture::LayoutDisk(4);
  struct FdiCase {
    const char* name;
    fixture::FdiFile file;
    std::size_t cut;
    int tracks;        // kept, from 0
    std::uint8_t media;
    const char* note;
  };
  fixture::FdiFile two_hd;
  two_hd.type = 0x90;
  two_hd.cylinders = 2;
  const FdiCase cases[] = {
      {"TwoDd", {0, 0x10, 4096, 512, 9, 2, 2, {}}, 0, 4, 0x10, ""},
      {"TwoHd", two_hd, 0, 4, 0x20, ""},
      {"SmallHeader", {0, 0x10, 32, 512, 9, 2, 2, {}}, 0, 4, 0x10, ""},
      {"CutInsideTrack3", {0, 0x10, 4096, 512, 9, 2, 2, {}}, 100, 3, 0x10,
       "reading stopped at track 3: the file ends inside it; 3 tracks kept"},
  };
  for (const FdiCase& c : cases) {
    Bytes bytes = fixture::BuildFdi(disk, c.file);
    bytes.resize(bytes.size() - c.cut);
    Disk expected = fixture::LayoutDisk(c.tracks);
    expected.media = c.media;
    const Opened r = Open(bytes);
    EXPECT_EQ(r.container, Container::kFdi) << c.name;
    EXPECT_EQ(r.image, Expected(expected)) << c.name;
    EXPECT_EQ(AllNotes(r.conversion), c.note[0] ? std::string(c.note) + "\n" : "") << c.name;
  }
}

// A 2DD 9 x 512 file of the tracks given.
fixture::DcpFile DcpOf(std::vector<int> stored, bool every_track = false) {
  fixture::DcpFile file;
  file.all = stored.size() == 160 ? 1 : 0;
  file.stored = std::move(stored);
  file.every_track = every_track;
  return file;
}

TEST(DcpTest, TrackMapAndLayouts) {
  const Disk disk = fixture::LayoutDisk(160);
  struct DcpCase {
    const char* name;
    fixture::DcpFile file;
    std::size_t cut;
    std::vector<int> tracks;  // kept
    const char* fact;
  };
  std::vector<int> all(160);
  for (int t = 0; t < 160; ++t) all[static_cast<std::size_t>(t)] = t;
  const DcpCase cases[] = {
      {"Every", DcpOf(all), 0, all, ""},
      {"SomeListed", DcpOf({0, 1, 5, 159}), 0, {0, 1, 5, 159}, ""},
      {"EveryTrackStoredWhateverTheMap", DcpOf({3}, true), 0, all,
       "the track map lists 1 tracks, but the file holds all 160; all are read"},
      {"Cut", DcpOf({0, 1, 2}), 512, {0, 1}, ""},
  };
  for (const DcpCase& c : cases) {
    Bytes bytes = fixture::BuildDcp(disk, c.file);
    bytes.resize(bytes.size() - c.cut);
    Disk expected;
    expected.media = 0x10;
    for (int t : c.tracks) expected.tracks[t] = disk.tracks.at(t);
    const Opened r = Open(bytes);
    EXPECT_EQ(r.container, Container::kDcp) << c.name;
    EXPECT_EQ(r.image, Expected(expected)) << c.name;
    EXPECT_EQ(r.conversion.facts.empty() ? "" : r.conversion.facts[0], c.fact) << c.name;
    EXPECT_EQ(r.conversion.notes.empty(), c.cut == 0) << c.name;
  }
}

// BASIC 2HD: track 0 holds 26 sectors of 128 bytes in FM, the others 26
// of 256 in MFM.
TEST(DcpTest, BasicTwoHdTrackZero) {
  Disk disk;
  for (int t : {0, 1}) {
    for (int r = 1; r <= 26; ++r) {
      Sector s = MadeSector(t, r, Fill(t == 0 ? 128 : 256, static_cast<std::uint8_t>(r)));
      s.n = t == 0 ? 0 : 1;
      s.density = t == 0 ? 0x40 : 0x00;
      disk.tracks[t].sectors.push_back(s);
    }
  }
  Bytes bytes(0xA2, 0);
  bytes[0] = 0x11;
  bytes[1] = bytes[2] = 1;
  for (int t : {0, 1}) {
    for (const Sector& s : disk.tracks[t].sectors) bytes.insert(bytes.end(), s.data.begin(), s.data.end());
  }
  disk.media = 0x20;
  const Opened r = Open(bytes);
  EXPECT_EQ(r.container, Container::kDcp);
  EXPECT_EQ(r.image, Expected(disk));
}

// ---- All of them

// The same disk, in every container, is the same D88 image.
TEST(ArchiveTest, SameImageFromEveryContainer) {
  // The sample's data on all 80 cylinders of a 2DD disk.
  Disk disk = fixture::LayoutDisk(160);
  fixture::PlaceRun(disk, 43, 8, fixture::SampleMdatData());
  disk.media = 0x10;
  const Bytes d88 = Expected(disk);
  fixture::TdFile advanced = fixture::Td0Of(disk, 2);
  advanced.advanced = true;
  fixture::FdiFile fdi;
  fdi.cylinders = 80;
  std::vector<int> all(160);
  for (int t = 0; t < 160; ++t) all[static_cast<std::size_t>(t)] = t;
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"td0 raw", fixture::BuildTd0(fixture::Td0Of(disk, 0))},
      {"td0 pairs", fixture::BuildTd0(fixture::Td0Of(disk, 1))},
      {"td0 advanced", fixture::BuildTd0(advanced)},
      {"nfd r0", fixture::BuildNfd(fixture::NfdOf(disk, false))},
      {"nfd r1", fixture::BuildNfd(fixture::NfdOf(disk, true))},
      {"dmk", fixture::BuildDmk(fixture::DmkOf(disk))},
      {"fdi", fixture::BuildFdi(disk, fdi)},
      {"dcp", fixture::BuildDcp(disk, DcpOf(all))},
  };
  for (const auto& [kind, bytes] : inputs) {
    const Opened r = Open(bytes);
    EXPECT_EQ(r.image, d88) << kind;
    EXPECT_EQ(AllNotes(r.conversion), "") << kind;
  }
}

// ... and gives mektarn the same files and the same warnings, a damaged
// sector among them.
TEST(ArchiveTest, SameFilesAndWarningsFromEveryContainer) {
  Disk disk = fixture::SampleDisk();
  disk.media = 0x10;
  fixture::FindSector(disk, 5, 4)->status = 0xB0;
  fixture::TdFile td0 = fixture::Td0Of(disk, 2);
  td0.advanced = true;
  fixture::NfdFile nfd = fixture::NfdOf(disk, true);
  for (auto& s : nfd.tracks[5].sectors) {
    if (s.r == 4) s.st1 = s.st2 = 0x20;
  }
  fixture::DmkFile dmk = fixture::DmkOf(disk);
  for (auto& s : dmk.tracks[5]) {
    if (s.r == 4) s.bad_data_crc = true;
  }
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"d88", Build(disk)},
      {"td0", fixture::BuildTd0(td0)},
      {"nfd", fixture::BuildNfd(nfd)},
      {"dmk", fixture::BuildDmk(dmk)},
  };
  ScratchDir images;
  std::vector<std::vector<Bytes>> files;
  std::vector<testing::RunResult> runs;
  for (const auto& [kind, bytes] : inputs) {
    ScratchDir work;
    const std::string path = images.Write("disk", bytes);
    runs.push_back(testing::RunMektarnIn(work.path(), path));
    fs::remove(path);
    files.emplace_back();
    for (const std::string& name : testing::OutputNames()) {
      files.back().push_back(fs::exists(work.path() / name) ? testing::ReadAll(work.path() / name) : Bytes());
    }
  }
  EXPECT_NE(runs[0].err, "");
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    EXPECT_EQ(runs[i].status, runs[0].status) << inputs[i].first;
    EXPECT_EQ(runs[i].out, runs[0].out) << inputs[i].first;
    EXPECT_EQ(runs[i].err, runs[0].err) << inputs[i].first;
    EXPECT_EQ(files[i], files[0]) << inputs[i].first;
  }
}

// Which container a file is, by its content alone; d88info's first line
// names it with what its header says.
TEST(ArchiveTest, ContainerByContent) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* first_line;  // after "IMAGE: "; or after "not a D88 image: "
  };
  fixture::TdFile td0 = fixture::Td0Of(BaseDisk(), 0);
  td0.advanced = true;
  td0.comment = std::string("made in a test\0second line\0", 27);
  fixture::TdFile bad_crc = fixture::Td0Of(BaseDisk(), 0);
  bad_crc.header_crc = 0x1234;
  fixture::NfdFile nfd = fixture::NfdOf(BaseDisk(), false);
  nfd.comment = "NFD COMMENT";
  // A one-sided DMK of 71 cylinders of 10,384 bytes is 737,280 bytes,
  // the size of a raw image.
  fixture::DmkFile raw_sized;
  raw_sized.flags = 0x10;
  raw_sized.length = 10384;
  raw_sized.cylinders = 71;
  raw_sized.tracks[0] = fixture::DmkOf(BaseDisk()).tracks[0];
  fixture::FdiFile fdi;
  fdi.cylinders = 1;
  fixture::FdiFile fdi_wrong = fdi;
  fdi_wrong.data_size = 1;
  Bytes dcp_bad_map = fixture::BuildDcp(BaseDisk(), DcpOf({0, 1}));
  dcp_bad_map[3] = 2;
  const Case cases[] = {
      {"Td0", fixture::BuildTd0(td0),
       "Teledisk 2.1, advanced compression, 250 kbit/s, two sides, made 2024-11-09 15:30:45, "
       "comment \"made in a test...\", "},
      {"Td0WithAWrongHeaderCrc", fixture::BuildTd0(bad_crc),
       "it starts like a Teledisk file, but its header does not match its CRC"},
      {"NfdR0", fixture::BuildNfd(nfd), "NFD r0, 2 heads, comment \"NFD COMMENT\", "},
      {"NfdR1", fixture::BuildNfd(fixture::NfdOf(BaseDisk(), true)), "NFD r1, 2 heads, "},
      {"Dmk", fixture::BuildDmk(fixture::DmkOf(BaseDisk())),
       "DMK, 1 cylinder, two sides, tracks of 6400 bytes, "},
      {"DmkOfRawSize", fixture::BuildDmk(raw_sized),
       "DMK, 71 cylinders, one side, tracks of 10384 bytes, 737280 bytes"},
      {"Fdi", fixture::BuildFdi(BaseDisk(), fdi),
       "FDI (Anex86), disk type 0x10 (2DD), 1 cylinders, 2 heads, 9 sectors of 512 bytes, "},
      {"FdiWhoseFieldsDisagree", fixture::BuildFdi(BaseDisk(), fdi_wrong),
       "it looks like a raw sector image of 13312 bytes"},
      {"Dcp", fixture::BuildDcp(BaseDisk(), DcpOf({0, 1})),
       "DCP/DCU, disk type 0x05 (2DD, 9 x 512), 2 tracks, "},
      {"DcpWithABadMap", dcp_bad_map, "disk 0's size field is 0, below the 688-byte header"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.Write("image", c.bytes);
    const char* argv[] = {"d88info", path.c_str()};
    std::ostringstream out, err;
    const int status = RunInfo(2, argv, out, err);
    if (status == 1) {
      EXPECT_EQ(err.str(), "d88info: " + path + ": not a D88 image: " + c.first_line + "\n") << c.name;
      continue;
    }
    const std::string first = out.str().substr(0, out.str().find('\n'));
    EXPECT_EQ(first.rfind(path + ": " + c.first_line, 0), 0u) << c.name << ": " << first << err.str();
  }
}

const fs::path kRealWorld = MEKTARN_REALWORLD_DIR;

// The fluxfox Teledisk file holds the 720 sectors of the raw image of the
// same disk.
TEST(RealWorldArchiveTest, FluxfoxTelediskHoldsTheRawImagesSectors) {
  const fs::path td0 = kRealWorld / "fluxfox_sector_test_360k.td0";
  const fs::path img = kRealWorld / "fluxfox_sector_test_360k.img";
  if (!fs::exists(td0) || !fs::exists(img)) GTEST_SKIP() << td0 << " or " << img << " is not there";
  const Bytes raw = testing::ReadAll(img);
  ASSERT_EQ(raw.size(), 720u * 512u);
  const Opened r = Open(testing::ReadAll(td0));
  EXPECT_EQ(r.container, Container::kTd0);
  EXPECT_EQ(r.conversion.summary,
            "Teledisk 2.1, advanced compression, 250 kbit/s, two sides, made 1980-01-01 00:02:02, "
            "comment \"sector test - 360k\", 4680 bytes");
  EXPECT_EQ(AllNotes(r.conversion), "");
  D88Image image;
  image.OpenMemory(r.image);
  ASSERT_TRUE(image.SelectDisk(0));
  int sectors = 0;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    for (const ListedSector& s : image.ListSectors(t, 100).sectors) {
      const std::size_t lba = static_cast<std::size_t>((s.c * 2 + s.h) * 9 + s.r - 1);
      ASSERT_LT(lba, 720u);
      Bytes data(512);
      ASSERT_EQ(image.ReadSector(t, s.c, s.h, s.r, s.n, data.data(), 512), 512);
      EXPECT_EQ(data, Bytes(raw.begin() + static_cast<std::ptrdiff_t>(lba * 512),
                            raw.begin() + static_cast<std::ptrdiff_t>(lba * 512 + 512)))
          << "LBA " << lba;
      EXPECT_EQ(s.info.status, 0);
      ++sectors;
    }
  }
  EXPECT_EQ(sectors, 720);
}

}  // namespace
}  // namespace mektarn
