#include "pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "arguments.h"
#include "d88_image.h"
#include "folder_file.h"
#include "game_disk.h"
#include "held_disk.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "open_image.h"
#include "printable.h"
#include "raw_image.h"
#include "sector_doubts.h"
#include "written_image.h"

namespace mektarn {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = "Usage: mektarn-pack IMAGE [OUT]\n";
// Follows kUsage in the help.
constexpr char kHelp[] =
    "       mektarn-pack --room IMAGE\n"
    "Writes OUT, a copy of the game's disk image IMAGE with the files of the\n"
    "current folder put back where mektarn reads them from: GUN01.BIN, GUN02.BIN,\n"
    "MDAT00 and MDAT01 to MDAT16, each one that is there as a regular file.\n"
    "An MDAT file of 8937 bytes or less holds its record in its first 5353 bytes,\n"
    "up to its last byte that is not zero; a longer one in all but its last 3584.\n"
    "OUT is of IMAGE's kind when it is a D88, raw, HFE or ImageDisk file, a D88\n"
    "image otherwise. Without OUT, IMAGE-packed with IMAGE's extension (.d88 for\n"
    "a D88 image made of another kind) is written beside IMAGE; a KryoFlux set\n"
    "gives FOLDER-packed.d88 beside its folder, an archive ARCHIVE-packed.d88\n"
    "beside it. OUT is never written into the set IMAGE is read from.\n"
    "Nothing is written when a file cannot go back whole, or when none of the\n"
    "nineteen files is in the folder; OUT is read back as mektarn reads it before\n"
    "it is put in place. --room says how many bytes the MDAT area has free.\n"
    "man mektarn-pack tells more.\n";

// A D88 image is copied whole in memory, and read back from there.
constexpr std::int64_t kMaxCopiedImage = 64 * 1024 * 1024;

// The MDAT file layout mektarn writes: a record slot, then GUN02.BIN.
constexpr std::size_t kMdatSlotSize = 5353;
constexpr std::size_t kGun02Size = 3584;
constexpr std::size_t kMdatFileSize = kMdatSlotSize + kGun02Size;
constexpr std::size_t kMdatAreaSize = static_cast<std::size_t>(kMdatData.keep);
// No record longer than this fits after the header, so no more of an MDAT
// file is ever needed.
constexpr std::size_t kLongestRecord = kMdatAreaSize - kMdatHeaderSize;

constexpr std::size_t kFileCount = 3 + kMdatRecordCount;

std::string FileName(std::size_t index) {
  if (index < kExtractions.size()) return kExtractions[index].file;
  const std::size_t k = index - 2;
  return std::string("MDAT") + static_cast<char>('0' + k / 10 % 10) + static_cast<char>('0' + k % 10);
}

std::string RecordName(std::size_t k) { return FileName(k + 2); }

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

// The kinds OUT is written as, as its messages name them: the input's own
// where it is one of these, the D88 image the door made of it (the first)
// otherwise.
struct OutKind {
  Container kind;
  const char* name;
};
constexpr OutKind kOutKinds[] = {{Container::kD88, "a D88 image"},
                                 {Container::kRaw, "a raw image"},
                                 {Container::kImd, "an ImageDisk file"},
                                 {Container::kHfe, "an HFE file"}};

const OutKind& OutKindOf(Container input) {
  for (const OutKind& out : kOutKinds) {
    if (out.kind == input) return out;
  }
  return kOutKinds[0];
}

const char* KindName(Container container) { return OutKindOf(container).name; }

// "raw image", "HFE file" and the like.
std::string KindNoun(Container container) {
  const std::string name = KindName(container);
  return name.substr(name.find(' ') + 1);
}

Container OutputKind(Container input) { return OutKindOf(input).kind; }

constexpr std::int32_t kSectorsPerTrack = kLastSector - kFirstSector + 1;

// Where the splitter ends record k (1 to 16) of data: at an FE or FF
// followed by 06, or in record 16 at an FF after a BC. Past the data the
// look-ahead sees 0, as the splitter's does.
bool EndsAt(const std::vector<std::uint8_t>& data, std::size_t pos, std::size_t k) {
  const std::uint8_t b = data[pos];
  const std::uint8_t next = pos + 1 < data.size() ? data[pos + 1] : 0;
  return (b >= 0xFE && next == 0x06) ||
         (k == kMdatRecordCount && b == 0xFF && pos > 0 && data[pos - 1] == 0xBC);
}

// A record and where it came from.
struct Record {
  std::vector<std::uint8_t> bytes;  // all of it, unless it cannot fit anyway
  std::size_t length = 0;
  bool from_folder = false;
};

// The record an MDAT file holds: in a file of mektarn's size or less, its
// slot up to the last byte that is not zero (the slot's fill); in a longer
// one, everything before the GUN02.BIN copy, since a long record has no fill.
Record RecordOf(const FolderFile& file) {
  Record record;
  record.from_folder = true;
  const auto size = static_cast<std::uint64_t>(file.size);
  if (size > kMdatFileSize) {
    record.length = static_cast<std::size_t>(std::min<std::uint64_t>(size - kGun02Size, SIZE_MAX));
    record.bytes.assign(file.bytes.begin(),
                        file.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(record.length, file.bytes.size())));
    return record;
  }
  std::size_t end = std::min(file.bytes.size(), kMdatSlotSize);
  while (end > 0 && file.bytes[end - 1] == 0) --end;
  record.bytes.assign(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  record.length = end;
  return record;
}

// A written sector whose bytes change, as a range of the image.
struct Change {
  RunSector sector;
  SectorInfo info;
  std::string file;  // the file whose bytes come first in it
  std::int64_t first, end;
};

class Packer {
 public:
  Packer(std::ostream& out, std::ostream& err, const PackHooks& hooks)
      : out_(out), err_(err), hooks_(hooks) {}

