#include "info.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ios>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "arguments.h"
#include "buffered_file.h"
#include "d88_image.h"
#include "digest.h"
#include "disk_choice.h"
#include "disk_header.h"
#include "game_disk.h"
#include "image_kind.h"
#include "json_writer.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "open_image.h"
#include "printable.h"
#include "raw_reading.h"
#include "sector_doubts.h"
#include "shift_jis.h"
#include "system_failures.h"

namespace mektarn {
namespace {

constexpr std::size_t kWidth = 80;
// What one listing shows at most, so that the output of a damaged image of
// 65,536 headers a track stays something a person can read.
constexpr std::size_t kShownNumbers = 32;  // sector numbers in a layout line
constexpr std::size_t kShownDoubts = 20;   // notes under a layout line
constexpr std::size_t kListedIds = 1000;   // IDs of a track with --sectors or --json
// Sectors one JSON document lists per file, past which tracks list none:
// more than an image of 64 disks of 164 tracks of 26 sectors holds, and
// a bound on the output of an image whose tracks all lead to one long one.
constexpr std::size_t kJsonSectors = std::size_t{1} << 19;

enum class Form { kText, kBrief, kJson };

struct SectorId {
  int c, h, r, n;
};

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kD88: return "D88";
    case Container::kRaw: return "raw";
    case Container::kImd: return "ImageDisk";
    case Container::kTd0: return "Teledisk";
    case Container::kNfd: return "NFD";
    case Container::kFdi: return "FDI";
    case Container::kDmk: return "DMK";
    case Container::kDcp: return "DCP/DCU";
    case Container::kScp: return "SuperCard Pro";
    case Container::kKryoFlux: return "KryoFlux";
    case Container::kHfe: return "HFE";
    case Container::kHxcMfm: return "HxC MFM";
  }
  return "unknown";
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

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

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

// The conditions of SectorDoubts one by one.
std::vector<std::string> Conditions(const std::string& doubts) {
  std::vector<std::string> list;
  for (std::size_t start = 0; start < doubts.size();) {
    std::size_t end = doubts.find("; ", start);
    if (end == std::string::npos) end = doubts.size();
    list.push_back(doubts.substr(start, end - start));
    start = end + 2;
  }
  return list;
}

// The most common layout of a disk's tracks: "16 sectors of 256 bytes per
// track, both sides, 40 cylinders", or as collectors write it, 40x2x16x256.
struct DiskShape {
  std::map<std::pair<std::size_t, int>, int> layouts;  // (sectors, N) -> tracks
  int highest_track = -1;
  bool second_side = false;

