#include "extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_text.h"
#include "d88_image.h"
#include "disk_choice.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "open_image.h"
#include "output_file.h"
#include "printable.h"
#include "sector_doubts.h"

namespace mektarn {
namespace {

constexpr const char* kGun02 = "GUN02.BIN";

// Every MDAT file is a slot of at least this size, zero-filled, followed by
// a copy of GUN02.BIN.
constexpr std::size_t kMdatSlotSize = 5353;

constexpr char kHelp[] =
    "Usage: mektarn IMAGE\n"
    "Extracts GUN01.BIN, GUN02.BIN and MDAT00 to MDAT16 from the game's disk into\n"
    "the current directory, replacing files of those names. IMAGE is a D88 image,\n"
    "a raw sector image, an ImageDisk file or a floppy drive.\n"
    "An image named like an option is reached as ./--help.\n"
    "d88info IMAGE shows what an image holds; man mektarn tells more.\n";

class Extractor {
 public:
  Extractor(std::ostream& out, std::ostream& err, const ExtractHooks& hooks)
      : out_(out), err_(err), hooks_(hooks) {}

  int Run(const char* path) {
    OpenedImage opened;
    if (!OpenImage(image_, path, opened)) {
      // The line the tool has always given first, for whoever looks for it;
      // then one that names the file and the reason.
      Say(err_, kCannotOpenShiftJis);
      Say(err_, "mektarn: " + EscapeControls(path) + ": cannot open: " + image_.GetOpenError());
      return 1;
    }
    // Whatever is wrong with the image as a whole is said before any file
    // is touched, so that good files already in the folder stay.
    const std::string image = "mektarn: " + EscapeControls(path) + ": ";
    const std::int32_t disk = ChooseDisk(image_);
    if (disk < 0) {
      Say(err_, image + "none of the sectors mektarn reads are in this image; "
                        "it is not the right disk");
      return 1;
    }
    if (disk > 0 && !Say(err_, image + "warning: disk 0 does not hold the data; reading disk " +
                                   std::to_string(disk) + " instead")) {
      return 1;
    }
    image_.SetSectorRange(kFirstSector, kLastSector);
    const int blank = BlankByte(image_);
    if (blank >= 0) {
      char value[16];
      std::snprintf(value, sizeof value, "0x%02X", blank);
      Say(err_, image + "the sectors mektarn reads are blank (every byte is " + value +
                    "); it is not the right disk");
      return 1;
    }
    for (const Extraction& x : kExtractions) {
      const std::uint8_t* data = Read(x);
      if (data == nullptr) return 1;
      const auto size = static_cast<std::size_t>(x.keep);
      if (!(x.mdat ? WriteMdat(x.file, data, size) : WriteGun(x.file, data, size))) {
        return 1;
      }
    }
    return SplitMdat() ? 0 : 1;
  }

 private:
  // Sectors missing from the image leave zeros in the buffer, and the files
  // are still made from it; the user must hear of that, and of every
  // sector whose bytes are not a trustworthy copy.
  const std::uint8_t* Read(const Extraction& x) {
    std::uint8_t* buffer =
        x.buffer == Buffer::kDisk ? buffers_->disk.data() : buffers_->mdat.data();
    std::fill(buffer, buffer + x.run_length, std::uint8_t{0});
    const std::int32_t got = image_.ReadSectors(2 * x.c + x.h, x.c, x.h, x.r,
                                                kSizeCode, buffer, x.run_length);
    for (const RunSector& s : KeptSectors(x)) {
      SectorInfo info;
      if (!image_.FindSector(s.track, s.c, s.h, s.r, kSizeCode, info)) break;
      const std::int32_t asked = std::min(info.data_length, s.asked);
      const std::string doubts = SectorDoubts(info, asked, image_.GetFileSize());
      if (!doubts.empty() &&
          !Say(err_, "mektarn: " + std::string(x.file) + ": warning: track " +
                         std::to_string(s.track) + " (C " + std::to_string(s.c) + ", H " +
                         std::to_string(s.h) + ") R " + std::to_string(s.r) + ": " + doubts)) {
        return nullptr;
      }
      // The run stopped at a sector shorter than it asked for.
      if (asked < s.asked) break;
    }
    if (got < x.keep) {
      if (!Say(err_, "mektarn: " + std::string(x.file) + ": warning: sectors missing, only " +
                         std::to_string(got) + " of " + std::to_string(x.keep) +
                         " bytes were read from the image")) {
        return nullptr;
      }
    }
    return buffer;
  }

  bool SplitMdat() {
    const std::uint8_t* data = Read(kMdatData);
    if (data == nullptr) return false;
    const std::vector<MdatRecord> records =
        SplitMdatRecords(data, static_cast<std::size_t>(kMdatData.keep));
    for (int k = 1; k <= kMdatRecordCount; ++k) {
      char name[8];
      std::snprintf(name, sizeof name, "MDAT%02d", k);
      if (static_cast<std::size_t>(k) > records.size()) {
        // Writing on would mean inventing where the record ends.
        Say(err_, "mektarn: " + std::string(name) +
                      ": its record has no end marker in the MDAT data");
        return false;
      }
      const MdatRecord& record = records[static_cast<std::size_t>(k - 1)];
      if (!WriteMdat(name, data + record.begin, record.size)) return false;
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
      const int code = errno;
      Say(err_, std::string("mektarn: standard output: cannot write: ") +
                    (code != 0 ? std::strerror(code) : "write failed"));
      return false;
    }
    return true;
  }

  // Writes one line; false when the stream could not take it.
  static bool Say(std::ostream& stream, const std::string& line) {
    errno = 0;
    stream << line << '\n' << std::flush;
    return !stream.fail();
  }

  struct Buffers {
    std::array<std::uint8_t, 20480> disk{};
    // The MDAT data and one byte after it that stays zero.
    std::array<std::uint8_t, 9472 + 1> mdat{};
  };

  std::ostream& out_;
  std::ostream& err_;
  const ExtractHooks& hooks_;
  D88Image image_;
  std::vector<std::uint8_t> gun02_;
  // Each run clears what it reads into, so that no file holds bytes of
  // another.
  std::unique_ptr<Buffers> buffers_ = std::make_unique<Buffers>();
};

}  // namespace

int RunExtract(int argc, const char* const* argv, std::ostream& out,
               std::ostream& err, const ExtractHooks& hooks) {
  if (argc != 2) {
    err << "Usage: mektarn [d88file]\n" << std::flush;
    return 1;
  }
  const std::string arg = argv[1];
  if (arg == "--help" || arg == "-h" || arg == "--version") {
    out << (arg != "--version" ? kHelp : "mektarn " MEKTARN_VERSION "\n") << std::flush;
    return out.fail() ? 1 : 0;
  }
  return Extractor(out, err, hooks).Run(argv[1]);
}

}  // namespace mektarn
