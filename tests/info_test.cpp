#include "info.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "shift_jis.h"
#include "test_support.h"
#include "wording.h"

namespace mektarn {
namespace {

using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using testing::ScratchDir;

using Result = testing::RunResult;

class InfoTest : public ::testing::Test {
 protected:
  // width: that of a terminal, or 0 for a file or a pipe.
  Result Run(const std::vector<std::string>& args, std::size_t width = 0) {
    return testing::RunCommand(
        [width](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
          return RunInfo(argc, argv, out, err, width);
        },
        "d88info", args);
  }
  // Runs on an image and gives the output with its path replaced by IMAGE.
  Result RunOn(const Bytes& image, bool sectors = false, std::size_t width = 0) {
    const std::string path = dir_.Write("in.d88", image);
    Result r = sectors ? Run({"--sectors", path}, width) : Run({path}, width);
    for (std::string* text : {&r.out, &r.err}) {
      for (std::size_t at; (at = text->find(path)) != std::string::npos;) {
        text->replace(at, path.size(), "IMAGE");
      }
    }
    return r;
  }

  ScratchDir dir_;
};

Disk GoodDisk() {
  Disk disk = fixture::LayoutDisk(46);
  fixture::PlaceRun(disk, 43, 8, fixture::SampleMdatData());
  return disk;
}

TEST_F(InfoTest, WellFormedImage) {
  const Result r = RunOn(Build(GoodDisk()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "IMAGE: 1 disk, 219280 bytes\n"
            "  file SHA-1: 59d36cc93682c923ed49950ae7d71fef3b689c88\n"
            "disk 0 at offset 0: name \"MEKTARN SAMPLE\", media 0x10 (2DD), size 219280\n"
            "  tracks present: cylinders 0-22, both sides\n"
            "  cylinders 0-22, both sides: 9 sectors R 1-9, 512 bytes\n"
            "  sector data: CRC-32 b0d86573, SHA-1 a8bae0cc09d45b9d5a7e640025e2a7b943400bab\n"
            "for mektarn: disk 0 holds all 67 sectors it reads\n"
            "for mektarn: the MDAT data holds all 16 records\n"
            "for mektarn: the MDAT area has 1328 bytes free\n");
}

TEST_F(InfoTest, DamagedImageOfSeveralDisks) {
  Disk first = GoodDisk();
  // The name runs past its 16 bytes with no NUL, as some writers leave it.
  first.name = "0123456789ABCDEFGH";
  first.entries[1] = 0;
  auto& interleaved = first.tracks[6].sectors;
  std::vector<fixture::Sector> order;
  for (int r : {1, 4, 7, 2, 5, 8, 3, 6, 9}) order.push_back(interleaved[static_cast<std::size_t>(r - 1)]);
  interleaved = order;
  first.tracks[20].sectors.resize(5);
  first.tracks[21].sectors[0].n = 1;
  first.tracks[21].sectors[0].data.resize(256);
  // Record 3 loses its end marker, so records 3 and 4 run together.
  std::vector<Bytes> records = fixture::SampleRecords();
  records[2].back() = 0x01;
  fixture::PlaceRun(first, 43, 8, fixture::MdatData(records));
  // A count of 0 hides the track from mektarn, not from the listing.
  first.tracks[44].sectors[0].count = 0;
  first.entries[30] = 0x7FFFFFF0;

  Disk second = fixture::LayoutDisk(2);
  second.name = "\x83\x65\x83\x58\x83\x67";  // Shift_JIS
  second.media = 0x20;
  Disk third = fixture::LayoutDisk(0);
  third.media = 0x40;
  third.size = 100;

  const Result r = RunOn(Build({first, second, third}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The Shift_JIS name is shown decoded where the system can decode it.
  std::string name;
  if (!DecodeShiftJis(second.name, name)) name = "\\x83e\\x83X\\x83g";
  // The third disk's header, of a size below its own, is no disk.
  EXPECT_EQ(r.out,
            "IMAGE: 2 disks, 227792 bytes\n"
            "  file SHA-1: 5e2664b7b53c54ad1a0b59fd74229628fd56718e\n"
            "disk 0 at offset 0: name \"0123456789ABCDEF\", media 0x10 (2DD), size 216912\n"
            "  tracks present: cylinder 0, side 0; cylinders 1-14, both sides; cylinder 15, side 1;"
            " cylinders 16-22, both sides\n"
            "  tracks listed but unreadable: cylinder 15, side 0\n"
            "  cylinder 0, side 0: 9 sectors R 1-9, 512 bytes\n"
            "  cylinders 1-2, both sides: 9 sectors R 1-9, 512 bytes\n"
            "  cylinder 3, side 0: 9 sectors R 1 4 7 2 5 8 3 6 9 (stored order), 512 bytes\n"
            "  cylinder 3 side 1 to cylinder 9 side 1: 9 sectors R 1-9, 512 bytes\n"
            "  cylinder 10, side 0: 5 sectors R 1-5, 512 bytes\n"
            "  cylinder 10, side 1: 9 sectors R 1-9, mixed sizes\n"
            "  cylinders 11-14, both sides: 9 sectors R 1-9, 512 bytes\n"
            "  cylinder 15 side 1 to cylinder 22 side 1: 9 sectors R 1-9, 512 bytes\n"
            "  sector data: CRC-32 8287db9f, SHA-1 61c3832ff6aa380124661831f6f89a03230b0df7\n"
            "disk 1 at offset 216912: name \"" + name + "\", media 0x20 (2HD), size 10192\n"
            "  the media byte says 2HD, but 1x2x9x512 tracks are 2D or 2DD\n"
            "  tracks present: cylinder 0, both sides\n"
            "  cylinder 0, both sides: 9 sectors R 1-9, 512 bytes\n"
            "  sector data: CRC-32 9198c119, SHA-1 4180cf6e03e1019c8f4f68e050b3bcde682de665\n"
            "688 bytes after the last disk, not a disk\n"
            "for mektarn: disk 0 lacks 13 of the 67 sectors it reads:\n"
            "  GUN02.BIN: track 1 (C 0, H 1) R 6-9\n"
            "  MDAT01 to MDAT16: track 44 (C 22, H 0) R 1-9\n"
            "for mektarn: the MDAT data holds only 5 of its 16 records (MDAT06 has no end"
            " marker) and 9 of its sectors are damaged; it is a damaged dump\n");
}

TEST_F(InfoTest, ListsEverySectorOnRequest) {
  Disk disk = fixture::LayoutDisk(2);
  std::swap(disk.tracks[1].sectors[0], disk.tracks[1].sectors[8]);
  // A long track in stored order must still fit the console.
  for (int r = 10; r <= 40; ++r) {
    fixture::Sector s = disk.tracks[0].sectors[0];
    s.r = static_cast<std::uint8_t>(50 - r);
    disk.tracks[0].sectors.push_back(s);
  }
  // To a pipe, each track's IDs are one line, found whole.
  const Result piped = RunOn(Build(disk), true);
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("\n    track 0: 0/0/1/2 0/0/2/2 0/0/3/2 0/0/4/2 0/0/5/2 0/0/6/2 0/0/7/2 "
                           "0/0/8/2 0/0/9/2 0/0/40/2 0/0/39/2"),
            std::string::npos)
      << piped.out;
  EXPECT_NE(piped.out.find("0/0/11/2 0/0/10/2\n    track 1: 0/1/9/2 0/1/2/2"), std::string::npos)
      << piped.out;
  // On a terminal of 80 columns, the same lines fit it.
  const Result r = RunOn(Build(disk), true, 80);
  const std::string listing =
      "  sectors as C/H/R/N, in stored order:\n"
      "    track 0: 0/0/1/2 0/0/2/2 0/0/3/2 0/0/4/2 0/0/5/2 0/0/6/2 0/0/7/2 0/0/8/2\n"
      "             0/0/9/2 0/0/40/2 0/0/39/2 0/0/38/2 0/0/37/2 0/0/36/2 0/0/35/2\n";
  EXPECT_NE(r.out.find(listing), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    track 1: 0/1/9/2 0/1/2/2"), std::string::npos) << r.out;
  for (std::size_t at = 0, next; at < r.out.size(); at = next + 1) {
    next = r.out.find('\n', at);
    EXPECT_LE(next - at, 80u) << r.out.substr(at, next - at);
  }
}

constexpr char kUsage[] = "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n";

TEST_F(InfoTest, WhatIsNotAnImage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  };
  const std::string short_file = dir_.Write("short.bin", Bytes(100, 0));
  const std::string missing = (dir_.path() / "missing.d88").u8string();
  const Case cases[] = {
      {"NoArgument", {}, kUsage},
      {"OptionsOnly", {"--map", "--sectors"}, kUsage},
      {"BriefAndJson", {"--brief", "--json", short_file},
       "d88info: --brief takes no other listing option\n"},
      {"JsonWithMap", {"--json", "--map", short_file}, "d88info: --json takes no other listing option\n"},
      {"Missing", {missing}, "d88info: MISSING: cannot open: No such file or directory\n"},
#if defined(__unix__)
      {"CharacterDevice", {"/dev/zero"}, "d88info: /dev/zero: cannot open: it is a character device\n"},
#endif
      {"Short", {short_file}, "d88info: SHORT: not a D88 image: shorter than one 688-byte disk header\n"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    for (const auto& [path, label] : {std::pair{missing, "MISSING"}, {short_file, "SHORT"}}) {
      if (const auto at = r.err.find(path); at != std::string::npos) r.err.replace(at, path.size(), label);
    }
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace mektarn

namespace mektarn {
namespace {

// Files that are not D88 images are named by what they look like, where
// that can be told; an unformatted D88 image is one.
TEST_F(InfoTest, NamesWhatAFileLooksLike) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string err;  // empty: it is listed, with this
    std::string listed = "tracks present: none";
  };
  const auto padded = [](std::string head, std::size_t size) {
    Bytes b(head.begin(), head.end());
    b.resize(size, 0x01);
    return b;
  };
  Disk small_size = GoodDisk();
  small_size.size = 687;
  Disk unreadable = fixture::LayoutDisk(0);
  unreadable.entries[0] = 5000;
  Disk unformatted = fixture::LayoutDisk(0);
  // A header is a D88 header only when it agrees with the file: the
  // baseline is the good disk, each case one field of it changed.
  Disk huge = GoodDisk();
  huge.size = 0x20544F4E;  // "NOT " of a text
  const Bytes huge_bytes = Build(huge);
  Disk in_header = fixture::LayoutDisk(0);
  in_header.entries[0] = 0x100;
  in_header.entries[1] = 0x7FFFFFF0;
  Disk disagreeing = GoodDisk();
  disagreeing.tracks[0].sectors[1].count = 7;
  Bytes cut = Build(GoodDisk());
  cut.resize(cut.size() - 5000);
  const Case cases[] = {
      {"Zip", padded("PK\x03\x04", 5000), testing::ArchiveLine("it is a ZIP archive")},
      {"Gzip", padded("\x1F\x8B\x08", 5000), testing::ArchiveLine("it is a gzip file")},
      {"SevenZip", padded("7z\xBC\xAF\x27\x1C", 5000), testing::ArchiveLine("it is a 7-Zip archive")},
      {"Rar", padded("Rar!\x1A\x07\x01", 5000), testing::ArchiveLine("it is a RAR archive")},
      {"Lzh", padded(std::string("\x30\x00-lh5-", 7), 5000), testing::ArchiveLine("it is an LZH archive")},
      // Raw images of the common sizes are read; of others, named.
      {"Raw", Bytes(819200, 0xF6), "it looks like a raw sector image of 819200 bytes"},
      {"Text", Bytes(3000, 'x'), "it is text"},
      {"SizeBelowHeader", Build(small_size), "disk 0's size field is 687, below the 688-byte header"},
      {"NoTrackReadable", Build(unreadable), "no track of disk 0 can be read"},
      {"Unformatted", Build(unformatted), ""},
      {"SizePastAnyDisk", huge_bytes,
       "disk 0's size field is 542396238, more than the file's " +
           std::to_string(huge_bytes.size()) + " bytes and any disk's"},
      {"NoTrackInsideTheFile", Build(in_header),
       "disk 0's track table lists no track inside the file (track 0 at 256, inside its header)"},
      {"HeadersDisagree", Build(disagreeing),
       "track 0 of disk 0: sector header 2 says 7 sectors, the first 9"},
      // A dump cut short is still one, its size field more than it holds.
      {"CutShort", cut, "", "tracks present: "},
  };
  for (const Case& c : cases) {
    const Result r = RunOn(c.bytes);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << r.err;
      EXPECT_NE(r.out.find(c.listed), std::string::npos) << c.name << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, std::string("d88info: IMAGE: not a D88 image: ") + c.err + "\n") << c.name;
    }
  }
}

// Doubtful sectors are listed under the layout line of their tracks.
TEST_F(InfoTest, DoubtfulSectorsAndCutTracks) {
  Disk disk = GoodDisk();
  fixture::FindSector(disk, 5, 4)->status = 0xB0;
  fixture::FindSector(disk, 5, 7)->deleted = 0x10;
  fixture::Sector copy = *fixture::FindSector(disk, 30, 2);
  disk.tracks[30].sectors.push_back(copy);
  for (auto& s : disk.tracks[30].sectors) s.count = 10;
  // The last track holds two of its nine sectors, the second cut short.
  disk.tracks[45].sectors.resize(2);
  for (auto& s : disk.tracks[45].sectors) s.count = 9;
  Bytes image = Build(disk);
  image.resize(image.size() - 12);
  const Result r = RunOn(image);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(
                "  cylinders 0-14, both sides: 9 sectors R 1-9, 512 bytes\n"
                "    track 5 (C 2, H 1) R 4: CRC error in the data (status 0xB0)\n"
                "    track 5 (C 2, H 1) R 7: deleted-data mark\n"
                "  cylinder 15, side 0: 10 sectors R 1 2 3 4 5 6 7 8 9 2 (stored order), 512 bytes\n"
                "    track 30 (C 15, H 0) R 2: ID stored more than once on the track, the first"
                " used\n"
                "  cylinder 15 side 1 to cylinder 22 side 0: 9 sectors R 1-9, 512 bytes\n"
                "  cylinder 22, side 1: 2 sectors R 1-2, 512 bytes\n"
                "    track 45 (C 22, H 1) R 2: only 500 of 512 bytes before the end of the image\n"
                "    track 45: 2 of 9 sectors before the end of the image\n"),
            std::string::npos)
      << r.out;
}

TEST_F(InfoTest, WhenDiskZeroIsNotTheOne) {
  Disk other = fixture::LayoutDisk(0);
  for (int t = 0; t < 80; ++t) {
    for (int r = 1; r <= 16; ++r) {
      fixture::Sector s;
      s.c = static_cast<std::uint8_t>(t / 2);
      s.h = static_cast<std::uint8_t>(t % 2);
      s.r = static_cast<std::uint8_t>(r);
      s.n = 1;
      s.data.assign(256, 1);
      other.tracks[t].sectors.push_back(s);
    }
  }
  Disk blank = fixture::LayoutDisk(160);
  for (auto& [index, track] : blank.tracks) {
    for (auto& s : track.sectors) s.data.assign(512, 0xE5);
  }
  const std::string wrong =
      "for mektarn: disk 0 holds none of the 67 sectors it reads: it has 16 sectors of"
      " 256 bytes per track, both sides, 40 cylinders; mektarn reads 9 sectors of 512"
      " bytes per track, both sides, 80 cylinders\n";
  struct Case {
    const char* name;
    std::vector<Disk> disks;
    std::string tail;
  };
  const Case cases[] = {
      {"WrongDisk", {other},
       wrong + "for mektarn: none of the sectors mektarn reads are in this image; it is not the"
               " right disk\n"},
      {"SecondDisk", {other, GoodDisk()},
       wrong + "for mektarn: disk 1 holds the data; mektarn reads that disk instead\n"
               "for mektarn: disk 1 holds all 67 sectors it reads\n"
               "for mektarn: the MDAT data holds all 16 records\n"
               "for mektarn: the MDAT area has 1328 bytes free\n"},
      {"Blank", {blank},
       "for mektarn: disk 0 holds all 67 sectors it reads\n"
       "for mektarn: the sectors mektarn reads are blank (every byte is 0xE5); it is not"
       " the right disk\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunOn(Build(c.disks));
    EXPECT_EQ(r.status, 0) << c.name;
    ASSERT_GE(r.out.size(), c.tail.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.name << "\n" << r.out;
  }
}

// Where a line of the report may break on a terminal, and that it never
// does to a file or a pipe.
TEST(WrappedTest, BreaksBetweenItemsOnly) {
  const struct {
    const char* name;
    std::string text;
    std::size_t indent, width;
    std::string lines;
  } cases[] = {
      {"Pipe", "  a b c d e f g h i j k l m n o p", 4, 0, "  a b c d e f g h i j k l m n o p\n"},
      {"Fits", "  short line", 4, 20, "  short line\n"},
      {"BetweenWords", "  one two three four", 4, 14, "  one two\n    three four\n"},
      {"ParenthesisWhole", "  R 4: CRC error in the data (status 0xB0)", 4, 36,
       "  R 4: CRC error in the data\n    (status 0xB0)\n"},
      {"NameKeepsItsNumber", "  only 500 of 512 bytes before the end", 4, 14,
       "  only 500\n    of 512\n    bytes\n    before the\n    end\n"},
      {"QuotesWhole", "name \"A B C D\", media", 2, 12, "name\n  \"A B C D\",\n  media\n"},
      {"PathWhole", "my disks/a b.d88: 1 disk", 2, 10, "my disks/a b.d88:\n  1 disk\n"},
      {"LongListAtItsCommas", "  map (. good, C CRC error, D deleted mark):", 4, 24,
       "  map (. good,\n    C CRC error,\n    D deleted mark):\n"},
      // Kana take two columns each.
      {"WideCharacters", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ab cd", 0, 9,
       "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ab\ncd\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wrapped(c.text, c.indent, c.width, c.name == std::string("PathWhole") ? 12 : 0),
              c.lines)
        << c.name;
  }
  EXPECT_EQ(CylinderRanges({0, 1, 2, 3, 5, 6}), 
            "cylinders 0-1, both sides; cylinder 2, side 1; cylinder 3, side 0");
}

TEST_F(InfoTest, HelpAndVersion) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "d88info " MEKTARN_VERSION "\n");
  r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kUsage, 0), 0u);
}

}  // namespace
}  // namespace mektarn

