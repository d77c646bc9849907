// Builds D88 images in memory for tests, tools and fuzzers.
//
// A Disk describes what goes into the file; Build lays it out byte for byte.
// Every field a malformed image may get wrong can be set directly: track
// table entries (any signed value), the disk size, each header's sector
// count and data length independently of the data actually stored, and the
// order of sectors on a track. Truncating the returned bytes cuts the image
// at any point.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mektarn::fixture {

using Bytes = std::vector<std::uint8_t>;

struct Sector {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  std::optional<std::uint16_t> count;        // default: sectors on the track
  std::optional<std::uint16_t> data_length;  // default: data.size()
  std::uint8_t density = 0, deleted = 0, status = 0;
  Bytes data;                                // stored after the header
};

struct Track {
  std::vector<Sector> sectors;  // in stored order
};

struct Disk {
  std::string name;  // raw bytes from offset 0; more than 16 run on
  std::uint8_t media = 0x10;
  std::map<int, Track> tracks;          // by track index, stored in this order
  std::map<int, std::int32_t> entries;  // track-table values to force
  std::optional<std::int32_t> size;     // disk size to force
};

constexpr int kHeaderSize = 0x2B0;
constexpr int kSectorHeaderSize = 16;

// The layout the extraction tool assumes: R 1 to 9, N 2, track = 2 * C + H.
constexpr int kSectorsPerTrack = 9;
constexpr int kSectorSize = 512;

Bytes Build(const std::vector<Disk>& disks);
inline Bytes Build(const Disk& disk) { return Build(std::vector<Disk>{disk}); }

// Distinct, deterministic content for each sector of the assumed layout.
Bytes SectorData(int track, int r);
// Tracks 0 to track_count - 1 of the assumed layout, filled with SectorData.
Disk LayoutDisk(int track_count);

// Finds the sector with number r on a track of the disk, or null.
const Sector* FindSector(const Disk& disk, int track, int r);
Sector* FindSector(Disk& disk, int track, int r);
// Overwrites sector data from (track, r) on, in the order the extraction
// reads a run: R 1 to 9, then the next track.
void PlaceRun(Disk& disk, int track, int r, const Bytes& bytes);
// What a run of length bytes from (track, r) holds, taken from the model;
// stops early at the first sector the model lacks.
Bytes RunBytes(const Disk& disk, int track, int r, std::size_t length);

// The sixteen records of the sample image, each with its end byte: FE or FF
// before the 06 that starts the next record, BC FF at the end of the last.
std::vector<Bytes> SampleRecords();
// 9472 bytes of MDAT data: a 32-byte header, then the records as given,
// then zeros; cut at 9472 bytes when the records are longer.
Bytes MdatData(const std::vector<Bytes>& records);
// MdatData(SampleRecords()).
Bytes SampleMdatData();
// The sample disk: 80 tracks of the assumed layout carrying SampleMdatData.
Disk SampleDisk();

// path is UTF-8.
bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace mektarn::fixture
