// The one disk layout mektarn is made for, and the fixed runs of sectors it
// reads from it. Nothing here is read from the image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mektarn {

// Sectors 1 to 9 of 512 bytes (size code 2) on both sides; the track index
// of cylinder C, head H is 2 * C + H.
constexpr std::int32_t kFirstSector = 1;
constexpr std::int32_t kLastSector = 9;
constexpr std::int32_t kSizeCode = 2;
constexpr std::int32_t kSectorSize = 128 << kSizeCode;
constexpr std::int32_t kCylinders = 80;

enum class Buffer { kDisk, kMdat };

// A fixed run of sectors and what is made from it.
struct Extraction {
  const char* file;
  std::int32_t c, h, r;  // first sector of the run
  Buffer buffer;
  std::int32_t run_length;  // bytes asked of the reader
  std::int32_t keep;        // bytes of the run the file is made from
  bool mdat;                // in an MDAT slot, followed by GUN02.BIN
};

constexpr std::array<Extraction, 3> kExtractions = {{
    {"GUN01.BIN", 2, 0, 3, Buffer::kDisk, 20480, 20224, false},
    {"GUN02.BIN", 0, 1, 6, Buffer::kDisk, 20480, 3584, false},
    {"MDAT00", 21, 1, 8, Buffer::kMdat, 32, 32, true},
}};

// The MDAT data starts where the MDAT header does and holds the records
// that become MDAT01 to MDAT16.
constexpr Extraction kMdatData = {
    "MDAT01 to MDAT16", 21, 1, 8, Buffer::kMdat, 9472, 9472, true};

// All four runs, in the order they are read.
constexpr std::array<Extraction, 4> kRuns = {
    {kExtractions[0], kExtractions[1], kExtractions[2], kMdatData}};

// A sector of a run, and how many bytes the run asks of it.
struct RunSector {
  std::int32_t track, c, h, r;
  std::int32_t asked;
};

// The sectors whose bytes the run's file keeps, in the order the run reads
// them: R 1 to 9 on each side, head 0 then head 1 of each cylinder.
std::vector<RunSector> KeptSectors(const Extraction& run);

// The sectors of all four runs: every sector whose bytes mektarn keeps.
const std::vector<RunSector>& AllKeptSectors();

}  // namespace mektarn
