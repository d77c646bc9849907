#include "info.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d88_image.h"
#include "disk_choice.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "open_image.h"
#include "printable.h"
#include "sector_doubts.h"

namespace mektarn {
namespace {

constexpr std::size_t kWidth = 80;
// What one listing shows at most, so that the output of a damaged image of
// 65,536 headers a track stays something a person can read.
constexpr std::size_t kShownNumbers = 32;  // sector numbers in a layout line
constexpr std::size_t kShownDoubts = 20;   // notes under a layout line
constexpr std::size_t kListedIds = 1000;   // IDs of a track with --sectors
constexpr std::int64_t kDiskHeaderSize = 0x2B0;

struct SectorId {
  int c, h, r, n;
};

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Disk names are often Shift_JIS and may hold anything; showing bytes that
// are not printable ASCII as \xNN keeps the output one line and diffable.
// Paths are the user's own text and only lose their control characters.
std::string Escaped(const std::string& text) {
  std::string result;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
      result += "\\x" + Hex(byte, 2);
    } else {
      result += ch;
    }
  }
  return result;
}

const char* MediaName(int media) {
  switch (media) {
    case 0x00: return " (2D)";
    case 0x10: return " (2DD)";
    case 0x20: return " (2HD)";
    default: return "";
  }
}

// "0-79", "0, 2-79": ascending numbers as ranges.
std::string Ranges(const std::vector<int>& numbers) {
  std::string text;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < numbers.size(); ++shown) {
    if (shown == kShownNumbers) {
      text += ", ...";
      break;
    }
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string Bytes(int n) {
  return n >= 0 && n <= 23 ? std::to_string(128 << n) + " bytes" : "N " + std::to_string(n);
}

// One line's worth of what a track holds: count, sector numbers (in stored
// order when that is not ascending) and sizes. Past kShownNumbers sector
// numbers the line says only that more follow, so that it stays one line.
std::string Describe(const std::vector<SectorId>& ids) {
  std::vector<int> numbers;
  bool ascending = true, same_size = true;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    numbers.push_back(ids[i].r);
    if (i > 0 && ids[i].r <= ids[i - 1].r) ascending = false;
    if (ids[i].n != ids[0].n) same_size = false;
  }
  std::string text = std::to_string(ids.size()) + (ids.size() == 1 ? " sector R " : " sectors R ");
  if (ascending) {
    text += Ranges(numbers);
  } else {
    for (std::size_t i = 0; i < numbers.size() && i < kShownNumbers; ++i) {
      text += (i ? " " : "") + std::to_string(numbers[i]);
    }
    if (numbers.size() > kShownNumbers) text += " ...";
    text += " (stored order)";
  }
  if (same_size) {
    text += ", " + Bytes(ids[0].n);
  } else {
    text += ", mixed sizes";
  }
  return text;
}

// Breaks text at spaces so that no line is wider than the console; the
// lines after the first are indented by `indent` spaces.
std::string Wrapped(const std::string& text, std::size_t indent) {
  std::string result, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start + 1);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + word.size() > kWidth) {
      result += line + "\n";
      line = std::string(indent, ' ') + (word[0] == ' ' ? word.substr(1) : word);
    } else {
      line += word;
    }
    start = end;
  }
  return result + line + "\n";
}