  int Run(const std::string& path, std::string out_path, bool room_only) {
    const std::string image_name = EscapeControls(path);
    if (!OpenImage(image_, path.c_str(), opened_)) {
      return Refuse(image_name, "cannot open: " + image_.GetOpenError());
    }
    if (!opened_.archive.empty()) return Refuse(image_name, opened_.archive);
    if (opened_.container == Container::kD88 && opened_.source_size > kMaxCopiedImage) {
      return Refuse(image_name, "it is " + std::to_string(opened_.source_size) +
                                    " bytes; mektarn-pack copies D88 images of up to " +
                                    std::to_string(kMaxCopiedImage) + " bytes");
    }
    game_ = FindGameDisk(image_);
    if (game_.disk < 0) return Refuse(image_name, game_.refusal);
    if (room_only) return Room(image_name);
    // Nothing is written back into an archive: the packed image is a D88
    // file beside it.
    const bool archive = !opened_.from_archive.empty();
    kind_ = archive ? Container::kD88 : OutputKind(opened_.container);
    // A raw image of another size than the game's disk is written as the
    // D88 image the door made of it: a raw one is written in the game's
    // geometry only.
    if (kind_ == Container::kRaw && opened_.source_size != kRawImageSize) kind_ = Container::kD88;
    // A set of stream files is its folder: a copy named after the file
    // given would land among the files it is read from.
    const std::string set =
        opened_.container == Container::kKryoFlux && !archive ? KryoFluxSetFolder(path) : "";
    if (out_path.empty()) {
      out_path = !set.empty() ? PackedPath(set, false)
                              : PackedPath(path, !archive && (kind_ != Container::kD88 ||
                                                              opened_.container == Container::kD88));
    }
    const std::string out_name = EscapeControls(out_path);
    // Nor over the files it puts back: MDAT05 is read before OUT is written.
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < kFileCount; ++i) taken.push_back(FileName(i));
    const std::string into = WritesIntoInput(out_path, {path}, "the image", taken);
    if (!into.empty()) return Refuse(out_name, into);

    // What mektarn reads from the image, run by run: the files that are
    // not in the folder, and the bytes nothing may change.
    for (const Extraction& x : kRuns) {
      was_.push_back(&x == &kRuns.back() ? std::move(game_.mdat) : ReadRun(image_, x));
    }
    if (!ReadFolder() || !Rebuild()) return 1;

