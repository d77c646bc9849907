// SuperCard Pro flux (.scp). All header fields little-endian.
//
//   0x00   3  "SCP"
//   0x03   1  version (major << 4 | minor)
//   0x04   1  disk type
//   0x05   1  revolutions stored per track
//   0x06   1  first track, 0x07  1  last track
//   0x08   1  flags (bit 0: every revolution starts at the index)
//   0x09   1  cell width in bits: 0 means 16
//   0x0A   1  heads: 0 both, 1 side 0 only, 2 side 1 only
//   0x0B   1  resolution: a time unit is 25 ns x (resolution + 1)
//   0x0C   4  checksum (not checked)
//   0x10 672  168 track offsets (u32) from the start of the file, 0: none
// A track, at its offset:
//   0x00   3  "TRK", 0x03  1  track number
//   0x04  12  per revolution: index-to-index time (u32), number of flux
//             values (u32), offset of the values from the "TRK" (u32)
// Flux values are big-endian cells of the cell width, each the time from
// one transition to the next; a 0 adds 2^width to the value after it.
// With both heads stored, track number t is cylinder t / 2, head t % 2;
// with one, it is the cylinder.
#include "scp_image.h"

#include <algorithm>
#include <array>
#include <string>

#include "le.h"

namespace mektarn {
namespace {

constexpr std::int64_t kHeaderSize = 0x10;
constexpr int kTableEntries = 168;
constexpr std::int64_t kTableEnd = kHeaderSize + 4 * kTableEntries;
// Flux values of one track kept at most, over all its revolutions: five
// revolutions at 500 kbit/s hold about 500,000.
constexpr std::uint64_t kMaxTrackFlux = std::uint64_t{1} << 21;

struct Revolution {
  std::int64_t from;
  std::uint32_t count;
};

}  // namespace

bool IsScp(const ReadAt& read, std::int64_t size) {
  std::array<std::uint8_t, kTableEnd> header{};
  if (size < kTableEnd || read(0, header.data(), kTableEnd) != kTableEnd || header[0] != 'S' ||
      header[1] != 'C' || header[2] != 'P') {
    return false;
  }
  // A D88 image may be named "SCP", but its first track starts with a
  // sector header, not with "TRK". Offsets past the end of the file, as a
  // damaged SCP file or a D88 header may hold, tell nothing.
  for (int t = 0; t < kTableEntries; ++t) {
    const std::int64_t at = ReadLeU32(&header[static_cast<std::size_t>(kHeaderSize + 4 * t)]);
    std::uint8_t trk[3];
    if (at == 0 || at > size - 3 || read(at, trk, 3) != 3) continue;
    return trk[0] == 'T' && trk[1] == 'R' && trk[2] == 'K';
  }
  return true;
}

Conversion ScpToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  const std::vector<bool>* wanted = source.wanted_tracks;
  // Flux values are read once, in order, past the window headers are read
  // through.
  const ReadAt& bulk = source.read_once ? source.read_once : source.read;
  Conversion result;
  FluxDisk disk(result, size, source.keep_hard_flux);
  std::array<std::uint8_t, kTableEnd> header{};
  if (size < kTableEnd || read(0, header.data(), kTableEnd) != kTableEnd) {
    result.summary = "SuperCard Pro flux, cut inside its header";
    disk.Finish();
    return result;
  }
  const int revolutions = header[5];
  const int width = header[9] == 0 ? 16 : header[9];
  const int heads = header[10];
  const double sample_hz = 40e6 / (header[11] + 1);
  int stored = 0;
  for (int t = 0; t < kTableEntries; ++t) {
    stored += ReadLeU32(&header[static_cast<std::size_t>(kHeaderSize + 4 * t)]) != 0;
  }
  result.summary = "SuperCard Pro flux, " + std::to_string(revolutions) +
                   (revolutions == 1 ? " revolution, " : " revolutions, ") +
                   std::to_string(stored) + (stored == 1 ? " track" : " tracks");
  if (width != 16 && width != 8) {
    result.Note("flux values of " + std::to_string(width) + " bits are not read");
    stored = 0;
  }
  if (revolutions == 0 && stored > 0) {
    result.Note("the header stores no revolution");
    stored = 0;
  }

