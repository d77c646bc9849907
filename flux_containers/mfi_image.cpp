// MAME floppy images (.mfi). All fields little-endian, 32 bits.
//
//   0x00  16  "MAMEFLOPPYIMAGE" and a NUL ("MESSFLOPPYIMAGE" in the older
//             files, whose cells are kept another way, below)
//   0x10   4  cylinders; the top two bits are the resolution of the table:
//             0 whole tracks, 1 half tracks, 2 quarter tracks
//   0x14   4  heads
//   0x18   4  form factor, 0x1C  4  variant: four characters each, in
//             the order of the file ("35  ", "DSHD")
//   0x20      the track table: per step of the resolution, per head, an
//             entry of 16 bytes: offset of the track's data from the start
//             of the file, its compressed size, its uncompressed size (0
//             for an unformatted track), the write splice (not needed to
//             read)
// A track's data is one zlib stream of 32-bit values, each a type in its
// top four bits and a time in the low 28. The time is the distance from
// the value before, in units of 1/200,000,000 of a revolution (a
// nanosecond at 300 rpm); the index lies at 0. Types: 0 a flux
// transition, 1 the start of a stretch that holds no magnetism, 2 of one
// that is damaged, 3 the end of such a stretch.
// In the older files each value is a cell of that length and a type: 0 or
// 1 the two orientations of the magnetism (a change between them is a
// transition at the cell's start), 2 and 3 no magnetism and damage.
#include "mfi_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "le.h"

#ifdef MEKTARN_HAVE_ZLIB
#include <dlfcn.h>
#include <zlib.h>
#endif

namespace mektarn {
namespace {

constexpr std::int64_t kHeaderSize = 0x20;
constexpr std::int64_t kEntrySize = 16;
constexpr std::uint32_t kMaxCylinders = 84;
constexpr std::uint32_t kTimeMask = 0x0FFFFFFF;
constexpr double kUnitsPerRevolution = 200e6;
// A track's values at most: a revolution of an extended-density disk, the
// densest there is, holds some 200,000 transitions.
constexpr std::uint32_t kMaxTrackBytes = std::uint32_t{4} << 20;
// Deflate makes at most 1,032 bytes of a byte of its stream: a track that
// says it makes more of its compressed size is lying, and a byte of the
// file makes at most 258 values.
constexpr std::uint64_t kMaxInflation = 1032;

bool IsNewSignature(const std::uint8_t* head) { return std::memcmp(head, "MAMEFLOPPYIMAGE", 16) == 0; }
bool IsOldSignature(const std::uint8_t* head) { return std::memcmp(head, "MESSFLOPPYIMAGE", 16) == 0; }

// "35" of "35  ": the four characters of a field, or empty when they are
// not all printable or all blank.
std::string FourCharacters(std::uint32_t value) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<char>((value >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) return "";
    if (c != ' ') text += c;
  }
  return text;
}

#ifdef MEKTARN_HAVE_ZLIB
// The system's zlib, opened the first time an image needs it, as
// libarchive is: no run that reads no MAME image pays for loading it.
using Uncompress = int (*)(Bytef*, uLongf*, const Bytef*, uLong);
Uncompress LoadZlib() {
  static const Uncompress loaded = []() -> Uncompress {
    void* library = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = dlopen("libz.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Uncompress>(dlsym(library, "uncompress"));
  }();
  return loaded;
}
#endif

// The stream inflated into exactly out.size() bytes: empty when it was,
// else why not.
std::string Inflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
#ifdef MEKTARN_HAVE_ZLIB
  const Uncompress uncompress_of = LoadZlib();
  if (uncompress_of == nullptr) return "zlib cannot be loaded";
  const std::size_t stated = out.size();
  // One byte more than stated tells a stream that makes more from one cut
  // short, which zlib reports alike.
  out.resize(stated + 1);
  auto made = static_cast<uLongf>(out.size());
  const int status = uncompress_of(out.data(), &made, in.data(), static_cast<uLong>(in.size()));
  out.resize(stated);
  if (status == Z_BUF_ERROR && made == stated + 1) return "it inflates to more than its stated " + std::to_string(stated) + " bytes";
  if (status == Z_MEM_ERROR) return "out of memory inflating it";
  if (status != Z_OK) return "its zlib data is damaged";
  if (made != stated) {
    return "it inflates to " + std::to_string(made) + " bytes, not its stated " + std::to_string(stated);
  }
  return "";
#else
  (void)in;
  (void)out;
  return "this build has no zlib";
#endif
}

// The flux of one revolution from a track's values; false when it holds no
// transition. unusual counts values of no known type, stretches those of no
// magnetism.
bool TrackFlux(const std::vector<std::uint8_t>& values, bool old, flux::FluxTrack& flux,
               std::size_t& unusual, std::size_t& stretches) {
  const std::size_t n = values.size() / 4;
  const auto value = [&](std::size_t i) { return ReadLeU32(&values[4 * i]); };
  // Positions of transitions, collected as intervals from the first; the
  // one across the index, from the last back round to the first, is put
  // first once both are known.
  flux.Clear();
  flux.intervals.push_back(0);
  std::uint64_t at = 0, first = 0, last = 0;
  bool any = false, stretch = false;
  const auto transition = [&](std::uint64_t pos) {
    if (!any) {
      first = pos;
      any = true;
    } else {
      flux.intervals.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(pos - last, 0xFFFFFFFFu)));
    }
    last = pos;
  };
  if (!old) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = value(i);
      at += v & kTimeMask;
      const std::uint32_t type = v >> 28;
      if (type == 0) {
        transition(at);
      } else if (type == 1 || type == 2) {
        stretch = true;
      } else if (type != 3) {
        ++unusual;
      }
    }
  } else {
    // The orientation before the index is the last cell's, so that a
    // change at the index is a transition.
    int orientation = n > 0 && (value(n - 1) >> 28) < 2 ? static_cast<int>(value(n - 1) >> 28) : -1;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = value(i);
      const std::uint32_t type = v >> 28;
      if (type < 2) {
        if (orientation >= 0 && orientation != static_cast<int>(type)) transition(at);
        orientation = static_cast<int>(type);
      } else {
        if (type == 2 || type == 3) {
          stretch = true;
        } else {
          ++unusual;
        }
        orientation = -1;
      }
      at += v & kTimeMask;
    }
  }
  stretches += stretch;
  if (!any) {
    flux.intervals.clear();
    return false;
  }
  const auto revolution = static_cast<std::uint64_t>(kUnitsPerRevolution);
  const std::uint64_t across = (last < revolution ? revolution - last : 0) + first;
  flux.intervals[0] = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(across, 1), 0xFFFFFFFFu));
  flux.index = {0, flux.intervals.size()};
  return true;
}

