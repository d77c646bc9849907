// Opens a disk image of any container the programs read, told apart by its
// content and never by its name. Every container other than D88 is turned
// into a D88 image in memory at the door, so that everything after reads
// D88.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d88_image.h"
#include "made_image.h"

namespace mektarn {

// Each container the door converts has its row in the door's table, which
// also names it (ContainerName).
enum class Container {
  kD88, kRaw, kImd, kTd0, kNfd, kFdi, kDmk, kDcp, kScp, kKryoFlux, kHfe, kHxcMfm, kMfi,
  kMerged  // several dumps made into one image (merged_dumps.h)
};

struct OpenedImage {
  Container container = Container::kD88;
  std::int64_t source_size = 0;  // of the file as given
  // Set when the file is an archive ("it is a ZIP archive; unpack it
  // first") or in a format known and not read ("it is an FDX image, which
  // mektarn does not read"): nothing else was read and no disk is indexed.
  std::string archive;
  // The kind of archive ("ZIP archive") the image was unpacked from, or
  // empty for a file read as it is.
  std::string from_archive;
  // For a container other than D88: what reading it gave, without its
  // image, which the reader now holds.
  Conversion conversion;
};

// The order in which a file is told, as the programs' help states it.
extern const char kContainerOrder[];

// Which container the open image (a file, or bytes in memory) is. In this
// order: an archive is none (kD88 with `archive` set by OpenImage); a
// container with a signature of its own (ImageDisk by its header line,
// SuperCard Pro, HFE, HxC MFM, MAME); a D88 image when any of its disks holds
// one of the sectors mektarn keeps; a KryoFlux stream file by its first
// block; raw when it is exactly 737,280 bytes; ImageDisk by its first
// bytes and comment end when it is no D88 image; raw of another common
// size, or of the geometry its FAT boot sector gives, when it is no D88
// image; D88 otherwise.
Container IdentifyContainer(D88Image& image);

// "ImageDisk", "SuperCard Pro": the container as the reports name it, the
// name its row of the door's table carries.
const char* ContainerName(Container container);

// Opens path and reads it through its container; a folder of KryoFlux
// stream files is read as its set. False when the file cannot be opened
// (image.GetOpenError() tells why). wanted_tracks, when
// given, names the track indexes the caller will read, for containers slow
// to decode. keep_hard_flux keeps, in opened.conversion, the flux of the
// tracks a flux container could not read whole, for a merge.
bool OpenImage(D88Image& image, const char* path, OpenedImage& opened,
               const std::vector<bool>* wanted_tracks = nullptr, bool keep_hard_flux = false);

// The same door for an image held in memory, such as one about to be
// written, so that it can be read back exactly as its file will be.
void OpenImageBytes(D88Image& image, std::vector<std::uint8_t> bytes, OpenedImage& opened,
                    bool keep_hard_flux = false);

// A D88 image made in memory, as it must be written so that the programs
// read it back as D88 and not as another container: an image of exactly
// the raw size that holds none of the sectors mektarn reads would otherwise
// be read as raw. Bytes after the last disk that cannot hold a disk header
// change nothing a D88 reader sees, so 16 zero bytes are added then.
std::vector<std::uint8_t> ReadableAsD88(std::vector<std::uint8_t> made);

}  // namespace mektarn
