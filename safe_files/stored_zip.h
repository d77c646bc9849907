// A ZIP archive whose files are stored as they are, uncompressed: what the
// browser page offers as one download, and what every unzip tool, Explorer
// and the Finder open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mektarn {

// The CRC-32 that ZIP, gzip and PNG use (polynomial 0xEDB88320, reflected),
// continued from crc, the value of the bytes before these.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// A local date and time as ZIP keeps it: two-second steps from 1980 to 2107.
struct ZipTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};
// The MS-DOS date and time words of t; a time outside the years ZIP can
// hold, or with a field out of its range, becomes 1980-01-01 00:00:00.
std::uint16_t DosDate(const ZipTime& t);
std::uint16_t DosTime(const ZipTime& t);

class StoredZip {
 public:
  // Every file gets the same modification time.
  explicit StoredZip(const ZipTime& time = {});

  // Adds a file at the top level under name (UTF-8, '/' between folders).
  // False, and nothing added, when the archive cannot hold it without the
  // ZIP64 extension, which some tools still lack: an empty name or one of
  // more than 65,535 bytes, a 65,536th file, or an archive passing 4 GiB.
  bool Add(const std::string& name, const std::uint8_t* data, std::size_t size);

  // The whole archive: the files, then the central directory.
  std::vector<std::uint8_t> Finish() const;

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc, size, offset;
  };
  std::uint16_t date_, time_;
  std::vector<std::uint8_t> body_;  // local headers and data
  std::vector<Entry> entries_;
  std::uint64_t directory_size_ = 0;  // of the central directory to come
};

}  // namespace mektarn
