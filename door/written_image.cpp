#include "written_image.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <set>
#include <tuple>

#include "d88_image.h"
#include "disk_header.h"
#include "hfe_writer.h"
#include "imd_writer.h"
#include "kryoflux_image.h"
#include "open_image.h"
#include "printable.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;

const char* KindName(WrittenKind kind) {
  switch (kind) {
    case WrittenKind::kHfe: return "an HFE file";
    case WrittenKind::kImd: return "an ImageDisk file";
    case WrittenKind::kD88: break;
  }
  return "a D88 image";
}

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

// A sector with its flags as the door gives them back from HFE and
// ImageDisk.
HeldSector AsReadBack(const HeldSector& s) {
  HeldSector out;
  out.c = s.c, out.h = s.h, out.r = s.r, out.n = s.n;
  out.density = s.Fm() ? 0x40 : 0x00;
  if (!s.HasData()) {
    out.status = 0xF0;
    return out;
  }
  out.deleted = s.Deleted() ? 0x10 : 0x00;
  out.status = s.DataCrcError() || s.IdCrcError() ? 0xB0 : out.deleted;
  out.data = s.data;
  out.data.resize(s.Size(), 0);
  return out;
}

HeldDisk AsReadBack(const HeldDisk& disk) {
  HeldDisk out;
  out.media = disk.media;
  for (const HeldTrack& track : disk.tracks) {
    HeldTrack t;
    t.index = track.index;
    for (const HeldSector& s : track.sectors) t.sectors.push_back(AsReadBack(s));
    if (!t.sectors.empty()) out.tracks.push_back(std::move(t));
  }
  return out;
}

bool SameSectors(const HeldDisk& a, const HeldDisk& b, std::string& why) {
  std::size_t i = 0;
  for (; i < a.tracks.size() && i < b.tracks.size(); ++i) {
    const HeldTrack& x = a.tracks[i];
    const HeldTrack& y = b.tracks[i];
    if (x.index != y.index) {
      why = HeldTrackName(std::min(x.index, y.index)) +
            (x.index < y.index ? " is missing" : " is one the disk does not have");
      return false;
    }
    if (x.sectors.size() != y.sectors.size()) {
      why = HeldTrackName(x.index) + " holds " + std::to_string(y.sectors.size()) + " sectors, not " +
            std::to_string(x.sectors.size());
      return false;
    }
    for (std::size_t k = 0; k < x.sectors.size(); ++k) {
      const HeldSector& s = x.sectors[k];
      const HeldSector& t = y.sectors[k];
      if (s == t) continue;
      const std::string where = HeldTrackName(x.index) + " sector " + std::to_string(k + 1);
      if (std::tie(s.c, s.h, s.r, s.n) != std::tie(t.c, t.h, t.r, t.n)) {
        why = where + " has another ID (R " + std::to_string(t.r) + ", not " + std::to_string(s.r) + ")";
      } else if (s.data != t.data) {
        why = where + " (R " + std::to_string(s.r) + ") holds other data";
      } else {
        why = where + " (R " + std::to_string(s.r) + ") has other flags (density " + Hex(t.density) +
              ", deleted " + Hex(t.deleted) + ", status " + Hex(t.status) + ", not " + Hex(s.density) +
              ", " + Hex(s.deleted) + ", " + Hex(s.status) + ")";
      }
      return false;
    }
  }
  if (a.tracks.size() != b.tracks.size()) {
    why = a.tracks.size() > b.tracks.size() ? HeldTrackName(a.tracks[i].index) + " is missing"
                                            : HeldTrackName(b.tracks[i].index) + " is one the disk does not have";
    return false;
  }
  return true;
}

// "9 sectors of 512 bytes", "26 sectors of 128 bytes in FM", "9 sectors,
// 4608 bytes".
std::string TrackLayout(const HeldTrack& track) {
  const std::size_t count = track.sectors.size();
  std::size_t bytes = 0;
  bool one_size = true;
  for (const HeldSector& s : track.sectors) {
    bytes += s.Size();
    one_size &= s.n == track.sectors.front().n;
  }
  const std::string sectors = std::to_string(count) + (count == 1 ? " sector" : " sectors");
  return (one_size ? sectors + " of " + std::to_string(track.sectors.front().Size()) + " bytes"
                   : sectors + ", " + std::to_string(bytes) + " bytes") +
         (track.sectors.front().Fm() ? " in FM" : "");
}

