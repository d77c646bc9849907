// Images inside archives, through all four programs: an archive's files
// are read as if they had been given (one image, a KryoFlux set in a
// folder of it, several dumps of one disk), and an archive past the bounds,
// empty, encrypted or naming a path outside itself is refused in one line.
// The archives are made here with libarchive's writer, the LZH one by hand
// (libarchive writes no LZH).
#include "conv.h"
#include "extract.h"
#include "info.h"
#include "pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "container_builder.h"
#include "d88_builder.h"
#include "flux_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using testing::RunResult;
using testing::ScratchDir;

using Entry = fixture::PackedFile;
using fixture::CabinetOf;
using fixture::GzipStored;
using fixture::Lzh;
using fixture::Rar4Stored;
using fixture::ZipName;
using fixture::ZipWithName;

la_ssize_t Append(struct archive*, void* to, const void* data, size_t n) {
  auto* out = static_cast<Bytes*>(to);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + n);
  return static_cast<la_ssize_t>(n);
}

enum class Form {
  kZipDeflate, kZipStored, kZipEncrypted, kGzip, kGzipStored, kSevenZip, kLzh, kTar, kTarGzip,
  kXz, kBzip2, kIso,
  kZipLinks  // each entry a symbolic link to its bytes as a name
};

Bytes Archive(Form form, const std::vector<Entry>& entries) {
  // Names are given in UTF-8; the writers turn them into what each format
  // stores (UTF-16 in 7-Zip) through the locale.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const locale_t previous = utf8 != locale_t{} ? uselocale(utf8) : locale_t{};
  Bytes out;
  struct archive* a = archive_write_new();
  switch (form) {
    case Form::kZipDeflate: archive_write_set_format_zip(a); break;
    case Form::kZipStored:
      archive_write_set_format_zip(a);
      archive_write_set_options(a, "zip:compression=store");
      break;
    case Form::kZipEncrypted:
      archive_write_set_format_zip(a);
      archive_write_set_options(a, "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a, "secret");
      break;
    case Form::kGzip:
      archive_write_add_filter_gzip(a);
      archive_write_set_format_raw(a);
      break;
    case Form::kGzipStored:
      // Stored deflate blocks: a flipped data bit is caught by the CRC
      // alone.
      archive_write_add_filter_gzip(a);
      archive_write_set_options(a, "gzip:compression-level=0");
      archive_write_set_format_raw(a);
      break;
    case Form::kSevenZip: archive_write_set_format_7zip(a); break;
    case Form::kLzh: break;
    case Form::kTar: archive_write_set_format_pax_restricted(a); break;
    case Form::kTarGzip:
      archive_write_add_filter_gzip(a);
      archive_write_set_format_pax_restricted(a);
      break;
    case Form::kXz:
      archive_write_add_filter_xz(a);
      archive_write_set_format_raw(a);
      break;
    case Form::kBzip2:
      archive_write_add_filter_bzip2(a);
      archive_write_set_format_raw(a);
      break;
    case Form::kIso: archive_write_set_format_iso9660(a); break;
    case Form::kZipLinks: archive_write_set_format_zip(a); break;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, Append, nullptr), ARCHIVE_OK)
      << archive_error_string(a);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    const bool link = form == Form::kZipLinks;
    if (!link) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
      archive_entry_set_filetype(entry, AE_IFREG);
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, std::string(e.bytes.begin(), e.bytes.end()).c_str());
    }
    archive_entry_set_perm(entry, 0644);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (!link) archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  if (previous != locale_t{}) uselocale(previous);
  if (utf8 != locale_t{}) freelocale(utf8);
  return out;
}

Bytes Flipped(Bytes bytes, std::size_t from_end, std::uint8_t mask) {
  bytes[bytes.size() - from_end] ^= mask;
  return bytes;
}

using Program = std::function<int(int, const char* const*, std::ostream&, std::ostream&)>;

RunResult RunIn(const fs::path& dir, const Program& program, const char* name,
                const std::vector<std::string>& args) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const RunResult r = testing::RunCommand(program, name, args);
  fs::current_path(previous);
  return r;
}

