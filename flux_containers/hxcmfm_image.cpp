// HxC MFM bitcells (.mfm). All fields little-endian, packed.
//
//   0x00  7  "HXCMFM" and a NUL
//   0x07  2  number of cylinders
//   0x09  1  number of sides
//   0x0A  2  rpm
//   0x0C  2  bit rate in kbit/s
//   0x0E  1  interface
//   0x0F  4  offset of the track list from the start of the file
// The track list: per cylinder and side, 11 bytes: cylinder (u16), side
// (u8), size in bytes (u32), offset from the start of the file (u32). A
// track's bytes hold eight cells each, the most significant bit first; a
// cell is half a data bit, so cells come at twice the bit rate.
#include "hxcmfm_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "le.h"

namespace mektarn {
namespace {

constexpr std::int64_t kHeaderSize = 19;
constexpr std::int64_t kEntrySize = 11;
// No track of a real disk comes near this: 200 ms at 1 Mbit/s is 50 KB.
// It bounds the flux a track makes: 2 million cells at most.
constexpr std::uint32_t kMaxTrackBytes = 1u << 18;

}  // namespace

bool IsHxcMfm(const ReadAt& read, std::int64_t size) {
  std::uint8_t head[7];
  return size >= kHeaderSize && read(0, head, 7) == 7 && std::memcmp(head, "HXCMFM\0", 7) == 0;
}

Conversion HxcMfmToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  const std::vector<bool>* wanted = source.wanted_tracks;
  Conversion result;
  FluxDisk disk(result, size, source.keep_hard_flux);
  std::uint8_t header[kHeaderSize] = {};
  if (size < kHeaderSize || read(0, header, kHeaderSize) != kHeaderSize) {
    result.summary = "HxC MFM, cut inside its header";
    disk.Finish();
    return result;
  }
  const int cylinders = ReadLe16(&header[7]);
  const int sides = header[9];
  int kbps = ReadLe16(&header[12]);
  const std::int64_t list_at = ReadLeU32(&header[15]);
  result.summary = "HxC MFM, " + std::to_string(kbps) + " kbit/s, " + std::to_string(cylinders) +
                   (cylinders == 1 ? " cylinder, " : " cylinders, ") + std::to_string(sides) +
                   (sides == 1 ? " side" : " sides");
  if (kbps < 50 || kbps > 1000) {
    result.Note("a bit rate of " + std::to_string(kbps) + " kbit/s is read as 250");
    kbps = 250;
  }
  const std::int64_t entries = std::int64_t{cylinders} * sides;
  flux::CellTrack cells;
  std::vector<std::uint8_t>& data = cells.bytes;
  for (std::int64_t e = 0; e < entries && !disk.full(); ++e) {
    std::uint8_t entry[kEntrySize];
    const std::int64_t at = list_at + e * kEntrySize;
    if (at > size - kEntrySize || read(at, entry, kEntrySize) != kEntrySize) {
      result.Note("the track list at byte " + std::to_string(list_at) + " holds " +
                  std::to_string(e) + " of " + std::to_string(entries) +
                  " tracks before the end of the file");
      break;
    }
    const int c = ReadLe16(&entry[0]);
    const int h = entry[2];
    const std::uint32_t bytes = ReadLeU32(&entry[3]);
    const std::int64_t from = ReadLeU32(&entry[7]);
    if (!Wanted(wanted, 2 * c + h) || bytes == 0 || !disk.Take(c, h)) continue;
    const std::string name = FluxDisk::TrackName(c, h);
    if (bytes > kMaxTrackBytes) {
      result.Note(name + ": " + std::to_string(bytes) + " bytes of cells are too many for a track");
      continue;
    }
    // A byte of cells in the file is charged as the most flux it can make
    // on an MFM disk, before it is read.
    const std::int64_t held = from < size ? std::min<std::int64_t>(bytes, size - from) : 0;
    if (!disk.Spend(static_cast<std::uint64_t>(held) * FluxDisk::kValuesPerByte, c, h)) break;
    data.resize(bytes);
    const std::int64_t got =
        from < size ? (source.read_once ? source.read_once : read)(from, data.data(), bytes) : 0;
    const std::string* failure = source.failure && got > 0 ? source.failure(from, got) : nullptr;
    if (failure != nullptr) {
      result.Note(name + ": its cells cannot be read (" + *failure + ")");
      continue;
    }
    if (got < static_cast<std::int64_t>(bytes)) {
      result.Note(name + ": the file ends inside its cells, " +
                  std::to_string(std::max<std::int64_t>(got, 0)) + " of " +
                  std::to_string(bytes) + " bytes there");
    }
    cells.cells = static_cast<std::size_t>(std::max<std::int64_t>(got, 0)) * 8;
    cells.cell_hz = 2000.0 * kbps;
    disk.AddCells(c, h, cells);
  }
  disk.Finish();
  return result;
}

}  // namespace mektarn
