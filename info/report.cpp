#include "report.h"

#include <algorithm>

#include "disk_choice.h"
#include "image_kind.h"
#include "merged_dumps.h"
#include "raw_reading.h"
#include "sector_doubts.h"
#include "wording.h"

namespace mektarn {

// What Describe needs of a track's headers, gathered as they are met.
struct TrackSummary {
  std::size_t count = 0;       // headers
  bool ascending = true;       // each R above the one before
  bool same_size = true;       // every N that of the first
  int first_n = 0;
  // The R of the headers in stored order, the first kShownR of them: all
  // of them while they ascend, as R is one byte.
  static constexpr std::size_t kShownR = 256;
  std::vector<int> numbers;

  // n headers of one R and N in a row.
  void Add(int r, int n, std::size_t times) {
    if (count == 0) first_n = n;
    if (count > 0 && r <= numbers.back()) ascending = false;
    if (times > 1) ascending = false;
    if (n != first_n) same_size = false;
    for (std::size_t k = 0; k < times && numbers.size() < kShownR; ++k) numbers.push_back(r);
    count += times;
  }
};

namespace {

// One line's worth of what a track holds: count, sector numbers (in stored
// order when that is not ascending) and sizes. Past kShownNumbers sector
// numbers the line says only that more follow, so that it stays one line.
std::string Describe(const TrackSummary& ids) {
  const std::vector<int>& numbers = ids.numbers;
  std::string text = std::to_string(ids.count) + (ids.count == 1 ? " sector R " : " sectors R ");
  if (ids.ascending) {
    text += Ranges(numbers);
  } else {
    for (std::size_t i = 0; i < numbers.size() && i < kShownNumbers; ++i) {
      text += (i ? " " : "") + std::to_string(numbers[i]);
    }
    if (ids.count > kShownNumbers) text += " ...";
    text += " (stored order)";
  }
  if (ids.same_size) {
    text += ", " + Bytes(ids.first_n);
  } else {
    text += ", mixed sizes";
  }
  return text;
}

char MarkOf(const SectorInfo& info, const std::string& doubts) {
  if (doubts.empty()) return '.';
  if (info.unreadable.empty() && (info.status == 0xA0 || info.status == 0xB0)) return 'C';
  const bool only_mark = info.unreadable.empty() && (info.status == 0x00 || info.status == 0x10) &&
                         doubts == "deleted-data mark";
  return only_mark ? 'D' : '?';
}

}  // namespace

void DiskShape::Add(int track, std::size_t sectors, int n) {
  ++layouts[{sectors, n}];
  auto& [layout, count] = tracks[track];
  layout = {sectors, n};
  count = sectors;
  highest_track = std::max(highest_track, track);
  second_side |= track % 2 == 1;
}

int DiskShape::Cylinders() const {
  if (layouts.empty()) return highest_track / 2 + 1;
  const auto most = Most();
  int last = -1;
  for (const auto& [track, its] : tracks) {
    if (its.first == most) last = std::max(last, track);
  }
  return last / 2 + 1;
}

std::string DiskShape::Extra() const {
  const int regular = Cylinders();
  std::size_t sectors = 0;
  int first = -1, last = -1;
  for (const auto& [track, its] : tracks) {
    if (track / 2 < regular || its.second == 0) continue;
    sectors += its.second;
    if (first < 0) first = track / 2;
    last = track / 2;
  }
  if (sectors == 0) return "";
  return std::to_string(sectors) + (sectors == 1 ? " sector on " : " sectors on ") +
         (first == last ? "cylinder " + std::to_string(first)
                        : "cylinders " + std::to_string(first) + " to " + std::to_string(last));
}

std::pair<std::size_t, int> DiskShape::Most() const {
  auto most = layouts.begin();
  for (auto it = layouts.begin(); it != layouts.end(); ++it) {
    if (it->second > most->second) most = it;
  }
  return most->first;
}

std::string DiskShape::Text() const {
  if (layouts.empty()) return "it has no readable tracks";
  const auto [sectors, n] = Most();
  const int cylinders = Cylinders();
  const std::string extra = Extra();
  return "it has " + std::to_string(sectors) + (sectors == 1 ? " sector of " : " sectors of ") +
         Bytes(n) + " per track, " + (second_side ? "both sides" : "one side") + ", " +
         std::to_string(cylinders) + (cylinders == 1 ? " cylinder" : " cylinders") +
         (extra.empty() ? "" : ", and " + extra);
}

std::string DiskShape::Layout() const {
  if (layouts.empty()) return "no readable tracks";
  const auto [sectors, n] = Most();
  return std::to_string(Cylinders()) + "x" + (second_side ? "2" : "1") + "x" +
         std::to_string(sectors) + "x" +
         (n >= 0 && n <= 23 ? std::to_string(128 << n) : "N" + std::to_string(n));
}

std::string DiskShape::Kind() const {
  if (layouts.empty()) return "";
  const auto [sectors, n] = Most();
  if (n < 0 || n > 7) return "";
  if (static_cast<std::int64_t>(sectors) * (128 << n) > 6500) return "2HD";
  return Cylinders() > 42 ? "2DD" : "2D or 2DD";
}

std::string MediaMisfit(std::uint8_t media, const DiskShape& shape) {
  const std::string said = MediaName(media), kind = shape.Kind();
  if (said.empty() || kind.empty() || said == kind) return "";
  if (kind == "2D or 2DD" && said != "2HD") return "";
  return "the media byte says " + said + ", but " + shape.Layout() + " tracks are " + kind;
}

std::string ImageReport::Open(const std::string& path, OpenedImage& opened, bool& not_image) {
  image_.Open(nullptr);
  view_ = TrackView();
  not_image = false;
  if (!OpenImage(image_, path.c_str(), opened)) return "cannot open: " + image_.GetOpenError();
  file_size_ = opened.source_size;
  image_size_ = image_.GetFileSize();
  const std::string why = WhatTheFileIs(image_, opened);
  if (why.empty()) return "";
  not_image = true;
  return "not a D88 image: " + why;
}

std::string ImageReport::OpenMerged(const std::vector<std::string>& paths, OpenedImage& opened,
                                    std::string& failed, std::vector<bool>& folders) {
  image_.Open(nullptr);
  view_ = TrackView();
  const MergeOutcome merged = OpenMergedDumps(image_, paths, opened);
  if (merged.kind != MergeOutcome::Kind::kNone) {
    failed = merged.path;
    return merged.reason;
  }
  folders = merged.folders;
  file_size_ = opened.source_size;
  image_size_ = image_.GetFileSize();
  return "";
}

FileHash ImageReport::HashOpenFile(const std::string& path, std::vector<std::uint8_t>& buffer) {
  if (image_.GetMemoryImage() != nullptr) return HashFile(path, buffer);
  return HashPass(image_.GetFileSize(), buffer,
                  [this](std::uint8_t* piece, std::int64_t size, auto&& seen) {
                    return std::make_pair(image_.ProbeFile(piece, size, seen),
                                          &image_.GetReadFailures());
                  });
}

void ImageReport::Judge() {
  believed_ = BelieveDisks(image_);
  game_ = FindGameDisk(image_);
  judged_ = game_.disk >= 0 ? game_.disk : game_.considered;
}

// One header of a listing: what it says, and whether it is the first of
// its ID on the track, and the ID comes again.
void ImageReport::ViewHeader(const HeaderRecord& header, std::int64_t pos, bool later,
                             bool repeated, TrackSummary& summary,
                             std::vector<std::pair<int, std::size_t>>& by_r, std::size_t times) {
  SectorInfo info;
  info.data_pos = pos + 16;
  info.data_length = header.length;
  info.density = header.density;
  info.deleted = header.deleted;
  info.status = header.status;
  info.repeated = repeated;
  if (const std::string* failure = image_.GetReadFailure(pos, 16 + std::int64_t{header.length})) {
    info.unreadable = *failure;
  }
  const std::string text = SectorDoubts(info, info.data_length, image_size_);
  const SectorId id = {header.c, header.h, header.r, header.n};
  for (std::size_t k = 0; k < times && view_.sectors.size() < kListedIds; ++k) {
    view_.sectors.push_back({id, info.density, info.deleted, info.status, header.length, text});
  }
  for (std::size_t k = 0; k < times && view_.ids.size() < kListedIds; ++k) view_.ids.push_back(id);
  summary.Add(header.r, header.n, times);
  Cell& cell = view_.cells[header.r];
  if (cell.mark == 0) cell = {MarkOf(info, text), header.c, header.h, header.n};
  if (!later && info.unreadable.empty()) by_r.emplace_back(header.r, by_r.size());
  if (!later && info.unreadable.empty()) view_.data.emplace_back(info.data_pos, info.data_length);
  if (text.empty()) return;
  for (std::size_t k = 0; k < times && view_.doubts.size() < kShownDoubts; ++k) {
    view_.doubts.push_back("(C " + std::to_string(header.c) + ", H " + std::to_string(header.h) +
                           ") R " + std::to_string(header.r) + ": " + text);
  }
  view_.doubt_count += times;
}

const ImageReport::TrackView& ImageReport::View(int d, int track) {
  const std::int32_t entry = image_.GetTrackOffset(track);
  const std::int64_t start = entry > 0 && entry <= image_.GetDiskSize()
                                 ? image_.GetDiskOffset(d) + entry
                                 : -1;
  if (start >= 0 && start == view_.start) return view_;
  view_ = TrackView();
  view_.start = start;
  // A bad block among the data is only known once it has been read.
  image_.ProbeTrack(track);
  const ListingEnd listing = image_.ListRuns(track, D88Image::kMaxWalk, runs_);
  view_.total = listing.total;
  view_.over_budget = listing.over_budget;
  if (runs_.empty()) return view_;
  // The first of two headers with one ID is the one a read uses; it is
  // marked as stored more than once. Headers alike in a row share an ID,
  // so a run is looked at once.
  first_of_id_.clear();
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const HeaderRecord& f = runs_[i].first;
    first_of_id_.emplace_back(static_cast<std::uint32_t>(f.c | f.h << 8 | f.r << 16) |
                                  static_cast<std::uint32_t>(f.n) << 24,
                              static_cast<std::uint32_t>(i));
  }
  std::sort(first_of_id_.begin(), first_of_id_.end());
  // Per run: 1 when its first header is the first of its ID, 2 when that
  // ID also comes again.
  run_marks_.assign(runs_.size(), 0);
  for (std::size_t i = 0; i < first_of_id_.size();) {
    std::size_t j = i + 1;
    while (j < first_of_id_.size() && first_of_id_[j].first == first_of_id_[i].first) ++j;
    const std::uint32_t first = first_of_id_[i].second;
    run_marks_[first] = j - i > 1 || runs_[first].n > 1 ? 2 : 1;
    i = j;
  }
  const bool failures = !image_.GetReadFailures().empty();
  TrackSummary summary;
  std::vector<std::pair<int, std::size_t>> by_r;  // (R, order met) of each sector hashed
  const HeaderRecord& first = runs_.front().first;
  view_.c = first.c;
  view_.h = first.h;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const HeaderRecord& header = runs_[i].first;
    const std::uint32_t n = runs_[i].n;
    const std::int64_t step = 16 + std::int64_t{header.length};
    if (header.c != view_.c || header.h != view_.h) view_.c = view_.h = -1;
    ViewHeader(header, header.pos, run_marks_[i] == 0, run_marks_[i] == 2, summary, by_r);
    if (n == 1) continue;
    // The rest of a run say the same as each other, unless some of them
    // lie where the system failed or past the end of the image.
    const std::int64_t second = header.pos + step;
    const std::int64_t end = header.pos + n * step;
    if (end <= image_size_ &&
        (!failures || image_.GetReadFailure(second, end - second) == nullptr)) {
      ViewHeader(header, second, true, false, summary, by_r, n - 1);
    } else {
      for (std::uint32_t k = 1; k < n; ++k) {
        ViewHeader(header, header.pos + k * step, true, false, summary, by_r);
      }
    }
  }
  view_.count = summary.count;
  view_.first_n = summary.first_n;
  // Equal numbers keep their stored order. (std::stable_sort would do,
  // but it quietly goes without its buffer when memory runs out.)
  std::vector<std::size_t> order(by_r.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&by_r](std::size_t a, std::size_t b) { return by_r[a] < by_r[b]; });
  std::vector<std::pair<std::int64_t, std::int64_t>> data;
  data.reserve(order.size());
  for (const std::size_t i : order) data.push_back(view_.data[i]);
  view_.data = std::move(data);
  view_.layout = Describe(summary);
  if (listing.cut_by_end) {
    view_.cut = std::to_string(summary.count) + " of " + std::to_string(runs_.back().first.count) +
                " sectors before the end of the image";
  } else if (listing.lost != nullptr) {
    view_.cut = "the header after sector " + std::to_string(summary.count) + " is unreadable (" +
                *listing.lost + ")";
  }
  return view_;
}