const Program kExtract = [](int n, const char* const* v, std::ostream& o, std::ostream& e) {
  return RunExtract(n, v, o, e);
};
const Program kInfo = [](int n, const char* const* v, std::ostream& o, std::ostream& e) {
  return RunInfo(n, v, o, e);
};
const Program kConv = [](int n, const char* const* v, std::ostream& o, std::ostream& e) {
  return RunConv(n, v, o, e);
};
const Program kPack = [](int n, const char* const* v, std::ostream& o, std::ostream& e) {
  return RunPack(n, v, o, e, PackHooks());
};

// The tracks the game's runs read, as a drive dumps them.
fixture::Disk GameTracks() {
  fixture::Disk disk = fixture::SampleDisk();
  fixture::Disk runs;
  for (const int t : {1, 2, 3, 4, 5, 6, 7, 8, 43, 44, 45}) runs.tracks[t] = disk.tracks[t];
  return runs;
}

// The sample disk without one sector.
Bytes Without(int track, int r) {
  fixture::Disk disk = fixture::SampleDisk();
  auto& sectors = disk.tracks[track].sectors;
  sectors.erase(sectors.begin() + (r - 1));
  return fixture::Build(disk);
}

std::vector<Entry> KryoFluxSet(const std::string& folder) {
  std::vector<Entry> set;
  for (const auto& [name, bytes] :
       fixture::BuildKryoFlux(fixture::DiskFlux(fixture::FluxDiskOf(GameTracks(), 1)))) {
    set.push_back({folder + name, bytes});
  }
  return set;
}

struct ArchiveCase {
  std::string name;
  std::function<Bytes()> make;
  // The plain files the archive stands for, in this order on a command
  // line: a folder name ending in '/' is a KryoFlux set. Empty for a
  // refusal.
  std::vector<Entry> plain;
  std::string refusal;  // the reason every program gives, after "ARCHIVE: "
  std::string shown;    // what d88info's listing says of it, such as the entry's name

  ArchiveCase(std::string name_, std::function<Bytes()> make_, std::vector<Entry> plain_,
              std::string refusal_, std::string shown_ = "")
      : name(std::move(name_)), make(std::move(make_)), plain(std::move(plain_)),
        refusal(std::move(refusal_)), shown(std::move(shown_)) {}
};

const Bytes& Sample() {
  static const Bytes sample = fixture::Build(fixture::SampleDisk());
  return sample;
}

