#include "conv.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "arguments.h"
#include "console_main.h"
#include "d88_image.h"
#include "damaged_sectors.h"
#include "disk_header.h"
#include "game_disk.h"
#include "held_disk.h"
#include "image_kind.h"
#include "layout.h"
#include "merged_dumps.h"
#include "open_image.h"
#include "printable.h"
#include "raw_reading.h"
#include "sector_doubts.h"
#include "shift_jis.h"
#include "system_failures.h"
#include "written_image.h"

namespace mektarn {
namespace {

// Scripts read this line; the help starts with it too, broken to fit.
constexpr char kUsage[] =
    "Usage: d88conv [--to d88|raw|hfe|imd] [--geometry CxHxSxB] [--name TEXT] [--write-protect] IN OUT\n";
constexpr char kHelp[] =
    "       d88conv [--to d88|raw|hfe|imd] [--name TEXT] [--write-protect]\n"
    "               -o OUT IN...\n"
    "       d88conv --to raw [--fill[=BYTE]] [--geometry CxHxSxB] IN [OUT]\n"
    "       d88conv --to hfe|imd [--rate 250|300|500] IN [OUT]\n"
    "Writes OUT, a D88 image of IN, for emulators that take D88 only: IN is a raw\n"
    "sector image, an ImageDisk (.IMD), Teledisk (.TD0), NFD, FDI (Anex86), DMK or\n"
    "DCP/DCU file, or a flux dump (SuperCard Pro, HFE, HxC MFM, MFI, or a KryoFlux\n"
    "stream set given as its folder or any one of its files). A raw image is told\n"
    "by its size: 163840 (40x1x8x512), 184320 (40x1x18x256), 256256 (77x1x26x128),\n"
    "327680 (40x2x16x256), 368640 (40x2x9x512), 655360 (80x2x8x512), 737280\n"
    "(80x2x9x512), 1025024 (77x2x26x256), 1228800 (80x2x15x512), 1261568\n"
    "(77x2x8x1024), 1474560 (80x2x18x512), 1720320 (80x2x21x512) or 2949120 bytes\n"
    "(80x2x36x512), or by the geometry its FAT boot sector gives when that fills\n"
    "the file; --geometry reads IN as a raw image of\n"
    "CYLINDERSxHEADSxSECTORSxBYTES whatever it holds. --name and --write-protect\n"
    "set those fields of OUT's disk. --to writes disk 0 of IN, a D88 image too, as\n"
    "another kind:\n"
    "  d88  (the default) keeps every flag: CRC errors, deleted marks, no data\n"
    "  raw  keeps no flag, only the sectors' bytes, and warns of each flag lost;\n"
    "       --fill[=BYTE] fills the sectors and tracks IN lacks (zeros unless BYTE\n"
    "       is given) to the whole disk of its media byte (2D 40 cylinders, 2DD 80,\n"
    "       2HD 77 or 80), or further when IN goes further; no larger than the\n"
    "       largest standard disk, 1474560 bytes\n"
    "  hfe  an HFE file for floppy emulators (HxC, Gotek with FlashFloppy): keeps\n"
    "       data CRC errors, deleted marks, IDs without data and FM tracks; an\n"
    "       ID CRC error reads as no sector, a repeated ID as its first copy\n"
    "  imd  an ImageDisk file: keeps data CRC errors, deleted marks, no data and\n"
    "       FM tracks; an ID CRC error reads as a data CRC error\n"
    "Without OUT, raw, hfe and imd write NAME.img, NAME.hfe or NAME.imd beside IN\n"
    "(a KryoFlux set's folder), never over a file. HFE and ImageDisk files are\n"
    "written at the data rate most tracks fit, 250 kbit/s or 500, warned of where\n"
    "the media byte says another; --rate 250|300|500 writes that rate instead.\n"
    "OUT is read back as it is made before it replaces anything; notes about IN\n"
    "are warnings (of a flux dump, each track with fewer sectors than its\n"
    "neighbours or its gaps leave room for), and so is every damaged sector OUT\n"
    "holds. d88conv -o OUT IN... makes one image of up to 1000 dumps of a disk,\n"
    "each sector from the first dump that reads it good. OUT is never a file or\n"
    "KryoFlux set IN is read from. Exit status: 0 when OUT was written, 2 when it\n"
    "was but holds damaged sectors, 1 when it was not. man d88conv tells more.\n";

// Lines of the help are no wider than this; the usage line, which must
// stay as it is, is broken where it is not.
constexpr std::size_t kHelpWidth = 80;

constexpr std::size_t kNameLength = 16;

// Warnings about sectors a raw image cannot keep as they are; past these,
// only their number.
constexpr std::size_t kMaxWarnings = 64;
// Damaged sectors of a D88 image written, and disagreements of dumps,
// named; past these, only their number.
constexpr std::size_t kMaxNamed = 16;
// Filled sectors named one a line; past these, only their number.
constexpr std::size_t kFilledShown = 16;
// The largest disk a raw image is written for: 80 cylinders, 2 heads, 18
// sectors of 512 bytes.
constexpr std::size_t kLargestStandardDisk = 1474560;
// The density byte of a sector recorded in FM.
constexpr std::uint8_t kSingleDensity = 0x40;

// Lines as warnings, the first kMaxNamed of them, then how many more.
void WarnNamed(std::ostream& err, const std::string& prefix, const std::vector<std::string>& lines,
               const char* more) {
  for (std::size_t i = 0; i < lines.size() && i < kMaxNamed; ++i) {
    err << prefix << "warning: " << EscapeControls(lines[i]) << "\n";
  }
  if (lines.size() > kMaxNamed) {
    err << prefix << "warning: and " << lines.size() - kMaxNamed << " more " << more << "\n";
  }
  err << std::flush;
}

std::string TrackName(int t) {
  return "track " + std::to_string(t) + " (C " + std::to_string(t / 2) + ", H " +
         std::to_string(t % 2) + ")";
}

// What a track of a raw image holds: every sector number from `first` on,
// once each, of one size.
struct TrackShape {
  std::size_t count = 0;
  int first = 0;
  int n = 0;
  bool alike = false;  // numbered first to first + count - 1, one size
  std::string Text() const {
    const std::string bytes = n <= 23 ? std::to_string(128 << n) + " bytes" : "N " + std::to_string(n);
    if (!alike) return std::to_string(count) + " sectors that are not numbered in a row or not of one size";
    return std::to_string(count) + (count == 1 ? " sector R " : " sectors R ") + std::to_string(first) +
           (count == 1 ? "" : "-" + std::to_string(first + static_cast<int>(count) - 1)) + " of " + bytes;
  }
  bool operator==(const TrackShape& o) const {
    return alike && o.alike && count == o.count && first == o.first && n == o.n;
  }
};

TrackShape ShapeOf(const TrackListing& listing) {
  const std::vector<ListedSector>& sectors = listing.sectors;
  TrackShape shape;
  shape.count = static_cast<std::size_t>(listing.total);
  // A track listed only in part holds more sectors than one of a raw image
  // can.
  if (sectors.empty() || sectors.size() != shape.count) return shape;
  shape.n = sectors[0].n;
  std::vector<int> numbers;
  for (const ListedSector& s : sectors) {
    if (s.n != shape.n) return shape;
    numbers.push_back(s.r);
  }
  std::sort(numbers.begin(), numbers.end());
  shape.first = numbers[0];
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != shape.first + static_cast<int>(i)) return shape;
  }
  shape.alike = shape.n <= 6;
  return shape;
}