void ImageReport::WalkDisk(int d, const WalkWants& wants, DiskPass& pass,
                            const std::function<void(int, const TrackView&)>& on_track) {
  ReadDiskHeader(image_, d, pass.header);
  image_.SelectDisk(d);
  std::vector<std::uint8_t> buffer;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    if (image_.GetTrackOffset(t) == 0) continue;
    if (image_.IsWalkBudgetSpent()) {
      pass.stopped_at = t;
      break;
    }
    const TrackView& view = View(d, t);
    if (view.over_budget) {
      pass.stopped_at = t;
      break;
    }
    if (on_track) on_track(t, view);
    if (view.count == 0) {
      pass.unreadable.push_back(t);
      continue;
    }
    pass.present.push_back(t);
    pass.shape.Add(t, view.count, view.first_n);
    pass.doubtful += view.doubt_count;
    if (wants.hashes) {
      for (const auto& [pos, length] : view.data) {
        buffer.resize(static_cast<std::size_t>(length));
        const std::int64_t n = std::max<std::int64_t>(image_.ReadFileBytes(pos, buffer.data(), length), 0);
        pass.crc.Update(buffer.data(), static_cast<std::size_t>(n));
        pass.sha.Update(buffer.data(), static_cast<std::size_t>(n));
        ++pass.hashed_sectors;
        pass.hashed_bytes += static_cast<std::uint64_t>(n);
      }
    }
    if (wants.cells) pass.cells[t] = view.cells;
    if (!wants.groups) continue;
    const std::string line =
        view.layout + (view.c == t / 2 && view.h == t % 2 ? "" : ", C/H not of this track");
    auto& groups = pass.groups;
    if (groups.empty() || groups.back().line != line || groups.back().last != t - 1) {
      groups.push_back({t, t, line, {}, 0});
    }
    DiskPass::Group& g = groups.back();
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
    if (wants.ids) pass.listing.push_back({t, {view.ids, view.total}});
  }
}

