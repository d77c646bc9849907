#include "conv.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "d88_image.h"
#include "open_image.h"
#include "printable.h"

namespace mektarn {
namespace {

constexpr char kUsage[] = "Usage: d88conv IN OUT\n";
constexpr char kHelp[] =
    "Usage: d88conv IN OUT\n"
    "Writes OUT, a D88 image of IN, a raw sector image (737280 bytes) or an\n"
    "ImageDisk (.IMD) file, for emulators that take D88 only. OUT is replaced\n"
    "only once it is complete. man d88conv tells more.\n";

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), ec);
}

}  // namespace

int RunConv(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const TempFileHooks& hooks) {
  const std::string first = argc == 2 ? argv[1] : "";
  if (first == "--help" || first == "-h" || first == "--version") {
    out << (first != "--version" ? kHelp : "d88conv " MEKTARN_VERSION "\n")
        << std::flush;
    return out.fail() ? 1 : 0;
  }
  if (argc != 3) {
    err << kUsage << std::flush;
    return 1;
  }
  const std::string in = argv[1], out_path = argv[2];
  const std::string in_name = "d88conv: " + EscapeControls(in) + ": ";
  const std::string out_name = "d88conv: " + EscapeControls(out_path) + ": ";
  D88Image image;
  OpenedImage opened;
  if (!OpenImage(image, in.c_str(), opened)) {
    err << in_name << "cannot open: " << image.GetOpenError() << "\n" << std::flush;
    return 1;
  }
  const std::vector<std::uint8_t>* bytes = image.GetMemoryImage();
  if (opened.container == Container::kD88 || bytes == nullptr) {
    err << in_name << "already a D88 image\n" << std::flush;
    return 1;
  }
  if (SameFile(in, out_path)) {
    err << out_name << "is the same file as the input\n" << std::flush;
    return 1;
  }
  OutputFile file(out_path);
  if (!file.CommitBytes(bytes->data(), bytes->size(), hooks)) {
    err << out_name << file.error() << "\n" << std::flush;
    return 1;
  }
  errno = 0;
  out << EscapeControls(out_path) << " was created.\n" << std::flush;
  if (out.fail()) {
    const int code = errno;
    err << "d88conv: standard output: cannot write: "
        << (code != 0 ? std::strerror(code) : "write failed") << "\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace mektarn