// Ticks of the track's time a second. The image keeps angles, not times,
// and the drive's speed is not stored: a 2HD disk spins at 360 rpm in the
// drives of the PC-98 and X68000, at 300 in a PC's. Of the two speeds, the
// one at which the track's shortest common interval (two cells of MFM) is
// nearest a data rate the decoder knows; 300 rpm when both are alike, as
// for a 2D or 2DD disk, whose 250 kbit/s at 300 rpm is 300 kbit/s at 360.
double TicksPerSecond(const std::vector<std::uint32_t>& intervals) {
  std::vector<std::uint32_t> sample(intervals.begin() + 1,
                                    intervals.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(intervals.size(), 4001)));
  const double at300 = kUnitsPerRevolution * 5;
  if (sample.empty()) return at300;
  const auto tenth = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 10);
  std::nth_element(sample.begin(), tenth, sample.end());
  const double cell = std::max(1.0, *tenth / 2.0);
  const auto distance = [&](double hz) {
    const double kbps = hz / (2000.0 * cell);
    double best = 1e9;
    for (const double rate : {250.0, 300.0, 500.0}) best = std::min(best, std::fabs(std::log(kbps / rate)));
    return best;
  };
  const double at360 = kUnitsPerRevolution * 6;
  return distance(at360) + 0.05 < distance(at300) ? at360 : at300;
}

}  // namespace

bool IsMfi(const ReadAt& read, std::int64_t size) {
  std::uint8_t head[16];
  return size >= kHeaderSize && read(0, head, 16) == 16 && (IsNewSignature(head) || IsOldSignature(head));
}

bool MfiIsRead() {
#ifdef MEKTARN_HAVE_ZLIB
  return LoadZlib() != nullptr;
#else
  return false;
#endif
}

std::string MfiNotReadLine() {
#ifdef MEKTARN_HAVE_ZLIB
  return "it is a MAME floppy image, whose tracks need zlib, which this system lacks (on Debian: apt-get install zlib1g)";
#else
  return "it is a MAME floppy image, whose tracks need zlib, which this build of mektarn lacks";
#endif
}

