// KryoFlux stream files (trackCC.H.raw): one file a track and side, a
// stream of codes:
//   0x00-0x07  Flux2: a flux value of (code << 8) | the next byte
//   0x08       Nop1, 0x09 Nop2, 0x0A Nop3: skip 0, 1 or 2 more bytes
//   0x0B       Ovl16: add 65,536 to the next flux value
//   0x0C       Flux3: a flux value of the next two bytes, big-endian
//   0x0D       out-of-band block: type (u8), size (u16 little-endian),
//              then size bytes
//   0x0E-0xFF  Flux1: a flux value of the code itself
// A flux value is the time from one transition to the next in ticks of
// the sample clock. The stream position counts the bytes outside
// out-of-band blocks. Block types: 0x01 StreamInfo, 0x02 Index (stream
// position u32 of the flux value in which the index fell, sample counter
// u32, index counter u32), 0x03 StreamEnd (position u32, result u32, 0 is
// good), 0x04 KFInfo (ASCII "name=value, ..." with "sck=" the sample clock
// in Hz, 24,027,428.5714 when absent), 0x0D end of file (its size is not
// meaningful). Revolutions run from one index to the next.
#include "kryoflux_image.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "le.h"
#include "system_file.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;

constexpr double kDefaultSampleClock = 24027428.5714286;
// Flux values of one track kept at most: five revolutions at 500 kbit/s
// hold about 500,000.
constexpr std::size_t kMaxTrackFlux = std::size_t{1} << 21;
// No stream file of a real track comes near this.
constexpr std::int64_t kMaxStreamFile = std::int64_t{8} << 20;

struct StreamFile {
  int cylinder, head;
  fs::path path;
  std::uintmax_t size;  // as the folder lists it; 0 when unknown
  const MemoryFile* held = nullptr;  // the file's bytes, when it is held in memory
};

std::uintmax_t ListedSize(const fs::directory_entry& entry) {
  std::error_code ec;
  const std::uintmax_t size = entry.file_size(ec);
  return ec ? 0 : size;
}

double SampleClock(const std::uint8_t* text, std::size_t n, double current) {
  const std::string info(reinterpret_cast<const char*>(text), n);
  const std::size_t at = info.find("sck=");
  if (at == std::string::npos) return current;
  const std::string number = info.substr(at + 4, 32);
  char* end = nullptr;
  const double hz = std::strtod(number.c_str(), &end);
  return end != number.c_str() && hz >= 1e6 && hz <= 1e9 ? hz : current;
}

std::string FileName(const fs::path& path) { return path.filename().u8string(); }

}  // namespace

bool IsKryoFlux(const ReadAt& read, std::int64_t size) {
  std::uint8_t head[4];
  if (size < 4 || read(0, head, 4) != 4 || head[0] != 0x0D) return false;
  return head[1] >= 0x01 && head[1] <= 0x04 && ReadLe16(&head[2]) <= size - 4;
}

bool KryoFluxTrackOfName(const std::string& name, int& cylinder, int& head) {
  // "track" digits "." digit ".raw", any case.
  std::string lower;
  for (const char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.size() < 12 || lower.compare(0, 5, "track") != 0 ||
      lower.compare(lower.size() - 4, 4, ".raw") != 0) {
    return false;
  }
  const std::string middle = lower.substr(5, lower.size() - 9);  // "CC.H"
  const std::size_t dot = middle.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 3 || middle.size() != dot + 2) return false;
  int c = 0;
  for (std::size_t i = 0; i < dot; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(middle[i]))) return false;
    c = c * 10 + (middle[i] - '0');
  }
  if (middle[dot + 1] != '0' && middle[dot + 1] != '1') return false;
  cylinder = c;
  head = middle[dot + 1] - '0';
  return true;
}

bool IsKryoFluxFolder(const std::string& path) {
  std::error_code ec;
  const fs::path folder = fs::u8path(path);
  if (!fs::is_directory(folder, ec)) return false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    int c = 0, h = 0;
    if (KryoFluxTrackOfName(FileName(it->path()), c, h) && it->is_regular_file(ec)) return true;
  }
  return false;
}