std::vector<ArchiveCase> Cases() {
  const Entry image{"disk.d88", Sample()};
  const Entry text{"readme.txt", Bytes{'h', 'i', '\n'}};
  const Entry a{"a.d88", Without(44, 9)}, b{"b.d88", Without(5, 4)};
  Bytes raw = fixture::RawImage(fixture::SampleDisk());
  std::fill(raw.begin(), raw.begin() + 512, 0);
  const Entry blank_raw{"disk.img", raw};
  // "ソフト.d88" in UTF-8 and in Shift_JIS.
  const std::string kUtf8Name = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.d88";
  const std::string kShiftJisName = "\x83\x5C\x83\x74\x83\x67.d88";
  return {
      {"ZipDeflate", [=] { return Archive(Form::kZipDeflate, {text, {"disks/disk.d88", image.bytes}}); },
       {image}, ""},
      {"ZipStored", [=] { return Archive(Form::kZipStored, {image}); }, {image}, ""},
      {"Gzip", [=] { return Archive(Form::kGzip, {image}); }, {image}, ""},
      {"Lzh", [=] { return Lzh({image, text}); }, {image}, ""},
      {"SevenZip", [=] { return Archive(Form::kSevenZip, {image}); }, {image}, ""},
      {"KryoFluxSetInAFolder", [] { return Archive(Form::kZipDeflate, KryoFluxSet("dump/kf/")); },
       KryoFluxSet("kf/"), ""},
      {"TwoDumps", [=] { return Archive(Form::kZipDeflate, {a, b}); }, {a, b}, ""},
      {"Empty", [] { return Archive(Form::kZipDeflate, {}); }, {}, "the archive is empty"},
      {"OnlyText", [=] { return Archive(Form::kSevenZip, {text}); }, {},
       "the archive holds no disk image: readme.txt"},
      {"ClimbsOut", [=] { return Archive(Form::kZipStored, {{"../../disk.d88", image.bytes}}); }, {},
       "the entry ../../disk.d88 is named outside the archive's folder; mektarn reads no such archive"},
      {"EscapedName", [=] { return Archive(Form::kZipStored, {{"/disk\x1b.d88", image.bytes}}); }, {},
       "the entry /disk\\x1B.d88 is named outside"},
      {"Encrypted", [=] { return Archive(Form::kZipEncrypted, {image}); }, {},
       "the entry disk.d88 is encrypted; mektarn reads no encrypted entry"},
      {"Bomb", [] { return Archive(Form::kZipDeflate, {{"big.d88", Bytes((std::size_t{64} << 20) + 1, 0)}}); },
       {}, "the archive unpacks to more than 64 MiB; mektarn reads no more"},
      {"Tar", [=] { return Archive(Form::kTar, {text, image}); }, {image}, ""},
      {"TarGzip", [=] { return Archive(Form::kTarGzip, {image}); }, {image}, ""},
      {"Xz", [=] { return Archive(Form::kXz, {image}); }, {image}, ""},
      {"Bzip2", [=] { return Archive(Form::kBzip2, {image}); }, {image}, ""},
      {"Iso", [=] { return Archive(Form::kIso, {text, image}); }, {image}, ""},
      {"Cabinet", [=] { return CabinetOf({text, image}); }, {image}, ""},
      {"CabinetDataBitFlipped", [=] { return Flipped(CabinetOf({image}), 5000, 0x04); }, {},
       "the entry disk.d88 is damaged and cannot be unpacked"},
      {"GzipOfASevenZip", [=] { return Archive(Form::kGzip, {{"x.7z", Archive(Form::kSevenZip, {image})}}); },
       {image}, ""},
      // Its first 512 bytes are an empty tar's end: a tar reader sees no entry.
      {"GzipOfARawImageBlankFirstSector", [=] { return Archive(Form::kGzip, {blank_raw}); }, {blank_raw}, ""},
      {"RarStored", [=] { return Rar4Stored({text, image}); }, {image}, ""},
      {"NoteNamedLikeAStreamFile",
       [=] { return Archive(Form::kZipDeflate, {{"track00.0.raw", text.bytes}, image}); }, {image}, ""},
      {"SevenZipJapaneseNames",
       [=] { return Archive(Form::kSevenZip, {{"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.d88", image.bytes}}); },
       {image}, "", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.d88"},
      {"ZipUtf8Flagged", [=] { return ZipWithName({kUtf8Name, 0x0800, ""}, image.bytes); }, {image}, "", kUtf8Name},
      {"ZipUtf8Unflagged", [=] { return ZipWithName({kUtf8Name, 0, ""}, image.bytes); }, {image}, "", kUtf8Name},
      // "ソフト": the second byte of its first character is a backslash.
      {"ZipShiftJis", [=] { return ZipWithName({kShiftJisName, 0, ""}, image.bytes); }, {image}, "", kUtf8Name},
      {"ZipUnicodePathField",
       [=] { return ZipWithName({"SOFT.D88", 0, kUtf8Name}, image.bytes); }, {image}, "", kUtf8Name},
      // Its second byte is a backslash, which the name as bytes would make
      // a folder "\x83" and a step "..".
      {"ShiftJisBackslashIsNoFolder",
       [=] { return ZipWithName({"\x83\x5C..", 0, ""}, image.bytes); }, {image}, "", "\xE3\x82\xBD.."},
      {"LzhShiftJis", [=] { return Lzh({{kShiftJisName, image.bytes}}); }, {image}, "", kUtf8Name},
      {"RarShiftJis", [=] { return Rar4Stored({{kShiftJisName, image.bytes}}); }, {image}, "", kUtf8Name},
      {"ShiftJisNameClimbsOut",
       [=] { return ZipWithName({"..\\" + kShiftJisName, 0, ""}, image.bytes); }, {},
       "the entry ..\\" + kUtf8Name + " is named outside"},
      // Each member's trailer covers its own part.
      {"GzipOfTwoMembers",
       [=] {
         const auto half = image.bytes.begin() + static_cast<std::ptrdiff_t>(image.bytes.size() / 2);
         Bytes two = GzipStored(Bytes(image.bytes.begin(), half));
         const Bytes second = GzipStored(Bytes(half, image.bytes.end()));
         two.insert(two.end(), second.begin(), second.end());
         return two;
       },
       {image}, ""},
      {"GzipZeroPadded",
       [=] {
         Bytes padded = GzipStored(image.bytes);
         padded.resize(padded.size() + 1024, 0);
         return padded;
       },
       {image}, ""},
      {"GzipCrcFlipped", [=] { return Flipped(Archive(Form::kGzip, {image}), 8, 0x01); }, {},
       "it is a gzip file; it is damaged and cannot be unpacked (its CRC-32 or length does not match"},
      {"GzipLengthFlipped", [=] { return Flipped(Archive(Form::kGzip, {image}), 3, 0x10); }, {},
       "it is a gzip file; it is damaged"},
      {"GzipStoredDataBitFlipped",
       [=] { return Flipped(Archive(Form::kGzipStored, {image}), 5000, 0x04); }, {},
       "it is a gzip file; it is damaged"},
      {"RarStoredDataBitFlipped", [=] { return Flipped(Rar4Stored({image}), 5000, 0x04); }, {},
       "the entry disk.d88 does not match its CRC-32; it is damaged"},
      {"OnlyALink", [] { return Archive(Form::kZipLinks, {{"disk.d88", Bytes{'/', 'd', 'e', 'v', '/', 'f', 'd', '0'}}}); }, {},
       "the archive holds no file to read: disk.d88 is a symbolic link"},
      {"LongName", [=] { return Archive(Form::kTar, {{std::string(5000, 'n'), image.bytes}}); }, {},
       "an entry's name is longer than 4096 bytes; mektarn reads no such archive"},
      {"LongNameClimbsOut",
       [=] { return Archive(Form::kZipStored, {{std::string(3000, 'n') + "/../disk.d88", image.bytes}}); }, {},
       "the entry nnnnnnnnnn"},
      {"TooManyEntries",
       [] {
         std::vector<Entry> many;
         for (int i = 0; i <= 1000; ++i) many.push_back({"f" + std::to_string(i), Bytes{1}});
         return Archive(Form::kZipStored, many);
       },
       {}, "the archive holds more than 1000 entries; mektarn reads no more"},
      // Forty files that each make an image of 16 MiB: the fifth passes
      // what one merge reads.
      {"ManyDumpsOfLargeImages",
       [] {
         const Bytes oversized = fixture::BuildImd(fixture::OversizedImdTracks());
         std::vector<Entry> many;
         for (int i = 0; i < 40; ++i) many.push_back({"d" + std::to_string(i) + ".imd", oversized});
         return Archive(Form::kZipDeflate, many);
       },
       {}, "d4.imd: not merged: with the files before it, the merge would read more than 64 MiB of "
           "images; it reads no more"},
  };
}

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class UnpackedArchiveTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(UnpackedArchiveTest, ReadAsItsFilesOrRefusedInOneLine) {
  const ArchiveCase& c = GetParam();
  ScratchDir images, from_archive, from_plain;
  const std::string archive = images.Write("disks.arc", c.make());

  // The same four commands on the plain files, as a console user gives them.
  std::vector<std::string> plain;
  for (const Entry& e : c.plain) {
    const std::size_t slash = e.name.find('/');
    if (slash != std::string::npos) fs::create_directories(images.path() / e.name.substr(0, slash));
    const std::string path = images.Write(e.name, e.bytes);
    const std::string arg = slash != std::string::npos ? (images.path() / e.name.substr(0, slash)).string() : path;
    if (plain.empty() || plain.back() != arg) plain.push_back(arg);
  }

  const RunResult extracted = RunIn(from_archive.path(), kExtract, "mektarn", {archive});
  const RunResult info = RunIn(from_archive.path(), kInfo, "d88info", {archive});
  const std::string conv_out = (images.path() / "archive-made.d88").string();
  const RunResult conv = RunIn(from_archive.path(), kConv, "d88conv", {archive, conv_out});
  if (!c.refusal.empty()) {
    for (const RunResult* r : {&extracted, &info, &conv}) {
      EXPECT_NE(r->status, 0);
      EXPECT_NE(r->err.find(archive + ": "), std::string::npos) << r->err;
      EXPECT_NE(r->err.find(c.refusal), std::string::npos) << r->err;
      EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << r->err;
      EXPECT_LT(r->err.size(), archive.size() + 400) << r->err;
    }
    fixture::WriteFile((from_archive.path() / "MDAT05").string(), Bytes(100, 1));
    const RunResult packed = RunIn(from_archive.path(), kPack, "mektarn-pack", {archive});
    EXPECT_EQ(packed.status, 1);
    EXPECT_NE(packed.err.find(c.refusal), std::string::npos) << packed.err;
    EXPECT_FALSE(fs::exists(conv_out));
    EXPECT_FALSE(fs::exists(images.path() / "disks-packed.d88"));
    return;
  }

  std::vector<std::string> extract_args = plain, conv_args = {"-o", (images.path() / "plain.d88").string()};
  if (plain.size() > 1) extract_args.insert(extract_args.begin(), "--merge");
  conv_args.insert(conv_args.end(), plain.begin(), plain.end());
  const RunResult plain_extracted = RunIn(from_plain.path(), kExtract, "mektarn", extract_args);
  ASSERT_EQ(plain_extracted.status, 0) << plain_extracted.err;
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.out, plain_extracted.out);
  for (const std::string& name : testing::OutputNames()) {
    EXPECT_EQ(testing::ReadAll(from_archive.path() / name), testing::ReadAll(from_plain.path() / name))
        << name;
  }

  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind(archive + ": ", 0), 0u) << info.out;
  EXPECT_NE(info.out.find("\nas a D88 image: "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(c.shown), std::string::npos) << info.out;

  // A D88 image is written out of its archive as it is.
  EXPECT_EQ(conv.status, 0) << conv.err;
  if (plain.size() == 1 && c.plain[0].name == "disk.d88") {
    EXPECT_EQ(testing::ReadAll(conv_out), Sample());
  } else {
    const RunResult plain_conv = RunIn(from_plain.path(), kConv, "d88conv", conv_args);
    ASSERT_EQ(plain_conv.status, 0) << plain_conv.err;
    EXPECT_EQ(testing::ReadAll(conv_out), testing::ReadAll(images.path() / "plain.d88"));
  }

  // The way back: the packed image lands beside the archive, never in it,
  // as it does for the plain image.
  Bytes edited = testing::ReadAll(from_archive.path() / "MDAT05");
  ASSERT_GT(edited.size(), 10u);
  edited[3] ^= 0x01;
  const Bytes archive_before = testing::ReadAll(archive);
  fixture::WriteFile((from_archive.path() / "MDAT05").string(), edited);
  fixture::WriteFile((from_plain.path() / "MDAT05").string(), edited);
  const RunResult packed = RunIn(from_archive.path(), kPack, "mektarn-pack", {archive});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(testing::ReadAll(archive), archive_before);
  const std::string plain_d88 = (images.path() / "plain.d88").string();
  if (plain.size() == 1 && c.plain[0].name == "disk.d88") {
    EXPECT_EQ(RunIn(from_plain.path(), kPack, "mektarn-pack", {plain[0], (images.path() / "p.d88").string()}).status, 0);
  } else {
    if (!fs::exists(plain_d88)) {
      ASSERT_EQ(RunIn(from_plain.path(), kConv, "d88conv", conv_args).status, 0);
    }
    EXPECT_EQ(RunIn(from_plain.path(), kPack, "mektarn-pack", {plain_d88, (images.path() / "p.d88").string()}).status, 0);
  }
  EXPECT_EQ(testing::ReadAll(images.path() / "disks-packed.d88"), testing::ReadAll(images.path() / "p.d88"));
}

