// d88info for collections: many files at once, one line a file, JSON, the
// sector map, checksums of the sector data whatever container holds it,
// Japanese names, header fields, and bytes after the last disk.
#include "info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "container_builder.h"
#include "d88_builder.h"
#include "digest.h"
#include "json_reader.h"
#include "open_image.h"
#include "shift_jis.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace mektarn {
namespace {

using fixture::Build;
using fixture::Bytes;
using fixture::Disk;
using testing::Json;
using testing::ScratchDir;

using Result = testing::RunResult;

Result Info(const std::vector<std::string>& args) {
  return testing::RunCommand(
      [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
        return RunInfo(argc, argv, out, err);
      },
      "d88info", args);
}

Json ParsedJson(const std::string& text) {
  Json doc;
  std::string error;
  EXPECT_TRUE(testing::ParseJson(text, doc, error)) << error << "\n" << text.substr(0, 2000);
  return doc;
}

// The game's disk, with the MDAT data of the sample.
Disk GameDisk() { return fixture::SampleDisk(); }

// A disk of another machine: 40 cylinders of 16 sectors of 256 bytes.
Disk OtherDisk() {
  Disk disk = fixture::GeometryDisk({40, 2, 16, 256});
  disk.name = "OTHER";
  return disk;
}

Bytes WithTail(Bytes image, const Bytes& tail) {
  image.insert(image.end(), tail.begin(), tail.end());
  return image;
}

TEST(CollectorTest, SeveralFilesInTurn) {
  ScratchDir dir;
  const std::string a = dir.Write("a.d88", Build(GameDisk()));
  const std::string b = dir.Write("b.d88", Build(OtherDisk()));
  const std::string missing = (dir.path() / "missing.d88").u8string();
  const Result one_a = Info({a}), one_b = Info({b});
  Result both = Info({a, b});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.out, one_a.out + "\n" + one_b.out);
  // A file that cannot be read is one line on standard error, and the
  // others are still reported; the status says that one failed.
  const Result with_missing = Info({a, missing, b});
  EXPECT_EQ(with_missing.status, 1);
  EXPECT_EQ(with_missing.out, one_a.out + "\n" + one_b.out);
  EXPECT_EQ(with_missing.err, "d88info: " + missing + ": cannot open: No such file or directory\n");
}