// What a file that is not a D88 image looks like, when its first bytes or
// its size tell; empty otherwise.
std::string LooksLike(const std::uint8_t* head, std::size_t n, std::int64_t size) {
  const auto starts = [&](const char* magic, std::size_t at = 0) {
    const std::size_t length = std::char_traits<char>::length(magic);
    return n >= at + length && std::memcmp(head + at, magic, length) == 0;
  };
  if (starts("PK\x03\x04") || starts("PK\x05\x06")) return "it is a ZIP archive; unpack it first";
  if (starts("\x1F\x8B")) return "it is a gzip file; unpack it first";
  if (starts("7z\xBC\xAF\x27\x1C")) return "it is a 7-Zip archive; unpack it first";
  if (starts("Rar!\x1A\x07")) return "it is a RAR archive; unpack it first";
  // LZH headers carry their method, "-lh5-" and the like, at offset 2.
  if ((starts("-lh", 2) || starts("-lz", 2)) && n >= 7 && head[6] == '-') {
    return "it is an LZH archive; unpack it first";
  }
  if (starts("IMD ") && n >= 5 && head[4] >= '0' && head[4] <= '9') {
    return "it starts like an ImageDisk file, but its comment never ends";
  }
  if (size > 0 && size % 512 == 0) {
    return "it looks like a raw sector image of " + std::to_string(size) + " bytes";
  }
  bool text = n > 0;
  for (std::size_t i = 0; i < n && text; ++i) {
    const std::uint8_t b = head[i];
    text = b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n' || b == '\r' || b == '\f');
  }
  if (text) return "it is text";
  return "";
}

// "16 sectors of 256 bytes per track, both sides, 40 cylinders": the most
// common layout of a disk's tracks.
struct DiskShape {
  std::map<std::pair<std::size_t, int>, int> layouts;  // (sectors, N) -> tracks
  int highest_track = -1;
  bool second_side = false;

  void Add(int track, const std::vector<SectorId>& ids) {
    ++layouts[{ids.size(), ids[0].n}];
    highest_track = std::max(highest_track, track);
    second_side |= track % 2 == 1;
  }
  std::string Text() const {
    if (layouts.empty()) return "it has no readable tracks";
    auto most = layouts.begin();
    for (auto it = layouts.begin(); it != layouts.end(); ++it) {
      if (it->second > most->second) most = it;
    }
    const int cylinders = highest_track / 2 + 1;
    return "it has " + std::to_string(most->first.first) +
           (most->first.first == 1 ? " sector of " : " sectors of ") +
           Bytes(most->first.second) + " per track, " + (second_side ? "both sides" : "one side") +
           ", " + std::to_string(cylinders) + (cylinders == 1 ? " cylinder" : " cylinders");
  }
};

constexpr char kHelp[] =
    "Usage: d88info [--sectors] IMAGE\n"
    "Shows what a D88 disk image holds: its disks, tracks and sector layout,\n"
    "sectors stored with errors or marks, and whether mektarn finds its data on it.\n"
    "--sectors also lists every sector's C/H/R/N. man d88info tells more.\n";

class Info {
 public:
  Info(std::ostream& out, std::ostream& err, bool sectors)
      : out_(out), err_(err), sectors_(sectors) {}

  int Run(const std::string& path) {
    const std::string name = EscapeControls(path);
    OpenedImage opened;
    if (!OpenImage(image_, path.c_str(), opened)) {
      err_ << "d88info: " << name << ": cannot open: " << image_.GetOpenError() << "\n";
      return 1;
    }
    file_size_ = image_.GetFileSize();
    const std::string why = NotD88();
    if (!why.empty()) {
      err_ << "d88info: " << name << ": not a D88 image: " << why << "\n";
      return 1;
    }
    if (opened.container == Container::kD88) {
      out_ << name << ": ";
    } else {
      ShowContainer(name, opened);
      out_ << "as a D88 image: ";
    }
    out_ << image_.GetDiskCount() << (image_.GetDiskCount() == 1 ? " disk" : " disks") << ", "
         << file_size_ << " bytes\n";
    for (int d = 0; d < image_.GetDiskCount(); ++d) ShowDisk(d);
    CheckForMektarn();
    return 0;
  }