void ReadKryoFluxStream(const std::uint8_t* data, std::size_t size, flux::FluxTrack& track,
                        std::vector<std::uint32_t>& positions, std::string& note) {
  track.Clear();
  track.sample_hz = kDefaultSampleClock;
  // Every flux value takes a byte at least.
  const std::size_t most = std::min(size, kMaxTrackFlux);
  track.intervals.reserve(most);
  positions.clear();
  positions.reserve(most);
  std::vector<std::uint32_t> indexes;  // stream positions of the index
  std::uint64_t overflow = 0;
  std::uint32_t pos = 0;
  bool ended = false;
  std::size_t i = 0;
  const auto add = [&](std::uint32_t value) {
    track.intervals.push_back(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(overflow + value, 0xFFFFFFFFu)));
    positions.push_back(pos);
    overflow = 0;
  };
  while (i < size) {
    if (track.intervals.size() >= kMaxTrackFlux) {
      note = "flux past " + std::to_string(kMaxTrackFlux) + " values was not read";
      break;
    }
    const std::uint8_t code = data[i];
    if (code == 0x0D) {
      if (size - i < 4) {
        note = "the stream ends inside a block header at byte " + std::to_string(i);
        break;
      }
      const std::uint8_t type = data[i + 1];
      if (type == 0x0D) break;
      const std::size_t length = ReadLe16(&data[i + 2]);
      const std::uint8_t* payload = &data[i + 4];
      if (length > size - i - 4) {
        note = "the stream ends inside a block at byte " + std::to_string(i);
        break;
      }
      if (type == 0x02 && length >= 12) {
        indexes.push_back(ReadLeU32(payload));
      } else if (type == 0x03 && length >= 8) {
        ended = true;
        if (ReadLeU32(payload + 4) != 0) {
          note = "the stream ends with error code " + std::to_string(ReadLeU32(payload + 4));
        }
      } else if (type == 0x04) {
        track.sample_hz = SampleClock(payload, length, track.sample_hz);
      }
      i += 4 + length;
      continue;
    }
    std::size_t bytes = 1;
    if (code <= 0x07 || code == 0x09) {
      bytes = 2;
    } else if (code == 0x0A || code == 0x0C) {
      bytes = 3;
    }
    if (bytes > size - i) {
      note = "the stream ends inside a flux value at byte " + std::to_string(i);
      break;
    }
    if (code <= 0x07) {
      add((std::uint32_t{code} << 8) | data[i + 1]);
    } else if (code == 0x0B) {
      overflow += 0x10000;
    } else if (code == 0x0C) {
      add((std::uint32_t{data[i + 1]} << 8) | data[i + 2]);
    } else if (code >= 0x0E) {
      add(code);
    }
    i += bytes;
    pos += static_cast<std::uint32_t>(bytes);
  }
  if (!ended && note.empty() && size > 0) note = "the stream has no end block; it may be cut short";
  // An index falls in the flux value that starts at its stream position.
  for (const std::uint32_t at : indexes) {
    const auto it = std::lower_bound(positions.begin(), positions.end(), at);
    const auto flux_index = static_cast<std::size_t>(it - positions.begin());
    if (track.index.empty() || flux_index > track.index.back()) track.index.push_back(flux_index);
  }
}

namespace {

// Decodes the set's files, in the order of their tracks.
void DecodeSet(std::vector<StreamFile>& files, const std::vector<bool>* wanted, bool keep_hard_flux,
               Conversion& result) {
  std::sort(files.begin(), files.end(), [](const StreamFile& a, const StreamFile& b) {
    return a.cylinder != b.cylinder ? a.cylinder < b.cylinder
                                    : a.head != b.head ? a.head < b.head : a.path < b.path;
  });
  result.summary = "KryoFlux stream set, " + std::to_string(files.size()) +
                   (files.size() == 1 ? " file" : " files");
  // The budget of flux values is the set's size: a file of each track, the
  // first by name of those that give it ("track02.0.raw" and
  // "TRACK002.0.RAW" are one track).
  std::int64_t set_size = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool first = i == 0 || files[i].cylinder != files[i - 1].cylinder ||
                       files[i].head != files[i - 1].head;
    if (first) {
      set_size += static_cast<std::int64_t>(
          std::min<std::uintmax_t>(files[i].size, static_cast<std::uintmax_t>(kMaxStreamFile)));
    }
  }
  FluxDisk disk(result, set_size, keep_hard_flux);