    std::vector<std::uint8_t> bytes;
    if (!ImageBytes(image_name, bytes)) return 1;
    const std::vector<std::uint8_t>* new_runs[] = {&gun01_, &gun02_, nullptr, &mdat_};
    for (std::size_t i = 0; i < kRuns.size(); ++i) {
      // The header is written as part of the MDAT data.
      if (new_runs[i] != nullptr && !Place(i, *new_runs[i], bytes)) return 1;
    }
    if (!changes_.empty() && !CheckOverlaps(image_name)) return 1;

    std::vector<std::uint8_t> image;
    switch (archive || (opened_.container == Container::kRaw && kind_ == Container::kD88)
                ? Container::kMerged
                : opened_.container) {
      case Container::kD88: image = std::move(bytes); break;
      case Container::kRaw: image = RawOf(std::move(bytes)); break;
      case Container::kHfe:
      case Container::kImd:
        if (!Rewrite(out_name, std::move(bytes), image)) return 1;
        break;
      default: image = ReadableAsD88(std::move(bytes)); break;
    }
    bytes = std::vector<std::uint8_t>();
    if (hooks_.before_read_back) hooks_.before_read_back(image);
    D88Image back;
    if (!ReadBack(out_name, image, back)) return 1;
    const std::vector<std::uint8_t>& written = kind_ == Container::kD88 ? *back.GetMemoryImage() : image;
    return Write(image_name, out_path, written);
  }

 private:
  // The nineteen names, each taken when it is a regular file; only as many
  // bytes are read as can go back.
  bool ReadFolder() {
    for (std::size_t i = 0; i < kFileCount; ++i) {
      const std::string name = FileName(i);
      const std::size_t limit = i < kExtractions.size()
                                    ? static_cast<std::size_t>(kExtractions[i].keep)
                                    : kLongestRecord + kGun02Size;
      files_[i] = ReadFolderFile(name, limit);
      if (!files_[i].error.empty()) return Fail(name, "cannot read: " + files_[i].error);
      if (!files_[i].other.empty()) {
        warnings_.push_back(name + ": warning: it is " + files_[i].other +
                            ", not a regular file; the image's bytes are kept");
      }
      if (files_[i].present) taken_.push_back(name);
    }
    if (taken_.empty()) {
      // A run in the wrong folder would give a copy of the image that looks
      // like the edited one.
      std::error_code ec;
      const fs::path here = fs::current_path(ec);
      return Fail(ec ? std::string(".") : EscapeControls(here.u8string()),
                  "nothing to put back: none of GUN01.BIN, GUN02.BIN and MDAT00 to MDAT16 is "
                  "in this folder");
    }
    return true;
  }

  // What mektarn-pack --room says: the room the image's records leave.
  int Room(const std::string& image_name) {
    const std::size_t free = MdatBytesFree(game_.mdat);
    return Say(out_, image_name + ": the MDAT area has " + std::to_string(free) +
                         " bytes free; its header and records take " +
                         std::to_string(kMdatAreaSize - free) + " of its " +
                         std::to_string(kMdatAreaSize) + " bytes")
               ? 0
               : 1;
  }