ToldRate TellRateOfKept(WrittenKind kind, const HeldDisk& kept) {
  ToldRate told;
  const TrackRate rate = RateOfTracks(kept);
  told.kbps = rate.kbps;
  const std::string said = MediaName(kept.media);
  if (!said.empty()) told.media_kbps = kept.media == 0x20 ? 500 : 250;
  const auto track = std::find_if(kept.tracks.begin(), kept.tracks.end(),
                                  [&](const HeldTrack& t) { return t.index == rate.track; });
  if (told.media_kbps == 0 || told.media_kbps == told.kbps || track == kept.tracks.end()) return told;
  const std::string kbps = std::to_string(told.kbps) + " kbit/s";
  told.disagreement =
      "the media byte says " + said + ", but its tracks are those of a " + kbps + " disk (" +
      (told.kbps < told.media_kbps
           ? "the fullest, " + HeldTrackName(track->index) + ", holds " + TrackLayout(*track)
           : HeldTrackName(track->index) + " holds " + TrackLayout(*track) +
                 ", more than a revolution at 250 kbit/s") +
      "): " + (kind == WrittenKind::kHfe ? "the HFE file" : "the ImageDisk file") + " is written at " +
      kbps + ", as a drive reads them";
  return told;
}

}  // namespace

ToldRate TellRate(WrittenKind kind, const HeldDisk& disk) {
  return TellRateOfKept(kind, KeptBy(kind, disk).written);
}

KeptDisk KeptBy(WrittenKind kind, const HeldDisk& disk) {
  KeptDisk kept;
  kept.written = disk;
  if (kind == WrittenKind::kD88) {
    kept.read_back = disk;
    return kept;
  }
  const bool hfe = kind == WrittenKind::kHfe;
  std::size_t noted = 0;
  const auto warn = [&](const HeldTrack& track, const HeldSector& s, const std::string& text) {
    if (noted++ < kMaxKeptWarnings) {
      kept.warnings.push_back(HeldTrackName(track.index) + " R " + std::to_string(s.r) + ": " + text);
    }
  };
  const char* as = hfe ? "the HFE file" : "the ImageDisk file";
  kept.read_back.media = disk.media;
  for (HeldTrack& track : kept.written.tracks) {
    std::set<std::uint32_t> seen;
    std::vector<HeldSector> written;
    HeldTrack back;
    back.index = track.index;
    for (HeldSector& s : track.sectors) {
      const std::uint32_t id = std::uint32_t{s.c} << 24 | std::uint32_t{s.h} << 16 | std::uint32_t{s.r} << 8 | s.n;
      // A bad ID field is no ID a controller reads, so another copy of it
      // is no repeat.
      if (hfe && !s.IdCrcError() && !seen.insert(id).second) {
        warn(track, s, "its ID is stored more than once; " + std::string(as) +
                           " holds the first, as a controller reads it");
        continue;
      }
      const std::uint8_t st = s.status;
      const bool known = st == 0x00 || st == 0x10 || st == 0xA0 || st == 0xB0 || st >= 0xC0;
      if (!known) {
        warn(track, s, "status " + Hex(st) + " is not kept; " + std::string(as) + " holds it as read good");
        s.status = s.Deleted() ? 0x10 : 0x00;
      }
      if (s.IdCrcError()) {
        warn(track, s,
             hfe ? "its ID field is written with its CRC error, and a controller finds no sector there"
                 : "ImageDisk has no mark for an ID CRC error; it is written as a data CRC error");
      }
      if (s.HasData() && s.data.size() != s.Size()) {
        warn(track, s, std::to_string(s.data.size()) + " bytes stored, not " + std::to_string(s.Size()) +
                           (s.data.size() < s.Size() ? "; written with zeros after them" : "; written cut to its size"));
      } else if (!s.HasData() && !s.data.empty()) {
        warn(track, s, "no data field was found, so its " + std::to_string(s.data.size()) +
                           " stored bytes are not written");
      }
      if (!(hfe && s.IdCrcError())) back.sectors.push_back(AsReadBack(s));
      written.push_back(std::move(s));
    }
    track.sectors = std::move(written);
    if (!back.sectors.empty()) kept.read_back.tracks.push_back(std::move(back));
  }
  if (noted > kMaxKeptWarnings) {
    kept.warnings.push_back("and " + std::to_string(noted - kMaxKeptWarnings) + " more sectors like these");
  }
  return kept;
}

std::string ImdDate() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char text[32] = "01/01/1970 00:00:00";
  if (local != nullptr) std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", local);
  return text;
}

