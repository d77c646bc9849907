// ImageDisk (.IMD) files, turned into a D88 image in memory.
//
//   "IMD v.vv: dd/mm/yyyy hh:mm:ss", a free comment, 0x1A
//   then track records back to back to the end of the file:
//     mode (0-5), cylinder, head (bit 0; 0x80: cylinder map follows,
//     0x40: head map follows), sector count S, size code (0-6: 128 << code)
//     S sector numbers, [S cylinders], [S heads]
//     S data records: a type byte, then 128 << code bytes (types 1, 3, 5,
//     7), one fill byte (2, 4, 6, 8) or nothing (0: unreadable)
#pragma once

#include <cstdint>

#include "made_image.h"

namespace mektarn {

// "IMD", a version d.dd and a colon: the header line every ImageDisk
// writer puts first, and no other format does.
bool HasImdHeaderLine(const ReadAt& read);

// "IMD " and a digit at the start, and a 0x1A that ends the comment: what
// an ImageDisk file with a header line of another shape still shows.
bool IsImd(const ReadAt& read, std::int64_t size);

// Track records that keep no sector are passed over, but only this many:
// a file of nothing else would make a note per five bytes.
constexpr int kMaxEmptyImdRecords = 1024;

// The summary names the version and the start of the comment; the facts
// say how far reading went; the notes name every record passed over and
// where and why reading ended early.
Conversion ImdToD88(const Source& source);

}  // namespace mektarn
