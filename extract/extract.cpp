#include "extract.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console_main.h"
#include "console_text.h"
#include "arguments.h"
#include "d88_image.h"
#include "game_disk.h"
#include "image_kind.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "merged_dumps.h"
#include "open_image.h"
#include "output_file.h"
#include "printable.h"
#include "salvage.h"
#include "system_failures.h"

namespace mektarn {
namespace {

constexpr const char* kGun02 = "GUN02.BIN";

// Every MDAT file is a slot of at least this size, zero-filled, followed by
// a copy of GUN02.BIN.
constexpr std::size_t kMdatSlotSize = 5353;

// Scripts read this line as it has always been; the help starts with it.
constexpr char kUsage[] = "Usage: mektarn [d88file]\n";
constexpr char kHelp[] =
    "       mektarn --salvage d88file\n"
    "       mektarn [--salvage] --merge d88file d88file...\n"
    "Extracts GUN01.BIN, GUN02.BIN and MDAT00 to MDAT16 from the game's disk into\n"
    "the current directory, replacing files of those names. d88file names the\n"
    "disk image, in any form: a D88 image, a raw sector image (of any common size,\n"
    "as d88conv --help lists them), an ImageDisk,\n"
    "Teledisk, NFD, FDI, DMK or DCP/DCU file, a floppy drive, or a flux dump: a\n"
    "SuperCard Pro, HFE, HxC MFM or MAME floppy image (MFI) file, or a KryoFlux\n"
    "stream set (its folder or any one of its trackCC.H.raw files).\n"
    "The whole disk is read and checked first: when no disk of the image holds\n"
    "all sixteen MDAT records, nothing is written; nor when a FAT12 file system on\n"
    "the disk gives the sectors mektarn reads to files of other names (another\n"
    "program's disk, the files named). Missing or unreadable sectors\n"
    "are named, and are zeros in the files. A damaged dump is told from another\n"
    "disk, and its damaged sectors named; --salvage then writes the files it still\n"
    "holds, each record up to the last whose end marker is found. --merge makes\n"
    "one disk of several dumps of it (any containers), each sector from the first\n"
    "dump that reads it good.\n"
    "Exit status: 0 when all nineteen files were written; 2 when they were, but\n"
    "some hold bytes the image says may be wrong (each named, with the files that\n"
    "hold them); 1 when not all were written.\n"
    "An image named like an option is reached as ./--help.\n"
    "d88info d88file shows what an image holds; man mektarn tells more.\n";

class Extractor {
 public:
  Extractor(std::ostream& out, std::ostream& err, const ExtractHooks& hooks, bool salvage)
      : out_(out), err_(err), hooks_(hooks), salvage_(salvage) {}

  // Several dumps of one disk, read as the one disk they make.
  int RunMerged(const std::vector<std::string>& paths) {
    OpenedImage opened;
    const MergeOutcome merged = OpenMergedDumps(image_, paths, opened, &TracksJudged());
    if (merged.kind != MergeOutcome::Kind::kNone) {
      if (merged.kind == MergeOutcome::Kind::kCannotOpen) Say(err_, kCannotOpenShiftJis);
      Say(err_, "mektarn: " + EscapeControls(merged.path) + ": " + EscapeControls(merged.reason));
      return 1;
    }
    std::string label;
    for (const std::string& path : paths) label += (label.empty() ? "" : " + ") + EscapeControls(path);
    const std::string image = "mektarn: " + label + ": ";
    const std::vector<std::string>& lines = merged.disagreements;
    for (std::size_t i = 0; i < lines.size() && i < kNamedDamage; ++i) {
      if (!Say(err_, image + "warning: " + lines[i])) return 1;
    }
    if (lines.size() > kNamedDamage &&
        !Say(err_, image + "warning: and " + std::to_string(lines.size() - kNamedDamage) +
                       " more sectors the dumps disagree on")) {
      return 1;
    }
    return Judged(image);
  }