bool WriteHeldDisk(WrittenKind kind, const HeldDisk& disk, const WriteStamp& stamp,
                   std::vector<std::uint8_t>& bytes, std::vector<std::string>& warnings,
                   std::string& why, int kbps) {
  KeptDisk kept = KeptBy(kind, disk);
  std::string disagreement;
  if (kbps == 0) {
    ToldRate told = TellRateOfKept(kind, kept.written);
    kbps = told.kbps;
    disagreement = std::move(told.disagreement);
  }
  const bool written = kind == WrittenKind::kHfe
                           ? WriteHfe(kept.written, kbps, bytes, why)
                           : WriteImd(kept.written, kbps, stamp.date, stamp.comment, bytes, why);
  if (!written) return false;
  if (!ReadsBackAs(kind, bytes, kept.read_back, why)) return false;
  warnings.clear();
  if (!disagreement.empty()) warnings.push_back(std::move(disagreement));
  warnings.insert(warnings.end(), std::make_move_iterator(kept.warnings.begin()),
                  std::make_move_iterator(kept.warnings.end()));
  return true;
}

bool ReadsBackAs(WrittenKind kind, const std::vector<std::uint8_t>& bytes, const HeldDisk& expected,
                 std::string& why) {
  const std::string bug = "; nothing was written. This is a bug: please report it with the image";
  D88Image back;
  OpenedImage opened;
  OpenImageBytes(back, bytes, opened);
  const Container want = kind == WrittenKind::kHfe   ? Container::kHfe
                         : kind == WrittenKind::kImd ? Container::kImd
                                                     : Container::kD88;
  if (!opened.archive.empty() || opened.container != want) {
    why = std::string("read back through the door, it is not ") + KindName(kind) + bug;
    return false;
  }
  HeldDisk got;
  if (!back.SelectDisk(0) || !HoldDisk(back, got, why)) {
    why = "read back through the door, disk 0 cannot be read" + (why.empty() ? "" : " (" + why + ")") + bug;
    return false;
  }
  if (kind != WrittenKind::kD88) got = AsReadBack(got);
  if (!SameSectors(expected, got, why)) {
    why = "read back through the door, " + why + bug;
    return false;
  }
  return true;
}

std::string TrimSeparators(std::string path) {
  const auto separator = [](char ch) {
#if defined(_WIN32)
    return ch == '/' || ch == '\\';
#else
    return ch == '/';
#endif
  };
  while (path.size() > 1 && separator(path.back())) path.pop_back();
  return path;
}

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(fs::u8path(a), fs::u8path(b), ec);
}

}  // namespace

bool ReadAsKryoFluxSet(const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::u8path(path);
  if (fs::is_directory(given, ec)) return true;
  int c = 0, h = 0;
  return KryoFluxTrackOfName(given.filename().u8string(), c, h);
}

std::string KryoFluxSetFolder(const std::string& path) {
  std::error_code ec;
  const fs::path given = fs::u8path(path);
  fs::path folder = fs::is_directory(given, ec) ? given : given.parent_path();
  // "kf/" has no name of its own; "." and ".." name no folder either.
  std::string text = TrimSeparators(folder.u8string());
  const std::string name = fs::u8path(text).filename().u8string();
  if (text.empty() || name == "." || name == "..") {
    const fs::path absolute = fs::absolute(text.empty() ? fs::path(".") : fs::u8path(text), ec);
    text = TrimSeparators(absolute.lexically_normal().u8string());
  }
  return text;
}

bool InsideFolder(const std::string& out, const std::string& folder) {
  std::error_code ec;
  fs::path at = fs::absolute(fs::u8path(out), ec).lexically_normal();
  if (ec) return false;
  const fs::path dir = fs::u8path(folder);
  // The folder itself, or any folder that holds OUT.
  for (int depth = 0; depth < 4096 && !at.empty(); ++depth) {
    if (fs::equivalent(at, dir, ec)) return true;
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }
  return false;
}

std::string WritesIntoInput(const std::string& out, const std::vector<std::string>& images,
                            const std::string& image_noun, const std::vector<std::string>& taken) {
  for (const std::string& image : images) {
    if (SameFile(image, out)) return "is the same file as " + image_noun;
  }
  for (const std::string& image : images) {
    if (!ReadAsKryoFluxSet(image)) continue;
    const std::string set = KryoFluxSetFolder(image);
    if (InsideFolder(out, set)) {
      return "is inside " + EscapeControls(set) + ", the folder of the KryoFlux set " + image_noun +
             " is read from; give a name outside it";
    }
  }
  for (const std::string& file : taken) {
    if (SameFile(file, out)) {
      return "is " + EscapeControls(file) + ", one of the files this run reads; give another name";
    }
  }
  return {};
}

}  // namespace mektarn
