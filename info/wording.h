// The words every form of d88info's report says things in: numbers as
// ranges, tracks by cylinder and side, counts with their nouns, lines that
// fit the terminal. Containers are named by the door (ContainerName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fat12.h"

namespace mektarn {

// Sector numbers a layout line or range shows at most, so that the output
// of a damaged image of 65,536 headers a track stays something a person
// can read.
constexpr std::size_t kShownNumbers = 32;

// "0A": value in at least `digits` hexadecimal digits.
std::string Hex(unsigned value, int digits);

// "0-79", "0, 2-79": ascending numbers as ranges.
std::string Ranges(const std::vector<int>& numbers);

// "256 bytes" for a size code, "N 30" for one no controller has.
std::string Bytes(int n);

// "1 disk", "2 disks".
std::string Plural(std::uint64_t count, const char* one, const char* many);

// "cylinders 0-39, both sides", "cylinder 0, side 0; cylinders 1-14, both
// sides": ascending track indexes (2 x cylinder + head) as a person names
// them, consecutive cylinders of the same sides as one range.
std::string CylinderRanges(const std::vector<int>& tracks);

// "cylinder 3, side 0", "cylinders 0-39, both sides", "cylinder 3 side 1 to
// cylinder 9 side 0": the tracks first to last, each of them there.
std::string CylinderSpan(int first, int last);

// The track indexes (2 x cylinder + head) a file's sectors lie on, in
// ascending order, each once.
std::vector<int> TracksOf(const FatFile& file);

// "hidden, system": the attributes a listing names (not the archive bit).
std::string AttributeWords(std::uint8_t attributes);

// "an MS-DOS FAT12 file system": the kind with its article.
std::string FileSystemName(const FatFileSystem& fs);

// Clusters the FAT leaves free.
std::uint32_t FreeClusters(const FatFileSystem& fs);

// One item of the report as lines: unchanged when width is 0 (a file or a
// pipe, where each item stays one line to be searched for whole), else
// broken at spaces so that no line is wider than width columns, the lines
// after the first indented by `indent` spaces. A break never falls inside
// a parenthesis or quotes, except between the items of a list too long
// for a line, nor between a name and the number that follows it ("status
// 0xB0"), nor in the first `whole` bytes (a path).
std::string Wrapped(const std::string& text, std::size_t indent, std::size_t width,
                    std::size_t whole = 0);

}  // namespace mektarn
