#include "disk_header.h"

#include <cstdio>

#include "printable.h"
#include "shift_jis.h"

namespace mektarn {
namespace {

constexpr std::int64_t kHeaderSize = 0x2B0;
constexpr std::size_t kNameLength = 16;

std::string HexEscape(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
  return text;
}

}  // namespace

bool ReadDiskHeader(D88Image& image, std::int32_t d, DiskHeader& header) {
  const std::int64_t offset = image.GetDiskOffset(d);
  std::uint8_t bytes[0x20];
  if (offset < 0 || image.ReadFileBytes(offset, bytes, sizeof bytes) != sizeof bytes) return false;
  header = DiskHeader();
  header.offset = offset;
  for (std::size_t i = 0; i < kNameLength && bytes[kDiskNameAt + i] != 0; ++i) {
    header.name += static_cast<char>(bytes[kDiskNameAt + i]);
  }
  header.write_protect = bytes[kWriteProtectAt];
  header.media = bytes[kMediaAt];
  header.size = static_cast<std::uint32_t>(bytes[kDiskSizeAt]) |
                static_cast<std::uint32_t>(bytes[kDiskSizeAt + 1]) << 8 |
                static_cast<std::uint32_t>(bytes[kDiskSizeAt + 2]) << 16 |
                static_cast<std::uint32_t>(bytes[kDiskSizeAt + 3]) << 24;
  return true;
}

BelievedDisks BelieveDisks(D88Image& image) {
  BelievedDisks result;
  const std::int64_t file_size = image.GetFileSize();
  std::int64_t end = 0;
  for (std::int32_t d = 0; d < image.GetDiskCount(); ++d) {
    DiskHeader header;
    if (!ReadDiskHeader(image, d, header)) break;
    if (d > 0) {
      bool control = false;
      for (const char ch : header.name) control |= static_cast<std::uint8_t>(ch) < 0x20 || ch == 0x7F;
      if (header.size < kHeaderSize || header.size > file_size - header.offset || control) break;
    }
    ++result.count;
    end = header.offset + header.size;
  }
  result.trailing = result.count > 0 && end < file_size ? file_size - end : 0;
  return result;
}

std::string MediaName(std::uint8_t media) {
  switch (media) {
    case 0x00: return "2D";
    case 0x10: return "2DD";
    case 0x20: return "2HD";
    default: return "";
  }
}

std::string ShownName(const std::string& name) {
  std::string text, shown;
  if (DecodeShiftJis(name, text)) {
    // EscapeControls leaves '"' and '\' alone; inside quotes they would
    // read as the end of the name or an escape. Escaped first, they stay
    // plain ASCII that EscapeControls passes on.
    for (const char ch : text) {
      if (ch == '"' || ch == '\\') {
        shown += HexEscape(static_cast<std::uint8_t>(ch));
      } else {
        shown += ch;
      }
    }
    return EscapeControls(shown);
  }
  for (const char ch : name) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (byte < 0x20 || byte > 0x7E || ch == '"' || ch == '\\') {
      shown += HexEscape(byte);
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace mektarn