  int Run(const char* path) {
    OpenedImage opened;
    if (!OpenImage(image_, path, opened, &TracksJudged())) {
      // The line the tool has always given first, for whoever looks for it;
      // then one that names the file and the reason.
      Say(err_, kCannotOpenShiftJis);
      Say(err_, "mektarn: " + EscapeControls(path) + ": cannot open: " + image_.GetOpenError());
      return 1;
    }
    // Everything is read and judged before any file is touched, so that a
    // wrong or damaged disk leaves the files already in the folder as they
    // were.
    const std::string image = "mektarn: " + EscapeControls(path) + ": ";
    if (!opened.archive.empty()) {
      Say(err_, image + opened.archive);
      return 1;
    }
    return Judged(image, &opened);
  }

 private:
  // The open image judged, and its files written when it is the game's.
  // opened, for a file read as given, names a file that holds none of the
  // sectors mektarn reads and is no disk image as d88info does.
  int Judged(const std::string& image, const OpenedImage* opened = nullptr) {
    GameDisk game = FindGameDisk(image_);
    if (game.disk < 0 && game.considered < 0 && game.unreadable.empty() && opened != nullptr) {
      const std::string what = WhatTheFileIs(image_, *opened, GeometryHint::kConv);
      if (!what.empty()) {
        Say(err_, image + "not a D88 image: " + EscapeControls(what));
        return 1;
      }
    }
    if (game.disk < 0 && salvage_ && !game.damage.empty()) return Salvage(image, game);
    if (game.disk < 0) {
      // What could not be read comes first: it may be why the records are
      // not all there. Those of the MDAT data are named with the refusal.
      for (const UnreadableSector& u : game.unreadable) {
        const bool named = std::any_of(game.damage.begin(), game.damage.end(), [&u](const auto& d) {
          return d.first.track == u.sector.track && d.first.r == u.sector.r;
        });
        if (!named && !Say(err_, "mektarn: " + std::string(u.file) + ": warning: " +
                                     SectorName(u.sector) + ": " + u.text)) {
          return 1;
        }
      }
      for (const std::string& line : RefusalLines(game)) Say(err_, image + line);
      return 1;
    }
    if (game.disk > 0 && !Say(err_, image + "warning: disk 0 does not hold the data; reading disk " +
                                        std::to_string(game.disk) + " instead")) {
      return 1;
    }
    std::vector<RunRead> runs;
    bool damaged = false;
    for (const Extraction& x : kRuns) {
      runs.push_back(&x == &kRuns.back() ? std::move(game.mdat) : ReadRun(image_, x));
      if (&x == &kRuns.back()) break;
      if (!Warn(x, runs.back())) return 1;
      damaged = damaged || AnyDamaged(runs.back());
    }
    const RunRead& mdat = runs.back();
    const std::vector<MdatRecord> records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size());
    const std::vector<SectorBlame> blame = BlameRecords(mdat, records);
    if (!WarnGun02Copies(image, runs[1], 0, kMdatRecordCount) || !WarnMdat(image, blame)) return 1;
    for (int k = 1; k <= kMdatRecordCount; ++k) damaged = damaged || HoldsDamage(blame, k);
    for (std::size_t i = 0; i < kExtractions.size(); ++i) {
      const Extraction& x = kExtractions[i];
      const std::uint8_t* data = runs[i].bytes.data();
      const auto size = static_cast<std::size_t>(x.keep);
      if (!(x.mdat ? WriteMdat(x.file, data, size) : WriteGun(x.file, data, size))) {
        return 1;
      }
    }
    for (int k = 1; k <= kMdatRecordCount; ++k) {
      char name[8];
      std::snprintf(name, sizeof name, "MDAT%02d", k);
      const MdatRecord& record = records[static_cast<std::size_t>(k - 1)];
      if (!WriteMdat(name, mdat.bytes.data() + record.begin, record.size)) return 1;
    }
    return damaged ? kWrittenWithDamage : 0;
  }