// A dump read from an archive is named in a merge for what it is.
TEST(MergedArchiveTest, EachDumpNamedForWhatItIs) {
  ScratchDir dir;
  const std::string plain = dir.Write("a.d88", Sample());
  const std::string gzip = dir.Write("b.d88.gz", Archive(Form::kGzip, {{"b.d88", Sample()}}));
  const RunResult info = RunIn(dir.path(), kInfo, "d88info", {"--merge", plain, gzip});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\n  " + gzip + " (gzip file: a D88 image): 0 sectors taken\n"),
            std::string::npos)
      << info.out;
}

INSTANTIATE_TEST_SUITE_P(Archives, UnpackedArchiveTest, ::testing::ValuesIn(Cases()),
                         testing::CaseName<::testing::TestParamInfo<ArchiveCase>>);

// An archive of a raw image of another size than the game's: each program
// says of it what it says of the image given alone.
struct RawCase {
  std::string name;
  Form form;
  fixture::Geometry geometry;
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class ArchivedRawImageTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(ArchivedRawImageTest, ReadAsTheImageGivenAlone) {
  const RawCase& c = GetParam();
  const Bytes raw = fixture::RawImage(fixture::GeometryDisk(c.geometry), c.geometry);
  ScratchDir dir, run;
  const std::string plain = dir.Write("disk.img", raw);
  const std::string archive = dir.Write("disk.arc", Archive(c.form, {{"disk.img", raw}}));
  const RunResult conv_plain = RunIn(run.path(), kConv, "d88conv", {plain, (dir.path() / "plain.d88").string()});
  const RunResult conv_archive = RunIn(run.path(), kConv, "d88conv", {archive, (dir.path() / "archive.d88").string()});
  EXPECT_EQ(conv_archive.status, conv_plain.status) << conv_archive.err << conv_plain.err;
  EXPECT_EQ(testing::ReadAll(dir.path() / "archive.d88"), testing::ReadAll(dir.path() / "plain.d88"));
  const RunResult info_plain = RunIn(run.path(), kInfo, "d88info", {"--brief", plain});
  const RunResult info_archive = RunIn(run.path(), kInfo, "d88info", {"--brief", archive});
  EXPECT_EQ(info_archive.status, info_plain.status) << info_archive.out << info_plain.out;
  const RunResult extract_plain = RunIn(run.path(), kExtract, "mektarn", {plain});
  const RunResult extract_archive = RunIn(run.path(), kExtract, "mektarn", {archive});
  EXPECT_EQ(extract_archive.status, extract_plain.status);
  EXPECT_EQ(extract_archive.err.find("holds no disk image"), std::string::npos) << extract_archive.err;
  EXPECT_EQ(std::count(extract_archive.err.begin(), extract_archive.err.end(), '\n'), 1) << extract_archive.err;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchivedRawImageTest,
    ::testing::Values(RawCase{"ImzOf360K", Form::kZipDeflate, {40, 2, 9, 512}},
                      RawCase{"GzipOf1440K", Form::kGzip, {80, 2, 18, 512}},
                      RawCase{"SevenZipOf1200K", Form::kSevenZip, {80, 2, 15, 512}}),
    testing::CaseName<::testing::TestParamInfo<RawCase>>);

// A gzip file holding a stream that libarchive has no code of its own for
// (lzop's): no program of that name is run, not even one first on PATH.
TEST(UnpackedArchiveTest, NoProgramRunToUnpack) {
  ScratchDir dir, run;
  const fs::path mark = dir.path() / "ran";
  const std::string script = "#!/bin/sh\ntouch '" + mark.string() + "'\ncat\n";
  for (const char* name : {"lzop", "lrzip", "grzip"}) {
    const std::string path = dir.Write(name, Bytes(script.begin(), script.end()));
    fs::permissions(path, fs::perms::owner_all);
  }
  Bytes lzop = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A, 0x10, 0x30, 0x20, 0x60, 0x09, 0x40, 0x01};
  lzop.resize(4096, 0);
  const std::string archive = dir.Write("disk.d88.gz", Archive(Form::kGzip, {{"disk.d88", lzop}}));
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  const RunResult extracted = RunIn(run.path(), kExtract, "mektarn", {archive});
  const RunResult info = RunIn(run.path(), kInfo, "d88info", {archive});
  const RunResult conv = RunIn(run.path(), kConv, "d88conv", {archive, (run.path() / "out.d88").string()});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(fs::exists(mark));
  for (const RunResult* r : {&extracted, &info, &conv}) {
    EXPECT_NE(r->status, 0);
    EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << r->err;
    EXPECT_NE(r->err.find("the archive holds no disk image: disk.d88"), std::string::npos) << r->err;
  }
}

// A gzip file's own name is no entry of an archive: "...gz" holds "..".
TEST(UnpackedArchiveTest, GzipNameIsNoEntryName) {
  ScratchDir dir, run;
  const std::string archive = dir.Write("...gz", Archive(Form::kGzip, {{"x", Sample()}}));
  const RunResult extracted = RunIn(run.path(), kExtract, "mektarn", {archive});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  const RunResult info = RunIn(run.path(), kInfo, "d88info", {archive});
  EXPECT_NE(info.out.find("read from the archive's file .."), std::string::npos) << info.out;
}

}  // namespace
}  // namespace mektarn