Conversion MfiToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  FluxDisk disk(result, size, source.keep_hard_flux, kMaxInflation / 4);
  std::array<std::uint8_t, kHeaderSize> header{};
  if (size < kHeaderSize || read(0, header.data(), kHeaderSize) != kHeaderSize) {
    result.summary = "MAME floppy image, cut inside its header";
    disk.Finish();
    return result;
  }
  const bool old = IsOldSignature(header.data());
  const std::uint32_t resolution = ReadLeU32(&header[0x10]) >> 30;
  const std::uint32_t cylinders = ReadLeU32(&header[0x10]) & 0x3FFFFFFF;
  const std::uint32_t heads = ReadLeU32(&header[0x14]);
  const std::string form = FourCharacters(ReadLeU32(&header[0x18]));
  const std::string variant = FourCharacters(ReadLeU32(&header[0x1C]));
  result.summary = std::string(old ? "MAME floppy image (MESS), " : "MAME floppy image, ") +
                   std::to_string(cylinders) + (cylinders == 1 ? " cylinder, " : " cylinders, ") +
                   std::to_string(heads) + (heads == 1 ? " head" : " heads");
  if (!form.empty() || !variant.empty()) {
    result.summary += ", form " + (form.empty() ? std::string("?") : form) + " " +
                      (variant.empty() ? std::string("?") : variant);
  }
  if (cylinders > kMaxCylinders || heads > 2 || resolution > 2) {
    result.Note("a table of " + std::to_string(cylinders) + " cylinders, " + std::to_string(heads) +
                " heads and steps of 1/" + std::to_string(1u << std::min<std::uint32_t>(resolution, 3)) +
                " track is no disk's: nothing is read");
    disk.Finish();
    return result;
  }
  if (!MfiIsRead()) {
    result.Note(MfiNotReadLine(), true);
    disk.Finish();
    return result;
  }
  const std::uint32_t entries = (cylinders << resolution) * heads;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(entries) * kEntrySize);
  const std::int64_t listed = std::max<std::int64_t>(
      read(kHeaderSize, table.data(), static_cast<std::int64_t>(table.size())), 0);
  if (listed < static_cast<std::int64_t>(table.size())) {
    result.Note("the track table holds " + std::to_string(listed / kEntrySize) + " of " +
                std::to_string(entries) + " entries before the end of the file");
  }
  const auto whole_entries = static_cast<std::uint32_t>(listed / kEntrySize);

  flux::FluxTrack flux;
  std::vector<std::uint8_t> packed, values;
  std::size_t between = 0, unusual = 0, stretches = 0;
  for (std::uint32_t e = 0; e < whole_entries && !disk.full(); ++e) {
    const std::uint8_t* entry = &table[static_cast<std::size_t>(e) * kEntrySize];
    const std::uint32_t at = ReadLeU32(entry);
    const std::uint32_t compressed = ReadLeU32(entry + 4);
    const std::uint32_t bytes = ReadLeU32(entry + 8);
    if (bytes == 0) continue;  // unformatted
    const std::uint32_t step = e / heads;
    if (step % (1u << resolution) != 0) {
      ++between;
      continue;
    }
    const int cylinder = static_cast<int>(step >> resolution);
    const int head = static_cast<int>(e % heads);
    if (!Wanted(source.wanted_tracks, 2 * cylinder + head) || !disk.Take(cylinder, head)) continue;
    const std::string name = FluxDisk::TrackName(cylinder, head);
    if (bytes % 4 != 0 || bytes > kMaxTrackBytes) {
      result.Note(name + ": " + std::to_string(bytes) + " bytes of values are " +
                  (bytes % 4 != 0 ? "no whole number of values" : "more than a track holds") +
                  ": not read");
      continue;
    }
    if (at > size || compressed > size - at) {
      result.Note(name + ": its " + std::to_string(compressed) + " bytes at byte " + std::to_string(at) +
                  " run past the end of the file");
      continue;
    }
    // A stream of stored blocks is the longest deflate makes: five bytes
    // a block of 65,535 more than its values, and six of its own.
    if (compressed == 0 || bytes > kMaxInflation * compressed ||
        compressed > bytes + 5 * (bytes / 65535 + 1) + 6) {
      result.Note(name + ": " + std::to_string(compressed) + " compressed bytes cannot hold " +
                  std::to_string(bytes) + " bytes of values: not read");
      continue;
    }
    if (!disk.Spend(bytes / 4, cylinder, head)) break;
    packed.resize(compressed);
    const std::int64_t got = (source.read_once ? source.read_once : read)(at, packed.data(), compressed);
    const std::string* failure = source.failure && got > 0 ? source.failure(at, got) : nullptr;
    if (failure != nullptr || got != compressed) {
      result.Note(name + ": its data cannot be read (" + (failure != nullptr ? *failure : "short read") + ")");
      continue;
    }
    values.resize(bytes);
    const std::string why = Inflate(packed, values);
    if (!why.empty()) {
      result.Note(name + ": " + why);
      continue;
    }
    if (!TrackFlux(values, old, flux, unusual, stretches)) continue;  // no transition: unformatted
    flux.sample_hz = TicksPerSecond(flux.intervals);
    flux::AppendWrap(flux);
    disk.AddTrack(cylinder, head, flux);
  }
  if (between > 0) {
    disk.Fact(std::to_string(between) + (between == 1 ? " half or quarter track" : " half and quarter tracks") +
              " between the whole ones not read");
  }
  if (stretches > 0) {
    disk.Fact(std::to_string(stretches) + (stretches == 1 ? " track holds" : " tracks hold") +
              " stretches without magnetism, read as no transitions");
  }
  if (unusual > 0) {
    result.Note(std::to_string(unusual) + " values of no known type, read as no transitions");
  }
  disk.Finish();
  return result;
}

}  // namespace mektarn