 private:
  // The container the image came in, and for ImageDisk where and why
  // reading ended and which records were passed over.
  void ShowContainer(const std::string& name, const OpenedImage& opened) {
    if (opened.container == Container::kRaw) {
      out_ << name << ": raw sector image, " << opened.source_size << " bytes\n";
      return;
    }
    const ImdConversion& imd = opened.imd;
    std::string comment = imd.comment;
    const std::size_t line_end = comment.find_first_of("\r\n");
    bool cut = line_end != std::string::npos &&
               comment.find_first_not_of("\r\n", line_end) != std::string::npos;
    comment = comment.substr(0, line_end);
    if (comment.size() > 60) {
      comment.resize(60);
      cut = true;
    }
    out_ << name << ": ImageDisk " << Escaped(imd.version) << ", comment \"" << Escaped(comment)
         << (cut ? "...\"" : "\"") << ", " << opened.source_size << " bytes\n";
    for (const ImdNote& note : imd.skipped) {
      out_ << Wrapped("  " + Where(note) + " skipped: " + Why(note), 4);
    }
    if (imd.stop) {
      out_ << Wrapped("  reading stopped at " + Where(*imd.stop) + ": " + Why(*imd.stop), 4);
    } else {
      out_ << "  read " << imd.records << (imd.records == 1 ? " track record" : " track records")
           << " to the end of the file\n";
    }
  }

  static std::string Where(const ImdNote& note) {
    std::string text = "track record " + std::to_string(note.record) + " (byte " +
                       std::to_string(note.offset);
    if (note.cylinder >= 0) {
      text += ", cylinder " + std::to_string(note.cylinder) + ", head " +
              std::to_string(note.head & 1);
    }
    return text + ")";
  }

  static std::string Why(const ImdNote& note) {
    const std::string value = std::to_string(note.value);
    switch (note.kind) {
      case ImdNote::kTrackTooHigh: return "its track " + value + " is above 163";
      case ImdNote::kAlreadyKept: return "track " + value + " is already kept";
      case ImdNote::kNoSector: return "it holds no sector";
      case ImdNote::kBadMode: return "mode " + value + " is not an ImageDisk mode";
      case ImdNote::kBadSizeCode: return "size code " + value + " is above 6";
      case ImdNote::kBadHead: return "head byte 0x" + Hex(static_cast<unsigned>(note.value), 2) +
                                     " has unknown bits set";
      case ImdNote::kBadType: return "data record type " + value + " is not defined";
      case ImdNote::kCut:
        return "the file ends inside it; " + value + (note.value == 1 ? " sector" : " sectors") +
               " kept";
      case ImdNote::kTooLarge: return "the image would pass 16 MiB";
    }
    return "";
  }

  // Why the file is not a D88 image, or empty when it is one: disk 0 must
  // have a size that holds its header, and a track that can be read unless
  // its table is empty (an unformatted disk).
  std::string NotD88() {
    std::string generic;
    if (image_.GetDiskCount() == 0 || !image_.SelectDisk(0)) {
      generic = "shorter than one 688-byte disk header";
    } else if (image_.GetDiskSize() < kDiskHeaderSize) {
      generic = "disk 0's size field is " + std::to_string(image_.GetDiskSize()) +
                ", below the 688-byte header";
    } else {
      bool listed = false, readable = false;
      for (int t = 0; t < D88Image::kTrackCount && !readable; ++t) {
        if (image_.GetTrackOffset(t) == 0) continue;
        listed = true;
        readable = !image_.ListSectors(t, 1).sectors.empty();
      }
      if (!listed || readable) return "";
      generic = "no track of disk 0 can be read";
    }
    std::uint8_t head[4096];
    const std::int64_t n = image_.ReadFileBytes(0, head, sizeof head);
    const std::string looks = LooksLike(head, static_cast<std::size_t>(n), file_size_);
    return looks.empty() ? generic : looks;
  }

