// What a file is when it is not an image the programs read, in the words
// all three use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "d88_image.h"

namespace mektarn {

// "it is a ZIP archive; unpack it first" and the like for the archive
// formats people pack disk images in (ZIP, gzip, 7-Zip, RAR, LZH, tar,
// cabinet, and the compressed streams below); empty for anything else.
// head should hold the first 512 bytes, which a tar header fills.
std::string ArchiveKind(const std::uint8_t* head, std::size_t n);

// "gzip file", "xz file", "bzip2 file", "zstd file" or "lzip file": one
// compressed stream, which holds one file (or an archive); empty for
// anything else.
std::string CompressedStreamKind(const std::uint8_t* head, std::size_t n);

// An ISO 9660 image is known by its first volume descriptor, at this
// offset: "it is an ISO 9660 image; unpack it first", or empty.
constexpr std::int64_t kVolumeDescriptorOffset = 0x8000;
std::string VolumeKind(const std::uint8_t* at_volume, std::size_t n);

// Why the open image is not a D88 image d88info would list, or empty when
// it is one: disk 0 must have a size that holds its header, and a track
// that can be read unless its table is empty (an unformatted disk). Says
// what the file looks like where its first bytes or its size tell.
std::string WhyNotD88(D88Image& image);

}  // namespace mektarn