// One table of files for --brief and --json: the line, and what a program
// reads from the JSON document of all of them at once.
TEST(CollectorTest, BriefAndJsonOfEveryKindOfFile) {
  Disk doubtful = GameDisk();
  fixture::FindSector(doubtful, 5, 4)->status = 0xB0;
  fixture::FindSector(doubtful, 70, 7)->deleted = 0x10;
  Disk broken = GameDisk();
  std::vector<Bytes> records = fixture::SampleRecords();
  records[4].back() = 0x01;
  fixture::PlaceRun(broken, 43, 8, fixture::MdatData(records));
  // A dump that went on past the last cylinder and found one sector there.
  Disk extra = fixture::GeometryDisk({80, 2, 18, 512});
  extra.tracks[160].sectors.push_back(extra.tracks[0].sectors[0]);
  extra.tracks[160].sectors[0].c = 80;
  Disk blank = fixture::LayoutDisk(90);
  for (auto& [index, track] : blank.tracks) {
    for (auto& s : track.sectors) s.data.assign(512, 0xE5);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    const char* brief;  // after "PATH: "; null for a file that is no image
    const char* container;
    std::size_t disks;
    std::int64_t game_disk;  // -1: none
  };
  const Case cases[] = {
      {"Game", Build(GameDisk()),
       "D88, 1 disk, 40x2x9x512, 0 doubtful sectors, game disk: disk 0 (16 records)", "D88", 1, 0},
      {"Doubtful", Build(doubtful),
       "D88, 1 disk, 40x2x9x512, 2 doubtful sectors, game disk: disk 0 (16 records)", "D88", 1, 0},
      {"SecondDisk", Build({OtherDisk(), GameDisk()}),
       "D88, 2 disks, 40x2x16x256, 0 doubtful sectors, game disk: disk 1 (16 records)", "D88", 2, 1},
      {"Raw", fixture::RawImage(GameDisk()),
       "raw, 1 disk, 80x2x9x512, 0 doubtful sectors, game disk: disk 0 (16 records)", "raw", 1, 0},
      {"ImageDisk", fixture::BuildImd(fixture::ImdTracks(GameDisk())),
       "ImageDisk, 1 disk, 40x2x9x512, 0 doubtful sectors, game disk: disk 0 (16 records)",
       "ImageDisk", 1, 0},
      {"OtherMachine", Build(OtherDisk()),
       "D88, 1 disk, 40x2x16x256, 0 doubtful sectors, game disk: none (none of the sectors "
       "mektarn reads are in this image; it is not the right disk)",
       "D88", 1, -1},
      {"Blank", Build(blank),
       "D88, 1 disk, 45x2x9x512, 0 doubtful sectors, game disk: none (the sectors mektarn reads "
       "are blank (every byte is 0xE5); it is not the right disk)",
       "D88", 1, -1},
      {"DamagedMdat", Build(broken),
       "D88, 1 disk, 40x2x9x512, 0 doubtful sectors, game disk: none (the MDAT data holds only 14 "
       "of its 16 records (MDAT15 has no end marker) and every sector of it reads good; it is not "
       "the right disk)",
       "D88", 1, -1},
      {"RawOf144", fixture::RawImage(fixture::GeometryDisk({80, 2, 18, 512}), {80, 2, 18, 512}),
       "raw, 1 disk, 80x2x18x512, 0 doubtful sectors, game disk: none (the MDAT data holds only 0 "
       "of its 16 records (MDAT01 has no end marker) and every sector of it reads good; it is not "
       "the right disk)",
       "raw", 1, -1},
      {"OneSectorPastTheLastCylinder", Build(extra),
       "D88, 1 disk, 80x2x18x512 and 1 sector on cylinder 80, 0 doubtful sectors, game disk: none "
       "(the MDAT data holds only 0 of its 16 records (MDAT01 has no end marker) and every sector "
       "of it reads good; it is not the right disk)",
       "D88", 1, -1},
      {"TelediskOfOneSectorPastTheLastCylinder", fixture::BuildTd0(fixture::Td0Of(extra, 0)),
       "Teledisk, 1 disk, 80x2x18x512 and 1 sector on cylinder 80, 0 doubtful sectors, game disk: "
       "none (the MDAT data holds only 0 of its 16 records (MDAT01 has no end marker) and every "
       "sector of it reads good; it is not the right disk)",
       "Teledisk", 1, -1},
      {"Zip", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}, nullptr, nullptr, 0, -1},
  };
  ScratchDir dir;
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(dir.Write(std::string(c.name) + ".img", c.bytes));

  const Result brief = Info([&] {
    std::vector<std::string> args = {"--brief"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  }());
  EXPECT_EQ(brief.status, 1);  // the archive
  std::string expected_out, expected_err;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].brief != nullptr) {
      expected_out += paths[i] + ": " + cases[i].brief + "\n";
    } else {
      expected_err += "d88info: " + paths[i] + ": not a D88 image: " + testing::ArchiveLine("it is a ZIP archive") + "\n";
    }
  }
  EXPECT_EQ(brief.out, expected_out);
  EXPECT_EQ(brief.err, expected_err);

  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Result json = Info(args);
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, expected_err);
  const Json doc = ParsedJson(json.out);
  ASSERT_EQ(doc.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Json& file = doc[i];
    EXPECT_EQ(file["path"].text, paths[i]) << c.name;
    EXPECT_EQ(file["file_sha1"].text.size(), 40u) << c.name;
    if (c.brief == nullptr) {
      EXPECT_EQ(file["error"].text, "not a D88 image: " + testing::ArchiveLine("it is a ZIP archive")) << c.name;
      continue;
    }
    EXPECT_EQ(file["container"].text, c.container) << c.name;
    EXPECT_EQ(file["file_size"].Unsigned(), static_cast<std::int64_t>(c.bytes.size())) << c.name;
    ASSERT_EQ(file["disks"].size(), c.disks) << c.name;
    // The brief line and the document say the same.
    const std::string line = c.brief;
    const Json& extra_text = file["disks"][0]["layout_extra"];
    const std::string layout = file["disks"][0]["layout"].text +
                               (extra_text.text.empty() ? "" : " and " + extra_text.text);
    EXPECT_NE(line.find(", " + layout + ", "), std::string::npos) << c.name;
    std::int64_t doubts = 0;
    for (const Json& disk : file["disks"].items) doubts += disk["doubtful_sectors"].Unsigned();
    EXPECT_NE(line.find(", " + std::to_string(doubts) + " doubtful sector"), std::string::npos) << c.name;
    const Json& verdict = file["mektarn"];
    EXPECT_EQ(verdict["disk"].IsNull() ? -1 : verdict["disk"].Unsigned(), c.game_disk) << c.name;
    if (c.game_disk < 0) {
      EXPECT_NE(line.find("(" + verdict["refusal"].text + ")"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(verdict["refusal"].IsNull()) << c.name;
      EXPECT_EQ(verdict["records"].Unsigned(), 16) << c.name;
    }
  }
}

// Every field of a sector, a disk header and the verdict for mektarn, as a
// program reads them.
TEST(CollectorTest, JsonHoldsEveryField) {
  Disk disk = GameDisk();
  disk.name = "MY DISK";
  disk.media = 0x10;
  fixture::Sector* crc = fixture::FindSector(disk, 5, 4);  // GUN01.BIN
  crc->status = 0xB0;
  crc->deleted = 0x10;
  crc->density = 0x40;
  disk.tracks[44].sectors.erase(disk.tracks[44].sectors.begin() + 2);  // R 3 of the MDAT data
  Bytes image = Build(disk);
  image[0x1A] = 0x10;  // write-protected
  ScratchDir dir;
#if defined(_WIN32)
  const std::string path = dir.Write("q'b t.d88", image);
#else
  // A path of quotes, a backslash and a tab reads back as itself.
  const std::string path = dir.Write("q\"b\\t\tx.d88", image);
#endif
  const Result r = Info({"--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const Json doc = ParsedJson(r.out);
  ASSERT_EQ(doc.size(), 1u);
  const Json& file = doc[0];
  EXPECT_EQ(file["path"].text, path);
  EXPECT_EQ(file["container"].text, "D88");
  EXPECT_TRUE(file["summary"].IsNull());
  EXPECT_EQ(file["trailing_bytes"].Unsigned(), 0);
  const Json& d = file["disks"][0];
  EXPECT_EQ(d["offset"].Unsigned(), 0);
  EXPECT_EQ(d["name"]["hex"].text, "4d59204449534b");
  EXPECT_EQ(d["name"]["text"].text, "MY DISK");
  EXPECT_EQ(d["media"].Unsigned(), 0x10);
  EXPECT_EQ(d["media_name"].text, "2DD");
  EXPECT_TRUE(d["write_protected"].boolean);
  EXPECT_EQ(d["write_protect_byte"].Unsigned(), 0x10);
  EXPECT_EQ(d["size"].Unsigned(), static_cast<std::int64_t>(image.size()));
  ASSERT_EQ(d["tracks"].size(), 80u);
  const Json& track5 = d["tracks"][5];
  EXPECT_EQ(track5["index"].Unsigned(), 5);
  EXPECT_TRUE(track5["readable"].boolean);
  EXPECT_EQ(track5["sector_count"].Unsigned(), 9);
  EXPECT_TRUE(track5["cut"].IsNull());
  const Json& s = track5["sectors"][3];
  EXPECT_EQ(s["c"].Unsigned(), 2);
  EXPECT_EQ(s["h"].Unsigned(), 1);
  EXPECT_EQ(s["r"].Unsigned(), 4);
  EXPECT_EQ(s["n"].Unsigned(), 2);
  EXPECT_EQ(s["density"].Unsigned(), 0x40);
  EXPECT_EQ(s["deleted"].Unsigned(), 0x10);
  EXPECT_EQ(s["status"].Unsigned(), 0xB0);
  EXPECT_EQ(s["data_length"].Unsigned(), 512);
  ASSERT_EQ(s["doubts"].size(), 2u);
  EXPECT_EQ(s["doubts"][0].text, "CRC error in the data (status 0xB0)");
  EXPECT_EQ(s["doubts"][1].text, "deleted-data mark");
  EXPECT_EQ(d["tracks"][44]["sectors"].size(), 8u);
  EXPECT_EQ(d["doubtful_sectors"].Unsigned(), 1);
  EXPECT_TRUE(d["media_misfit"].IsNull());
  EXPECT_EQ(d["sector_data"]["sectors"].Unsigned(), 719);
  EXPECT_EQ(d["sector_data"]["bytes"].Unsigned(), 719 * 512);
  const Json& verdict = file["mektarn"];
  EXPECT_TRUE(verdict["disk"].IsNull());
  EXPECT_EQ(verdict["judged_disk"].Unsigned(), 0);
  EXPECT_EQ(verdict["sectors_read"].Unsigned(), 67);
  ASSERT_EQ(verdict["missing"].size(), 1u);
  EXPECT_EQ(verdict["missing"][0]["file"].text, "MDAT01 to MDAT16");
  EXPECT_EQ(verdict["missing"][0]["track"].Unsigned(), 44);
  EXPECT_EQ(verdict["missing"][0]["r"].Unsigned(), 3);
  ASSERT_EQ(verdict["doubtful"].size(), 1u);
  EXPECT_EQ(verdict["doubtful"][0]["file"].text, "GUN01.BIN");
  EXPECT_EQ(verdict["doubtful"][0]["track"].Unsigned(), 5);
  EXPECT_EQ(verdict["doubtful"][0]["r"].Unsigned(), 4);
  EXPECT_EQ(verdict["doubtful"][0]["doubts"].size(), 2u);
}

// A file larger than any disk image is not read for its SHA-1: one line
// says so in the text, a field of its own in JSON, whether the file is an
// image (the game's disk followed by zeros) or not one at all (zeros).
TEST(CollectorTest, FileSha1OfAFileLargerThanAnyImage) {
#if defined(_WIN32)
  GTEST_SKIP() << "the test makes a sparse file of 256 MiB, which Windows does not make by default";
#else
  ScratchDir dir;
  const std::uintmax_t size = (std::uintmax_t{256} << 20) + 1;
  const std::string image = dir.Write("large.d88", Build(GameDisk()));
  const std::string zeros = dir.Write("zeros.d88", {});
  std::error_code error;
  for (const std::string& path : {image, zeros}) {
    std::filesystem::resize_file(path, size, error);
    struct stat st {};
    if (error || stat(path.c_str(), &st) != 0 || static_cast<std::uintmax_t>(st.st_blocks) * 512 >= size / 2) {
      GTEST_SKIP() << "this file system does not hold sparse files, and the test will not write 256 MiB";
    }
  }
  const char kLine[] = "\n  file SHA-1: not computed, the file is larger than 256 MiB, as no disk image is\n";
  const Result text = Info({image});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(kLine), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("for mektarn: the MDAT data holds all 16 records"), std::string::npos);
  const Result brief = Info({"--brief", image});
  EXPECT_EQ(brief.out, image + ": D88, 1 disk, 40x2x9x512, 0 doubtful sectors, game disk: disk 0 (16 records)\n");
  const Result json = Info({"--json", image, zeros});
  EXPECT_EQ(json.status, 1);
  const Json doc = ParsedJson(json.out);
  ASSERT_EQ(doc.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(doc[i]["file_sha1"].IsNull()) << i;
    EXPECT_EQ(doc[i]["file_sha1_not_computed"].text, "the file is larger than 256 MiB, as no disk image is") << i;
    EXPECT_EQ(doc[i].members.count("file_sha1_failure"), 0u) << i;
  }
  EXPECT_EQ(doc[0]["file_size"].Unsigned(), static_cast<std::int64_t>(size));
  EXPECT_EQ(doc[0]["mektarn"]["disk"].Unsigned(), 0);
  EXPECT_EQ(doc[1]["error"].text.rfind("not a D88 image: ", 0), 0u) << doc[1]["error"].text;
#endif
}

// One character a sector, in order of sector numbers, a row a cylinder and
// side; the disk's usual numbers are columns even where a track lacks them.
TEST(CollectorTest, SectorMap) {
  Disk disk = GameDisk();
  auto& t2 = disk.tracks[2].sectors;
  t2.erase(t2.begin() + 4);                         // R 5
  fixture::FindSector(disk, 3, 4)->status = 0xB0;   // C
  fixture::FindSector(disk, 3, 7)->deleted = 0x10;  // D
  fixture::FindSector(disk, 3, 8)->status = 0xE0;   // ?
  disk.tracks.erase(6);                             // C 3 H 0 gone
  fixture::Sector extra = disk.tracks[8].sectors[0];
  extra.r = 12;
  disk.tracks[8].sectors.push_back(extra);
  ScratchDir dir;
  const Result r = Info({"--map", dir.Write("map.d88", Build(disk))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  map of R 1-9, 12 by cylinder and side (. good, C CRC error, D deleted mark, ?"
                       " other doubt, - not there, * read by mektarn):\n"
                       "    C  0 H 0  .........-\n"
                       "    C  0 H 1  .....****-\n"
                       "    C  1 H 0  ***.-....-\n"
                       "    C  1 H 1  ...C..D?.-\n"
                       "    C  2 H 0  ..*******-\n"
                       "    C  2 H 1  *********-\n"
                       "    C  3 H 0  ----------\n"
                       "    C  3 H 1  *********-\n"
                       "    C  4 H 0  ******....\n"),
            std::string::npos)
      << r.out;
  // The map follows the disk's own lines; nothing but the rows is added.
  std::size_t rows = 0;
  for (std::size_t at = r.out.find("    C "); at != std::string::npos; at = r.out.find("    C ", at + 1)) ++rows;
  EXPECT_EQ(rows, 80u);
}

std::string SectorSha1(const std::string& json_text) {
  const Json doc = ParsedJson(json_text);
  return doc[0]["disks"][0]["sector_data"]["sha1"].text + "/" +
         doc[0]["disks"][0]["sector_data"]["crc32"].text;
}

// The checksums of the sector data name the disk whatever holds it: the
// D88, raw and ImageDisk forms, sectors stored in another order, a repeated
// ID after the first. For a raw image they are the file's own.
TEST(CollectorTest, SectorDataChecksumsAcrossContainers) {
  const Disk disk = fixture::LayoutDisk(160);
  Disk interleaved = disk;
  for (auto& [index, track] : interleaved.tracks) std::reverse(track.sectors.begin(), track.sectors.end());
  Disk repeated = disk;
  fixture::Sector again = repeated.tracks[7].sectors[2];
  again.data.assign(512, 0x99);
  repeated.tracks[7].sectors.push_back(again);
  Disk named = disk;
  named.name = "ANOTHER NAME";
  named.media = 0x20;
  const Bytes raw = fixture::RawImage(disk);
  ScratchDir dir;
  const struct {
    const char* name;
    Bytes bytes;
  } forms[] = {
      {"d88", Build(disk)},
      {"raw", raw},
      {"imd", fixture::BuildImd(fixture::ImdTracks(disk))},
      {"interleaved", Build(interleaved)},
      {"repeated", Build(repeated)},
      {"named", Build(named)},
  };
  Sha1 sha;
  sha.Update(raw.data(), raw.size());
  Crc32 crc;
  crc.Update(raw.data(), raw.size());
  const std::string of_raw = sha.FinishHex() + "/" + crc.Hex();
  for (const auto& form : forms) {
    const Result r = Info({"--json", dir.Write(std::string("disk.") + form.name, form.bytes)});
    EXPECT_EQ(r.status, 0) << form.name << r.err;
    EXPECT_EQ(SectorSha1(r.out), of_raw) << form.name;
  }
  // The text report shows them, beside the checksum of the file itself.
  const Result text = Info({dir.Write("text.d88", Build(disk))});
  EXPECT_NE(text.out.find("  sector data: CRC-32 " + crc.Hex() + ", SHA-1 " + of_raw.substr(0, 40) + "\n"),
            std::string::npos)
      << text.out;
  const Bytes d88 = Build(disk);
  Sha1 file_sha;
  file_sha.Update(d88.data(), d88.size());
  EXPECT_NE(text.out.find("\n  file SHA-1: " + file_sha.FinishHex() + "\n"), std::string::npos) << text.out;
}

// A sector whose data is the three bytes "abc" has the checksums of "abc":
// nothing but the data goes into them.
TEST(CollectorTest, SectorDataChecksumsHoldOnlyTheData) {
  Disk disk;
  fixture::Sector s;
  s.data = {'a', 'b', 'c'};
  disk.tracks[0].sectors.push_back(s);
  ScratchDir dir;
  const Result r = Info({"--json", dir.Write("abc.d88", Build(disk))});
  EXPECT_EQ(SectorSha1(r.out), "a9993e364706816aba3e25717850c26c9cd0d89d/352441c2");
}

// Names in Shift_JIS, kana included, are shown decoded; what is no
// Shift_JIS keeps its escapes; control characters are escaped either way.
TEST(CollectorTest, DiskNames) {
  std::string probe;
  if (!DecodeShiftJis("\x83\x65", probe)) GTEST_SKIP() << "this system has no Shift_JIS converter";
  const struct {
    const char* name;
    std::string bytes;
    const char* shown;
    const char* text;  // in JSON; null when not Shift_JIS
  } cases[] = {
      {"Ascii", "GAME DISK A", "GAME DISK A", "GAME DISK A"},
      {"Katakana", "\x83\x51\x81\x5B\x83\x80", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
       "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},  // ゲーム
      {"HalfWidthKana", "\xB9\xDE\xB0\xD1 1", "\xEF\xBD\xB9\xEF\xBE\x9E\xEF\xBD\xB0\xEF\xBE\x91 1",
       "\xEF\xBD\xB9\xEF\xBE\x9E\xEF\xBD\xB0\xEF\xBE\x91 1"},  // ｹﾞｰﾑ 1
      {"QuoteAndBackslash", "A\"B\\", "A\\x22B\\x5C", "A\"B\\"},
      {"Control", "\x83\x65\x1B[2J", "\xE3\x83\x86\\x1B[2J", "\xE3\x83\x86\x1B[2J"},
      {"CutDoubleByte", "AB\x83", "AB\\x83", nullptr},
      {"UserDefined", "\xF0\x40", "\\xF0@", nullptr},
      {"Latin1", "Caf\xE9", "Caf\\xE9", nullptr},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    Disk disk = GameDisk();
    disk.name = c.bytes;
    const std::string path = dir.Write(std::string(c.name) + ".d88", Build(disk));
    const Result text = Info({path});
    EXPECT_NE(text.out.find("disk 0 at offset 0: name \"" + std::string(c.shown) + "\", media"),
              std::string::npos)
        << c.name << "\n" << text.out;
    const Json doc = ParsedJson(Info({"--json", path}).out);
    const Json& name = doc[0]["disks"][0]["name"];
    EXPECT_EQ(name["hex"].text, HexBytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()))
        << c.name;
    if (c.text == nullptr) {
      EXPECT_TRUE(name["text"].IsNull()) << c.name;
    } else {
      EXPECT_EQ(name["text"].text, c.text) << c.name;
    }
  }
}

// The header's write-protect flag, and a media byte that does not fit the
// tracks.
TEST(CollectorTest, HeaderFields) {
  const struct {
    const char* name;
    Disk disk;
    std::uint8_t write_protect;
    const char* tail;  // of the disk line
    const char* misfit;  // the line after it, or null
  } cases[] = {
      {"TwoDdFits", fixture::LayoutDisk(160), 0x00, ", size 761008", nullptr},
      {"WriteProtected", fixture::LayoutDisk(160), 0x10, ", size 761008, write-protected", nullptr},
      {"OddWriteProtectByte", fixture::LayoutDisk(160), 0x01, ", size 761008, write-protect byte 0x01",
       nullptr},
      {"TwoDByteOn80Cylinders",
       [] {
         Disk d = fixture::LayoutDisk(160);
         d.media = 0x00;
         return d;
       }(),
       0, ", size 761008",
       "  the media byte says 2D, but 80x2x9x512 tracks are 2DD\n"},
      {"TwoHdByteOn9x512",
       [] {
         Disk d = fixture::LayoutDisk(160);
         d.media = 0x20;
         return d;
       }(),
       0, ", size 761008",
       "  the media byte says 2HD, but 80x2x9x512 tracks are 2DD\n"},
      {"TwoDByteOn8x1024",
       [] {
         Disk d = fixture::GeometryDisk({77, 2, 8, 1024});
         d.media = 0x00;
         return d;
       }(),
       0, ", size 1281968",
       "  the media byte says 2D, but 77x2x8x1024 tracks are 2HD\n"},
      {"TwoHdFits",
       [] {
         Disk d = fixture::GeometryDisk({77, 2, 8, 1024});
         d.media = 0x20;
         return d;
       }(),
       0, ", size 1281968", nullptr},
      {"TwoDdByteOn2DTracks", OtherDisk(), 0, ", size 348848", nullptr},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    Bytes image = Build(c.disk);
    image[0x1A] = c.write_protect;
    const Result r = Info({dir.Write(std::string(c.name) + ".d88", image)});
    EXPECT_EQ(r.status, 0) << c.name;
    const std::size_t line = r.out.find("disk 0 at offset 0:");
    const std::size_t end = r.out.find('\n', line);
    ASSERT_NE(end, std::string::npos) << c.name;
    const std::string disk_line = r.out.substr(line, end - line);
    EXPECT_EQ(disk_line.substr(disk_line.size() - std::string(c.tail).size()), c.tail) << c.name << ": " << disk_line;
    const std::string next = r.out.substr(end + 1, r.out.find('\n', end + 1) - end);
    if (c.misfit == nullptr) {
      EXPECT_EQ(next.rfind("  tracks present:", 0), 0u) << c.name << ": " << next;
    } else {
      EXPECT_EQ(next, c.misfit) << c.name;
    }
  }
}

// Bytes after the last disk that no tool would write as a disk header are
// one line, not disks made up of them; a disk one can believe in is a disk.
// mektarn reads such files as it always did.
TEST(CollectorTest, BytesAfterTheLastDisk) {
  const Bytes game = Build(GameDisk());
  Bytes header(688, 0);
  header[0x1C] = 0xB0;
  header[0x1D] = 0x02;  // 688: a disk of no tracks
  Bytes control_name = header;
  control_name[0] = 0x07;
  Bytes past_end = header;
  past_end[0x1E] = 0x01;  // 66,224: more than follows
  Bytes random(5000);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  Bytes twelve_after = header;
  twelve_after.resize(700, 0xAA);
  const struct {
    const char* name;
    Bytes tail;
    int disks;
    std::string line;  // after the disks; empty for none
  } cases[] = {
      {"Zeros", Bytes(1000, 0), 1, "1000 bytes after the last disk, not a disk\n"},
      {"FewBytes", Bytes(16, 0), 1, "16 bytes after the last disk, not a disk\n"},
      {"Noise", random, 1, "5000 bytes after the last disk, not a disk\n"},
      {"ControlInName", control_name, 1, "688 bytes after the last disk, not a disk\n"},
      {"SizePastTheEnd", past_end, 1, "688 bytes after the last disk, not a disk\n"},
      {"DiskOfNoTracks", header, 2, ""},
      {"DiskThenBytes", twelve_after, 2, "12 bytes after the last disk, not a disk\n"},
  };
  ScratchDir dir, work;
  for (const auto& c : cases) {
    const std::string path = dir.Write(std::string(c.name) + ".d88", WithTail(game, c.tail));
    const Result r = Info({path});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out.rfind(path + ": " + (c.disks == 1 ? "1 disk, " : "2 disks, "), 0), 0u) << c.name;
    std::size_t shown = 0;
    for (std::size_t at = r.out.find("\ndisk "); at != std::string::npos; at = r.out.find("\ndisk ", at + 1)) ++shown;
    EXPECT_EQ(shown, static_cast<std::size_t>(c.disks)) << c.name << "\n" << r.out;
    const std::size_t verdict = r.out.find("for mektarn: ");
    const std::size_t line_end = r.out.rfind('\n', verdict - 2);
    const std::string before_verdict = r.out.substr(line_end + 1, verdict - line_end - 1);
    if (c.line.empty()) {
      EXPECT_EQ(r.out.find("after the last disk"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(before_verdict, c.line) << c.name << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find(" -"), std::string::npos) << c.name << ": no negative number\n" << r.out;
    const testing::RunResult run = testing::RunMektarnIn(work.path(), path);
    EXPECT_EQ(run.status, 0) << c.name << run.err;
  }
  // The reader still indexes what it always did: 1000 zero bytes are
  // disks of size 0 to it.
  D88Image reader;
  OpenedImage opened;
  ASSERT_TRUE(OpenImage(reader, dir.Write("zeros.d88", WithTail(game, Bytes(1000, 0))).c_str(), opened));
  EXPECT_EQ(reader.GetDiskCount(), D88Image::kMaxDisks);
}

// A track of thousands of headers lists its first 1,000 and the number of
// the rest, as the text report does.
TEST(CollectorTest, LongTrackInJson) {
  Disk disk;
  for (int i = 0; i < 1500; ++i) {
    fixture::Sector s;
    s.r = static_cast<std::uint8_t>(i % 256);
    s.data_length = 0;
    disk.tracks[0].sectors.push_back(s);
  }
  ScratchDir dir;
  const Result r = Info({"--json", dir.Write("long.d88", Build(disk))});
  EXPECT_EQ(r.status, 0) << r.err;
  const Json track = ParsedJson(r.out)[0]["disks"][0]["tracks"][0];
  EXPECT_EQ(track["sector_count"].Unsigned(), 1500);
  EXPECT_EQ(track["sectors"].size(), 1000u);
  EXPECT_EQ(track["sectors_not_listed"].Unsigned(), 500);
  EXPECT_EQ(track["sectors"][999]["r"].Unsigned(), 999 % 256);
}

// A size field past 2 GiB is the number it holds, not a negative one.
TEST(CollectorTest, NumbersAreUnsigned) {
  Disk disk = GameDisk();
  disk.size = -1015026768;
  ScratchDir dir;
  const std::string path = dir.Write("huge.d88", Build(disk));
  const Result r = Info({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "d88info: " + path + ": not a D88 image: disk 0's size field is 3279940528, " +
                       "more than 2 GiB\n");
}

}  // namespace
}  // namespace mektarn
