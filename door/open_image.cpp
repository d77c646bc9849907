#include "open_image.h"

#include <string>
#include <utility>

#include "archive_reader.h"
#include "dcp_image.h"
#include "disk_choice.h"
#include "dmk_image.h"
#include "fdi_image.h"
#include "hfe_image.h"
#include "hxcmfm_image.h"
#include "image_kind.h"
#include "imd_image.h"
#include "kryoflux_image.h"
#include "mfi_image.h"
#include "nfd_image.h"
#include "not_read.h"
#include "raw_image.h"
#include "raw_reading.h"
#include "scp_image.h"
#include "td0_image.h"

namespace mektarn {
namespace {

// A container the door turns into D88: its name as the reports print it
// ("ImageDisk", "SuperCard Pro"), how to tell it, how to make its image.
// The name lives here and nowhere else, so that a container is named where
// it is told and a new one is named by adding its row.
struct ContainerFormat {
  Container kind;
  const char* name;
  bool (*detect)(const Source& source);
  Conversion (*convert)(const Source& source);
};

// ImageDisk and raw are told in two ways each, a row for each way; the
// name is one.
constexpr char kImageDisk[] = "ImageDisk";
constexpr char kRaw[] = "raw";

bool ImdByHeaderLine(const Source& source) {
  return HasImdHeaderLine(source.read) && IsImd(source.read, source.size);
}
bool ImdByStart(const Source& source) { return IsImd(source.read, source.size); }
bool RawBySize(const Source& source) { return source.size == kRawImageSize; }
bool RawByCommonSize(const Source& source) {
  RawGeometry geometry{};
  return RawGeometryOf(source, geometry);
}
bool Td0(const Source& source) { return IsTd0(source.read, source.size); }
bool Nfd(const Source& source) { return IsNfd(source.read, source.size); }
bool Fdi(const Source& source) { return IsFdi(source.read, source.size); }
bool Dmk(const Source& source) { return IsDmk(source.read, source.size); }
bool Dcp(const Source& source) { return IsDcp(source.read, source.size); }
bool ScpBySignature(const Source& source) { return IsScp(source.read, source.size); }
bool HfeBySignature(const Source& source) { return IsHfe(source.read, source.size); }
bool HxcMfmBySignature(const Source& source) { return IsHxcMfm(source.read, source.size); }
bool MfiBySignature(const Source& source) { return IsMfi(source.read, source.size); }
bool KryoFluxByStart(const Source& source) { return IsKryoFlux(source.read, source.size); }

// Formats whose first bytes no D88 image of a game disk has, tried first:
// a header line, a header with its own CRC, a 14-byte signature.
constexpr ContainerFormat kBySignature[] = {
    {Container::kImd, kImageDisk, ImdByHeaderLine, ImdToD88},
    {Container::kTd0, "Teledisk", Td0, Td0ToD88},
    {Container::kNfd, "NFD", Nfd, NfdToD88},
    {Container::kScp, "SuperCard Pro", ScpBySignature, ScpToD88},
    {Container::kHfe, "HFE", HfeBySignature, HfeToD88},
    {Container::kHxcMfm, "HxC MFM", HxcMfmBySignature, HxcMfmToD88},
    {Container::kMfi, "MAME floppy image", MfiBySignature, MfiToD88},
};

// Formats only a D88 reading that finds nothing leaves room for, known by
// fields that agree with each other and the file's size, the strongest
// first: a raw image may hold any bytes at all, and "IMD 1" may start a
// D88 disk name.
constexpr ContainerFormat kByFields[] = {
    {Container::kFdi, "FDI", Fdi, FdiToD88},
    {Container::kDmk, "DMK", Dmk, DmkToD88},
    {Container::kDcp, "DCP/DCU", Dcp, DcpToD88},
    {Container::kRaw, kRaw, RawBySize, RawToD88},
};
constexpr ContainerFormat kImdByStart = {Container::kImd, kImageDisk, ImdByStart, ImdToD88};
// Every other common size of raw image, once the file has shown itself no
// D88 image: a D88 image may be any size.
constexpr ContainerFormat kRawOfCommonSize = {Container::kRaw, kRaw, RawByCommonSize,
                                              CommonRawToD88};
// A stream file starts with 0x0D and a block type, which a D88 disk name
// could too.
constexpr ContainerFormat kKryoFlux = {Container::kKryoFlux, "KryoFlux", KryoFluxByStart,
                                       KryoFluxToD88};

Source SourceOf(D88Image& image, const char* path) {
  Source source;
  source.read = [&image](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return image.ReadFileBytes(pos, dst, n);
  };
  source.read_once = [&image](std::int64_t pos, std::uint8_t* dst, std::int64_t n) {
    return image.ReadFileBytesOnce(pos, dst, n);
  };
  source.size = image.GetFileSize();
  source.path = path != nullptr ? path : "";
  source.failure = [&image](std::int64_t pos, std::int64_t n) {
    return image.GetReadFailure(pos, n);
  };
  return source;
}

bool AnyDiskHoldsAKeptSector(D88Image& image) {
  for (std::int32_t d = 0; d < image.GetDiskCount(); ++d) {
    if (image.SelectDisk(d) && HoldsAnyKeptSector(image)) return true;
  }
  return false;
}

// not_read, when given, is set to the format of a file the programs know
// and do not read; nullptr is returned for it.
const ContainerFormat* Identify(D88Image& image, const Source& source,
                                std::string* not_read = nullptr) {
  for (const ContainerFormat& format : kBySignature) {
    if (format.detect(source)) return &format;
  }
  if (AnyDiskHoldsAKeptSector(image)) return nullptr;
  if (kKryoFlux.detect(source)) return &kKryoFlux;
  for (const ContainerFormat& format : kByFields) {
    if (format.detect(source)) return &format;
  }
  // After the raw size: a raw image's first sector may hold any bytes.
  if (not_read != nullptr) {
    std::uint8_t head[kNotReadHeadSize];
    const std::int64_t n = source.read(0, head, static_cast<std::int64_t>(sizeof head));
    *not_read = NotReadFormat(head, static_cast<std::size_t>(n > 0 ? n : 0));
    if (!not_read->empty()) return nullptr;
  }
  for (const ContainerFormat* format : {&kImdByStart, &kRawOfCommonSize}) {
    if (format->detect(source)) return WhyNotD88(image).empty() ? nullptr : format;
  }
  return nullptr;
}

}  // namespace

const char kContainerOrder[] =
    "  an archive (ZIP, 7-Zip, RAR, LZH, tar, cabinet, ISO 9660) or a\n"
    "  compressed file (gzip, xz, bzip2, zstd, lzip): its files, as if given\n"
    "  (where this build unpacks archives; refused otherwise: unpack it first)\n"
    "  a folder of KryoFlux stream files (trackCC.H.raw)\n"
    "  ImageDisk, by its header line\n"
    "  Teledisk, by its header and its CRC\n"
    "  NFD, by its signature T98FDDIMAGE.R0 or .R1\n"
    "  SuperCard Pro, HFE, HxC MFM and MAME floppy images, by their signatures\n"
    "  D88, when a disk of it holds a sector mektarn reads\n"
    "  a KryoFlux stream file, by its first block: the whole set in its folder\n"
    "  FDI (Anex86), DMK, DCP/DCU, by header fields that agree with the file's size\n"
    "  raw, by its size of 737280 bytes\n"
    "  FDX, X68000 DIM, IPF, WOZ, STX, MSA, CPC DSK, 86F, PCE PRI and PSI and\n"
    "  TransCopy, by their signatures: named, and not read\n"
    "  ImageDisk, by its first bytes, when the file is no D88 image\n"
    "  raw of another common size (163840 to 2949120 bytes) or of the geometry\n"
    "  its FAT boot sector gives, when the file is no D88 image\n"
    "  D88 otherwise\n";

Container IdentifyContainer(D88Image& image) {
  const ContainerFormat* format = Identify(image, SourceOf(image, nullptr));
  return format != nullptr ? format->kind : Container::kD88;
}

const char* ContainerName(Container container) {
  // Neither is a row: D88 is what a file is when no row tells it, and
  // merged dumps are made of other files.
  if (container == Container::kD88) return "D88";
  if (container == Container::kMerged) return "merged dumps";
  for (const ContainerFormat& format : kBySignature) {
    if (format.kind == container) return format.name;
  }
  for (const ContainerFormat& format : kByFields) {
    if (format.kind == container) return format.name;
  }
  for (const ContainerFormat* format : {&kImdByStart, &kRawOfCommonSize, &kKryoFlux}) {
    if (format->kind == container) return format->name;
  }
  return "unknown";
}

namespace {

// The archive's files, read as if they had been given; the archive's kind
// ("ZIP archive") is kept for the programs to say.
void ReadArchive(D88Image& image, const std::string& kind_line, const std::string& path,
                 OpenedImage& opened, const std::vector<bool>* wanted_tracks) {
  const std::int64_t size = image.GetFileSize();
  // "it is an LZH archive; unpack it first" gives "LZH archive".
  const std::size_t to = kind_line.find(';');
  std::string kind = to != std::string::npos ? kind_line.substr(0, to) : "archive";
  for (const char* lead : {"it is an ", "it is a "}) {
    if (kind.rfind(lead, 0) == 0) {
      kind = kind.substr(std::char_traits<char>::length(lead));
      break;
    }
  }
  std::string refusal;
  if (size > static_cast<std::int64_t>(kMaxUnpacked)) {
    refusal = "the " + kind + " is over " + std::to_string(kMaxUnpacked >> 20) +
              " MiB; mektarn reads no more";
  } else {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (image.ReadFileBytes(0, bytes.data(), size) != size) {
      refusal = "cannot read the " + kind + " whole";
    } else {
      const std::string inner = CompressedFileName(path);
      const Unpacked unpacked = UnpackArchive(bytes, kind_line.substr(0, to), inner);
      refusal = unpacked.refusal;
      if (refusal.empty()) refusal = OpenImageFiles(image, unpacked.files, opened, wanted_tracks);
    }
  }
  opened.source_size = size;
  if (!refusal.empty()) {
    opened = OpenedImage();
    opened.source_size = size;
    opened.archive = refusal;
    image.OpenMemory({});
    return;
  }
  opened.from_archive = kind;
  // The first line of a listing says what the archive gave.
  Conversion& conversion = opened.conversion;
  const std::string what = opened.container == Container::kD88 ? "a D88 image" : conversion.summary;
  conversion.summary = kind + ": " + what;
}

// Everything after the file is open, for a file and for bytes alike; only
// a file given is unpacked when it is an archive, so that no archive inside
// an archive is.
void ReadThroughDoor(D88Image& image, Source source, OpenedImage& opened, bool unpack) {
  opened.source_size = image.GetFileSize();
  std::uint8_t head[512];
  const std::int64_t n = image.ReadFileBytes(0, head, sizeof head);
  opened.archive = ArchiveKind(head, static_cast<std::size_t>(n > 0 ? n : 0));
  if (opened.archive.empty() && opened.source_size > kVolumeDescriptorOffset) {
    const std::int64_t v = image.ReadFileBytes(kVolumeDescriptorOffset, head, 8);
    opened.archive = VolumeKind(head, static_cast<std::size_t>(v > 0 ? v : 0));
  }
  if (!opened.archive.empty()) {
    if (unpack && ArchivesAreUnpacked()) {
      ReadArchive(image, opened.archive, source.path, opened, source.wanted_tracks);
      return;
    }
    image.OpenMemory({});
    return;
  }
  std::string not_read;
  const ContainerFormat* format = Identify(image, source, &not_read);
  if (!not_read.empty()) {
    // Refused as an archive is: nothing of it is a disk.
    opened.archive = NotReadLine(not_read);
    image.OpenMemory({});
    return;
  }
  if (format == nullptr) return;
  if (format->kind == Container::kMfi && !MfiIsRead()) {
    // Named and refused as a format not read is, where zlib is missing.
    opened.archive = MfiNotReadLine();
    image.OpenMemory({});
    return;
  }
  opened.container = format->kind;
  opened.conversion = format->convert(source);
  image.OpenMemory(std::move(opened.conversion.image), std::move(opened.conversion.failures));
  opened.conversion.image.clear();
  opened.conversion.failures.clear();
}

}  // namespace

bool OpenImage(D88Image& image, const char* path, OpenedImage& opened,
               const std::vector<bool>* wanted_tracks, bool keep_hard_flux) {
  opened = OpenedImage();
  if (image.Open(path)) {
    Source source = SourceOf(image, path);
    source.wanted_tracks = wanted_tracks;
    source.keep_hard_flux = keep_hard_flux;
    ReadThroughDoor(image, std::move(source), opened, true);
    return true;
  }
  // A set of stream files given as its folder: nothing to open as a file.
  // Asked only once opening has failed, so that a file costs no lookup.
  if (path != nullptr && IsKryoFluxFolder(path)) {
    Source source;
    source.path = path;
    source.wanted_tracks = wanted_tracks;
    source.keep_hard_flux = keep_hard_flux;
    opened.container = Container::kKryoFlux;
    opened.conversion = KryoFluxToD88(source);
    image.OpenMemory(std::move(opened.conversion.image));
    opened.conversion.image.clear();
    return true;
  }
  return false;
}

void OpenImageBytes(D88Image& image, std::vector<std::uint8_t> bytes, OpenedImage& opened,
                    bool keep_hard_flux) {
  opened = OpenedImage();
  image.OpenMemory(std::move(bytes));
  Source source = SourceOf(image, nullptr);
  source.keep_hard_flux = keep_hard_flux;
  ReadThroughDoor(image, std::move(source), opened, false);
}

std::vector<std::uint8_t> ReadableAsD88(std::vector<std::uint8_t> made) {
  D88Image check;
  check.OpenMemory(std::move(made));
  const bool d88 = IdentifyContainer(check) == Container::kD88;
  std::vector<std::uint8_t> bytes = check.TakeMemoryImage();
  if (!d88) bytes.resize(bytes.size() + 16, 0);
  return bytes;
}

}  // namespace mektarn