  // The new runs: GUN01.BIN and GUN02.BIN as given, and the MDAT data made
  // of the header and the sixteen records, checked so that the splitter
  // cuts it into exactly these records.
  bool Rebuild() {
    gun01_ = was_[0].bytes;
    gun02_ = was_[1].bytes;
    for (std::size_t i = 0; i < 2; ++i) {
      const FolderFile& file = files_[i];
      const auto size = static_cast<std::size_t>(kExtractions[i].keep);
      if (!file.present) continue;
      if (file.size != static_cast<std::int64_t>(size)) {
        return Fail(FileName(i), "it is " + std::to_string(file.size) + " bytes, not " +
                                     std::to_string(size));
      }
      (i == 0 ? gun01_ : gun02_) = file.bytes;
    }
    mdat_ = was_[3].bytes;
    if (files_[2].present) {
      if (files_[2].size < static_cast<std::int64_t>(kMdatHeaderSize)) {
        return Fail(FileName(2), "it is " + std::to_string(files_[2].size) +
                                     " bytes, too short for the 32-byte MDAT header");
      }
      std::copy_n(files_[2].bytes.begin(), kMdatHeaderSize, mdat_.begin());
    }
    const std::vector<MdatRecord> split = SplitMdatRecords(was_[3].bytes.data(), was_[3].bytes.size());
    std::size_t total = kMdatHeaderSize;
    for (std::size_t k = 1; k <= kRecords; ++k) {
      Record& record = records_[k - 1];
      const FolderFile& file = files_[k + 2];
      if (file.present) {
        record = RecordOf(file);
      } else {
        const MdatRecord& r = split[k - 1];
        const auto from = was_[3].bytes.begin() + static_cast<std::ptrdiff_t>(r.begin);
        record.bytes.assign(from, from + static_cast<std::ptrdiff_t>(r.size));
        record.length = r.size;
      }
      begin_[k - 1] = total;
      total = record.length > SIZE_MAX - total ? SIZE_MAX : total + record.length;
    }
    if (total > kMdatAreaSize) {
      // The file that grew is the one to shorten, whichever record the
      // area's end falls in.
      const std::size_t free = MdatBytesFree(was_[3]);
      std::string grew, also;
      std::size_t longer = 0;
      for (std::size_t k = 1; k <= kRecords; ++k) {
        const Record& record = records_[k - 1];
        if (!record.from_folder || record.length <= split[k - 1].size) continue;
        if (grew.empty()) {
          grew = RecordName(k);
          longer = record.length - split[k - 1].size;
        } else {
          also += (also.empty() ? "" : ", ") + RecordName(k);
        }
      }
      if (!grew.empty()) {
        return Fail(grew, "it is " + std::to_string(longer) +
                              " bytes longer than before; the MDAT area has " +
                              std::to_string(free) +
                              " bytes free, so the records are " +
                              std::to_string(total - kMdatAreaSize) + " bytes too long for it" +
                              (also.empty() ? "" : " (" + also + " grew too)"));
      }
      std::size_t k = 1;
      while (begin_[k - 1] + records_[k - 1].length <= kMdatAreaSize) ++k;
      return Fail(RecordName(k), "byte " + std::to_string(kMdatAreaSize - begin_[k - 1]) +
                                     " passes the end of the " + std::to_string(kMdatAreaSize) +
                                     "-byte MDAT area; the records are " +
                                     std::to_string(total - kMdatAreaSize) +
                                     " bytes too long for it");
    }
    // The bytes after the new end of record 16 stay as they were.
    for (std::size_t k = 1; k <= kRecords; ++k) {
      std::copy(records_[k - 1].bytes.begin(), records_[k - 1].bytes.end(),
                mdat_.begin() + static_cast<std::ptrdiff_t>(begin_[k - 1]));
    }
    for (std::size_t k = 1; k <= kRecords; ++k) {
      if (!CheckRecord(k)) return false;
    }
    return true;
  }

  bool CheckRecord(std::size_t k) {
    const Record& record = records_[k - 1];
    const std::string name = RecordName(k);
    const std::size_t begin = begin_[k - 1], end = begin + record.length;
    if (record.length == 0) {
      return Fail(name, "it holds no record: its first " + std::to_string(kMdatSlotSize) +
                            " bytes are all zero");
    }
    if (k > 1 && mdat_[begin] != 0x06) {
      return Fail(name, "byte 0 is " + Hex(mdat_[begin]) +
                            ", not the 0x06 that starts every record after the first");
    }
    for (std::size_t pos = begin; pos + 1 < end; ++pos) {
      if (EndsAt(mdat_, pos, k)) {
        const bool before_06 = mdat_[pos] >= 0xFE && mdat_[pos + 1] == 0x06;
        return Fail(name, "byte " + std::to_string(pos - begin) +
                              " is an end marker inside the record (" +
                              (before_06 ? Hex(mdat_[pos]) + " before 0x06" : "0xFF after 0xBC") +
                              "); the record would end there");
      }
    }
    if (EndsAt(mdat_, end - 1, k)) return true;
    // An end byte the next record does not follow with 0x06 is that
    // record's fault, and its check says so.
    if (k < kRecords && mdat_[end - 1] >= 0xFE) return true;
    if (!record.from_folder) {
      return Fail(name, "the record kept from the image ends with " + Hex(mdat_[end - 1]) +
                            ", which ends it only before a 0x06, and at byte " +
                            std::to_string(end) +
                            " of the MDAT data none follows; give " + name +
                            " a record that ends with 0xBC 0xFF");
    }
    return Fail(name, "its record ends at byte " + std::to_string(record.length - 1) + " with " +
                          Hex(mdat_[end - 1]) + ", not with " +
                          (k < kRecords ? "an end byte (0xFE or 0xFF)" : "0xBC 0xFF"));
  }

