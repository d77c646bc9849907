// The words every form of d88info's report says things in: numbers as
// ranges, counts with their nouns, containers by name, lines that fit
// the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "open_image.h"

namespace mektarn {

// Sector numbers a layout line or range shows at most, so that the output
// of a damaged image of 65,536 headers a track stays something a person
// can read.
constexpr std::size_t kShownNumbers = 32;

// "0A": value in at least `digits` hexadecimal digits.
std::string Hex(unsigned value, int digits);

// "ImageDisk", "SuperCard Pro": as the report names a container.
const char* ContainerName(Container container);

// "0-79", "0, 2-79": ascending numbers as ranges.
std::string Ranges(const std::vector<int>& numbers);

// "256 bytes" for a size code, "N 30" for one no controller has.
std::string Bytes(int n);

// "1 disk", "2 disks".
std::string Plural(std::uint64_t count, const char* one, const char* many);

// Breaks text at spaces so that no line is wider than the console; the
// lines after the first are indented by `indent` spaces.
std::string Wrapped(const std::string& text, std::size_t indent);

}  // namespace mektarn