  void Add(int track, std::size_t sectors, int n) {
    ++layouts[{sectors, n}];
    highest_track = std::max(highest_track, track);
    second_side |= track % 2 == 1;
  }
  std::pair<std::size_t, int> Most() const {
    auto most = layouts.begin();
    for (auto it = layouts.begin(); it != layouts.end(); ++it) {
      if (it->second > most->second) most = it;
    }
    return most->first;
  }
  int Cylinders() const { return highest_track / 2 + 1; }
  std::string Text() const {
    if (layouts.empty()) return "it has no readable tracks";
    const auto [sectors, n] = Most();
    const int cylinders = Cylinders();
    return "it has " + std::to_string(sectors) + (sectors == 1 ? " sector of " : " sectors of ") +
           Bytes(n) + " per track, " + (second_side ? "both sides" : "one side") + ", " +
           std::to_string(cylinders) + (cylinders == 1 ? " cylinder" : " cylinders");
  }
  std::string Layout() const {
    if (layouts.empty()) return "no readable tracks";
    const auto [sectors, n] = Most();
    return std::to_string(Cylinders()) + "x" + (second_side ? "2" : "1") + "x" +
           std::to_string(sectors) + "x" +
           (n >= 0 && n <= 23 ? std::to_string(128 << n) : "N" + std::to_string(n));
  }
  // The kinds of disk such tracks are on: 2HD for more than 6,500 bytes a
  // track, else 2DD for more than 42 cylinders, else 2D or 2DD. Empty
  // when that cannot be told.
  std::string Kind() const {
    if (layouts.empty()) return "";
    const auto [sectors, n] = Most();
    if (n < 0 || n > 7) return "";
    if (static_cast<std::int64_t>(sectors) * (128 << n) > 6500) return "2HD";
    return Cylinders() > 42 ? "2DD" : "2D or 2DD";
  }
};

// Why a media byte does not fit the tracks (a 2D byte on a disk of 80
// cylinders, a 2HD byte on 9 x 512 tracks), or empty. A disk of fewer
// tracks than its kind holds fits: many dumps keep only the used ones.
std::string MediaMisfit(std::uint8_t media, const DiskShape& shape) {
  const std::string said = MediaName(media), kind = shape.Kind();
  if (said.empty() || kind.empty() || said == kind) return "";
  if (kind == "2D or 2DD" && said != "2HD") return "";
  return "the media byte says " + said + ", but " + shape.Layout() + " tracks are " + kind;
}

// What the map shows of a sector: its mark, and its ID, to tell whether
// it is the one mektarn reads.
struct Cell {
  char mark = 0;  // 0: no sector of this R on the track
  std::uint8_t c = 0, h = 0, n = 0;
};
using CellRow = std::array<Cell, 256>;

char MarkOf(const SectorInfo& info, const std::string& doubts) {
  if (doubts.empty()) return '.';
  if (info.unreadable.empty() && (info.status == 0xA0 || info.status == 0xB0)) return 'C';
  const bool only_mark = info.unreadable.empty() && (info.status == 0x00 || info.status == 0x10) &&
                         doubts == "deleted-data mark";
  return only_mark ? 'D' : '?';
}

// Files past this size get no file SHA-1. No disk image a tool writes comes
// near it: a SuperCard Pro capture of 168 tracks of five revolutions of a
// high-density disk is about 120 MB, a D88 file of 64 disks of 2HD about
// 80 MB. Hashing costs most of a second a gigabyte even on a processor
// with SHA instructions, many times what reading the rest of such a file
// costs.
constexpr std::int64_t kHashedFileSize = std::int64_t{256} << 20;
constexpr char kNotHashed[] = "the file is larger than 256 MiB, as no disk image is";

struct FileHash {
  std::string sha1;         // empty when not computed
  std::string failure;      // why the file could not be read whole
  std::string not_hashed;   // why the file was not read for it
};

// What the file's SHA-1 is read in: large enough that the reads cost little
// beside hashing their bytes (a larger piece is no faster), small enough to
// stay in the processor's cache between the two and to add little to the
// peak memory of a run.
constexpr std::size_t kHashPiece = 64 * 1024;

// The SHA-1 of a file from one pass over it: pass(buffer, size, seen)
// reads the whole file in pieces of up to size bytes, gives each to seen,
// and returns how many bytes came and what the system failed to give.
template <typename Pass>
FileHash HashPass(std::int64_t file_size, std::vector<std::uint8_t>& buffer, Pass&& pass) {
  FileHash result;
  if (file_size > kHashedFileSize) {
    result.not_hashed = kNotHashed;
    return result;
  }
  Sha1 sha;
  buffer.resize(kHashPiece);
  const auto [read, failures] =
      pass(buffer.data(), static_cast<std::int64_t>(kHashPiece),
           [&sha](const std::uint8_t* piece, std::int64_t n) {
             sha.Update(piece, static_cast<std::size_t>(n));
           });
  if (read < file_size) {
    result.failure = "the file ended before its size";
  } else if (!failures->empty()) {
    result.failure = failures->front().reason;
  } else {
    result.sha1 = sha.FinishHex();
  }
  return result;
}

// The SHA-1 of the file as it lies on disk, whatever container it is. The
// buffer is the caller's, so that many files in one run reuse its pages.
FileHash HashFile(const std::string& path, std::vector<std::uint8_t>& buffer) {
  BufferedFile file;
  if (!file.Open(path.c_str())) {
    FileHash result;
    result.failure = file.error();
    return result;
  }
  return HashPass(file.size(), buffer, [&file](std::uint8_t* piece, std::int64_t size, auto&& seen) {
    return std::make_pair(file.ProbeWhole(piece, size, seen), &file.failures());
  });
}

constexpr char kUsage[] = "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n";

constexpr char kHelp[] =
    "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n"
    "Shows what disk images hold: their container, disks, tracks and sector\n"
    "layout, sectors stored with errors or marks, the checksums of their sector\n"
    "data, and whether mektarn finds its data on them. --sectors also lists every\n"
    "sector's C/H/R/N, --map draws a map of the sectors (. good, C CRC error,\n"
    "D deleted mark, ? other doubt, - not there, * read by mektarn). --brief gives\n"
    "one line a file, --json one JSON document for all. man d88info tells more.\n"
    "A file is told by its content, never its name, in this order:\n";

// The sectors of mektarn's runs on the disk it judges.
struct RunsReport {
  struct Missing {
    std::string file;
    int track, c, h;
    std::vector<int> r;
  };
  struct Doubtful {
    std::string file;
    RunSector sector;
    std::string doubts;
  };
  std::vector<Missing> missing;
  std::vector<Doubtful> doubtful;
  std::size_t lacking = 0;
};

// Gathers the many small writes of the JSON writer and hands them on in one
// piece when told: each write to the program's output passes locks and
// checks of its own, which cost a catalogue of many files more than
// building its lines does. It is emptied at the end of each track and
// file, so it never holds more than one track's listing, and a piece never
// ends inside a character.
class Gathered : public std::streambuf {
 public:
  explicit Gathered(std::ostream& to) : to_(to) {}
  void HandOn() {
    if (text_.empty()) return;
    to_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) text_ += traits_type::to_char_type(ch);
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    text_.append(text, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::ostream& to_;
  std::string text_;
};

class Info {
 public:
  Info(std::ostream& out, std::ostream& err, Form form, bool sectors, bool map)
      : out_(out), err_(err), form_(form), sectors_(sectors), map_(map), gathered_(out),
        json_out_(&gathered_), json_(json_out_) {
    // A stream swallows what its buffer throws; running out of memory while
    // gathering must end the run as it does anywhere else.
    json_out_.exceptions(std::ios::badbit);
  }