  // The file a byte of run i comes from, and where in that file.
  std::pair<std::string, std::size_t> FileByte(std::size_t run, std::size_t pos) const {
    if (run != 3) return {FileName(run), pos};
    if (pos < kMdatHeaderSize) return {FileName(2), pos};
    std::size_t k = kRecords;
    while (k > 1 && begin_[k - 1] > pos) --k;
    return {RecordName(k), pos - begin_[k - 1]};
  }

  // The bytes OUT is made from: the D88 file itself, or the image the door
  // made of another container.
  bool ImageBytes(const std::string& image_name, std::vector<std::uint8_t>& bytes) {
    if (opened_.container != Container::kD88) {
      bytes = *image_.GetMemoryImage();
      return true;
    }
    bytes.resize(static_cast<std::size_t>(image_.GetFileSize()));
    constexpr std::int64_t kChunk = 1024 * 1024;
    for (std::int64_t pos = 0; pos < image_.GetFileSize(); pos += kChunk) {
      const std::int64_t n = std::min(kChunk, image_.GetFileSize() - pos);
      if (image_.ReadFileBytesOnce(pos, bytes.data() + pos, n) != n) {
        return Fail(image_name, "it ended at byte " + std::to_string(pos) +
                                    " while it was copied; it is changing");
      }
    }
    if (!image_.GetReadFailures().empty()) {
      // A copy would hold zeros where the image holds what nobody can read.
      const ReadFailure& f = image_.GetReadFailures().front();
      return Fail(image_name, "bytes " + std::to_string(f.pos) + " to " +
                                  std::to_string(f.pos + f.length - 1) + " cannot be read (" +
                                  f.reason + "); an image that cannot be read whole cannot be copied");
    }
    return true;
  }

  // Puts a run's new bytes into the image, sector by sector, where mektarn
  // reads them: a byte that has no place there (its sector missing, short,
  // cut by the end of the image or unreadable) must be what mektarn reads
  // in its stead.
  bool Place(std::size_t run, const std::vector<std::uint8_t>& now,
             std::vector<std::uint8_t>& bytes) {
    const Extraction& x = kRuns[run];
    const std::vector<std::uint8_t>& before = was_[run].bytes;
    std::size_t place = 0;
    for (const RunSector& s : KeptSectors(x)) {
      const std::size_t room = std::min<std::size_t>(kSectorSize, static_cast<std::size_t>(x.keep) - place);
      SectorInfo info;
      const bool found = image_.FindSector(s.track, s.c, s.h, s.r, kSizeCode, info);
      std::size_t writable = 0;
      if (found && info.unreadable.empty()) {
        writable = static_cast<std::size_t>(std::clamp<std::int64_t>(
            std::min<std::int64_t>(info.data_length, image_.GetFileSize() - info.data_pos), 0,
            static_cast<std::int64_t>(room)));
      }
      for (std::size_t j = writable; j < room; ++j) {
        if (now[place + j] == before[place + j]) continue;
        const auto [file, at] = FileByte(run, place + j);
        const std::string why =
            !found ? "which is not in the image"
            : !info.unreadable.empty()
                ? "which could not be read (" + info.unreadable + ")"
                : "of which the image holds only " + std::to_string(writable) + " bytes";
        return Fail(file, "byte " + std::to_string(at) + " falls on " + SectorName(s) + ", " +
                              why + ", so it cannot be put back");
      }
      std::int64_t first = -1, end = -1;
      for (std::size_t j = 0; j < writable; ++j) {
        std::uint8_t& byte = bytes[static_cast<std::size_t>(info.data_pos) + j];
        if (byte == now[place + j]) continue;
        byte = now[place + j];
        const std::int64_t pos = info.data_pos + static_cast<std::int64_t>(j);
        if (first < 0) {
          first = pos;
          changes_.push_back({s, info, FileByte(run, place + j).first, 0, 0});
        }
        end = pos + 1;
      }
      if (first >= 0) {
        changes_.back().first = first;
        changes_.back().end = end;
      }
      place += room;
    }
    return true;
  }