  // A damaged dump: every file it holds, each record up to the last whose
  // end marker is found, the others named. Status 1 when a file was not
  // written, which is every time: a disk whose sixteen records all split
  // is not salvaged but read.
  int Salvage(const std::string& image, const GameDisk& game) {
    if (!Say(err_, image + "warning: " + game.refusal + "; writing the files it holds whole")) {
      return 1;
    }
    image_.SelectDisk(game.considered);
    std::vector<RunRead> runs;
    std::vector<bool> held;
    bool damaged = false;
    for (const Extraction& x : kExtractions) {
      runs.push_back(ReadRun(image_, x));
      held.push_back(runs.back().from_image > 0);
      if (held.back() && !Warn(x, runs.back())) return 1;
      damaged = damaged || (held.back() && AnyDamaged(runs.back()));
    }
    const RunRead& mdat = game.mdat;
    // Every MDAT file ends with GUN02.BIN.
    const bool gun02 = held[1];
    const SalvageCut cut = gun02 ? CutRecords(mdat) : SalvageCut();
    const std::vector<SectorBlame> blame = BlameRecords(mdat, cut.records);
    const int last = static_cast<int>(cut.records.size());
    if (gun02 && (held[2] || last > 0) &&
        !WarnGun02Copies(image, runs[1], held[2] ? 0 : 1, last)) {
      return 1;
    }
    if (gun02 && !WarnMdat(image, blame)) return 1;
    for (int k = 1; k <= last; ++k) damaged = damaged || HoldsDamage(blame, k);
    std::size_t written = 0;
    for (std::size_t i = 0; i < kExtractions.size(); ++i) {
      const Extraction& x = kExtractions[i];
      if (!held[i] || (x.mdat && !gun02)) continue;
      const std::uint8_t* data = runs[i].bytes.data();
      const auto size = static_cast<std::size_t>(x.keep);
      if (!(x.mdat ? WriteMdat(x.file, data, size) : WriteGun(x.file, data, size))) return 1;
      ++written;
    }
    for (std::size_t k = 0; k < cut.records.size(); ++k) {
      const std::string name = RecordNames(static_cast<int>(k) + 1, static_cast<int>(k) + 1);
      if (!WriteMdat(name.c_str(), mdat.bytes.data() + cut.records[k].begin, cut.records[k].size)) {
        return 1;
      }
      ++written;
    }
    for (std::size_t i = 0; i < kExtractions.size(); ++i) {
      if (held[i] || (kExtractions[i].mdat && !gun02)) continue;
      Say(err_, "mektarn: " + std::string(kExtractions[i].file) +
                    ": was not written: none of its sectors are in the image");
    }
    if (!gun02 || last < kMdatRecordCount) {
      const int first = last + 1;
      const std::string names = RecordNames(gun02 ? first : 0, kMdatRecordCount);
      const char* were = first == kMdatRecordCount && gun02 ? " was" : " were";
      Say(err_, image + names + were + " not written: " +
                    (gun02 ? cut.reason : std::string(kGun02) + " was not written"));
    }
    if (written < kExtractions.size() + static_cast<std::size_t>(kMdatRecordCount)) return 1;
    return damaged ? kWrittenWithDamage : 0;
  }

  static bool AnyDamaged(const RunRead& run) {
    return std::any_of(run.sectors.begin(), run.sectors.end(),
                       [](const SectorRead& s) { return s.damaged; });
  }

  // Each MDAT file, MDAT`first` to MDAT`last` of those written, ends with
  // a copy of GUN02.BIN and so holds whatever damage that holds.
  bool WarnGun02Copies(const std::string& image, const RunRead& gun02, int first, int last) {
    if (!AnyDamaged(gun02) || first > last) return true;
    return Say(err_, image + "warning: " + RecordNames(first, last) +
                         (first == last ? " ends" : " end") +
                         " with a copy of GUN02.BIN, damaged bytes included");
  }

  // Each doubtful sector of the MDAT data with the records that hold its
  // bytes, and apart from them those whose cut rests on it: a wrong byte
  // there may have hidden an end marker or made one.
  bool WarnMdat(const std::string& image, const std::vector<SectorBlame>& blame) {
    const std::string warning = image + "warning: ";
    for (const SectorBlame& b : blame) {
      const std::string sector = SectorName(b.sector) + ": " + b.doubts;
      const bool one = b.first_holder == b.last_holder;
      const std::string line =
          b.first_holder == 0
              ? "no file holds bytes of " + sector
              : RecordNames(b.first_holder, b.last_holder) + (one ? " holds" : " hold") +
                    " bytes of " + sector;
      if (!Say(err_, warning + line)) return false;
      if (b.first_cut_after > 0 &&
          !Say(err_, warning + RecordNames(b.first_cut_after, b.last_cut_after) +
                         (b.first_cut_after == b.last_cut_after ? " was" : " were") +
                         " cut after it")) {
        return false;
      }
    }
    return true;
  }