  flux::FluxTrack flux;
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::vector<std::uint8_t> revs(12 * static_cast<std::size_t>(revolutions));
  for (int t = 0; t < kTableEntries && stored > 0 && !disk.full(); ++t) {
    const std::int64_t at = ReadLeU32(&header[static_cast<std::size_t>(kHeaderSize + 4 * t)]);
    if (at == 0) continue;
    const int cylinder = heads == 0 ? t / 2 : t;
    const int head = heads == 0 ? t % 2 : heads == 2 ? 1 : 0;
    if (!Wanted(wanted, 2 * cylinder + head) || !disk.Take(cylinder, head)) continue;
    const std::string name = FluxDisk::TrackName(cylinder, head);
    std::uint8_t trk[4];
    if (at > size - 4 || read(at, trk, 4) != 4) {
      result.Note(name + ": its offset " + std::to_string(at) + " is past the end of the file");
      continue;
    }
    if (trk[0] != 'T' || trk[1] != 'R' || trk[2] != 'K') {
      result.Note(name + ": no track header at byte " + std::to_string(at));
      continue;
    }
    const auto want = static_cast<std::int64_t>(revs.size());
    const std::int64_t got = read(at + 4, revs.data(), want);
    // Revolutions whose values lie wholly in the file, up to the first that
    // does not.
    std::vector<Revolution> kept;
    std::uint64_t total = 0;
    for (int r = 0; r < revolutions; ++r) {
      const std::size_t e = 12 * static_cast<std::size_t>(r);
      if (static_cast<std::int64_t>(e + 12) > got) break;
      const std::uint32_t count = ReadLeU32(&revs[e + 4]);
      const std::int64_t from = at + ReadLeU32(&revs[e + 8]);
      const std::int64_t bytes = static_cast<std::int64_t>(count) * (width / 8);
      if (from > size || bytes > size - from || total + count > kMaxTrackFlux) break;
      total += count;
      kept.push_back({from, count});
    }
    if (static_cast<int>(kept.size()) < revolutions) {
      result.Note(name + ": " + std::to_string(kept.size()) + " of " +
                  std::to_string(revolutions) + " revolutions lie within the file");
    }
    if (kept.empty()) continue;
    // Revolutions may all point at one block: each counts.
    if (!disk.Spend(total, cylinder, head)) break;

    // Values of rev up to `values` of them, read and appended to flux:
    // false when the file could not give them all.
    const auto append = [&](const Revolution& rev, std::uint32_t values) {
      const std::int64_t bytes = static_cast<std::int64_t>(std::min(rev.count, values)) * (width / 8);
      std::uint32_t carry = 0;
      for (std::int64_t done = 0; done < bytes;) {
        const std::int64_t n = std::min<std::int64_t>(bytes - done, static_cast<std::int64_t>(chunk.size()));
        const std::int64_t in = bulk(rev.from + done, chunk.data(), n);
        if (in != n) return false;
        if (width == 16) {
          for (std::int64_t i = 0; i + 1 < n; i += 2) {
            const std::uint32_t v = (std::uint32_t{chunk[static_cast<std::size_t>(i)]} << 8) |
                                    chunk[static_cast<std::size_t>(i + 1)];
            if (v == 0) {
              carry = std::min<std::uint32_t>(carry, 0xFFFE0000u) + 0x10000;
            } else {
              flux.intervals.push_back(carry + v);
              carry = 0;
            }
          }
        } else {
          for (std::int64_t i = 0; i < n; ++i) {
            const std::uint32_t v = chunk[static_cast<std::size_t>(i)];
            if (v == 0) {
              carry = std::min<std::uint32_t>(carry, 0xFFFE0000u) + 0x100;
            } else {
              flux.intervals.push_back(carry + v);
              carry = 0;
            }
          }
        }
        done += n;
      }
      return true;
    };
    const auto failure_in = [&](std::int64_t from, std::int64_t bytes) {
      return source.failure && bytes > 0 ? source.failure(from, bytes) : nullptr;
    };
    flux.Clear();
    flux.sample_hz = sample_hz;
    flux.index.push_back(0);
    if (kept.size() >= 2) {
      // The first revolution and the start of the next, which completes a
      // field across the index: most tracks are read whole from them, and
      // the other revolutions are then neither read nor decoded.
      const std::uint32_t start = kept[1].count / 4 + 16;
      const bool whole = append(kept[0], kept[0].count) &&
                         failure_in(kept[0].from, std::int64_t{kept[0].count} * (width / 8)) == nullptr;
      const std::size_t first = flux.intervals.size();
      if (whole && append(kept[1], start) &&
          failure_in(kept[1].from, std::int64_t{std::min(kept[1].count, start)} * (width / 8)) == nullptr) {
        flux.index.push_back(first);
        if (disk.AddFirstRevolution(cylinder, head, flux, static_cast<int>(kept.size()))) continue;
      }
      flux.intervals.clear();
      flux.index = {0};
    }
    flux.intervals.reserve(static_cast<std::size_t>(total));
    for (const Revolution& rev : kept) {
      append(rev, rev.count);  // a short read ends the revolution there
      flux.index.push_back(flux.intervals.size());
    }
    std::int64_t lowest = size, highest = 0;
    for (const Revolution& rev : kept) {
      lowest = std::min(lowest, rev.from);
      highest = std::max(highest, rev.from + std::int64_t{rev.count} * (width / 8));
    }
    const std::string* failure =
        source.failure && highest > lowest ? source.failure(lowest, highest - lowest) : nullptr;
    if (failure != nullptr) {
      result.Note(name + ": its flux cannot be read (" + *failure + ")");
      continue;
    }
    flux::AppendWrap(flux);
    disk.AddTrack(cylinder, head, flux);
  }
  disk.Finish();
  return result;
}

}  // namespace mektarn