// The cylinders of the whole disk of a media byte, which emulators tell a
// raw image's by its size: 2D 40, 2DD 80, 2HD 77 for the formats of 1024-
// and 256-byte sectors (the PC-98's and X68000's 1.2 MB, 8-inch disks)
// and 80 for those of 512 (1.2 and 1.44 MB); 0 for a byte that names none.
int MediaCylinders(int media, const TrackShape& shape) {
  switch (media) {
    case 0x00: return 40;
    case 0x10: return 80;
    case 0x20: return shape.alike && shape.n == 2 ? 80 : 77;
    default: return 0;
  }
}

// What --fill asks for: the byte that stands for what the image lacks,
// and the cylinders of the whole disk where more is known of it than its
// media byte says.
struct Fill {
  bool on = false;
  std::uint8_t byte = 0;
  int known_cylinders = 0;
};

// Whether the sectors of a track are some of those the reference shape
// holds, each once and of its size: what filling can complete.
bool PartOf(const TrackListing& listing, const TrackShape& shape) {
  if (!shape.alike || listing.sectors.size() != static_cast<std::size_t>(listing.total)) return false;
  std::vector<bool> seen(shape.count, false);
  for (const ListedSector& s : listing.sectors) {
    const int k = s.r - shape.first;
    if (s.n != shape.n || k < 0 || k >= static_cast<int>(shape.count) || seen[static_cast<std::size_t>(k)]) {
      return false;
    }
    seen[static_cast<std::size_t>(k)] = true;
  }
  return true;
}

