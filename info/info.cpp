#include "info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "arguments.h"
#include "d88_image.h"
#include "disk_choice.h"
#include "game_disk.h"
#include "image_kind.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "open_image.h"
#include "printable.h"
#include "sector_doubts.h"
#include "system_failures.h"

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
    "Shows what a disk image holds: its container, its disks, tracks and sector\n"
    "layout, sectors stored with errors or marks, and whether mektarn finds its\n"
    "data on it. --sectors also lists every sector's C/H/R/N. man d88info tells more.\n"
    "A file is told by its content, never its name, in this order:\n";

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
    const std::string why = opened.archive.empty() ? WhyNotD88(image_) : opened.archive;
    if (!why.empty()) {
      err_ << "d88info: " << name << ": not a D88 image: " << why << "\n";
      return 1;
    }
    if (opened.container == Container::kD88) {
      out_ << name << ": ";
    } else {
      ShowContainer(name, opened.conversion);
      out_ << "as a D88 image: ";
    }
    out_ << image_.GetDiskCount() << (image_.GetDiskCount() == 1 ? " disk" : " disks") << ", "
         << file_size_ << " bytes\n";
    for (int d = 0; d < image_.GetDiskCount(); ++d) ShowDisk(d);
    CheckForMektarn();
    return 0;
  }

 private:
  // The container the image came in, how reading it went, and what was
  // passed over or lost.
  void ShowContainer(const std::string& name, const Conversion& conversion) {
    out_ << name << ": " << EscapeControls(conversion.summary) << "\n";
    for (const std::string& fact : conversion.facts) out_ << Wrapped("  " + EscapeControls(fact), 4);
    for (const std::string& note : conversion.notes) out_ << Wrapped("  " + EscapeControls(note), 4);
    if (conversion.more_notes > 0) {
      out_ << "  and " << conversion.more_notes << " more "
           << (conversion.more_notes == 1 ? "note" : "notes") << " like these\n";
    }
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
    bool over_budget = false;  // the walk stopped at the run's bound
  };

  const TrackView& View(int d, int track) {
    const std::int32_t entry = image_.GetTrackOffset(track);
    const std::int64_t start = entry > 0 && entry <= image_.GetDiskSize()
                                   ? image_.GetDiskOffset(d) + entry
                                   : -1;
    if (start >= 0 && start == view_.start) return view_;
    view_ = TrackView();
    view_.start = start;
    // A bad block among the data is only known once it has been read.
    image_.ProbeTrack(track);
    const TrackListing listing = image_.ListSectors(track, D88Image::kMaxWalk);
    const std::vector<ListedSector>& s = listing.sectors;
    view_.total = listing.total;
    view_.over_budget = listing.over_budget;
    if (s.empty()) return view_;
    // The first of two headers with one ID is the one a read uses; it is
    // marked as stored more than once.
    std::unordered_map<std::uint32_t, std::uint32_t> first;
    first.reserve(s.size());
    std::vector<bool> repeated(s.size(), false);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto id = static_cast<std::uint32_t>(s[i].c | s[i].h << 8 | s[i].r << 16) |
                      static_cast<std::uint32_t>(s[i].n) << 24;
      const auto [at, inserted] = first.emplace(id, static_cast<std::uint32_t>(i));
      if (!inserted) repeated[at->second] = true;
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
    } else if (!listing.lost.empty()) {
      view_.cut = "the header after sector " + std::to_string(s.size()) + " is unreadable (" +
                  listing.lost + ")";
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
    int stopped_at = -1;
    for (int t = 0; t < D88Image::kTrackCount; ++t) {
      if (image_.GetTrackOffset(t) == 0) continue;
      if (image_.IsWalkBudgetSpent()) {
        stopped_at = t;
        break;
      }
      const TrackView& view = View(d, t);
      if (view.over_budget) {
        stopped_at = t;
        break;
      }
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
    if (stopped_at >= 0) {
      out_ << Wrapped("  listing stopped at track " + std::to_string(stopped_at) +
                          ": the tracks of this image lead through more than " +
                          std::to_string(D88Image::kRunWalkBudget) +
                          " sector headers, as no image a tool writes does",
                      4);
    }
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

  // Which disk mektarn reads, decided as mektarn decides it, and on it
  // every sector whose bytes mektarn keeps, looked for one by one so that
  // all of the missing and doubtful ones are named.
  void CheckForMektarn() {
    const GameDisk game = FindGameDisk(image_);
    const std::size_t needed = AllKeptSectors().size();
    const std::int32_t judged = game.disk >= 0 ? game.disk : game.considered;
    if (judged != 0) {
      image_.SelectDisk(0);
      if (image_.GetDiskCount() > 0 && !HoldsAnyKeptSector(image_)) {
        out_ << Wrapped("for mektarn: disk 0 holds none of the " + std::to_string(needed) +
                            " sectors it reads: " + disk0_shape_ +
                            "; mektarn reads 9 sectors of 512 bytes per track, both sides, " +
                            std::to_string(kCylinders) + " cylinders",
                        2);
      } else if (game.disk > 0) {
        out_ << "for mektarn: disk 0 does not hold the sixteen records of the MDAT data\n";
      }
      if (game.disk > 0) {
        out_ << "for mektarn: disk " << game.disk
             << " holds the data; mektarn reads that disk instead\n";
      } else if (judged > 0) {
        out_ << "for mektarn: disk " << judged << " holds some of them; judged on that disk\n";
      }
    }
    if (judged >= 0) ShowRuns(judged);
    if (game.disk < 0) {
      out_ << Wrapped("for mektarn: " + game.refusal, 2);
    } else {
      out_ << "for mektarn: the MDAT data holds all 16 records\n";
    }
  }

  // The kept sectors of a disk: which are missing, by file and track, and
  // which are doubtful or unreadable.
  void ShowRuns(std::int32_t disk) {
    image_.SelectDisk(disk);
    image_.SetSectorRange(kFirstSector, kLastSector);
    struct Missing {
      std::string file;
      int track, c, h;
      std::vector<int> r;
    };
    std::vector<Missing> missing;
    std::vector<std::string> doubtful;
    std::size_t lacking = 0;
    for (const Extraction& x : kRuns) {
      const RunRead run = ReadRun(image_, x);
      for (const SectorRead& s : run.sectors) {
        if (!s.present && !s.lost.empty()) {
          doubtful.push_back(std::string(x.file) + ": " + SectorName(s.sector) +
                             ": unreadable (" + s.lost + ")");
        } else if (!s.present) {
          ++lacking;
          if (missing.empty() || missing.back().file != x.file ||
              missing.back().track != s.sector.track) {
            missing.push_back({x.file, s.sector.track, s.sector.c, s.sector.h, {}});
          }
          missing.back().r.push_back(s.sector.r);
        } else if (!s.doubts.empty()) {
          doubtful.push_back(std::string(x.file) + ": " + SectorName(s.sector) + ": " + s.doubts);
        }
      }
    }
    const std::string name = "disk " + std::to_string(disk);
    if (missing.empty()) {
      out_ << "for mektarn: " << name << " holds all " << AllKeptSectors().size()
           << " sectors it reads\n";
    } else {
      out_ << "for mektarn: " << name << " lacks " << lacking << " of the "
           << AllKeptSectors().size() << " sectors it reads:\n";
      for (const Missing& m : missing) {
        out_ << "  " << m.file << ": track " << m.track << " (C " << m.c << ", H " << m.h
             << ") R " << Ranges(m.r) << "\n";
      }
    }
    if (!doubtful.empty()) {
      out_ << "for mektarn: " << doubtful.size() << " of the sectors it reads on " << name
           << (doubtful.size() == 1 ? " is" : " are") << " doubtful:\n";
      for (const std::string& line : doubtful) out_ << Wrapped("  " + line, 4);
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

int InfoCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const Arguments args = ParseArguments(argc, argv, {"--sectors"});
  if (args.help || args.version) {
    if (args.help) {
      out << kHelp << kContainerOrder;
    } else {
      out << "d88info " MEKTARN_VERSION "\n" << std::flush;
    }
    return OutputReached("d88info", out, err) ? 0 : 1;
  }
  if (args.bad || args.operands.size() != 1) {
    err << "Usage: d88info [--sectors] IMAGE\n";
    return 1;
  }
  const bool sectors = !args.options.empty();
  const int status = Info(out, err, sectors).Run(args.operands[0]);
  if (!OutputReached("d88info", out, err)) return 1;
  err << std::flush;
  return err.fail() ? 1 : status;
}

}  // namespace

int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return CatchOutOfMemory("d88info", err, [&] { return InfoCommand(argc, argv, out, err); });
}

}  // namespace mektarn