  // Reports on every file in turn; the status is 0 when each could be read.
  int RunAll(const std::vector<std::string>& paths) {
    int status = 0;
    if (form_ == Form::kJson) json_.BeginArray();
    for (const std::string& path : paths) {
      if (Run(path) != 0) status = 1;
      gathered_.HandOn();
    }
    if (form_ == Form::kJson) {
      json_.EndArray();
      json_.Finish();
      gathered_.HandOn();
    }
    return status;
  }

 private:
  int Fail(const std::string& path, const std::string& what, const FileHash* hash = nullptr) {
    err_ << "d88info: " << EscapeControls(path) << ": " << what << "\n";
    if (form_ == Form::kJson) {
      json_.BeginObject();
      json_.Member("path", path);
      if (hash != nullptr) WriteFileHash(*hash);
      json_.Member("error", what);
      json_.EndObject();
    }
    return 1;
  }

  int Run(const std::string& path) {
    image_.Open(nullptr);
    view_ = TrackView();
    const std::string name = EscapeControls(path);
    OpenedImage opened;
    if (!OpenImage(image_, path.c_str(), opened)) {
      return Fail(path, "cannot open: " + image_.GetOpenError());
    }
    // A raw image of another disk than the game's: mektarn does not read
    // it, but it is a disk all the same.
    ReadCommonRaw(image_, opened);
    file_size_ = opened.source_size;
    image_size_ = image_.GetFileSize();
    const std::string why = opened.archive.empty() ? WhyNotD88(image_) : opened.archive;
    if (!why.empty()) {
      // A catalogue in JSON names every file it was given by its checksum.
      const FileHash hash = form_ == Form::kJson ? HashFile(path, hash_buffer_) : FileHash();
      return Fail(path, "not a D88 image: " + why, form_ == Form::kJson ? &hash : nullptr);
    }
    const FileHash file_hash = form_ == Form::kBrief ? FileHash() : HashOpenFile(path);

    believed_ = BelieveDisks(image_);
    game_ = FindGameDisk(image_);
    judged_ = game_.disk >= 0 ? game_.disk : game_.considered;
    switch (form_) {
      case Form::kText:
        Text(name, opened, file_hash);
        break;
      case Form::kBrief:
        Brief(name, opened);
        break;
      case Form::kJson:
        Json(path, opened, file_hash);
        break;
    }
    ++reported_;
    return 0;
  }

  // The SHA-1 of the open file. The tracks of a D88 file are read through
  // for bad blocks anyway, so one pass over the file does both, and the
  // tracks are not read again; any other container was read whole at the
  // door into the image it makes, and its file is read once more here.
  FileHash HashOpenFile(const std::string& path) {
    if (image_.GetMemoryImage() != nullptr) return HashFile(path, hash_buffer_);
    return HashPass(image_.GetFileSize(), hash_buffer_,
                    [this](std::uint8_t* piece, std::int64_t size, auto&& seen) {
                      return std::make_pair(image_.ProbeFile(piece, size, seen),
                                            &image_.GetReadFailures());
                    });
  }

  // What the walk from one place shows, whichever track starts there: on
  // a damaged image many tracks, of many disks, may share one.
  struct TrackView {
    std::int64_t start = -1;
    struct Listed {
      SectorId id;
      std::uint8_t density, deleted, status;
      std::uint16_t length;
      std::string doubts;
    };
    std::vector<Listed> sectors;  // the first kListedIds, in stored order
    std::int32_t total = 0;       // headers the walk met
    std::size_t count = 0;        // headers listed: all but past the run's bound
    int first_n = 0;              // N of the first header
    std::string layout;           // Describe, without the note on C/H
    int c = -1, h = -1;           // the C/H of every header, -1 when they differ
    // The first kShownDoubts doubtful headers, "(C c, H h) R r: ...", and
    // how many there are in all.
    std::vector<std::string> doubts;
    std::size_t doubt_count = 0;
    std::string cut;  // "1 of 16 sectors before the end of the image"
    bool over_budget = false;  // the walk stopped at the run's bound
    std::vector<SectorId> ids;  // of the first kListedIds headers
    CellRow cells{};            // the first header of each R
    // Where the data of each sector lies, in R order, the first of a
    // repeated ID only and none the system could not read: what the
    // checksums of the sector data cover.
    std::vector<std::pair<std::int64_t, std::int64_t>> data;
  };