// "track 7 (C 3, H 1)", "tracks 7, 20-21"; of one side, tracks `step`
// apart are a range: "tracks 48-158 of side 0".
std::string TracksText(const std::vector<int>& tracks, int step = 1) {
  if (tracks.size() == 1) return TrackName(tracks[0]);
  std::string text = "tracks ";
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + step) ++j;
    text += (i > 0 ? ", " : "") + std::to_string(tracks[i]) +
            (j > i ? "-" + std::to_string(tracks[j]) : "");
    i = j + 1;
  }
  return text;
}

// Disk 0 of the image as a raw image: its tracks in order, the sectors of
// each in order of their numbers. Only a disk whose tracks are all alike
// and where they belong (track 2 x C + H holding the IDs of C and H) can be
// one; why not, naming the track, otherwise. With fill, a track or sector
// the image lacks is written as that byte, the tracks being alike as most
// of them are. What a raw image cannot keep (a status, a mark, data
// shorter than its size) and what was filled are warnings.
bool RawSectors(D88Image& image, const Fill& fill, std::vector<std::uint8_t>& raw, std::string& why,
                std::vector<std::string>& warnings) {
  image.SelectDisk(0);
  std::map<int, TrackListing> tracks;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    if (image.GetTrackOffset(t) == 0) continue;
    // Sector numbers are bytes: a track of more sectors than that is no
    // raw image's, and need not be listed further.
    TrackListing listing = image.ListSectors(t, 256);
    if (listing.sectors.empty()) {
      why = TrackName(t) + " cannot be read";
      return false;
    }
    tracks.emplace(t, std::move(listing));
  }
  if (tracks.empty()) {
    why = "disk 0 has no tracks";
    return false;
  }
  const std::string hint = "; --fill writes it with the gaps filled";
  if (tracks.begin()->first != 0 && !fill.on) {
    why = TrackName(0) + " is not in the image" + hint;
    return false;
  }
  // The shape most tracks have, which a track short of sectors (track 0
  // too) is filled up to; without fill, every track must be as track 0.
  TrackShape common;
  std::map<std::tuple<std::size_t, int, int>, int> counts;
  int most = 0;
  for (const auto& t : tracks) {
    const TrackShape here = ShapeOf(t.second);
    const int n = here.alike ? ++counts[{here.count, here.first, here.n}] : 0;
    if (n > most) {
      most = n;
      common = here;
    }
  }
  const TrackShape shape = fill.on && common.alike ? common : ShapeOf(tracks.begin()->second);
  const int heads =
      std::any_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.first % 2 == 1; }) ? 2 : 1;
  // Both sides of every cylinder up to the last, or side 0 of each; filled,
  // up to the last of the disk the media byte names, never fewer.
  const int cylinders =
      std::max({tracks.rbegin()->first / 2 + 1, fill.on ? MediaCylinders(image.GetMediaType(), shape) : 0,
                fill.on ? fill.known_cylinders : 0});
  const int last = heads == 2 ? 2 * cylinders - 1 : 2 * cylinders - 2;
  std::vector<int> filled_tracks;
  std::vector<std::string> filled_sectors;
  for (int t = 0; t <= last; t += 3 - heads) {
    const auto track = tracks.find(t);
    if (track == tracks.end()) {
      if (fill.on) {
        filled_tracks.push_back(t);
        continue;
      }
      why = TrackName(t) + " is not in the image" + hint;
      return false;
    }
    const TrackShape here = ShapeOf(track->second);
    if (!(here == shape) && !(fill.on && PartOf(track->second, shape))) {
      why = TrackName(t) + " holds " + here.Text();
      if (fill.on) {
        why += ", where most tracks hold " + shape.Text();
      } else {
        why += (t == 0 ? "" : ", where track 0 holds " + shape.Text()) +
               (PartOf(track->second, common) || PartOf(tracks.begin()->second, here) ? hint : "");
      }
      return false;
    }
    for (const ListedSector& s : track->second.sectors) {
      if (s.c != t / 2 || s.h != t % 2) {
        why = TrackName(t) + " R " + std::to_string(s.r) + " has C " + std::to_string(s.c) +
              ", H " + std::to_string(s.h) + " in its ID";
        return false;
      }
    }
  }
  const auto size = static_cast<std::size_t>(128) << shape.n;
  // A few headers may ask for a disk of hundreds of megabytes: the image
  // is held to the largest disk a drive formats, before it is made.
  const std::size_t per_track = shape.count * size;
  std::size_t total = 0;
  for (int t = 0; t <= last; t += 3 - heads) {
    total += per_track;
    if (total > kLargestStandardDisk) {
      const std::size_t whole = static_cast<std::size_t>(last / (3 - heads) + 1) * per_track;
      why = TrackName(t) + " takes it past " + std::to_string(kLargestStandardDisk) +
            " bytes, the largest standard disk (80x2x18x512): " + std::to_string(per_track) +
            " bytes a track would make it " + std::to_string(whole);
      return false;
    }
  }
  std::size_t noted = 0;
  const auto warn = [&](const std::string& text) {
    if (noted++ < kMaxWarnings) warnings.push_back(text);
  };
  std::vector<int> fm_tracks;
  raw.clear();
  raw.reserve(static_cast<std::size_t>(last / (3 - heads) + 1) * shape.count * size);
  for (int t = 0; t <= last; t += 3 - heads) {
    const auto track = tracks.find(t);
    std::vector<const ListedSector*> order(shape.count, nullptr);
    if (track != tracks.end()) {
      for (const ListedSector& s : track->second.sectors) {
        order[static_cast<std::size_t>(s.r - shape.first)] = &s;
      }
    }
    if (track != tracks.end() &&
        std::any_of(track->second.sectors.begin(), track->second.sectors.end(),
                    [](const ListedSector& s) { return (s.info.density & kSingleDensity) != 0; })) {
      fm_tracks.push_back(t);
    }
    for (std::size_t k = 0; k < shape.count; ++k) {
      const ListedSector* s = order[k];
      const std::size_t at = raw.size();
      if (s == nullptr) {
        raw.resize(at + size, fill.byte);
        if (track != tracks.end()) {
          filled_sectors.push_back(TrackName(t) + " R " + std::to_string(shape.first + static_cast<int>(k)));
        }
        continue;
      }
      raw.resize(at + size, 0);
      const std::int64_t stored = std::min<std::int64_t>(s->info.data_length, static_cast<std::int64_t>(size));
      // What does not arrive (an unreadable sector, data cut by the end of
      // the image or stored short) stays zeros.
      if (s->info.unreadable.empty()) image.ReadFileBytes(s->info.data_pos, raw.data() + at, stored);
      std::string doubts = SectorDoubts(s->info, stored, image.GetFileSize());
      if (s->info.data_length != static_cast<std::int32_t>(size)) {
        doubts += (doubts.empty() ? "" : "; ") + std::to_string(s->info.data_length) + " bytes stored, not " +
                  std::to_string(size);
      }
      if (!doubts.empty()) {
        warn(TrackName(t) + " R " + std::to_string(s->r) + ": " + doubts +
             "; the raw image keeps its bytes only");
      }
    }
  }
  if (noted > kMaxWarnings) {
    warnings.push_back("and " + std::to_string(noted - kMaxWarnings) + " more sectors like these");
  }
  if (!fm_tracks.empty()) {
    warnings.push_back(TracksText(fm_tracks) + (fm_tracks.size() == 1 ? " is" : " are") +
                       " recorded in FM, which a raw image does not keep");
  }
  const std::string with = "filled with 0x" + std::string(1, "0123456789ABCDEF"[fill.byte >> 4]) +
                           "0123456789ABCDEF"[fill.byte & 15] + ", not in the image: ";
  if (!filled_tracks.empty()) {
    warnings.push_back(with + TracksText(filled_tracks, 3 - heads) +
                       (heads == 1 && filled_tracks.size() > 1 ? " of side 0" : ""));
  }
  for (std::size_t i = 0; i < filled_sectors.size() && i < kFilledShown; ++i) {
    warnings.push_back(with + filled_sectors[i]);
  }
  if (filled_sectors.size() > kFilledShown) {
    warnings.push_back("and " + std::to_string(filled_sectors.size() - kFilledShown) +
                       " more sectors filled");
  }
  return true;
}