  flux::FluxTrack flux;
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> positions;
  for (const StreamFile& f : files) {
    if (disk.full()) break;
    const std::string name = FileName(f.path);
    if (!Wanted(wanted, 2 * f.cylinder + f.head) || !disk.Take(f.cylinder, f.head, name)) continue;
    if (f.held != nullptr) {
      const std::size_t most = static_cast<std::size_t>(kMaxStreamFile);
      if (f.held->bytes.size() > most) {
        result.Note(name + ": only its first " + std::to_string(kMaxStreamFile) + " bytes are read");
      }
      std::string note;
      ReadKryoFluxStream(f.held->bytes.data(), std::min(f.held->bytes.size(), most), flux,
                         positions, note);
      if (!note.empty()) result.Note(name + ": " + note);
      if (!disk.Spend(flux.intervals.size(), f.cylinder, f.head)) break;
      disk.AddTrack(f.cylinder, f.head, flux);
      continue;
    }
    SystemFile file;
    std::string reason;
    if (!file.Open(f.path.u8string().c_str(), reason)) {
      result.Note(name + ": cannot open: " + reason);
      continue;
    }
    const std::int64_t size = std::min(file.size(), kMaxStreamFile);
    if (size < file.size()) {
      result.Note(name + ": only its first " + std::to_string(kMaxStreamFile) + " bytes are read");
    }
    data.resize(static_cast<std::size_t>(size));
    const std::int64_t got = file.ReadAt(0, data.data(), size);
    if (got < size) {
      result.Note(name + ": cannot read it whole");
      data.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    }
    std::string note;
    ReadKryoFluxStream(data.data(), data.size(), flux, positions, note);
    if (!note.empty()) result.Note(name + ": " + note);
    if (!disk.Spend(flux.intervals.size(), f.cylinder, f.head)) break;
    disk.AddTrack(f.cylinder, f.head, flux);
  }
  disk.Finish();
}

}  // namespace

Conversion KryoFluxToD88(const Source& source) {
  const std::string& path = source.path;
  const std::vector<bool>* wanted = source.wanted_tracks;
  Conversion result;
  std::error_code ec;
  const fs::path given = fs::u8path(path);
  std::vector<StreamFile> files;
  int c = 0, h = 0;
  if (fs::is_directory(given, ec)) {
    for (fs::directory_iterator it(given, ec), end; !ec && it != end; it.increment(ec)) {
      if (KryoFluxTrackOfName(FileName(it->path()), c, h) && it->is_regular_file(ec)) {
        const std::uintmax_t size = ListedSize(*it);
        files.push_back({c, h, it->path(), size});
        result.folder_bytes += size;
      }
    }
    result.folder_files = files.size();
  } else if (KryoFluxTrackOfName(FileName(given), c, h)) {
    const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (KryoFluxTrackOfName(FileName(it->path()), c, h) && it->is_regular_file(ec)) {
        files.push_back({c, h, it->path(), ListedSize(*it)});
      }
    }
    if (files.empty()) {
      KryoFluxTrackOfName(FileName(given), c, h);
      files.push_back({c, h, given, ListedSize(fs::directory_entry(given, ec))});
    }
  } else {
    result.Note("the file's name does not say its track (trackCC.H.raw); it is read as track 0");
    files.push_back({0, 0, given, ListedSize(fs::directory_entry(given, ec))});
  }
  DecodeSet(files, wanted, source.keep_hard_flux, result);
  return result;
}

Conversion KryoFluxFilesToD88(const std::vector<MemoryFile>& held,
                              const std::vector<bool>* wanted_tracks) {
  Conversion result;
  std::vector<StreamFile> files;
  for (const MemoryFile& file : held) {
    const std::size_t slash = file.name.find_last_of('/');
    const std::string name = slash == std::string::npos ? file.name : file.name.substr(slash + 1);
    int c = 0, h = 0;
    if (!KryoFluxTrackOfName(name, c, h)) continue;
    files.push_back({c, h, fs::u8path(name), file.bytes.size(), &file});
    result.folder_bytes += file.bytes.size();
  }
  result.folder_files = files.size();
  DecodeSet(files, wanted_tracks, false, result);
  return result;
}

}  // namespace mektarn