  // One header of a listing: what it says, and whether it is the first of
  // its ID on the track, and the ID comes again.
  void ViewHeader(const HeaderRecord& header, std::int64_t pos, bool later, bool repeated,
                  TrackSummary& summary, std::vector<std::pair<int, std::size_t>>& by_r,
                  std::size_t times = 1) {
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

  // Everything the listing of one disk gathers, whatever form shows it.
  struct DiskPass {
    DiskHeader header;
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
    // With --sectors: the IDs of each track and how many headers it has.
    std::vector<std::pair<int, std::pair<std::vector<SectorId>, std::int32_t>>> listing;
    std::map<int, CellRow> cells;  // with --map
    DiskShape shape;
    int stopped_at = -1;
    std::size_t doubtful = 0;
    Crc32 crc;
    Sha1 sha;
    std::uint64_t hashed_sectors = 0, hashed_bytes = 0;
  };

  // Lists disk d track by track; each track's view goes to on_track too.
  void WalkDisk(int d, DiskPass& pass, const std::function<void(int, const TrackView&)>& on_track = {}) {
    ReadDiskHeader(image_, d, pass.header);
    image_.SelectDisk(d);
    const bool hashing = form_ != Form::kBrief;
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
      if (hashing) {
        for (const auto& [pos, length] : view.data) {
          buffer.resize(static_cast<std::size_t>(length));
          const std::int64_t n = std::max<std::int64_t>(image_.ReadFileBytes(pos, buffer.data(), length), 0);
          pass.crc.Update(buffer.data(), static_cast<std::size_t>(n));
          pass.sha.Update(buffer.data(), static_cast<std::size_t>(n));
          ++pass.hashed_sectors;
          pass.hashed_bytes += static_cast<std::uint64_t>(n);
        }
      }
      if (map_) pass.cells[t] = view.cells;
      if (form_ != Form::kText) continue;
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
      if (sectors_) pass.listing.push_back({t, {view.ids, view.total}});
    }
  }

  // ----- text -----

  void Text(const std::string& name, const OpenedImage& opened, const FileHash& hash) {
    if (reported_ > 0) out_ << "\n";
    const std::string disks = Plural(static_cast<std::uint64_t>(believed_.count), "disk", "disks") +
                              ", " + std::to_string(image_size_) + " bytes\n";
    if (opened.container == Container::kD88) {
      out_ << name << ": " << disks;
      ShowFileHash(hash);
    } else {
      const Conversion& conversion = opened.conversion;
      out_ << name << ": " << EscapeControls(conversion.summary) << "\n";
      ShowFileHash(hash);
      for (const std::string& fact : conversion.facts) out_ << Wrapped("  " + EscapeControls(fact), 4);
      for (const std::string& note : conversion.notes) out_ << Wrapped("  " + EscapeControls(note), 4);
      if (conversion.more_notes > 0) {
        out_ << "  and " << conversion.more_notes << " more "
             << (conversion.more_notes == 1 ? "note" : "notes") << " like these\n";
      }
      out_ << "as a D88 image: " << disks;
    }
    for (int d = 0; d < believed_.count; ++d) ShowDisk(d);
    if (believed_.trailing > 0) {
      out_ << believed_.trailing << " bytes after the last disk, not a disk\n";
    }
    CheckForMektarn();
  }

  void ShowFileHash(const FileHash& hash) {
    if (!hash.not_hashed.empty()) {
      out_ << Wrapped("  file SHA-1: not computed, " + hash.not_hashed, 4);
    } else if (hash.sha1.empty()) {
      out_ << Wrapped("  file SHA-1: unknown, the file could not be read whole (" +
                          EscapeControls(hash.failure) + ")",
                      4);
    } else {
      out_ << "  file SHA-1: " << hash.sha1 << "\n";
    }
  }

