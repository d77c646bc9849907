#include "image_kind.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mektarn {
namespace {

constexpr std::int64_t kDiskHeaderSize = 0x2B0;
// More than the D88 image of any floppy: 164 tracks of 64 KiB.
constexpr std::int64_t kLargestDisk = 164 * 65536;
constexpr char kRawLike[] = "it looks like a raw sector image of ";
// The smallest track offset a D88 header leaves room for: writers that
// keep 160 track entries start the first track at 0x2A0.
constexpr std::uint32_t kTrackTableEnd = 0x2A0;

bool StartsWith(const std::uint8_t* head, std::size_t n, const char* magic, std::size_t at = 0) {
  const std::size_t length = std::strlen(magic);
  return n >= at + length && std::memcmp(head + at, magic, length) == 0;
}

// What a file that is not a D88 image looks like, when its first bytes or
// its size tell; empty otherwise.
std::string LooksLike(const std::uint8_t* head, std::size_t n, std::int64_t size) {
  const std::string archive = ArchiveKind(head, n);
  if (!archive.empty()) return archive;
  if (StartsWith(head, n, "IMD ") && n >= 5 && head[4] >= '0' && head[4] <= '9') {
    return "it starts like an ImageDisk file, but its comment never ends";
  }
  // A Teledisk header that fails its CRC is damaged or no Teledisk file:
  // either way nothing after it can be trusted.
  if ((StartsWith(head, n, "TD") || StartsWith(head, n, "td")) && n >= 12 && head[2] == 0) {
    return "it starts like a Teledisk file, but its header does not match its CRC";
  }
  if (size > 0 && size % 512 == 0) {
    return kRawLike + std::to_string(size) + " bytes";
  }
  bool text = n > 0;
  for (std::size_t i = 0; i < n && text; ++i) {
    const std::uint8_t b = head[i];
    text = b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n' || b == '\r' || b == '\f');
  }
  if (text) return "it is text";
  return "";
}

// Whether the first bytes could start a D88 disk header: a write-protect
// byte of 0x00 or 0x10 and a media byte of a known kind. Only then do the
// header's fields say anything to the user.
bool LooksLikeD88Header(const std::uint8_t* head, std::size_t n) {
  if (n < 0x1C) return true;  // too short to tell; the size says more
  const std::uint8_t protect = head[0x1A], media = head[0x1B];
  return (protect == 0x00 || protect == 0x10) &&
         (media == 0x00 || media == 0x10 || media == 0x20 || media == 0x30 || media == 0x40);
}

std::uint32_t Le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }

// Where the header of disk 0 (the current disk) disagrees with the file,
// or empty: a track it lists starts inside the file, and that track's
// sector headers, as many as the first says, walk from one to the next
// without disagreeing on that number. A dump cut short keeps its header
// and first track, so only the bytes the file holds are asked of; any other
// file's first bytes, taken as a D88 header, send its tracks outside the
// file or walk into headers that say another number.
std::string FieldsDisagree(D88Image& image) {
  const std::int64_t disk = image.GetDiskOffset(0);
  const std::int64_t file = image.GetFileSize();
  int first = -1, outside = -1;
  for (int t = 0; t < D88Image::kTrackCount && first < 0; ++t) {
    const auto entry = static_cast<std::uint32_t>(image.GetTrackOffset(t));
    if (entry == 0) continue;
    if (entry >= kTrackTableEnd && disk + entry < file) {
      first = t;
    } else if (outside < 0) {
      outside = t;
    }
  }
  if (first < 0) {
    if (outside < 0) return "";
    const auto entry = static_cast<std::uint32_t>(image.GetTrackOffset(outside));
    return "disk 0's track table lists no track inside the file (track " +
           std::to_string(outside) + " at " + std::to_string(entry) +
           (entry < kTrackTableEnd ? ", inside its header)"
                                   : ", past the file's " + std::to_string(file) + " bytes)");
  }
  std::int64_t at = disk + static_cast<std::uint32_t>(image.GetTrackOffset(first));
  std::uint32_t count = 0;
  for (std::uint32_t k = 0; k == 0 || k < count; ++k) {
    std::uint8_t header[16];
    if (image.ReadFileBytes(at, header, sizeof header) != static_cast<std::int64_t>(sizeof header)) {
      break;  // the file ends: a dump cut short
    }
    const std::uint32_t said = Le16(header + 4);
    if (k == 0) count = said;
    if (said != count) {
      return "track " + std::to_string(first) + " of disk 0: sector header " +
             std::to_string(k + 1) + " says " + std::to_string(said) + " sectors, the first " +
             std::to_string(count);
    }
    at += 16 + static_cast<std::int64_t>(Le16(header + 14));
  }
  return "";
}

}  // namespace

namespace {

// A tar header: a name, and a checksum field that matches the header's
// bytes (counted with the field as spaces), in octal as every tar writes.
bool IsTarHeader(const std::uint8_t* head, std::size_t n) {
  if (n < 512 || head[0] == 0) return false;
  std::uint32_t field = 0;
  std::size_t i = 148;
  while (i < 156 && head[i] == ' ') ++i;
  const std::size_t first = i;
  for (; i < 156 && head[i] >= '0' && head[i] <= '7'; ++i) field = field * 8 + (head[i] - '0');
  if (i == first || (i < 156 && head[i] != 0 && head[i] != ' ')) return false;
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < 512; ++k) sum += (k >= 148 && k < 156) ? 0x20u : head[k];
  return sum == field;
}

}  // namespace