// "0", "229", "0xE5": a byte as --fill takes it.
bool ParseByte(const std::string& text, std::uint8_t& byte) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 3) return false;
  unsigned value = 0;
  for (const char ch : digits) {
    const int d = ch >= '0' && ch <= '9'                ? ch - '0'
                  : hex && ch >= 'a' && ch <= 'f'       ? ch - 'a' + 10
                  : hex && ch >= 'A' && ch <= 'F'       ? ch - 'A' + 10
                                                        : -1;
    if (d < 0) return false;
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(d);
  }
  if (value > 255) return false;
  byte = static_cast<std::uint8_t>(value);
  return true;
}

// The usage line as the help shows it: broken at a space where it is wider
// than a help line, the rest under its first option.
std::string WrappedUsage(const std::string& usage) {
  const std::string line = usage.substr(0, usage.find('\n'));
  if (line.size() <= kHelpWidth) return line + "\n";
  const std::size_t indent = line.find(' ', line.find(' ') + 1) + 1;
  const std::size_t cut = line.rfind(' ', kHelpWidth);
  return line.substr(0, cut) + "\n" + std::string(indent, ' ') + line.substr(cut + 1) + "\n";
}

// The name as the D88 header holds it, or why it cannot be one.
bool NameBytes(const std::string& text, std::string& bytes, std::string& why) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      why = "it holds a control character";
      return false;
    }
  }
  if (!EncodeShiftJis(text, bytes)) {
    why = "it cannot be written in Shift_JIS";
    return false;
  }
  if (bytes.size() > kNameLength) {
    why = "it is " + std::to_string(bytes.size()) + " bytes in Shift_JIS, and a D88 disk name holds " +
          std::to_string(kNameLength);
    return false;
  }
  return true;
}

