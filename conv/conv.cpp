#include "conv.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "arguments.h"
#include "d88_image.h"
#include "image_kind.h"
#include "open_image.h"
#include "printable.h"
#include "system_failures.h"

namespace mektarn {
namespace {

constexpr char kUsage[] = "Usage: d88conv IN OUT\n";
constexpr char kHelp[] =
    "Usage: d88conv IN OUT\n"
    "Writes OUT, a D88 image of IN, for emulators that take D88 only: IN is a raw\n"
    "sector image (737280 bytes), an ImageDisk (.IMD), Teledisk (.TD0), NFD, FDI\n"
    "(Anex86), DMK or DCP/DCU file. OUT is replaced only once it is complete;\n"
    "notes about IN are warnings. man d88conv tells more.\n";

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), ec);
}

int Convert(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks) {
  const Arguments args = ParseArguments(argc, argv, {});
  if (args.help || args.version) {
    out << (args.help ? kHelp : "d88conv " MEKTARN_VERSION "\n");
    return OutputReached("d88conv", out, err) ? 0 : 1;
  }
  if (args.bad || args.operands.size() != 2) {
    err << kUsage << std::flush;
    return 1;
  }
  const std::string in = args.operands[0], out_path = args.operands[1];
  const std::string in_name = "d88conv: " + EscapeControls(in) + ": ";
  const std::string out_name = "d88conv: " + EscapeControls(out_path) + ": ";
  D88Image image;
  OpenedImage opened;
  if (!OpenImage(image, in.c_str(), opened)) {
    err << in_name << "cannot open: " << image.GetOpenError() << "\n" << std::flush;
    return 1;
  }
  if (opened.container == Container::kD88) {
    // Only what d88info would list as a D88 image is one; anything else is
    // named for what it looks like.
    const std::string why = opened.archive.empty() ? WhyNotD88(image) : opened.archive;
    if (why.empty()) {
      err << in_name << "already a D88 image\n" << std::flush;
    } else {
      err << in_name << "not an image d88conv reads: " << why << "\n" << std::flush;
    }
    return 1;
  }
  const std::vector<std::uint8_t>* made = image.GetMemoryImage();
  if (made == nullptr) return 1;
  for (const std::string& note : opened.conversion.notes) {
    err << in_name << "warning: " << EscapeControls(note) << "\n";
  }
  if (opened.conversion.more_notes > 0) {
    err << in_name << "warning: and " << opened.conversion.more_notes << " more "
        << (opened.conversion.more_notes == 1 ? "note" : "notes") << " like these\n";
  }
  err << std::flush;
  std::vector<std::uint8_t> bytes = ReadableAsD88(*made);
  if (SameFile(in, out_path)) {
    err << out_name << "is the same file as the input\n" << std::flush;
    return 1;
  }
  OutputFile file(out_path);
  if (!file.CommitBytes(bytes.data(), bytes.size(), hooks)) {
    err << out_name << file.error() << "\n" << std::flush;
    return 1;
  }
  out << EscapeControls(out_path) << " was created.\n";
  return OutputReached("d88conv", out, err) ? 0 : 1;
}

}  // namespace

int RunConv(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks) {
  return CatchOutOfMemory("d88conv", err, [&] { return Convert(argc, argv, out, err, hooks); });
}

}  // namespace mektarn