  void ShowDisk(int d) {
    DiskPass pass;
    WalkDisk(d, pass);
    if (d == 0) disk0_shape_ = pass.shape.Text();
    const DiskHeader& header = pass.header;
    const std::string media = MediaName(header.media);
    std::string line = "disk " + std::to_string(d) + " at offset " + std::to_string(header.offset) +
                       ": name \"" + ShownName(header.name) + "\", media 0x" + Hex(header.media, 2) +
                       (media.empty() ? "" : " (" + media + ")") + ", size " +
                       std::to_string(header.size);
    if (header.write_protect == kWriteProtected) {
      line += ", write-protected";
    } else if (header.write_protect != 0) {
      line += ", write-protect byte 0x" + Hex(header.write_protect, 2);
    }
    out_ << line << "\n";
    // Only disk 0 can: a disk after it whose size is below its header or
    // past the end of the file is not shown as a disk.
    if (header.size > image_size_ - header.offset) {
      out_ << "  size reaches " << header.offset + header.size - image_size_
           << " bytes past the end of the file\n";
    }
    const std::string misfit = MediaMisfit(header.media, pass.shape);
    if (!misfit.empty()) out_ << Wrapped("  " + misfit, 4);
    if (pass.stopped_at >= 0) {
      out_ << Wrapped("  listing stopped at track " + std::to_string(pass.stopped_at) +
                          ": the tracks of this image lead through more than " +
                          std::to_string(D88Image::kRunWalkBudget) +
                          " sector headers, as no image a tool writes does",
                      4);
    }
    out_ << "  tracks present: " << (pass.present.empty() ? "none" : Ranges(pass.present)) << "\n";
    if (!pass.unreadable.empty()) {
      out_ << "  tracks listed but unreadable: " << Ranges(pass.unreadable) << "\n";
    }
    for (const DiskPass::Group& g : pass.groups) {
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
    out_ << "  sector data" << (pass.stopped_at >= 0 ? " listed" : "") << ": CRC-32 "
         << pass.crc.Hex() << ", SHA-1 " << pass.sha.FinishHex() << "\n";
    if (map_) ShowMap(d, pass);
    if (!pass.listing.empty()) out_ << "  sectors as C/H/R/N, in stored order:\n";
    for (const auto& [track, ids] : pass.listing) ShowIds(track, ids.first, ids.second);
  }

  // One row per cylinder and side, one character per sector number: the
  // numbers of the disk's usual range and every other number any track
  // holds, so that the columns line up.
  void ShowMap(int d, const DiskPass& pass) {
    if (pass.cells.empty()) return;
    std::map<std::pair<int, int>, int> ranges;  // (lowest R, highest R) -> tracks
    std::array<bool, 256> used{};
    bool second_side = false;
    for (const auto& [t, row] : pass.cells) {
      int lowest = -1, highest = -1;
      for (int r = 0; r < 256; ++r) {
        if (row[static_cast<std::size_t>(r)].mark == 0) continue;
        used[static_cast<std::size_t>(r)] = true;
        if (lowest < 0) lowest = r;
        highest = r;
      }
      if (lowest >= 0) ++ranges[{lowest, highest}];
      second_side |= t % 2 == 1;
    }
    auto usual = ranges.begin();
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
      if (it->second > usual->second) usual = it;
    }
    for (int r = usual->first.first; r <= usual->first.second; ++r) used[static_cast<std::size_t>(r)] = true;
    std::vector<int> columns;
    for (int r = 0; r < 256; ++r) {
      if (used[static_cast<std::size_t>(r)]) columns.push_back(r);
    }
    std::vector<bool> kept(D88Image::kTrackCount * 256, false);
    if (d == judged_) {
      for (const RunSector& s : AllKeptSectors()) kept[static_cast<std::size_t>(s.track * 256 + s.r)] = true;
    }
    out_ << Wrapped("  map of R " + Ranges(columns) +
                        " by cylinder and side (. good, C CRC error, D deleted mark, ? other "
                        "doubt, - not there" +
                        (d == judged_ ? ", * read by mektarn" : "") + "):",
                    4);
    const int last = pass.cells.rbegin()->first;
    const int cylinders = last / 2 + 1;
    for (int c = 0; c < cylinders; ++c) {
      for (int h = 0; h < (second_side ? 2 : 1); ++h) {
        const int t = 2 * c + h;
        const auto row = pass.cells.find(t);
        char label[24];
        std::snprintf(label, sizeof label, "    C %2d H %d  ", c, h);
        std::string text = label;
        for (const int r : columns) {
          const Cell cell = row == pass.cells.end() ? Cell() : row->second[static_cast<std::size_t>(r)];
          char mark = cell.mark == 0 ? '-' : cell.mark;
          if (mark == '.' && kept[static_cast<std::size_t>(t * 256 + r)] && cell.c == c &&
              cell.h == h && cell.n == kSizeCode) {
            mark = '*';
          }
          text += mark;
        }
        out_ << text << "\n";
      }
    }
  }