  // A written sector must hold only its own bytes: if its data shared bytes
  // with a header, a disk header or another sector mektarn reads (a
  // damaged or crafted image), writing it would change what mektarn finds.
  bool CheckOverlaps(const std::string& image_name) {
    std::vector<Change> sorted = changes_;
    std::sort(sorted.begin(), sorted.end(),
              [](const Change& a, const Change& b) { return a.first < b.first; });
    const auto refuse = [&](const Change& c) {
      return Fail(image_name, SectorName(c.sector) +
                                  ": its data shares bytes with a header or another sector of "
                                  "the image, so it cannot be written alone");
    };
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i].first < sorted[i - 1].end) return refuse(sorted[i]);
    }
    // A changed range that [first, end) meets, other than that of the
    // sector whose data starts at `own`; or null.
    const auto meeting = [&sorted](std::int64_t first, std::int64_t end,
                                   std::int64_t own = -1) -> const Change* {
      auto it = std::upper_bound(sorted.begin(), sorted.end(), first,
                                 [](std::int64_t pos, const Change& c) { return pos < c.end; });
      for (; it != sorted.end() && it->first < end; ++it) {
        if (it->info.data_pos != own) return &*it;
      }
      return nullptr;
    };
    constexpr std::int64_t kDiskHeaderSize = 0x2B0;
    constexpr std::int64_t kSectorHeaderSize = 16;
    const std::vector<bool>& tracks = TracksRead();
    const std::vector<RunSector> kept = AllKeptSectors();
    bool ok = true;
    for (std::int32_t d = 0; ok && d < image_.GetDiskCount(); ++d) {
      const std::int64_t at = image_.GetDiskOffset(d);
      if (const Change* c = meeting(at, at + kDiskHeaderSize)) ok = refuse(*c);
      if (!ok || !image_.SelectDisk(d)) continue;
      // Tracks that start at one place hold the same headers.
      std::vector<std::int64_t> listed;
      for (std::int32_t t = 0; ok && t < D88Image::kTrackCount; ++t) {
        const std::int64_t start = at + image_.GetTrackOffset(t);
        if (!tracks[static_cast<std::size_t>(t)] ||
            std::find(listed.begin(), listed.end(), start) != listed.end()) {
          continue;
        }
        listed.push_back(start);
        for (const ListedSector& s : image_.ListSectors(t, D88Image::kMaxWalk).sectors) {
          const std::int64_t header = s.info.data_pos - kSectorHeaderSize;
          if (const Change* c = meeting(header, s.info.data_pos)) {
            ok = refuse(*c);
            break;
          }
        }
      }
      // The data the disk choice reads on the disks before the game's, and
      // every run's on the game's own.
      for (std::size_t i = 0; ok && d <= game_.disk && i < kept.size(); ++i) {
        const RunSector& s = kept[i];
        SectorInfo info;
        if (!image_.FindSector(s.track, s.c, s.h, s.r, kSizeCode, info)) continue;
        const std::int64_t end = info.data_pos + std::min<std::int64_t>(info.data_length, s.asked);
        if (const Change* c = meeting(info.data_pos, end, d == game_.disk ? info.data_pos : -1)) {
          ok = refuse(*c);
        }
      }
    }
    image_.SelectDisk(game_.disk);
    return ok;
  }

  // The made image with the files in it as a file of the input's kind,
  // checked by the door to hold its sectors and flags.
  bool Rewrite(const std::string& out_name, std::vector<std::uint8_t> made,
               std::vector<std::uint8_t>& image) {
    D88Image d88;
    d88.OpenMemory(std::move(made));
    HeldDisk disk;
    std::string why;
    const bool hfe = kind_ == Container::kHfe;
    if (!d88.SelectDisk(0) || !HoldDisk(d88, disk, why) ||
        !WriteHeldDisk(hfe ? WrittenKind::kHfe : WrittenKind::kImd, disk,
                       {ImdDate(), "mektarn-pack " MEKTARN_VERSION}, image, rewrite_warnings_, why)) {
      return Fail(out_name, std::string("cannot be written as ") + KindName(kind_) + ": " + why);
    }
    for (std::string& warning : rewrite_warnings_) warning = out_name + ": warning: " + warning;
    return true;
  }

  // A raw image of the made one: every sector in its place, zeros where
  // the source could not give one.
  static std::vector<std::uint8_t> RawOf(std::vector<std::uint8_t> made) {
    D88Image image;
    image.OpenMemory(std::move(made));
    image.SelectDisk(0);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kRawImageSize), 0);
    for (std::int32_t t = 0; t < 2 * kCylinders; ++t) {
      for (std::int32_t r = kFirstSector; r <= kLastSector; ++r) {
        const auto at =
            static_cast<std::size_t>((t * kSectorsPerTrack + r - kFirstSector) * kSectorSize);
        image.ReadSector(t, t / 2, t % 2, r, kSizeCode, raw.data() + at, kSectorSize);
      }
    }
    return raw;
  }

  // Reads OUT as mektarn will: through the door, the disk choice and the
  // runs, and checks that it gives back every file it was given.
  bool ReadBack(const std::string& out_name, std::vector<std::uint8_t>& image, D88Image& back) {
    const Container expected = kind_;
    OpenedImage opened;
    if (expected != Container::kD88) {
      OpenImageBytes(back, image, opened);
    } else {
      OpenImageBytes(back, std::move(image), opened);
    }
    if (!opened.archive.empty() || opened.container != expected) {
      return Fail(out_name, std::string("with these files it would be read as ") +
                                (opened.archive.empty() ? KindName(opened.container)
                                                        : "an archive") +
                                ", not as the " + KindNoun(expected) + " it is");
    }
    const std::string bug =
        "; nothing was written. This is a bug: please report it with the image and the files";
    GameDisk again = FindGameDisk(back);
    if (again.disk != game_.disk) {
      return Fail(out_name, "read back as mektarn reads it, " +
                                (again.disk < 0 ? "it is refused (" + again.refusal + ")"
                                                : "the data is on disk " +
                                                      std::to_string(again.disk)) +
                                bug);
    }
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> given = {
        {FileName(0), gun01_}, {FileName(1), gun02_}};
    given.emplace_back(FileName(2), std::vector<std::uint8_t>(mdat_.begin(), mdat_.begin() + kMdatHeaderSize));
    std::vector<std::vector<std::uint8_t>> got = {ReadRun(back, kRuns[0]).bytes,
                                                  ReadRun(back, kRuns[1]).bytes,
                                                  ReadRun(back, kRuns[2]).bytes};
    const std::vector<std::uint8_t>& data = again.mdat.bytes;
    const std::vector<MdatRecord> split = SplitMdatRecords(data.data(), data.size());
    for (std::size_t k = 1; k <= kRecords; ++k) {
      given.emplace_back(RecordName(k), records_[k - 1].bytes);
      const auto from = data.begin() + static_cast<std::ptrdiff_t>(split[k - 1].begin);
      got.emplace_back(from, from + static_cast<std::ptrdiff_t>(split[k - 1].size));
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
      const std::vector<std::uint8_t>& want = given[i].second;
      if (got[i] == want) continue;
      const auto diff = std::mismatch(want.begin(), want.end(), got[i].begin(), got[i].end());
      return Fail(out_name, "read back as mektarn reads it, it gives another " + given[i].first +
                                " (from byte " + std::to_string(diff.first - want.begin()) +
                                " on)" + bug);
    }
    return true;
  }

  int Write(const std::string& image_name, const std::string& out_path,
            const std::vector<std::uint8_t>& bytes) {
    std::string taken;
    for (const std::string& name : taken_) taken += (taken.empty() ? "" : ", ") + name;
    if (!Say(out_, "Taken from the folder: " + (taken.empty() ? "none" : taken))) return 1;
    if (game_.disk > 0) {
      Say(err_, "mektarn-pack: " + image_name +
                    ": warning: disk 0 does not hold the data; putting the files on disk " +
                    std::to_string(game_.disk) + " instead");
    }
    for (const std::string& note : opened_.conversion.notes) {
      Say(err_, "mektarn-pack: " + image_name + ": warning: " + EscapeControls(note));
    }
    if (opened_.conversion.more_notes > 0) {
      Say(err_, "mektarn-pack: " + image_name + ": warning: and " +
                    std::to_string(opened_.conversion.more_notes) + " more " +
                    (opened_.conversion.more_notes == 1 ? "note" : "notes") + " like these");
    }
    for (const std::string& warning : warnings_) Say(err_, "mektarn-pack: " + warning);
    for (const std::string& warning : rewrite_warnings_) Say(err_, "mektarn-pack: " + warning);
    for (const Change& c : changes_) {
      // Only the flags, not how the sector lies in the image.
      SectorInfo flags;
      flags.status = c.info.status;
      flags.deleted = c.info.deleted;
      const std::string kept = SectorDoubts(flags, 0, 0);
      if (kept.empty()) continue;
      Say(err_, "mektarn-pack: " + c.file + ": warning: " + SectorName(c.sector) +
                    " is written and keeps its flags, which the game may check: " + kept);
    }
    OutputFile file(out_path);
    if (!file.CommitBytes(bytes.data(), bytes.size(), hooks_.temp_files)) {
      Say(err_, "mektarn-pack: " + EscapeControls(out_path) + ": " + file.error());
      return 1;
    }
    if (!Say(out_, EscapeControls(out_path) + " was created.")) return 1;
    return 0;
  }

  int Refuse(const std::string& name, const std::string& text) {
    Say(err_, "mektarn-pack: " + name + ": " + text);
    return 1;
  }
  bool Fail(const std::string& name, const std::string& text) {
    Refuse(name, text);
    return false;
  }

  // Writes one line, flushed, so that a failed write ends the run at once;
  // a failed standard output is said on standard error.
  bool Say(std::ostream& stream, const std::string& line) {
    errno = 0;
    stream << line << '\n' << std::flush;
    if (!stream.fail()) return true;
    if (&stream == &out_) {
      const int code = errno;
      err_ << "mektarn-pack: standard output: cannot write: "
           << (code != 0 ? std::strerror(code) : "write failed") << "\n" << std::flush;
    }
    return false;
  }

  static constexpr std::size_t kRecords = kMdatRecordCount;

  std::ostream& out_;
  std::ostream& err_;
  const PackHooks& hooks_;
  D88Image image_;
  OpenedImage opened_;
  Container kind_ = Container::kD88;  // of OUT
  GameDisk game_;
  std::vector<RunRead> was_;
  std::array<FolderFile, kFileCount> files_;
  std::vector<std::string> taken_, warnings_, rewrite_warnings_;
  std::vector<std::uint8_t> gun01_, gun02_, mdat_;
  std::array<Record, kRecords> records_;
  std::array<std::size_t, kRecords> begin_{};
  std::vector<Change> changes_;
};

}  // namespace

std::string PackedPath(const std::string& image_path, bool own_extension) {
  // A folder given with its separator ("kf/") is named by what comes before.
  const std::string image = TrimSeparators(image_path);
  const fs::path path = fs::u8path(image);
  // The folder part is kept as it was written, separators and all.
  const std::string folder = image.substr(0, image.size() - path.filename().u8string().size());
  return folder + path.stem().u8string() + "-packed" +
         (own_extension ? path.extension().u8string() : ".d88");
}

int RunPack(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const PackHooks& hooks) {
  const Arguments args = ParseArguments(argc, argv, {"--room"});
  if (args.help || args.version) {
    if (args.help) {
      out << kUsage << kHelp;
    } else {
      out << "mektarn-pack " MEKTARN_VERSION "\n";
    }
    out << std::flush;
    return out.fail() ? 1 : 0;
  }
  const bool room = args.Has("--room");
  if (args.bad || args.operands.empty() || args.operands.size() > (room ? 1u : 2u)) {
    err << kUsage << std::flush;
    return 1;
  }
  return Packer(out, err, hooks)
      .Run(args.operands[0], args.operands.size() == 2 ? args.operands[1] : std::string(), room);
}

}  // namespace mektarn
