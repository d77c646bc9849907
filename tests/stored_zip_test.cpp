#include "stored_zip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace mektarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Crc32Test, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},  // the check value of CRC-32/ISO-HDLC
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const Case& c : cases) {
    const Bytes bytes = Of(c.data);
    EXPECT_EQ(Crc32(bytes.data(), bytes.size()), c.crc) << '"' << c.data << '"';
  }
}

TEST(Crc32Test, ContinuesAcrossPieces) {
  const Bytes bytes = Of("123456789");
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    const std::uint32_t first = Crc32(bytes.data(), split);
    EXPECT_EQ(Crc32(bytes.data() + split, bytes.size() - split, first), 0xCBF43926u) << split;
  }
}

TEST(ZipTimeTest, DosWords) {
  struct Case {
    const char* name;
    ZipTime time;
    std::uint16_t date, clock;
  };
  const Case cases[] = {
      {"first day", {1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {"last moment", {2107, 12, 31, 23, 59, 59}, 0xFF9F, 0xBF7D},
      {"an afternoon", {2024, 5, 17, 13, 45, 58}, 0x58B1, 0x6DBD},
      {"odd seconds round down", {2024, 5, 17, 13, 45, 59}, 0x58B1, 0x6DBD},
      {"before 1980", {1979, 12, 31, 23, 59, 59}, 0x0021, 0x0000},
      {"after 2107", {2108, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {"month 13", {2024, 13, 1, 0, 0, 0}, 0x0021, 0x0000},
      {"hour 24", {2024, 1, 1, 24, 0, 0}, 0x0021, 0x0000},
      {"a leap second", {2024, 1, 1, 23, 59, 60}, 0x0021, 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosDate(c.time), c.date) << c.name;
    EXPECT_EQ(DosTime(c.time), c.clock) << c.name;
  }
}

// Every byte of a small archive, laid out by hand from the format.
TEST(StoredZipTest, BytesOfOneFile) {
  StoredZip zip(ZipTime{2024, 5, 17, 13, 45, 58});
  const Bytes data = Of("hi\n");
  ASSERT_TRUE(zip.Add("A.BIN", data.data(), data.size()));
  const Bytes expected = {
      // local file header
      0x50, 0x4B, 0x03, 0x04, 10, 0, 0, 0, 0, 0,  // signature, version, flags, stored
      0xBD, 0x6D, 0xB1, 0x58,                     // time, date
      0x7A, 0x7A, 0x6F, 0xED,                     // CRC-32 of "hi\n"
      3, 0, 0, 0, 3, 0, 0, 0,                     // sizes
      5, 0, 0, 0,                                 // name and extra field lengths
      'A', '.', 'B', 'I', 'N', 'h', 'i', '\n',
      // central directory header
      0x50, 0x4B, 0x01, 0x02, 20, 0, 10, 0, 0, 0, 0, 0,
      0xBD, 0x6D, 0xB1, 0x58, 0x7A, 0x7A, 0x6F, 0xED,
      3, 0, 0, 0, 3, 0, 0, 0,
      5, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // name, extra, comment, disk, internal
      0, 0, 0, 0,                    // external attributes
      0, 0, 0, 0,                    // local header at 0
      'A', '.', 'B', 'I', 'N',
      // end of central directory
      0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0,
      51, 0, 0, 0,  // directory size
      38, 0, 0, 0,  // directory offset
      0, 0};
  EXPECT_EQ(zip.Finish(), expected);
}

TEST(StoredZipTest, EmptyArchiveIsTheEndRecordAlone) {
  const Bytes expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0,
                          0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
  EXPECT_EQ(StoredZip().Finish(), expected);
}

TEST(StoredZipTest, NonAsciiNameIsMarkedUtf8) {
  StoredZip zip;
  const std::string name = "\xE3\x82\xB5.BIN";  // サ.BIN
  ASSERT_TRUE(zip.Add(name, nullptr, 0));
  const Bytes archive = zip.Finish();
  EXPECT_EQ(archive[6], 0x00);  // local header flags, bit 11
  EXPECT_EQ(archive[7], 0x08);
  const std::size_t central = 30 + name.size();
  EXPECT_EQ(archive[central + 8], 0x00);
  EXPECT_EQ(archive[central + 9], 0x08);
}

TEST(StoredZipTest, RefusesWhatNeedsZip64) {
  const Bytes small = Of("x");
  struct Case {
    const char* name;
    std::string file;
    std::size_t size;
  };
  // The sizes past 4 GiB are refused before a byte of data is read.
  const Case cases[] = {
      {"empty name", "", 1},
      {"name of 65,536 bytes", std::string(65536, 'N'), 1},
      {"4 GiB of data", "BIG", std::size_t{0xFFFFFFFF} + (sizeof(std::size_t) > 4 ? 1 : 0)},
      {"archive passing 4 GiB", "BIG", 0xFFFFFFFFu - 60},
  };
  for (const Case& c : cases) {
    StoredZip zip;
    ASSERT_TRUE(zip.Add("FIRST", small.data(), small.size()));
    const Bytes before = zip.Finish();
    EXPECT_FALSE(zip.Add(c.file, small.data(), c.size)) << c.name;
    EXPECT_EQ(zip.Finish(), before) << c.name;
  }
  StoredZip zip;
  ASSERT_TRUE(zip.Add(std::string(65535, 'N'), small.data(), small.size()));
}

TEST(StoredZipTest, RefusesThe65536thFile) {
  StoredZip zip;
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(zip.Add("F" + std::to_string(i), nullptr, 0));
  EXPECT_FALSE(zip.Add("ONE MORE", nullptr, 0));
  const Bytes archive = zip.Finish();
  ASSERT_GE(archive.size(), 22u);
  EXPECT_EQ(archive[archive.size() - 12], 0xFF);  // 65,535 entries
  EXPECT_EQ(archive[archive.size() - 11], 0xFF);
}

// Another tool's reading of the archive the page offers: every file under
// its name, with the bytes given and a CRC it accepts.
TEST(StoredZipTest, UnzipReadsTheNineteenFiles) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unzip is not installed (apt-get install unzip)";
  }
  testing::ScratchDir dir;
  StoredZip zip(ZipTime{2026, 1, 2, 3, 4, 5});
  std::vector<Bytes> files;
  const std::vector<std::string> names = testing::OutputNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    Bytes bytes(1000 + 517 * i);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + i);
    ASSERT_TRUE(zip.Add(names[i], bytes.data(), bytes.size()));
    files.push_back(bytes);
  }
  const std::string archive = dir.Write("files.zip", zip.Finish());
  const std::filesystem::path out = dir.path() / "out";
  const std::string command = "unzip -tq '" + archive + "' >/dev/null && unzip -q '" + archive +
                              "' -d '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    (void)entry;
    ++found;
  }
  EXPECT_EQ(found, names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(testing::ReadAll(out / names[i]), files[i]) << names[i];
  }
}

}  // namespace
}  // namespace mektarn