  // The IDs as C/H/R/N in stored order, wrapped to the line width; past
  // kListedIds of them, one line says how many more there are.
  void ShowIds(int track, const std::vector<SectorId>& ids, std::int32_t total) {
    std::string line = "    track " + std::to_string(track) + ":";
    const std::size_t indent = line.size() + 1;
    for (const SectorId& id : ids) {
      line += " " + std::to_string(id.c) + "/" + std::to_string(id.h) + "/" +
              std::to_string(id.r) + "/" + std::to_string(id.n);
    }
    out_ << Wrapped(line, indent);
    const std::size_t more = static_cast<std::size_t>(total) - ids.size();
    if (more > 0) {
      out_ << "    track " << track << ": and " << more << " more "
           << (more == 1 ? "sector" : "sectors") << "\n";
    }
  }

  // Which disk mektarn reads, decided as mektarn decides it, and on it
  // every sector whose bytes mektarn keeps, looked for one by one so that
  // all of the missing and doubtful ones are named.
  void CheckForMektarn() {
    const std::size_t needed = AllKeptSectors().size();
    if (judged_ != 0) {
      image_.SelectDisk(0);
      if (image_.GetDiskCount() > 0 && !HoldsAnyKeptSector(image_)) {
        out_ << Wrapped("for mektarn: disk 0 holds none of the " + std::to_string(needed) +
                            " sectors it reads: " + disk0_shape_ +
                            "; mektarn reads 9 sectors of 512 bytes per track, both sides, " +
                            std::to_string(kCylinders) + " cylinders",
                        2);
      } else if (game_.disk > 0) {
        out_ << "for mektarn: disk 0 does not hold the sixteen records of the MDAT data\n";
      }
      if (game_.disk > 0) {
        out_ << "for mektarn: disk " << game_.disk
             << " holds the data; mektarn reads that disk instead\n";
      } else if (judged_ > 0) {
        out_ << "for mektarn: disk " << judged_ << " holds some of them; judged on that disk\n";
      }
    }
    if (judged_ >= 0) ShowRuns(judged_);
    if (game_.disk < 0) {
      out_ << Wrapped("for mektarn: " + game_.refusal, 2);
    } else {
      out_ << "for mektarn: the MDAT data holds all 16 records\n";
      out_ << "for mektarn: the MDAT area has " << MdatBytesFree(game_.mdat) << " bytes free\n";
    }
  }

