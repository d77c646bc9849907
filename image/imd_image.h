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
#include <optional>
#include <string>
#include <vector>

#include "made_image.h"

namespace mektarn {

// No input may make an image larger than this, whatever its compression
// promises.
constexpr std::int64_t kMaxMadeImage = 16 * 1024 * 1024;

// A track record that was passed over, or the one where reading ended.
struct ImdNote {
  enum Kind {
    kTrackTooHigh,   // value: the track index, above 163
    kAlreadyKept,    // value: the track index
    kNoSector,       // the record keeps no sector
    kBadMode,        // value: the mode, above 5
    kBadSizeCode,    // value: the size code, above 6
    kBadHead,        // value: the head byte, with bits other than 0xC1
    kBadType,        // value: the data-record type, above 8
    kCut,            // value: the sectors kept before the end of the file
    kTooLarge,       // the made image would pass kMaxMadeImage
  };
  Kind kind;
  int record;            // 1 for the first track record of the file
  std::int64_t offset;   // of the record in the file
  int cylinder = -1;     // as the record gives them; -1 when cut before
  int head = -1;
  int value = 0;
};

struct ImdConversion {
  std::string version;  // "1.18"
  std::string comment;  // the bytes after the header line, up to 0x1A
  int records = 0;      // track records read, kept or not
  std::vector<ImdNote> skipped;
  std::optional<ImdNote> stop;  // why reading ended before the end of the file
  std::vector<std::uint8_t> image;
};

// "IMD " and a digit at the start, and a 0x1A that ends the comment.
bool IsImd(const ReadAt& read, std::int64_t size);

ImdConversion ImdToD88(const ReadAt& read, std::int64_t size);

}  // namespace mektarn