RunsReport ImageReport::Runs(std::int32_t disk) {
  image_.SelectDisk(disk);
  image_.SetSectorRange(kFirstSector, kLastSector);
  RunsReport report;
  for (const Extraction& x : kRuns) {
    const RunRead run = ReadRun(image_, x);
    for (const SectorRead& s : run.sectors) {
      if (!s.present && !s.lost.empty()) {
        report.doubtful.push_back({x.file, s.sector, "unreadable (" + s.lost + ")"});
      } else if (!s.present) {
        ++report.lacking;
        auto& missing = report.missing;
        if (missing.empty() || missing.back().file != x.file ||
            missing.back().track != s.sector.track) {
          missing.push_back({x.file, s.sector.track, s.sector.c, s.sector.h, {}});
        }
        missing.back().r.push_back(s.sector.r);
      } else if (!s.doubts.empty()) {
        report.doubtful.push_back({x.file, s.sector, s.doubts});
      }
    }
  }
  return report;
}

std::optional<FatFileSystem> ImageReport::FileSystem(std::int32_t d) {
  if (!image_.SelectDisk(d)) return std::nullopt;
  return ReadFatFileSystem(image_);
}

bool ImageReport::Disk0HoldsNoKeptSector() {
  image_.SelectDisk(0);
  return image_.GetDiskCount() > 0 && !HoldsAnyKeptSector(image_);
}

}  // namespace mektarn