  // The kept sectors of a disk: which are missing, by file and track, and
  // which are doubtful or unreadable.
  RunsReport Runs(std::int32_t disk) {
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

  void ShowRuns(std::int32_t disk) {
    const RunsReport report = Runs(disk);
    const std::string name = "disk " + std::to_string(disk);
    if (report.missing.empty()) {
      out_ << "for mektarn: " << name << " holds all " << AllKeptSectors().size()
           << " sectors it reads\n";
    } else {
      out_ << "for mektarn: " << name << " lacks " << report.lacking << " of the "
           << AllKeptSectors().size() << " sectors it reads:\n";
      for (const RunsReport::Missing& m : report.missing) {
        out_ << "  " << m.file << ": track " << m.track << " (C " << m.c << ", H " << m.h
             << ") R " << Ranges(m.r) << "\n";
      }
    }
    if (!report.doubtful.empty()) {
      out_ << "for mektarn: " << report.doubtful.size() << " of the sectors it reads on " << name
           << (report.doubtful.size() == 1 ? " is" : " are") << " doubtful:\n";
      for (const RunsReport::Doubtful& s : report.doubtful) {
        out_ << Wrapped("  " + s.file + ": " + SectorName(s.sector) + ": " + s.doubts, 4);
      }
    }
  }

  // ----- brief -----

  void Brief(const std::string& name, const OpenedImage& opened) {
    std::size_t doubtful = 0;
    std::string layout = "no readable tracks";
    for (int d = 0; d < believed_.count; ++d) {
      DiskPass pass;
      WalkDisk(d, pass);
      doubtful += pass.doubtful;
      if (d == 0) layout = pass.shape.Layout();
    }
    out_ << name << ": " << ContainerName(opened.container) << ", "
         << Plural(static_cast<std::uint64_t>(believed_.count), "disk", "disks") << ", " << layout << ", "
         << Plural(doubtful, "doubtful sector", "doubtful sectors") << ", game disk: ";
    if (game_.disk >= 0) {
      out_ << "disk " << game_.disk << " (" << game_.records << " records)\n";
    } else {
      out_ << "none (" << EscapeControls(game_.refusal) << ")\n";
    }
  }

  // ----- JSON -----

  void WriteFileHash(const FileHash& hash) {
    json_.Key("file_sha1");
    if (!hash.not_hashed.empty()) {
      json_.Null();
      json_.Member("file_sha1_not_computed", hash.not_hashed);
    } else if (hash.sha1.empty()) {
      json_.Null();
      json_.Member("file_sha1_failure", hash.failure);
    } else {
      json_.String(hash.sha1);
    }
  }

  void Json(const std::string& path, const OpenedImage& opened, const FileHash& hash) {
    JsonWriter& j = json_;
    json_sectors_left_ = kJsonSectors;
    j.BeginObject();
    j.Member("path", path);
    j.Member("file_size", static_cast<std::uint64_t>(file_size_));
    WriteFileHash(hash);
    j.Member("container", ContainerName(opened.container));
    j.Key("summary");
    if (opened.container == Container::kD88) {
      j.Null();
    } else {
      j.String(opened.conversion.summary);
    }
    j.Key("facts");
    j.BeginArray();
    for (const std::string& fact : opened.conversion.facts) j.String(fact);
    j.EndArray();
    j.Key("notes");
    j.BeginArray();
    for (const std::string& note : opened.conversion.notes) j.String(note);
    j.EndArray();
    j.Member("more_notes", static_cast<std::uint64_t>(opened.conversion.more_notes));
    j.Member("image_size", static_cast<std::uint64_t>(image_size_));
    j.Key("disks");
    j.BeginArray();
    for (int d = 0; d < believed_.count; ++d) JsonDisk(d);
    j.EndArray();
    j.Member("trailing_bytes", static_cast<std::uint64_t>(believed_.trailing));
    JsonVerdict();
    j.EndObject();
  }

  void JsonDisk(int d) {
    JsonWriter& j = json_;
    DiskPass pass;
    j.BeginObject();
    // The header first, although the pass that reads it comes after: the
    // tracks are written as the pass meets them.
    DiskHeader header;
    ReadDiskHeader(image_, d, header);
    j.Member("index", static_cast<std::uint64_t>(d));
    j.Member("offset", static_cast<std::uint64_t>(header.offset));
    j.Key("name");
    j.BeginObject(true);
    j.Member("hex", HexBytes(reinterpret_cast<const std::uint8_t*>(header.name.data()), header.name.size()));
    j.Key("text");
    std::string text;
    if (DecodeShiftJis(header.name, text)) {
      j.String(text);
    } else {
      j.Null();
    }
    j.EndObject();
    j.Member("media", static_cast<std::uint64_t>(header.media));
    j.Key("media_name");
    if (MediaName(header.media).empty()) {
      j.Null();
    } else {
      j.String(MediaName(header.media));
    }
    j.Member("write_protect_byte", static_cast<std::uint64_t>(header.write_protect));
    j.Member("write_protected", header.write_protect == kWriteProtected);
    j.Member("size", static_cast<std::uint64_t>(header.size));
    j.Key("tracks");
    j.BeginArray();
    WalkDisk(d, pass, [this, &j](int t, const TrackView& view) {
      const std::size_t listed = std::min(view.sectors.size(), json_sectors_left_);
      json_sectors_left_ -= listed;
      j.BeginObject();
      j.Member("index", static_cast<std::uint64_t>(t));
      j.Member("readable", view.count > 0);
      j.Member("sector_count", static_cast<std::uint64_t>(view.total));
      j.Key("cut");
      if (view.cut.empty()) {
        j.Null();
      } else {
        j.String(view.cut);
      }
      j.Member("sectors_not_listed", static_cast<std::uint64_t>(view.total) - listed);
      // Each sector on a line of its own.
      j.Key("sectors");
      j.BeginArray();
      for (std::size_t i = 0; i < listed; ++i) {
        const TrackView::Listed& s = view.sectors[i];
        j.BeginObject(true);
        j.Member("c", static_cast<std::uint64_t>(s.id.c));
        j.Member("h", static_cast<std::uint64_t>(s.id.h));
        j.Member("r", static_cast<std::uint64_t>(s.id.r));
        j.Member("n", static_cast<std::uint64_t>(s.id.n));
        j.Member("density", static_cast<std::uint64_t>(s.density));
        j.Member("deleted", static_cast<std::uint64_t>(s.deleted));
        j.Member("status", static_cast<std::uint64_t>(s.status));
        j.Member("data_length", static_cast<std::uint64_t>(s.length));
        j.Key("doubts");
        j.BeginArray();
        for (const std::string& doubt : Conditions(s.doubts)) j.String(doubt);
        j.EndArray();
        j.EndObject();
      }
      j.EndArray();
      j.EndObject();
      gathered_.HandOn();
    });
    j.EndArray();
    j.Member("layout", pass.shape.Layout());
    j.Key("media_misfit");
    const std::string misfit = MediaMisfit(header.media, pass.shape);
    if (misfit.empty()) {
      j.Null();
    } else {
      j.String(misfit);
    }
    j.Key("listing_stopped_at_track");
    if (pass.stopped_at < 0) {
      j.Null();
    } else {
      j.Unsigned(static_cast<std::uint64_t>(pass.stopped_at));
    }
    j.Member("doubtful_sectors", static_cast<std::uint64_t>(pass.doubtful));
    j.Key("sector_data");
    j.BeginObject(true);
    j.Member("sectors", pass.hashed_sectors);
    j.Member("bytes", pass.hashed_bytes);
    j.Member("crc32", pass.crc.Hex());
    j.Member("sha1", pass.sha.FinishHex());
    j.EndObject();
    j.EndObject();
  }

  void JsonVerdict() {
    JsonWriter& j = json_;
    j.Key("mektarn");
    j.BeginObject();
    j.Key("disk");
    if (game_.disk >= 0) {
      j.Unsigned(static_cast<std::uint64_t>(game_.disk));
    } else {
      j.Null();
    }
    j.Key("judged_disk");
    if (judged_ >= 0) {
      j.Unsigned(static_cast<std::uint64_t>(judged_));
    } else {
      j.Null();
    }
    j.Member("records", static_cast<std::uint64_t>(game_.disk >= 0 ? kMdatRecordCount : game_.records));
    j.Key("refusal");
    if (game_.disk >= 0) {
      j.Null();
    } else {
      j.String(game_.refusal);
    }
    j.Member("sectors_read", static_cast<std::uint64_t>(AllKeptSectors().size()));
    RunsReport report;
    if (judged_ >= 0) report = Runs(judged_);
    j.Key("missing");
    j.BeginArray();
    for (const RunsReport::Missing& m : report.missing) {
      for (const int r : m.r) {
        j.BeginObject(true);
        j.Member("file", m.file);
        j.Member("track", static_cast<std::uint64_t>(m.track));
        j.Member("c", static_cast<std::uint64_t>(m.c));
        j.Member("h", static_cast<std::uint64_t>(m.h));
        j.Member("r", static_cast<std::uint64_t>(r));
        j.EndObject();
      }
    }
    j.EndArray();
    j.Key("doubtful");
    j.BeginArray();
    for (const RunsReport::Doubtful& s : report.doubtful) {
      j.BeginObject(true);
      j.Member("file", s.file);
      j.Member("track", static_cast<std::uint64_t>(s.sector.track));
      j.Member("c", static_cast<std::uint64_t>(s.sector.c));
      j.Member("h", static_cast<std::uint64_t>(s.sector.h));
      j.Member("r", static_cast<std::uint64_t>(s.sector.r));
      j.Key("doubts");
      j.BeginArray();
      for (const std::string& doubt : Conditions(s.doubts)) j.String(doubt);
      j.EndArray();
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
  }

  std::ostream& out_;
  std::ostream& err_;
  Form form_;
  bool sectors_, map_;
  Gathered gathered_;
  std::ostream json_out_;
  JsonWriter json_;
  D88Image image_;
  std::int64_t file_size_ = 0;   // of the file as given
  std::int64_t image_size_ = 0;  // of the D88 image it is read as
  BelievedDisks believed_;
  GameDisk game_;
  std::int32_t judged_ = -1;
  std::string disk0_shape_;
  TrackView view_;
  // Kept from one listing to the next for their room.
  std::vector<HeaderRun> runs_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_of_id_;  // (ID, run)
  std::vector<std::uint8_t> run_marks_;
  int reported_ = 0;
  std::size_t json_sectors_left_ = 0;
  std::vector<std::uint8_t> hash_buffer_;
};

int InfoCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const Arguments args = ParseArguments(argc, argv, {"--sectors", "--map", "--brief", "--json"});
  if (args.help || args.version) {
    if (args.help) {
      out << kHelp << kContainerOrder
          << "  and, where that D88 image is none, a raw image of another common size\n"
             "  (d88info and d88conv only; man d88conv lists them)\n";
    } else {
      out << "d88info " MEKTARN_VERSION "\n" << std::flush;
    }
    return OutputReached("d88info", out, err) ? 0 : 1;
  }
  const auto count = [&args](const char* option) {
    return std::count(args.options.begin(), args.options.end(), option);
  };
  const bool brief = count("--brief") > 0, json = count("--json") > 0;
  const bool sectors = count("--sectors") > 0, map = count("--map") > 0;
  // --brief and --json are forms of their own; --sectors and --map add to
  // the text form.
  const bool clash = (brief && json) || ((brief || json) && (sectors || map));
  if (args.bad || args.operands.empty() || clash) {
    err << kUsage;
    return 1;
  }
  const Form form = brief ? Form::kBrief : json ? Form::kJson : Form::kText;
  const int status = Info(out, err, form, sectors, map).RunAll(args.operands);
  if (!OutputReached("d88info", out, err)) return 1;
  err << std::flush;
  return err.fail() ? 1 : status;
}

}  // namespace

int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return CatchOutOfMemory("d88info", err, [&] { return InfoCommand(argc, argv, out, err); });
}

}  // namespace mektarn