std::string CompressedStreamKind(const std::uint8_t* head, std::size_t n) {
  const auto starts = [&](const char* magic, std::size_t at = 0) {
    return StartsWith(head, n, magic, at);
  };
  if (starts("\x1F\x8B")) return "gzip file";
  if (starts("\xFD" "7zXZ") && n >= 6 && head[5] == 0) return "xz file";
  // "BZh", the block size, then the first block's magic (the digits of pi)
  // or the end of an empty stream's (the square root of pi).
  if (starts("BZh") && n >= 10 && head[3] >= '1' && head[3] <= '9' &&
      (starts("\x31\x41\x59\x26\x53\x59", 4) || starts("\x17\x72\x45\x38\x50\x90", 4))) {
    return "bzip2 file";
  }
  if (starts("\x28\xB5\x2F\xFD")) return "zstd file";
  if (starts("LZIP") && n >= 5 && head[4] == 1) return "lzip file";
  return "";
}

std::string ArchiveKind(const std::uint8_t* head, std::size_t n) {
  const auto starts = [&](const char* magic, std::size_t at = 0) {
    return StartsWith(head, n, magic, at);
  };
  const std::string stream = CompressedStreamKind(head, n);
  if (!stream.empty()) {
    return std::string(stream[0] == 'x' ? "it is an " : "it is a ") + stream + "; unpack it first";
  }
  if (starts("PK\x03\x04") || starts("PK\x05\x06")) return "it is a ZIP archive; unpack it first";
  if (starts("7z\xBC\xAF\x27\x1C")) return "it is a 7-Zip archive; unpack it first";
  if (starts("Rar!\x1A\x07")) return "it is a RAR archive; unpack it first";
  // LZH headers carry their method, "-lh5-" and the like, at offset 2.
  if ((starts("-lh", 2) || starts("-lz", 2)) && n >= 7 && head[6] == '-') {
    return "it is an LZH archive; unpack it first";
  }
  if (starts("MSCF") && n >= 8 && head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] == 0) {
    return "it is a cabinet archive; unpack it first";
  }
  if (IsTarHeader(head, n)) return "it is a tar archive; unpack it first";
  return "";
}

std::string VolumeKind(const std::uint8_t* at_volume, std::size_t n) {
  return StartsWith(at_volume, n, "\x01" "CD001") ? "it is an ISO 9660 image; unpack it first" : "";
}

std::string WhyNotD88(D88Image& image) {
  const std::int32_t current = image.GetCurrentDisk();
  std::string generic;
  if (image.GetDiskCount() == 0 || !image.SelectDisk(0)) {
    generic = "shorter than one 688-byte disk header";
  } else if (image.GetDiskSize() < 0) {
    // The reader takes sizes as signed, as the format's writers do; the
    // field still holds a number, which is what the user sees in the file.
    generic = "disk 0's size field is " +
              std::to_string(static_cast<std::uint32_t>(image.GetDiskSize())) +
              ", more than 2 GiB";
  } else if (image.GetDiskSize() < kDiskHeaderSize) {
    generic = "disk 0's size field is " + std::to_string(image.GetDiskSize()) +
              ", below the 688-byte header";
  } else if (image.GetDiskSize() > image.GetFileSize() - image.GetDiskOffset(0) &&
             image.GetDiskSize() > kLargestDisk) {
    // A dump cut short says more than the file holds, but never more than
    // a disk: text or code taken for a header says hundreds of MiB.
    generic = "disk 0's size field is " + std::to_string(image.GetDiskSize()) +
              ", more than the file's " + std::to_string(image.GetFileSize()) +
              " bytes and any disk's";
  } else {
    bool listed = false, readable = false;
    for (int t = 0; t < D88Image::kTrackCount && !readable; ++t) {
      if (image.GetTrackOffset(t) == 0) continue;
      listed = true;
      readable = !image.ListSectors(t, 1).sectors.empty();
    }
    if (listed && !readable) generic = "no track of disk 0 can be read";
    else if (listed) generic = FieldsDisagree(image);
  }
  std::string why = generic;
  if (!generic.empty()) {
    std::uint8_t head[4096];
    const std::int64_t n = image.ReadFileBytes(0, head, sizeof head);
    const std::string looks =
        LooksLike(head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), image.GetFileSize());
    if (!looks.empty()) {
      why = looks;
    } else if (!LooksLikeD88Header(head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)))) {
      why = "it is none of the disk image formats mektarn knows";
    }
  }
  if (current >= 0) image.SelectDisk(current);
  return why;
}

std::string WhatTheFileIs(D88Image& image, const OpenedImage& opened, GeometryHint hint) {
  if (!opened.archive.empty()) return opened.archive;
  const std::string why = WhyNotD88(image);
  if (hint == GeometryHint::kNone || why.rfind(kRawLike, 0) != 0) return why;
  return why + (hint == GeometryHint::kOwn ? "; --geometry CxHxSxB reads it"
                                           : "; d88conv --geometry CxHxSxB reads it");
}

}  // namespace mektarn
