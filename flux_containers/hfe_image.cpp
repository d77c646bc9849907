// HxC Floppy Emulator bitcells (.hfe). All fields little-endian.
//
//   0x000  8  "HXCPICFE" (version 1) or "HXCHFEV3" (version 3)
//   0x008  1  format revision (0)
//   0x009  1  number of cylinders
//   0x00A  1  number of sides (1 or 2)
//   0x00B  1  track encoding (0 MFM, 2 FM; often 0xFF): not relied on
//   0x00C  2  bit rate in kbit/s (250 for a 2DD disk)
//   0x00E  2  rpm, 0x010  1  interface mode, 0x011  1  (1)
//   0x012  2  offset of the track list, in 512-byte blocks
// The track list: per cylinder its data's offset (u16, in blocks) and
// length (u16, bytes of both sides together). The data is 512-byte blocks,
// the first 256 bytes of each for side 0 and the last 256 for side 1; each
// byte holds eight cells, the least significant bit first; a cell is half
// a data bit, so cells come at twice the bit rate. FM is stored with every
// cell doubled, so it reads as FM at half the rate.
// Version 3 adds opcodes in the cell stream: with the bits of a byte
// reversed (as all cells are), 0xF0 nothing, 0xF1 the index, 0xF2 and a
// byte: the cells that follow last that many ticks of 36 MHz, 0xF3, a
// count and a byte: only the byte's cells after the first count, 0xF4 a
// byte of weak cells (read as no transition).
#include "hfe_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "hfe_bits.h"
#include "le.h"

namespace mektarn {
namespace {

constexpr std::int64_t kHeaderSize = 0x14;
constexpr std::int64_t kBlock = 512;
constexpr double kV3Clock = 36e6;

}  // namespace

bool IsHfe(const ReadAt& read, std::int64_t size) {
  std::uint8_t head[8];
  return size >= kHeaderSize && read(0, head, 8) == 8 &&
         (std::memcmp(head, "HXCPICFE", 8) == 0 || std::memcmp(head, "HXCHFEV3", 8) == 0);
}

Conversion HfeToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  const std::vector<bool>* wanted = source.wanted_tracks;
  Conversion result;
  FluxDisk disk(result, size, source.keep_hard_flux);
  std::uint8_t header[kHeaderSize] = {};
  if (size < kHeaderSize || read(0, header, kHeaderSize) != kHeaderSize) {
    result.summary = "HFE, cut inside its header";
    disk.Finish();
    return result;
  }
  const bool v3 = std::memcmp(header, "HXCHFEV3", 8) == 0;
  const int cylinders = header[9];
  const int sides = header[10];
  int kbps = ReadLe16(&header[12]);
  const std::int64_t list_at = std::int64_t{ReadLe16(&header[18])} * kBlock;
  result.summary = std::string(v3 ? "HFE v3, " : "HFE v1, ") + std::to_string(kbps) +
                   " kbit/s, " + std::to_string(cylinders) +
                   (cylinders == 1 ? " cylinder, " : " cylinders, ") + std::to_string(sides) +
                   (sides == 1 ? " side" : " sides");
  if (kbps < 50 || kbps > 1000) {
    result.Note("a bit rate of " + std::to_string(kbps) + " kbit/s is read as 250");
    kbps = 250;
  }
  std::vector<std::uint8_t> list(4 * static_cast<std::size_t>(cylinders));
  const std::int64_t listed = read(list_at, list.data(), static_cast<std::int64_t>(list.size()));
  if (listed < static_cast<std::int64_t>(list.size())) {
    result.Note("the track list at byte " + std::to_string(list_at) + " holds " +
                std::to_string(std::max<std::int64_t>(listed, 0) / 4) + " of " +
                std::to_string(cylinders) + " cylinders before the end of the file");
  }
  const int listed_cylinders = static_cast<int>(std::max<std::int64_t>(listed, 0) / 4);