  // What the walk from one place shows, whichever track starts there: on
  // a damaged image many tracks, of many disks, may share one.
  struct TrackView {
    std::int64_t start = -1;
    std::vector<SectorId> ids;  // the first kListedIds
    std::int32_t total = 0;     // headers the walk met
    std::string layout;         // Describe, without the note on C/H
    int c = -1, h = -1;         // the C/H of every header, -1 when they differ
    // The first kShownDoubts doubtful headers, "(C c, H h) R r: ...", and
    // how many there are in all.
    std::vector<std::string> doubts;
    std::size_t doubt_count = 0;
    std::string cut;  // "1 of 16 sectors before the end of the image"
  };

  const TrackView& View(int d, int track) {
    const std::int32_t entry = image_.GetTrackOffset(track);
    const std::int64_t start = entry > 0 && entry <= image_.GetDiskSize()
                                   ? image_.GetDiskOffset(d) + entry
                                   : -1;
    if (start >= 0 && start == view_.start) return view_;
    view_ = TrackView();
    view_.start = start;
    const TrackListing listing = image_.ListSectors(track, D88Image::kMaxWalk);
    const std::vector<ListedSector>& s = listing.sectors;
    view_.total = listing.total;
    if (s.empty()) return view_;
    // The first of two headers with one ID is the one a read uses.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_id;
    by_id.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      by_id.emplace_back(static_cast<std::uint32_t>(s[i].c | s[i].h << 8 | s[i].r << 16) |
                             static_cast<std::uint32_t>(s[i].n) << 24,
                         static_cast<std::uint32_t>(i));
    }
    std::sort(by_id.begin(), by_id.end());
    std::vector<bool> repeated(s.size(), false);
    for (std::size_t k = 0; k + 1 < by_id.size(); ++k) {
      if (by_id[k].first == by_id[k + 1].first && (k == 0 || by_id[k - 1].first != by_id[k].first)) {
        repeated[by_id[k].second] = true;
      }
    }
    std::vector<SectorId> all;
    all.reserve(s.size());
    view_.c = s[0].c;
    view_.h = s[0].h;
    for (std::size_t i = 0; i < s.size(); ++i) {
      all.push_back({s[i].c, s[i].h, s[i].r, s[i].n});
      if (s[i].c != view_.c || s[i].h != view_.h) view_.c = view_.h = -1;
      SectorInfo info = s[i].info;
      info.repeated = repeated[i];
      const std::string text = SectorDoubts(info, info.data_length, file_size_);
      if (text.empty()) continue;
      if (view_.doubts.size() < kShownDoubts) {
        view_.doubts.push_back("(C " + std::to_string(s[i].c) + ", H " + std::to_string(s[i].h) +
                               ") R " + std::to_string(s[i].r) + ": " + text);
      }
      ++view_.doubt_count;
    }
    view_.layout = Describe(all);
    if (listing.cut_by_end) {
      view_.cut = std::to_string(s.size()) + " of " + std::to_string(s.back().count) +
                  " sectors before the end of the image";
    }
    if (all.size() > kListedIds) all.resize(kListedIds);
    view_.ids = std::move(all);
    return view_;
  }

  void ShowDisk(int d) {
    image_.SelectDisk(d);
    const std::int64_t offset = image_.GetDiskOffset(d);
    const std::int32_t size = image_.GetDiskSize();
    out_ << "disk " << d << " at offset " << offset << ": name \""
         << Escaped(image_.GetDiskName()) << "\", media 0x" << Hex(static_cast<unsigned>(image_.GetMediaType()), 2)
         << MediaName(image_.GetMediaType()) << ", size " << size << "\n";
    if (size < kDiskHeaderSize) {
      out_ << "  size is below the 688-byte header: the next disk overlaps this one\n";
    } else if (offset + size > file_size_) {
      out_ << "  size reaches " << offset + size - file_size_
           << " bytes past the end of the file\n";
    }

    // Tracks alike are folded into one line, with what is doubtful on
    // them listed under it, up to kShownDoubts lines.
    struct Group {
      int first, last;
      std::string line;
      std::vector<std::string> notes;
      std::size_t more = 0;
    };
    std::vector<int> present, unreadable;
    std::vector<Group> groups;
    std::vector<std::pair<int, TrackView>> listing;
    DiskShape shape;
    for (int t = 0; t < D88Image::kTrackCount; ++t) {
      if (image_.GetTrackOffset(t) == 0) continue;
      const TrackView& view = View(d, t);
      if (view.ids.empty()) {
        unreadable.push_back(t);
        continue;
      }
      present.push_back(t);
      shape.Add(t, view.ids);
      const std::string line =
          view.layout + (view.c == t / 2 && view.h == t % 2 ? "" : ", C/H not of this track");
      if (groups.empty() || groups.back().line != line || groups.back().last != t - 1) {
        groups.push_back({t, t, line, {}, 0});
      }
      Group& g = groups.back();
      g.last = t;
      const std::string track = "track " + std::to_string(t);
      std::size_t notes = view.doubt_count + (view.cut.empty() ? 0 : 1);
      for (const std::string& doubt : view.doubts) {
        if (g.notes.size() >= kShownDoubts) break;
        g.notes.push_back(track + " " + doubt);
        --notes;
      }
      if (!view.cut.empty() && g.notes.size() < kShownDoubts) {
        g.notes.push_back(track + ": " + view.cut);
        --notes;
      }
      g.more += notes;
      if (sectors_) listing.emplace_back(t, view);
    }
    if (d == 0) disk0_shape_ = shape.Text();
    out_ << "  tracks present: " << (present.empty() ? "none" : Ranges(present)) << "\n";
    if (!unreadable.empty()) {
      out_ << "  tracks listed but unreadable: " << Ranges(unreadable) << "\n";
    }
    for (const Group& g : groups) {
      const std::string head = "  " + (g.first == g.last ? "track " + std::to_string(g.first)
                                                         : "tracks " + std::to_string(g.first) +
                                                               "-" + std::to_string(g.last)) +
                               ": ";
      out_ << Wrapped(head + g.line, head.size());
      for (const std::string& note : g.notes) out_ << Wrapped("    " + note, 6);
      if (g.more > 0) {
        out_ << "    and " << g.more << " more doubtful "
             << (g.more == 1 ? "sector or cut track" : "sectors or cut tracks")
             << " on these tracks\n";
      }
    }
    if (!listing.empty()) out_ << "  sectors as C/H/R/N, in stored order:\n";
    for (const auto& [track, view] : listing) ShowIds(track, view);
  }

  // The IDs as C/H/R/N in stored order, wrapped to the line width; past
  // kListedIds of them, one line says how many more there are.
  void ShowIds(int track, const TrackView& view) {
    std::string line = "    track " + std::to_string(track) + ":";
    const std::size_t indent = line.size() + 1;
    for (const SectorId& id : view.ids) {
      line += " " + std::to_string(id.c) + "/" + std::to_string(id.h) + "/" +
              std::to_string(id.r) + "/" + std::to_string(id.n);
    }
    out_ << Wrapped(line, indent);
    const std::size_t more = static_cast<std::size_t>(view.total) - view.ids.size();
    if (more > 0) {
      out_ << "    track " << track << ": and " << more << " more "
           << (more == 1 ? "sector" : "sectors") << "\n";
    }
  }

  // Which disk mektarn would read, and on it every sector whose bytes
  // mektarn keeps, looked for one by one so that all of the missing ones
  // are named and not only the first of a run.
  void CheckForMektarn() {
    const std::int32_t chosen = ChooseDisk(image_);
    const std::size_t needed = AllKeptSectors().size();
    if (chosen != 0) {
      out_ << Wrapped("for mektarn: disk 0 holds none of the " + std::to_string(needed) +
                          " sectors it reads: " + disk0_shape_ +
                          "; mektarn reads 9 sectors of 512 bytes per track, both sides, " +
                          std::to_string(kCylinders) + " cylinders",
                      2);
      if (chosen < 0) {
        out_ << "for mektarn: no disk of this image holds them; it is not the right disk\n";
        return;
      }
      out_ << "for mektarn: disk " << chosen << " holds them; mektarn reads that disk instead\n";
    }
    image_.SelectDisk(chosen);
    image_.SetSectorRange(kFirstSector, kLastSector);
    const std::string disk = "disk " + std::to_string(chosen);
    struct Missing {
      std::string file;
      int track, c, h;
      std::vector<int> r;
    };
    std::vector<Missing> missing;
    std::size_t lacking = 0;
    std::vector<std::uint8_t> sector(kSectorSize);
    for (const Extraction& x : kRuns) {
      for (const RunSector& s : KeptSectors(x)) {
        if (image_.ReadSector(s.track, s.c, s.h, s.r, kSizeCode, sector.data(), s.asked) <
            s.asked) {
          ++lacking;
          if (missing.empty() || missing.back().file != x.file ||
              missing.back().track != s.track) {
            missing.push_back({x.file, s.track, s.c, s.h, {}});
          }
          missing.back().r.push_back(s.r);
        }
      }
    }
    if (missing.empty()) {
      out_ << "for mektarn: " << disk << " holds all " << needed << " sectors it reads\n";
    } else {
      out_ << "for mektarn: " << disk << " lacks " << lacking << " of the " << needed
           << " sectors it reads:\n";
      for (const Missing& m : missing) {
        out_ << "  " << m.file << ": track " << m.track << " (C " << m.c << ", H " << m.h
             << ") R " << Ranges(m.r) << "\n";
      }
    }
    const int blank = BlankByte(image_);
    if (blank >= 0) {
      out_ << "for mektarn: " << disk << " is blank: every byte of the sectors it reads is 0x"
           << Hex(static_cast<unsigned>(blank), 2) << "; it is not the right disk\n";
      return;
    }

    std::vector<std::uint8_t> mdat(static_cast<std::size_t>(kMdatData.run_length) + 1, 0);
    image_.ReadSectors(2 * kMdatData.c + kMdatData.h, kMdatData.c, kMdatData.h, kMdatData.r,
                       kSizeCode, mdat.data(), kMdatData.run_length);
    const std::size_t records =
        SplitMdatRecords(mdat.data(), static_cast<std::size_t>(kMdatData.run_length)).size();
    if (records == static_cast<std::size_t>(kMdatRecordCount)) {
      out_ << "for mektarn: the MDAT data holds all 16 records\n";
    } else {
      char name[8];
      std::snprintf(name, sizeof name, "MDAT%02zu", records + 1);
      out_ << "for mektarn: the MDAT data holds " << records << " of 16 records; it would stop at "
           << name << "\n";
    }
  }

  std::ostream& out_;
  std::ostream& err_;
  bool sectors_;
  D88Image image_;
  std::int64_t file_size_ = 0;
  std::string disk0_shape_;
  TrackView view_;
};

}  // namespace

int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  bool sectors = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--sectors") {
      sectors = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  const bool alone = argc == 2 && paths.size() == 1;
  if (alone && (paths[0] == "--help" || paths[0] == "-h" || paths[0] == "--version")) {
    out << (paths[0] != "--version" ? kHelp : "d88info " MEKTARN_VERSION "\n") << std::flush;
    return out.fail() ? 1 : 0;
  }
  if (paths.size() != 1) {
    err << "Usage: d88info [--sectors] IMAGE\n";
    return 1;
  }
  const int status = Info(out, err, sectors).Run(paths[0]);
  // A listing cut short by a full disk or a closed pipe is no success.
  errno = 0;
  out << std::flush;
  if (out.fail()) {
    const int code = errno;
    err << "d88info: standard output: cannot write: "
        << (code != 0 ? std::strerror(code) : "write failed") << "\n" << std::flush;
    return 1;
  }
  err << std::flush;
  return err.fail() ? 1 : status;
}

}  // namespace mektarn
