// ZIP archive, stored entries only, as written here. All numbers are
// little-endian.
//
// For each file, in order:
//   local file header (30 bytes, then the name)
//     0x00  4  signature 50 4B 03 04
//     0x04  2  version needed to extract: 10 (1.0, stored data)
//     0x06  2  flags: bit 11 when the name holds bytes above 0x7F (UTF-8)
//     0x08  2  method: 0, stored
//     0x0A  2  modification time (MS-DOS: hour << 11 | minute << 5 | second / 2)
//     0x0C  2  modification date (MS-DOS: (year - 1980) << 9 | month << 5 | day)
//     0x0E  4  CRC-32 of the data
//     0x12  4  compressed size (= size, stored)
//     0x16  4  uncompressed size
//     0x1A  2  name length
//     0x1C  2  extra field length: 0
//     0x1E     name, then the data itself
// Then the central directory, one header per file in the same order:
//   central directory header (46 bytes, then the name)
//     0x00  4  signature 50 4B 01 02
//     0x04  2  version made by: 20 (2.0, MS-DOS attributes)
//     0x06  2  version needed: 10
//     0x08 16  flags, method, time, date, CRC-32, sizes as in the local header
//     0x18  2  name length
//     0x1A  2  extra field length: 0
//     0x1C  2  comment length: 0
//     0x1E  2  disk number: 0
//     0x20  2  internal attributes: 0 (binary)
//     0x22  4  external attributes: 0 (a plain file)
//     0x26  4  offset of the local header from the start of the archive
//     0x2A     name
// Then the end of central directory record (22 bytes):
//     0x00  4  signature 50 4B 05 06
//     0x04  2  this disk: 0
//     0x06  2  disk of the central directory: 0
//     0x08  2  entries on this disk
//     0x0A  2  entries in all
//     0x0C  4  size of the central directory
//     0x10  4  offset of the central directory
//     0x14  2  comment length: 0
// Without the ZIP64 extension every offset and size must fit in 32 bits and
// the count of files in 16.
#include "stored_zip.h"

#include <array>

namespace mektarn {
namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::uint16_t kVersionNeeded = 10;
constexpr std::uint16_t kVersionMadeBy = 20;
constexpr std::uint16_t kUtf8Name = 1u << 11;

std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFFu));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu));
}

bool ValidTime(const ZipTime& t) {
  return t.year >= 1980 && t.year <= 2107 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

std::uint16_t NameFlags(const std::string& name) {
  for (const char ch : name) {
    if (static_cast<unsigned char>(ch) > 0x7F) return kUtf8Name;
  }
  return 0;
}

// The fields a file's local header and its central directory entry share,
// in the order both hold them: version needed, flags, method (stored),
// time, date, CRC-32, both sizes, name length, extra field length.
template <typename Entry>
void PutEntryFields(std::vector<std::uint8_t>& out, const Entry& e, std::uint16_t time,
                    std::uint16_t date) {
  Put16(out, kVersionNeeded);
  Put16(out, NameFlags(e.name));
  Put16(out, 0);
  Put16(out, time);
  Put16(out, date);
  Put32(out, e.crc);
  Put32(out, e.size);
  Put32(out, e.size);
  Put16(out, static_cast<std::uint16_t>(e.name.size()));
  Put16(out, 0);
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

std::uint16_t DosDate(const ZipTime& t) {
  if (!ValidTime(t)) return DosDate(ZipTime{});
  return static_cast<std::uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
}

std::uint16_t DosTime(const ZipTime& t) {
  if (!ValidTime(t)) return 0;
  return static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
}

StoredZip::StoredZip(const ZipTime& time) : date_(DosDate(time)), time_(DosTime(time)) {}

bool StoredZip::Add(const std::string& name, const std::uint8_t* data, std::size_t size) {
  if (name.empty() || name.size() > 0xFFFF || entries_.size() >= kMaxEntries ||
      static_cast<std::uint64_t>(size) > kMax32) {
    return false;
  }
  // Every term is below 2^33, so the sums cannot overflow.
  const std::uint64_t body = static_cast<std::uint64_t>(body_.size()) + kLocalHeaderSize +
                             name.size() + static_cast<std::uint64_t>(size);
  const std::uint64_t directory = directory_size_ + kCentralHeaderSize + name.size();
  if (body + directory + kEndRecordSize > kMax32) return false;

  const Entry entry{name, Crc32(data, size), static_cast<std::uint32_t>(size),
                    static_cast<std::uint32_t>(body_.size())};
  Put32(body_, 0x04034B50u);
  PutEntryFields(body_, entry, time_, date_);
  body_.insert(body_.end(), name.begin(), name.end());
  if (size > 0) body_.insert(body_.end(), data, data + size);
  entries_.push_back(entry);
  directory_size_ = directory;
  return true;
}

std::vector<std::uint8_t> StoredZip::Finish() const {
  std::vector<std::uint8_t> out = body_;
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  for (const Entry& e : entries_) {
    Put32(out, 0x02014B50u);
    Put16(out, kVersionMadeBy);
    PutEntryFields(out, e, time_, date_);
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk number
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, e.offset);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_offset);
  const auto count = static_cast<std::uint16_t>(entries_.size());
  Put32(out, 0x06054B50u);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, directory_size);
  Put32(out, directory_offset);
  Put16(out, 0);
  return out;
}

}  // namespace mektarn
