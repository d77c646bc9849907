#include "info.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "brief_report.h"
#include "compare_report.h"
#include "console_main.h"
#include "file_hash.h"
#include "json_report.h"
#include "open_image.h"
#include "printable.h"
#include "report.h"
#include "system_failures.h"
#include "text_report.h"

namespace mektarn {
namespace {

enum class Form { kText, kBrief, kJson };

constexpr char kUsage[] = "Usage: d88info [--sectors] [--map] [--brief | --json] IMAGE...\n";
constexpr char kCompareUsage[] = "Usage: d88info --compare [--json] IMAGE IMAGE\n";

// Follows kUsage in the help.
constexpr char kHelp[] =
    "       d88info [--sectors] [--map] [--brief | --json] --merge IMAGE...\n"
    "       d88info --compare [--json] IMAGE IMAGE\n"
    "Shows what disk images hold: their container, disks, tracks and sector\n"
    "layout, sectors stored with errors or marks, the checksums of their sector\n"
    "data, and whether mektarn finds its data on them. --sectors also lists every\n"
    "sector's C/H/R/N, --map draws a map of the sectors (. good, C CRC error,\n"
    "D deleted mark, ? other doubt, - not there, * read by mektarn). --brief gives\n"
    "one line a file, --json one JSON document for all; neither takes another\n"
    "listing option. On a terminal lines fit its width; to a file or a pipe each\n"
    "item is one line. --merge lists the one disk that several dumps of it make,\n"
    "each sector from the first dump that reads it good; dumps that disagree are\n"
    "named. --compare names every sector that differs between two images, with\n"
    "both sides; status 0 when none does, 1 when some do, 2 when an image cannot\n"
    "be read. A disk with a FAT12 file system (MS-DOS, MSX-DOS, PC-98, FM TOWNS,\n"
    "Human68k) has its label and files listed: name, size, date, the tracks each\n"
    "lies on. man d88info tells more.\n"
    "A file is told by its content, never its name, in this order:\n";

class Info {
 public:
  Info(std::ostream& out, std::ostream& err, Form form, bool sectors, bool map, std::size_t width)
      : out_(out), err_(err), form_(form), text_(out, sectors, map, width), json_(out) {}

  // Reports on every file in turn; the status is 0 when each could be read.
  int RunAll(const std::vector<std::string>& paths, bool merge) {
    int status = 0;
    if (form_ == Form::kJson) json_.Begin();
    if (merge) {
      status = RunMerged(paths);
      json_.HandOn();
    }
    for (std::size_t i = 0; i < paths.size() && !merge; ++i) {
      if (Run(paths[i]) != 0) status = 1;
      json_.HandOn();
    }
    if (form_ == Form::kJson) json_.End();
    return status;
  }

 private:
  int Fail(const std::string& path, const std::string& what, const FileHash* hash = nullptr) {
    err_ << "d88info: " << EscapeControls(path) << ": " << what << "\n";
    if (form_ == Form::kJson) json_.Failure(path, what, hash);
    return 1;
  }

  int RunMerged(const std::vector<std::string>& paths) {
    OpenedImage opened;
    std::string failed;
    std::vector<bool> folders;
    const std::string why = report_.OpenMerged(paths, opened, failed, folders);
    if (!why.empty()) return Fail(failed, why);
    std::string joined;
    for (const std::string& path : paths) joined += (joined.empty() ? "" : " + ") + path;
    std::vector<DumpHash> dumps;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      DumpHash dump;
      dump.path = paths[i];
      dump.folder = i < folders.size() && folders[i];
      if (!dump.folder && form_ != Form::kBrief) dump.hash = HashFile(paths[i], hash_buffer_);
      dumps.push_back(std::move(dump));
    }
    Show(joined, opened, FileHash(), dumps);
    return 0;
  }

  int Run(const std::string& path) {
    OpenedImage opened;
    bool not_image = false;
    const std::string why = report_.Open(path, opened, not_image);
    if (!why.empty() && !not_image) return Fail(path, why);
    if (!why.empty()) {
      // A catalogue in JSON names every file it was given by its checksum.
      const FileHash hash = form_ == Form::kJson ? HashFile(path, hash_buffer_) : FileHash();
      return Fail(path, why, form_ == Form::kJson ? &hash : nullptr);
    }
    // A folder has no bytes of its own to name it by.
    const bool folder = opened.conversion.folder_files > 0;
    const FileHash file_hash = form_ == Form::kBrief || folder
                                   ? FileHash()
                                   : report_.HashOpenFile(path, hash_buffer_);
    Show(path, opened, file_hash);
    return 0;
  }

  void Show(const std::string& path, const OpenedImage& opened, const FileHash& file_hash,
            const std::vector<DumpHash>& dumps = {}) {
    const std::string name = EscapeControls(path);
    report_.Judge();
    switch (form_) {
      case Form::kText:
        text_.Write(report_, name, opened, file_hash, dumps);
        break;
      case Form::kBrief:
        WriteBrief(out_, report_, name, opened);
        break;
      case Form::kJson:
        json_.Write(report_, path, opened, file_hash, dumps);
        break;
    }
  }

  std::ostream& out_;
  std::ostream& err_;
  Form form_;
  TextReport text_;
  JsonReport json_;
  ImageReport report_;
  // Kept from one file to the next for its room.
  std::vector<std::uint8_t> hash_buffer_;
};

int InfoCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                std::size_t width) {
  const Arguments args = ParseArguments(
      argc, argv, {"--sectors", "--map", "--brief", "--json", "--merge", "--compare"});
  if (args.help || args.version) {
    if (args.help) {
      out << kUsage << kHelp << kContainerOrder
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
  const bool merge = count("--merge") > 0;
  if (count("--compare") > 0) {
    if (args.bad || args.operands.size() != 2 || brief || sectors || map || merge) {
      err << kCompareUsage << std::flush;
      return 2;
    }
    const int status = CompareImages(args.operands[0], args.operands[1], json, out, err);
    if (!OutputReached("d88info", out, err)) return 2;
    return status;
  }
  // --brief and --json are forms of their own; --sectors and --map add to
  // the text form.
  if (!args.bad && (brief || json) && brief + json + sectors + map > 1) {
    err << "d88info: " << (brief ? "--brief" : "--json") << " takes no other listing option\n";
    return 1;
  }
  if (args.bad || args.operands.empty()) {
    err << kUsage;
    return 1;
  }
  const Form form = brief ? Form::kBrief : json ? Form::kJson : Form::kText;
  const int status = Info(out, err, form, sectors, map, width).RunAll(args.operands, merge);
  if (!OutputReached("d88info", out, err)) return 1;
  err << std::flush;
  return err.fail() ? 1 : status;
}

}  // namespace

int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            std::size_t width) {
  return CatchOutOfMemory("d88info", err,
                          [&] { return InfoCommand(argc, argv, out, err, width); });
}

int RunInfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunInfo(argc, argv, out, err, 0);
}

}  // namespace mektarn