  flux::FluxTrack flux;
  flux::CellTrack side;
  std::vector<std::uint8_t> data;
  for (int c = 0; c < listed_cylinders && !disk.full(); ++c) {
    const std::int64_t at = std::int64_t{ReadLe16(&list[4 * static_cast<std::size_t>(c)])} * kBlock;
    const std::int64_t length = ReadLe16(&list[4 * static_cast<std::size_t>(c) + 2]);
    if (length == 0) continue;
    bool take[2] = {false, false};
    for (int h = 0; h < std::min(sides, 2); ++h) take[h] = Wanted(wanted, 2 * c + h) && disk.Take(c, h);
    if (!take[0] && !take[1]) continue;
    // A byte of cells in the file is charged as the most flux it can make
    // on an MFM disk, before it is read.
    const std::int64_t held = at < size ? std::min<std::int64_t>(length, size - at) : 0;
    if (!disk.Spend(static_cast<std::uint64_t>(held / 2) * FluxDisk::kValuesPerByte *
                        static_cast<std::uint64_t>(take[0] + take[1]),
                    c, take[0] ? 0 : 1)) {
      break;
    }
    // Whole blocks, both sides.
    const std::int64_t blocks = (length + kBlock - 1) / kBlock;
    data.assign(static_cast<std::size_t>(blocks * kBlock), 0);
    const std::int64_t got =
        at < size ? (source.read_once ? source.read_once : read)(at, data.data(), blocks * kBlock) : 0;
    const std::string* failure = source.failure && got > 0 ? source.failure(at, got) : nullptr;
    if (failure != nullptr) {
      result.Note("cylinder " + std::to_string(c) + ": its cells cannot be read (" + *failure + ")");
      continue;
    }
    if (got < length) {
      result.Note("cylinder " + std::to_string(c) + ": the file ends inside its data, " +
                  std::to_string(std::max<std::int64_t>(got, 0)) + " of " +
                  std::to_string(length) + " bytes there");
    }
    // Bytes of each side that came from the file.
    const std::int64_t per_side = length / 2;
    for (int h = 0; h < std::min(sides, 2); ++h) {
      if (!take[h]) continue;
      const auto byte_at = [&](std::int64_t k) {
        const std::int64_t pos = (k / 256) * kBlock + h * 256 + k % 256;
        return kReversedBits[data[static_cast<std::size_t>(pos)]];
      };
      const std::int64_t read_bytes = std::max<std::int64_t>(got, 0);
      const std::int64_t available = std::min(
          per_side, (read_bytes / kBlock) * 256 +
                        std::min<std::int64_t>(std::max<std::int64_t>(read_bytes % kBlock - h * 256, 0), 256));
      if (!v3) {
        // Cells of one length: the decoder reads them as they are.
        side.bytes.resize(static_cast<std::size_t>(available));
        for (std::int64_t k = 0; k < available; ++k) side.bytes[static_cast<std::size_t>(k)] = byte_at(k);
        side.cells = static_cast<std::size_t>(available) * 8;
        side.cell_hz = 2000.0 * kbps;
        disk.AddCells(c, h, side);
        continue;
      }
      flux.Clear();
      flux::CellWriter cells(flux);
      std::uint32_t ticks = static_cast<std::uint32_t>(kV3Clock / (2000.0 * kbps));
      flux.sample_hz = kV3Clock;
      std::int64_t i = 0;
      while (i < available) {
        const std::uint8_t b = byte_at(i++);
        if ((b & 0xF0) != 0xF0 || b > 0xF4) {
          cells.Byte(b, ticks);
        } else if (b == 0xF2) {
          if (i < available) {
            const std::uint8_t rate = byte_at(i++);
            if (rate != 0) ticks = rate;
          }
        } else if (b == 0xF3) {
          if (i + 1 < available) {
            const int skip = byte_at(i++) & 7;
            const std::uint8_t x = byte_at(i++);
            cells.Bits(static_cast<std::uint8_t>(x == 0xF4 ? 0 : x << skip), 8 - skip, ticks);
          } else {
            i = available;
          }
        } else if (b == 0xF4) {
          cells.Byte(0, ticks);
        }
      }
      flux.index = {0, flux.intervals.size()};
      flux::AppendWrap(flux);
      disk.AddTrack(c, h, flux);
    }
  }
  disk.Finish();
  return result;
}

}  // namespace mektarn