int Convert(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks) {
  const Arguments args = ParseArguments(argc, argv, {"--write-protect"}, false,
                                        {"--to", "--geometry", "--name", "--rate", "-o"}, {"--fill"});
  if (args.help || args.version) {
    if (args.help) {
      out << WrappedUsage(kUsage) << kHelp;
    } else {
      out << "d88conv " MEKTARN_VERSION "\n";
    }
    return OutputReached("d88conv", out, err) ? 0 : 1;
  }
  const std::string* to = args.Value("--to");
  const std::string kind = to != nullptr ? *to : "d88";
  const bool to_raw = kind == "raw";
  const bool header_fields = args.Has("--name") || args.Has("--write-protect");
  const bool known = kind == "d88" || kind == "raw" || kind == "hfe" || kind == "imd";
  const std::size_t operands = args.operands.size();
  if (!args.bad && known && kind != "d88" && header_fields) {
    err << "d88conv: --to " << kind << " takes neither --name nor --write-protect\n" << std::flush;
    return 1;
  }
  if (!args.bad && known && !to_raw && args.Has("--fill")) {
    err << "d88conv: --fill goes with --to raw only\n" << std::flush;
    return 1;
  }
  const bool has_rate = kind == "hfe" || kind == "imd";
  if (!args.bad && known && !has_rate && args.Has("--rate")) {
    err << "d88conv: --rate goes with --to hfe or --to imd only\n" << std::flush;
    return 1;
  }
  // -o OUT takes the images after it; without it, IN OUT as always, and
  // an image of another kind than D88 may go without OUT.
  const std::string* o = args.Value("-o");
  std::vector<std::string> inputs = args.operands;
  if (o == nullptr && operands == 2) inputs.pop_back();
  const bool merge = inputs.size() > 1;
  if (args.bad || inputs.empty() || !known ||
      (o == nullptr && (operands < (kind != "d88" ? 1u : 2u) || operands > 2)) ||
      (merge && args.Has("--geometry"))) {
    err << kUsage << std::flush;
    return 1;
  }
  int kbps = 0;  // as the tracks show
  const std::string* rate_text = args.Value("--rate");
  if (rate_text != nullptr) {
    kbps = *rate_text == "250" ? 250 : *rate_text == "300" ? 300 : *rate_text == "500" ? 500 : 0;
    if (kbps == 0) {
      err << "d88conv: --rate " << EscapeControls(*rate_text)
          << ": not a rate d88conv writes (250, 300 or 500 kbit/s)\n" << std::flush;
      return 1;
    }
  }
  Fill fill;
  fill.on = args.Has("--fill");
  const std::string* fill_text = args.Value("--fill");
  if (fill_text != nullptr && !ParseByte(*fill_text, fill.byte)) {
    err << "d88conv: --fill=" << EscapeControls(*fill_text)
        << ": not a byte (0 to 255, or 0x00 to 0xFF)\n" << std::flush;
    return 1;
  }
  RawGeometry geometry{};
  const std::string* geometry_text = args.Value("--geometry");
  std::string why;
  if (geometry_text != nullptr && !ParseGeometry(*geometry_text, geometry, why)) {
    err << "d88conv: --geometry " << EscapeControls(*geometry_text) << ": " << why << "\n" << std::flush;
    return 1;
  }
  std::string name;
  const std::string* name_text = args.Value("--name");
  if (name_text != nullptr && !NameBytes(*name_text, name, why)) {
    err << "d88conv: --name " << EscapeControls(*name_text) << ": " << why << "\n" << std::flush;
    return 1;
  }

  const std::string in = inputs[0];
  // Without OUT, the image goes beside IN under a name nothing has; beside
  // the folder of a KryoFlux set, whose stream files name no disk and
  // whose folder is no place for it.
  const std::string extension = to_raw ? ".img" : "." + kind;
  const std::string named_after = ReadAsKryoFluxSet(in) ? KryoFluxSetFolder(in) : in;
  const std::string out_path = o != nullptr ? *o
                               : operands == 2 ? args.operands[1]
                                               : FreeName(named_after, extension, NameTaken);
  if (out_path.empty()) {
    err << "d88conv: " << EscapeControls(in) << ": every name up to "
        << EscapeControls(std::filesystem::u8path(named_after).stem().u8string()) << " (999)"
        << extension << " is taken beside it\n" << std::flush;
    return 1;
  }
  std::string joined;
  for (const std::string& input : inputs) joined += (joined.empty() ? "" : " + ") + input;
  const std::string in_name = "d88conv: " + EscapeControls(joined) + ": ";
  const std::string out_name = "d88conv: " + EscapeControls(out_path) + ": ";
  // Before anything is read: a stream file of the set it reads, or an
  // input, would lose what the run is made of.
  const std::string into = WritesIntoInput(out_path, inputs, "the input");
  if (!into.empty()) {
    err << out_name << into << "\n" << std::flush;
    return 1;
  }
  D88Image image;
  OpenedImage opened;
  if (geometry_text != nullptr) {
    // The geometry given overrides whatever the content looks like, but an
    // archive is still no disk.
    if (!image.Open(in.c_str())) {
      err << in_name << "cannot open: " << image.GetOpenError() << "\n" << std::flush;
      return 1;
    }
    std::uint8_t head[16];
    const std::int64_t n = image.ReadFileBytes(0, head, sizeof head);
    const std::string archive = ArchiveKind(head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (!archive.empty()) {
      err << in_name << "not an image d88conv reads: " << archive << "\n" << std::flush;
      return 1;
    }
    if (image.GetFileSize() != geometry.Size()) {
      err << in_name << "it is " << image.GetFileSize() << " bytes, not the " << geometry.Size()
          << " bytes of a raw image of " << GeometryText(geometry) << "\n" << std::flush;
      return 1;
    }
    ReadAsRaw(image, geometry, opened);
  } else if (merge) {
    const MergeOutcome merged = OpenMergedDumps(image, inputs, opened);
    if (merged.kind != MergeOutcome::Kind::kNone) {
      err << "d88conv: " << EscapeControls(merged.path) << ": " << EscapeControls(merged.reason)
          << "\n" << std::flush;
      return 1;
    }
    WarnNamed(err, in_name, merged.disagreements, "sectors the dumps disagree on");
  } else {
    if (!OpenImage(image, in.c_str(), opened)) {
      err << in_name << "cannot open: " << image.GetOpenError() << "\n" << std::flush;
      return 1;
    }
  }
  if (opened.container == Container::kD88) {
    // Only what d88info would list as a D88 image is one; anything else is
    // named for what it looks like.
    why = WhatTheFileIs(image, opened, GeometryHint::kOwn);
    if (!why.empty()) {
      err << in_name << "not an image d88conv reads: " << why << "\n" << std::flush;
      return 1;
    }
    if (kind == "d88" && opened.from_archive.empty()) {
      err << in_name << "already a D88 image\n" << std::flush;
      return 1;
    }
  }
  for (const std::string& note : opened.conversion.notes) {
    err << in_name << "warning: " << EscapeControls(note) << "\n";
  }
  if (opened.conversion.more_notes > 0) {
    err << in_name << "warning: and " << opened.conversion.more_notes << " more "
        << (opened.conversion.more_notes == 1 ? "note" : "notes") << " like these\n";
  }
  err << std::flush;

  std::vector<std::uint8_t> bytes;
  if (to_raw) {
    std::vector<std::string> warnings;
    // The game's disk is a 2DD disk of its cylinders, whatever a dump of
    // part of it made the media byte: a flux dump's is told from how far
    // it goes.
    if (fill.on && FindGameDisk(image).disk == 0) fill.known_cylinders = kCylinders;
    if (!RawSectors(image, fill, bytes, why, warnings)) {
      err << in_name << "cannot be written as a raw image: " << why << "\n" << std::flush;
      return 1;
    }
    const BelievedDisks disks = BelieveDisks(image);
    if (disks.count > 1) {
      err << in_name << "warning: it holds " << disks.count << " disks; the raw image holds disk 0\n";
    }
    for (const std::string& warning : warnings) err << in_name << "warning: " << warning << "\n";
    err << std::flush;
  } else if (kind != "d88") {
    const WrittenKind written = kind == "hfe" ? WrittenKind::kHfe : WrittenKind::kImd;
    const char* as = kind == "hfe" ? "an HFE file" : "an ImageDisk file";
    HeldDisk disk;
    std::vector<std::string> warnings;
    image.SelectDisk(0);
    if (!HoldDisk(image, disk, why)) {
      err << in_name << "cannot be written as " << as << ": " << why << "\n" << std::flush;
      return 1;
    }
    // The rate told from the tracks is said where the media byte says
    // another, with the way to the byte's where the tracks fit it.
    if (kbps == 0) {
      const ToldRate told = TellRate(written, disk);
      kbps = told.kbps;
      if (!told.disagreement.empty()) {
        warnings.push_back(told.disagreement + (told.media_kbps > told.kbps
                                                    ? "; --rate " + std::to_string(told.media_kbps) +
                                                          " writes it at the byte's"
                                                    : ""));
      }
    }
    std::vector<std::string> kept_warnings;
    if (!WriteHeldDisk(written, disk, {ImdDate(), "d88conv " MEKTARN_VERSION}, bytes, kept_warnings, why,
                       kbps)) {
      err << in_name << "cannot be written as " << as << ": " << why << "\n" << std::flush;
      return 1;
    }
    warnings.insert(warnings.end(), kept_warnings.begin(), kept_warnings.end());
    const BelievedDisks disks = BelieveDisks(image);
    if (disks.count > 1) {
      err << in_name << "warning: it holds " << disks.count << " disks; " << (kind == "hfe" ? "the HFE file" : "the ImageDisk file")
          << " holds disk 0\n";
    }
    for (const std::string& warning : warnings) err << in_name << "warning: " << warning << "\n";
    err << std::flush;
  } else {
    const std::vector<std::uint8_t>* made = image.GetMemoryImage();
    if (made == nullptr) return 1;
    std::vector<std::uint8_t> header_set = *made;
    // A made image holds one disk, whose header starts the image.
    std::copy(name.begin(), name.end(), header_set.begin() + kDiskNameAt);
    if (args.Has("--write-protect")) header_set[kWriteProtectAt] = kWriteProtected;
    bytes = ReadableAsD88(std::move(header_set));
    HeldDisk disk;
    image.SelectDisk(0);
    if (!HoldDisk(image, disk, why) || !ReadsBackAs(WrittenKind::kD88, bytes, disk, why)) {
      err << out_name << why << "\n" << std::flush;
      return 1;
    }
  }
  OutputFile file(out_path);
  if (!file.CommitBytes(bytes.data(), bytes.size(), hooks)) {
    err << out_name << file.error() << "\n" << std::flush;
    return 1;
  }
  out << EscapeControls(out_path) << " was created.\n";
  if (!OutputReached("d88conv", out, err)) return 1;
  // Nobody is to take a damaged image for a good one; a raw image was
  // warned of sector by sector already. HFE and ImageDisk keep some flags
  // as others (an ID CRC error as no sector, or as a data CRC error), so
  // their damage is told as OUT reads back. An image written with damaged
  // sectors is not the success an image without is: status 2 says so.
  std::vector<std::string> damaged;
  if (kind == "d88" || to_raw) {
    image.SelectDisk(0);
    damaged = DamagedSectors(image);
    if (!to_raw) WarnNamed(err, out_name, damaged, "damaged sectors");
  } else {
    D88Image back;
    OpenedImage reopened;
    OpenImageBytes(back, std::move(bytes), reopened);
    back.SelectDisk(0);
    damaged = DamagedSectors(back);
    WarnNamed(err, out_name, damaged, "damaged sectors");
  }
  return damaged.empty() ? 0 : kWrittenWithDamage;
}

}  // namespace

int RunConv(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks) {
  return CatchOutOfMemory("d88conv", err, [&] { return Convert(argc, argv, out, err, hooks); });
}

}  // namespace mektarn
