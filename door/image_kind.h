// What a file is when it is not an image the programs read, in the words
// all three use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "d88_image.h"
#include "open_image.h"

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

// How a raw image of an uncommon size is read, said after the line that
// names it: by d88info not at all, by d88conv as its own option, by
// mektarn as d88conv's.
enum class GeometryHint { kNone, kOwn, kConv };

// What a file the door read as no image is, in the one line every program
// gives, or empty when the door read it as one: the archive or the format
// known and not read, as the door named it, else why the image it made is
// no D88 image ("it is text"), with the hint for a raw image of an
// uncommon size ("; d88conv --geometry CxHxSxB reads it").
std::string WhatTheFileIs(D88Image& image, const OpenedImage& opened,
                          GeometryHint hint = GeometryHint::kNone);

}  // namespace mektarn