namespace mektarn {
namespace {

// A track of thousands of headers, every one doubtful and pointed at by
// two tracks, still gives a listing a person can read.
TEST_F(InfoTest, LongTracksStayReadable) {
  Disk disk = fixture::LayoutDisk(0);
  auto& sectors = disk.tracks[0].sectors;
  for (int i = 0; i < 1500; ++i) {
    fixture::Sector s;
    s.r = static_cast<std::uint8_t>(i * 7 % 256);
    s.status = 0xB0;
    s.data_length = 0;
    sectors.push_back(s);
  }
  const Bytes image = Build(disk);
  Bytes shared = image;
  std::copy_n(image.begin() + 0x20, 4, shared.begin() + 0x20 + 4 * 1);  // track 1 = track 0
  const Result r = RunOn(shared, true, 80);
  EXPECT_EQ(r.status, 0);
  const std::string numbers = [] {
    std::string text;
    for (int i = 0; i < 32; ++i) text += (i ? " " : "") + std::to_string(i * 7 % 256);
    return text;
  }();
  // One layout line, however many sector numbers.
  EXPECT_NE(r.out.find("  cylinder 0, side 0: 1500 sectors R " + numbers.substr(0, 40)),
            std::string::npos)
      << r.out.substr(0, 2000);
  // A parenthesis goes whole to the next line.
  EXPECT_NE(r.out.find(" 210 217 ...\n      (stored order), 512 bytes\n"), std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("    track 0 (C 0, H 0) R 0: CRC error in the data (status 0xB0); ID stored more\n"
                       "      than once on the track, the first used\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("    and 1480 more doubtful sectors or cut tracks on these tracks\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("    track 0: and 500 more sectors\n"), std::string::npos);
  EXPECT_NE(r.out.find("    track 1: and 500 more sectors\n"), std::string::npos);
  EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 700);
}

}  // namespace
}  // namespace mektarn
