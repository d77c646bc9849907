// Builds raw sector images and ImageDisk files in memory, beside the D88
// builder, so that one disk model can be laid out in every container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d88_builder.h"

namespace mektarn::fixture {

// A raw image's geometry: cylinders x heads x sectors of `bytes`.
struct Geometry {
  int cylinders, heads, sectors, bytes;
};

// A disk of that geometry, as raw images and D88 tools lay it out: track
// 2 x C + H holds sectors 1 to `sectors` with IDs (C, H, R, N), each of
// distinct content. The name is empty and the media byte 0x00.
Disk GeometryDisk(const Geometry& geometry);

// n bytes that differ from their neighbours, from seed on.
Bytes Fill(std::size_t n, std::uint8_t seed);
// A sector of 512 bytes with the C and H of its track.
Sector MadeSector(int track, int r, Bytes data);
// Two sectors of their own bytes on track 0, one sector of one byte value
// on track 1: the disk the container tables change.
Disk BaseDisk();

// The raw image of the disk's sectors 1 to `sectors` of the geometry's
// tracks, in order; what the disk lacks is zero.
Bytes RawImage(const Disk& disk, const Geometry& geometry);

// The 737,280 bytes of a raw image of the disk's tracks 0 to 159, sectors
// 1 to 9 of 512 bytes; what the disk lacks is zero.
Bytes RawImage(const Disk& disk);

struct ImdSector {
  std::uint8_t r = 1;
  std::optional<std::uint8_t> c, h;  // a cylinder or head map entry
  std::uint8_t type = 1;             // 0 to 8 (or any byte, to break it)
  Bytes data;                        // all bytes, or one fill byte
};

struct ImdTrack {
  std::uint8_t mode = 5, cylinder = 0, head = 0, size = 2;
  std::vector<ImdSector> sectors;
  // Extra head bits; the maps add 0x80 and 0x40 by themselves.
  std::uint8_t head_bits = 0;
};

constexpr char kImdHeader[] = "IMD 1.18: 15/12/2026 10:00:00\r\n";

Bytes BuildImd(const std::vector<ImdTrack>& tracks, const std::string& comment = "made in a test",
               const std::string& header = kImdHeader);

// 164 records of 255 compressed sectors of 8 KiB: a small file whose
// records would make an image of 343 MB.
std::vector<ImdTrack> OversizedImdTracks();

// The disk's tracks as ImageDisk records in track order, mode 5, with a
// sector whose bytes are all alike stored compressed.
std::vector<ImdTrack> ImdTracks(const Disk& disk);

}  // namespace mektarn::fixture
