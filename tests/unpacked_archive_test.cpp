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

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

struct Entry {
  std::string name;
  Bytes bytes;
};

la_ssize_t Append(struct archive*, void* to, const void* data, size_t n) {
  auto* out = static_cast<Bytes*>(to);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + n);
  return static_cast<la_ssize_t>(n);
}

enum class Form { kZipDeflate, kZipStored, kZipEncrypted, kGzip, kSevenZip, kLzh };

Bytes Archive(Form form, const std::vector<Entry>& entries) {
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
    case Form::kSevenZip: archive_write_set_format_7zip(a); break;
    case Form::kLzh: break;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, Append, nullptr), ARCHIVE_OK)
      << archive_error_string(a);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::uint16_t Crc16(const Bytes& data) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
  }
  return crc;
}

// An LZH archive of stored ("-lh0-") entries with level 0 headers:
//   size of the header after its first two bytes, sum of those bytes,
//   "-lh0-", packed size u32, size u32, DOS time u32, attribute, level 0,
//   name length, name, CRC-16 of the data; the data; a 0 byte at the end.
Bytes Lzh(const std::vector<Entry>& entries) {
  Bytes out;
  const auto le32 = [](Bytes& b, std::size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const Entry& e : entries) {
    Bytes h = {'-', 'l', 'h', '0', '-'};
    le32(h, e.bytes.size());
    le32(h, e.bytes.size());
    le32(h, 0x5A210000);
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<std::uint8_t>(e.name.size()));
    h.insert(h.end(), e.name.begin(), e.name.end());
    const std::uint16_t crc = Crc16(e.bytes);
    h.push_back(static_cast<std::uint8_t>(crc));
    h.push_back(static_cast<std::uint8_t>(crc >> 8));
    std::uint8_t sum = 0;
    for (const std::uint8_t b : h) sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(static_cast<std::uint8_t>(h.size()));
    out.push_back(sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  out.push_back(0);
  return out;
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
};

const Bytes& Sample() {
  static const Bytes sample = fixture::Build(fixture::SampleDisk());
  return sample;
}

std::vector<ArchiveCase> Cases() {
  const Entry image{"disk.d88", Sample()};
  const Entry text{"readme.txt", Bytes{'h', 'i', '\n'}};
  const Entry a{"a.d88", Without(44, 9)}, b{"b.d88", Without(5, 4)};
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

}  // namespace
}  // namespace mektarn
