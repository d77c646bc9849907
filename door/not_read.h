// Disk image formats the programs know by their signatures but do not
// read: a file in one of them is named for what it is, in one line, rather
// than read as a damaged D88 image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mektarn {

// The bytes of a file's start that every signature lies within.
constexpr std::size_t kNotReadHeadSize = 512;

// "an FDX image" and the like when the first n bytes of a file (up to
// kNotReadHeadSize) carry the signature of a format that is not read;
// empty otherwise. Formats known only by their size are not named.
std::string NotReadFormat(const std::uint8_t* head, std::size_t n);

// The line all programs give for one: "it is an FDX image, which mektarn
// does not read".
std::string NotReadLine(const std::string& format);

}  // namespace mektarn
