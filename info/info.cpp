#include "info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "d88_image.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "printable.h"

namespace mektarn {
namespace {

constexpr std::size_t kWidth = 80;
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
  for (std::size_t i = 0; i < numbers.size();) {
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
// order when that is not ascending) and sizes.
std::string Describe(int track, const std::vector<SectorId>& ids) {
  std::vector<int> numbers;
  bool ascending = true, same_size = true, placed = true;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    numbers.push_back(ids[i].r);
    if (i > 0 && ids[i].r <= ids[i - 1].r) ascending = false;
    if (ids[i].n != ids[0].n) same_size = false;
    if (ids[i].c != track / 2 || ids[i].h != track % 2) placed = false;
  }
  std::string text = std::to_string(ids.size()) + (ids.size() == 1 ? " sector R " : " sectors R ");
  if (ascending) {
    text += Ranges(numbers);
  } else {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      text += (i ? " " : "") + std::to_string(numbers[i]);
    }
    text += " (stored order)";
  }
  if (same_size) {
    text += ", " + Bytes(ids[0].n);
  } else {
    text += ", mixed sizes";
  }
  if (!placed) text += ", C/H not of this track";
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

class Info {
 public:
  Info(std::ostream& out, std::ostream& err, bool sectors)
      : out_(out), err_(err), sectors_(sectors) {}

  int Run(const std::string& path) {
    if (!image_.Open(path.c_str())) {
      err_ << "d88info: " << EscapeControls(path) << ": cannot open: " << image_.GetOpenError()
           << "\n";
      return 1;
    }
    file_size_ = image_.GetFileSize();
    if (image_.GetDiskCount() == 0) {
      err_ << "d88info: " << EscapeControls(path)
           << ": not a D88 image: shorter than one 688-byte disk header\n";
      return 1;
    }
    out_ << EscapeControls(path) << ": " << image_.GetDiskCount()
         << (image_.GetDiskCount() == 1 ? " disk" : " disks") << ", " << file_size_
         << " bytes\n";
    for (int d = 0; d < image_.GetDiskCount(); ++d) ShowDisk(d);
    CheckForMektarn();
    return 0;
  }

 private:
  std::vector<SectorId> Ids(int track) {
    // A track can list at most this many headers before the IDs run out of
    // room: enough for any sector count a header can give.
    std::vector<std::uint8_t> raw(4 * 65536);
    const int bytes = image_.GetSectorIds(track, raw.data(), static_cast<int>(raw.size()));
    std::vector<SectorId> ids;
    for (int i = 0; i + 4 <= bytes; i += 4) {
      const std::size_t at = static_cast<std::size_t>(i);
      ids.push_back({raw[at], raw[at + 1], raw[at + 2], raw[at + 3]});
    }
    return ids;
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

    std::vector<int> present, unreadable;
    std::vector<std::string> lines;
    std::vector<int> first_of_line, last_of_line;
    std::vector<std::pair<int, std::vector<SectorId>>> listing;
    for (int t = 0; t < D88Image::kTrackCount; ++t) {
      if (image_.GetTrackOffset(t) == 0) continue;
      const std::vector<SectorId> ids = Ids(t);
      if (ids.empty()) {
        unreadable.push_back(t);
        continue;
      }
      present.push_back(t);
      const std::string line = Describe(t, ids);
      if (!lines.empty() && lines.back() == line && last_of_line.back() == t - 1) {
        last_of_line.back() = t;
      } else {
        lines.push_back(line);
        first_of_line.push_back(t);
        last_of_line.push_back(t);
      }
      if (sectors_) listing.emplace_back(t, ids);
    }
    out_ << "  tracks present: " << (present.empty() ? "none" : Ranges(present)) << "\n";
    if (!unreadable.empty()) {
      out_ << "  tracks listed but unreadable: " << Ranges(unreadable) << "\n";
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int a = first_of_line[i], b = last_of_line[i];
      const std::string head = "  " + (a == b ? "track " + std::to_string(a)
                                               : "tracks " + std::to_string(a) + "-" +
                                                     std::to_string(b)) + ": ";
      out_ << Wrapped(head + lines[i], head.size());
    }
    if (!listing.empty()) out_ << "  sectors as C/H/R/N, in stored order:\n";
    for (const auto& [track, ids] : listing) ShowIds(track, ids);
  }

  // Every ID as C/H/R/N in stored order, wrapped to the line width.
  void ShowIds(int track, const std::vector<SectorId>& ids) {
    std::string line = "    track " + std::to_string(track) + ":";
    const std::size_t indent = line.size() + 1;
    for (const SectorId& id : ids) {
      line += " " + std::to_string(id.c) + "/" + std::to_string(id.h) + "/" +
              std::to_string(id.r) + "/" + std::to_string(id.n);
    }
    out_ << Wrapped(line, indent);
  }

  // Looks for every sector whose bytes mektarn keeps, one by one, so that
  // all of the missing ones are named and not only the first of a run.
  void CheckForMektarn() {
    image_.SelectDisk(0);
    image_.SetSectorRange(kFirstSector, kLastSector);
    struct Missing {
      std::string file;
      int track, c, h;
      std::vector<int> r;
    };
    std::vector<Missing> missing;
    int needed = 0, lacking = 0;
    std::vector<std::uint8_t> sector(kSectorSize);
    std::vector<Extraction> runs(kExtractions.begin(), kExtractions.end());
    runs.push_back(kMdatData);
    for (const Extraction& x : runs) {
      int c = x.c, h = x.h, r = x.r;
      for (int done = 0; done < x.keep; done += kSectorSize) {
        ++needed;
        const int want = std::min(kSectorSize, x.keep - done);
        const int track = 2 * c + h;
        if (image_.ReadSector(track, c, h, r, kSizeCode, sector.data(), want) < want) {
          ++lacking;
          if (missing.empty() || missing.back().file != x.file ||
              missing.back().track != track) {
            missing.push_back({x.file, track, c, h, {}});
          }
          missing.back().r.push_back(r);
        }
        if (r == kLastSector) {
          r = kFirstSector;
          c += h;
          h = 1 - h;
        } else {
          ++r;
        }
      }
    }
    if (missing.empty()) {
      out_ << "for mektarn: disk 0 holds all " << needed << " sectors it reads\n";
    } else {
      out_ << "for mektarn: disk 0 lacks " << lacking << " of the " << needed
           << " sectors it reads:\n";
      for (const Missing& m : missing) {
        out_ << "  " << m.file << ": track " << m.track << " (C " << m.c << ", H " << m.h
             << ") R " << Ranges(m.r) << "\n";
      }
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
  if (paths.size() != 1) {
    err << "Usage: d88info [--sectors] IMAGE\n";
    return 1;
  }
  return Info(out, err, sectors).Run(paths[0]);
}

}  // namespace mektarn
