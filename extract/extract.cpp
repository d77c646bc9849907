#include "extract.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "arguments.h"
#include "d88_image.h"
#include "game_disk.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "open_image.h"
#include "output_file.h"
#include "printable.h"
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
    "Extracts GUN01.BIN, GUN02.BIN and MDAT00 to MDAT16 from the game's disk into\n"
    "the current directory, replacing files of those names. d88file names the\n"
    "disk image, in any form: a D88 image, a raw sector image, an ImageDisk,\n"
    "Teledisk, NFD, FDI, DMK or DCP/DCU file, a floppy drive, or a flux dump: a\n"
    "SuperCard Pro, HFE or HxC MFM file, or a KryoFlux stream set (its folder or\n"
    "any one of its trackCC.H.raw files).\n"
    "The whole disk is read and checked first: when no disk of the image holds\n"
    "all sixteen MDAT records, nothing is written. Missing or unreadable sectors\n"
    "are named, and are zeros in the files.\n"
    "An image named like an option is reached as ./--help.\n"
    "d88info d88file shows what an image holds; man mektarn tells more.\n";

class Extractor {
 public:
  Extractor(std::ostream& out, std::ostream& err, const ExtractHooks& hooks)
      : out_(out), err_(err), hooks_(hooks) {}

  int Run(const char* path) {
    OpenedImage opened;
    if (!OpenImage(image_, path, opened, &TracksRead())) {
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
    GameDisk game = FindGameDisk(image_);
    if (game.disk < 0) {
      Say(err_, image + game.refusal);
      return 1;
    }
    if (game.disk > 0 && !Say(err_, image + "warning: disk 0 does not hold the data; reading disk " +
                                        std::to_string(game.disk) + " instead")) {
      return 1;
    }
    std::vector<RunRead> runs;
    for (const Extraction& x : kRuns) {
      runs.push_back(&x == &kRuns.back() ? std::move(game.mdat) : ReadRun(image_, x));
      if (!Warn(x, runs.back())) return 1;
    }
    const RunRead& mdat = runs.back();
    const std::vector<MdatRecord> records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size());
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
    return 0;
  }

 private:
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
  D88Image image_;
  std::vector<std::uint8_t> gun02_;
};

int Extract(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const ExtractHooks& hooks) {
  // An empty path is a path that cannot be opened, as it always was.
  const Arguments args = ParseArguments(argc, argv, {}, true);
  if (args.help || args.version) {
    if (args.help) {
      out << kUsage << kHelp;
    } else {
      out << "mektarn " MEKTARN_VERSION "\n";
    }
    return OutputReached("mektarn", out, err) ? 0 : 1;
  }
  if (args.bad || args.operands.size() != 1) {
    err << kUsage << std::flush;
    return 1;
  }
  return Extractor(out, err, hooks).Run(args.operands[0].c_str());
}

}  // namespace

int RunExtract(int argc, const char* const* argv, std::ostream& out,
               std::ostream& err, const ExtractHooks& hooks) {
  return CatchOutOfMemory("mektarn", err, [&] { return Extract(argc, argv, out, err, hooks); });
}

}  // namespace mektarn