  // Sectors missing from the image leave zeros in the file, which is still
  // made; the user must hear of that, and of every sector whose bytes are
  // not a trustworthy copy.
  bool Warn(const Extraction& x, const RunRead& run) {
    const std::string file = "mektarn: " + std::string(x.file) + ": warning: ";
    for (const auto& [sector, text] : run.Warnings()) {
      if (!Say(err_, file + SectorName(sector) + ": " + text)) return false;
    }
    if (run.from_image < x.keep &&
        !Say(err_, file + "sectors missing, only " + std::to_string(run.from_image) + " of " +
                       std::to_string(x.keep) + " bytes were read from the image")) {
      return false;
    }
    return true;
  }

  bool WriteGun(const char* name, const std::uint8_t* data, std::size_t size) {
    OutputFile file(name);
    file.Write(data, size);
    return Finish(file, " was created.");
  }

  // A record longer than the slot is written whole, with no fill.
  bool WriteMdat(const char* name, const std::uint8_t* data, std::size_t size) {
    OutputFile file(name);
    file.Write(data, size);
    if (size < kMdatSlotSize) file.WriteZeros(kMdatSlotSize - size);
    if (!AppendGun02(file)) return false;
    return Finish(file, " is created.");
  }

  // The copy is what GUN02.BIN holds, and that must be what this run wrote:
  // anyone who can write into the folder could have put another file, or a
  // link to one, in its place since.
  bool AppendGun02(OutputFile& file) {
    if (hooks_.before_gun02_read) hooks_.before_gun02_read(file.name());
    std::string reason;
    if (!ReadBackUnchanged(kGun02, gun02_, reason)) {
      Say(err_, "mektarn: " + file.name() + ": cannot append " + kGun02 + ": " + reason);
      return false;
    }
    file.Write(gun02_.data(), gun02_.size());
    return true;
  }

  bool Finish(OutputFile& file, const char* done) {
    if (!file.Commit(hooks_.temp_files)) {
      Say(err_, "mektarn: " + file.name() + ": " + file.error());
      return false;
    }
    if (file.name() == kGun02) gun02_ = file.bytes();
    // Flushed line by line, so that a failed write ends the run at once
    // rather than after files nobody was told of.
    if (!Say(out_, file.name() + done)) {
      Say(err_, "mektarn: standard output: cannot write: " + WriteFailure(out_));
      return false;
    }
    return true;
  }

  // Writes one line; false when the stream could not take it.
  static bool Say(std::ostream& stream, const std::string& line) {
    stream << line << '\n' << std::flush;
    return !stream.fail();
  }

  std::ostream& out_;
  std::ostream& err_;
  const ExtractHooks& hooks_;
  const bool salvage_;
  D88Image image_;
  std::vector<std::uint8_t> gun02_;
};

int Extract(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const ExtractHooks& hooks) {
  // An empty path is a path that cannot be opened, as it always was.
  const Arguments args = ParseArguments(argc, argv, {"--salvage", "--merge"}, true);
  if (args.help || args.version) {
    if (args.help) {
      out << kUsage << kHelp;
    } else {
      out << "mektarn " MEKTARN_VERSION "\n";
    }
    return OutputReached("mektarn", out, err) ? 0 : 1;
  }
  // A second image is a usage error unless --merge asks for several:
  // scripts rely on it.
  const bool merge = args.Has("--merge");
  if (args.bad || args.operands.empty() || (!merge && args.operands.size() != 1)) {
    err << kUsage << std::flush;
    return 1;
  }
  Extractor extractor(out, err, hooks, args.Has("--salvage"));
  return merge ? extractor.RunMerged(args.operands) : extractor.Run(args.operands[0].c_str());
}

}  // namespace

int RunExtract(int argc, const char* const* argv, std::ostream& out,
               std::ostream& err, const ExtractHooks& hooks) {
  return CatchOutOfMemory("mektarn", err, [&] { return Extract(argc, argv, out, err, hooks); });
}

}  // namespace mektarn
