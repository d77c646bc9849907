// The checksums, the JSON writer and the Shift_JIS decoder that d88info
// and d88conv rest on, against published vectors and the rules of their
// formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "digest.h"
#include "json_reader.h"
#include "json_writer.h"
#include "shift_jis.h"
#include "test_support.h"

namespace mektarn {
namespace {

std::string Sha1Of(const std::string& text, Sha1Engine engine = Sha1::Fastest()) {
  Sha1 sha(engine);
  sha.Update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return sha.FinishHex();
}

// The engines this build and processor run: the portable one always.
std::vector<Sha1Engine> Engines() {
  std::vector<Sha1Engine> engines = {Sha1Engine::kPortable};
  if (Sha1::Available(Sha1Engine::kShaExtensions)) engines.push_back(Sha1Engine::kShaExtensions);
  return engines;
}

// FIPS 180-2, appendix A, and the vectors every implementation is checked
// against: blocks that end short of, at, and past the length field.
TEST(DigestTest, Sha1OfPublishedVectors) {
  const struct {
    const char* name;
    std::string message;
    const char* digest;
  } cases[] = {
      {"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"896Bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"MillionA", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"FoxOneBlock", "The quick brown fox jumps over the lazy dog",
       "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {"FoxChanged", "The quick brown fox jumps over the lazy cog",
       "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3"},
  };
  for (const Sha1Engine engine : Engines()) {
    for (const auto& c : cases) {
      EXPECT_EQ(Sha1Of(c.message, engine), c.digest) << c.name << " engine " << static_cast<int>(engine);
    }
  }
}

// The processor's SHA extensions give the portable engine's digest for
// every length from nothing to several blocks, whatever pieces the data
// comes in: pieces that end inside a block, on its edge and past it.
TEST(DigestTest, Sha1EnginesAgree) {
  if (!Sha1::Available(Sha1Engine::kShaExtensions)) {
    GTEST_SKIP() << "this build or processor has no SHA extensions";
  }
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::vector<std::uint8_t> data(64 * 9);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(next());
  for (std::size_t length = 0; length <= data.size(); ++length) {
    Sha1 portable(Sha1Engine::kPortable), extensions(Sha1Engine::kShaExtensions);
    portable.Update(data.data(), length);
    for (std::size_t at = 0; at < length;) {
      const std::size_t piece = std::min<std::size_t>(length - at, next() % 150);
      extensions.Update(data.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(extensions.FinishHex(), portable.FinishHex()) << length;
  }
}

TEST(DigestTest, Crc32OfTheCheckValue) {
  Crc32 crc;
  const std::string check = "123456789";
  crc.Update(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
  EXPECT_EQ(crc.Value(), 0xCBF43926u);
  EXPECT_EQ(crc.Hex(), "cbf43926");
  EXPECT_EQ(Crc32().Hex(), "00000000");
}

// Data given in pieces of every awkward size gives the digest of it given
// at once: the pieces cross the 64-byte blocks of SHA-1 and the 8-byte
// steps of the CRC.
TEST(DigestTest, PiecesGiveTheDigestOfTheWhole) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  Sha1 whole_sha;
  whole_sha.Update(data.data(), data.size());
  Crc32 whole_crc;
  whole_crc.Update(data.data(), data.size());
  const std::string sha = whole_sha.FinishHex();
  for (const std::size_t piece : {1u, 3u, 7u, 8u, 9u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
    Sha1 s;
    Crc32 c;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::size_t n = std::min(piece, data.size() - at);
      s.Update(data.data() + at, n);
      c.Update(data.data() + at, n);
    }
    EXPECT_EQ(s.FinishHex(), sha) << piece;
    EXPECT_EQ(c.Value(), whole_crc.Value()) << piece;
  }
}

// Every string comes out as valid JSON that reads back as the text, or,
// for bytes that are no UTF-8, as U+FFFD in their place.
TEST(JsonWriterTest, StringsAreEscaped) {
  const struct {
    const char* name;
    std::string text;
    const char* written;
    std::string read_back;
  } cases[] = {
      {"Plain", "abc", "\"abc\"", "abc"},
      {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
      {"LineBreaksAndTab", "a\nb\r\tc", "\"a\\nb\\r\\tc\"", "a\nb\r\tc"},
      {"C0AndDel", std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001f\\u007f\"", std::string("\x01\x1F\x7F", 3)},
      {"Nul", std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"C1", "\xC2\x9B", "\"\\u009b\"", "\xC2\x9B"},
      {"LineSeparator", "\xE2\x80\xA8", "\"\\u2028\"", "\xE2\x80\xA8"},
      {"Kana", "\xE3\x83\x86\xEF\xBD\xB1", "\"\xE3\x83\x86\xEF\xBD\xB1\"", "\xE3\x83\x86\xEF\xBD\xB1"},
      {"Astral", "\xF0\x9F\x92\xBE", "\"\xF0\x9F\x92\xBE\"", "\xF0\x9F\x92\xBE"},
      {"ShiftJisBytes", "\x83\x65", "\"\\ufffde\"", "\xEF\xBF\xBD" "e"},
      {"CutSequence", "\xE3\x83", "\"\\ufffd\\ufffd\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Overlong", "\xC0\xAF", "\"\\ufffd\\ufffd\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonWriter::Quoted(c.text), c.written) << c.name;
    testing::Json value;
    std::string error;
    ASSERT_TRUE(testing::ParseJson(JsonWriter::Quoted(c.text), value, error)) << c.name << ": " << error;
    EXPECT_EQ(value.text, c.read_back) << c.name;
  }
}

// Nested containers, compact and not, with every kind of value, read back
// as written; and another parser than the one of these tests agrees.
TEST(JsonWriterTest, DocumentsReadBack) {
  std::ostringstream out;
  JsonWriter j(out);
  j.BeginArray();
  j.BeginObject();
  j.Member("name", std::string("\x01\"\xFF"));
  j.Member("size", std::uint64_t{4294967295u});
  j.Key("signed");
  j.Signed(-5);
  j.Member("flag", true);
  j.Key("none");
  j.Null();
  j.Key("empty");
  j.BeginArray();
  j.EndArray();
  j.Key("rows");
  j.BeginArray();
  for (int i = 0; i < 3; ++i) {
    j.BeginObject(true);
    j.Member("r", static_cast<std::uint64_t>(i));
    j.Key("list");
    j.BeginArray();
    j.String("x");
    j.EndArray();
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  j.BeginObject();
  j.EndObject();
  j.EndArray();
  j.Finish();
  const std::string text = out.str();
  testing::Json doc;
  std::string error;
  ASSERT_TRUE(testing::ParseJson(text, doc, error)) << error << "\n" << text;
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["name"].text, "\x01\"\xEF\xBF\xBD");
  EXPECT_EQ(doc[0]["size"].Unsigned(), 4294967295);
  EXPECT_EQ(doc[0]["signed"].number, "-5");
  EXPECT_TRUE(doc[0]["flag"].boolean);
  EXPECT_TRUE(doc[0]["none"].IsNull());
  EXPECT_EQ(doc[0]["empty"].size(), 0u);
  ASSERT_EQ(doc[0]["rows"].size(), 3u);
  EXPECT_EQ(doc[0]["rows"][2]["r"].Unsigned(), 2);
  EXPECT_EQ(doc[0]["rows"][2]["list"][0].text, "x");
  EXPECT_EQ(doc[1].size(), 0u);
  // A compact container stays on one line.
  EXPECT_NE(text.find("{\"r\": 1, \"list\": [\"x\"]}"), std::string::npos) << text;

#if defined(__unix__)
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not there";
  testing::ScratchDir dir;
  const std::string path = dir.Write("doc.json", fixture::Bytes(text.begin(), text.end()));
  EXPECT_EQ(std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " +
                         path + " 2>&1")
                            .c_str()),
            0);
#endif
}

bool ShiftJisDecodes() {
  std::string text;
  return DecodeShiftJis("\x83\x65", text);
}

// Names as Japanese disks carry them: double-byte kanji and kana, the
// single-byte kana of JIS X 0201, NEC's additions; and every way bytes can
// fail to be Shift_JIS.
TEST(ShiftJisTest, DecodesValidNamesOnly) {
  if (!ShiftJisDecodes()) GTEST_SKIP() << "this system has no Shift_JIS converter";
  const struct {
    const char* name;
    std::string bytes;
    const char* text;  // null: not Shift_JIS
  } cases[] = {
      {"Ascii", "MEKTARN 1", "MEKTARN 1"},
      {"Katakana", "\x83\x65\x83\x58\x83\x67", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},  // テスト
      {"HalfWidthKana", "\xB1\xB2\xB3", "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"},     // ｱｲｳ
      {"Kanji", "\x88\x9F", "\xE4\xBA\x9C"},                                          // 亜
      {"NecCircledDigit", "\x87\x40", "\xE2\x91\xA0"},                                // ①
      {"BackslashIsBackslash", "a\x5C" "b", "a\\b"},
      {"ControlStaysItself", "\x01\x83\x65", "\x01\xE3\x83\x86"},
      {"Empty", "", ""},
      {"LoneEighty", "\x80", nullptr},
      {"LoneA0", "\xA0", nullptr},
      {"LoneFD", "\xFD", nullptr},
      {"CutDoubleByte", "AB\x83", nullptr},
      {"BadSecondByte", "\x83\x20", nullptr},
      {"SecondByte7F", "\x83\x7F", nullptr},
      {"UserDefined", "\xF0\x40", nullptr},
      {"Unassigned", "\x85\x40", nullptr},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    const bool decoded = DecodeShiftJis(c.bytes, text);
    EXPECT_EQ(decoded, c.text != nullptr) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text) << c.name;
    } else {
      EXPECT_EQ(text, "unchanged") << c.name;
    }
  }
}

TEST(ShiftJisTest, EncodesWhatItCanHold) {
  if (!ShiftJisDecodes()) GTEST_SKIP() << "this system has no Shift_JIS converter";
  const struct {
    const char* name;
    std::string text;
    const char* bytes;  // null: cannot be written
  } cases[] = {
      {"Ascii", "DISK A", "DISK A"},
      {"Katakana", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\x83\x65\x83\x58\x83\x67"},
      {"HalfWidthKana", "\xEF\xBD\xB1", "\xB1"},
      {"Euro", "\xE2\x82\xAC", nullptr},
      {"Emoji", "\xF0\x9F\x92\xBE", nullptr},
      {"NotUtf8", "\xFF", nullptr},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(EncodeShiftJis(c.text, bytes), c.bytes != nullptr) << c.name;
    if (c.bytes != nullptr) {
      EXPECT_EQ(bytes, c.bytes) << c.name;
    }
  }
}

}  // namespace
}  // namespace mektarn
