// Cuts the MDAT data into its sixteen records at their end markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mektarn {

// The first 32 bytes of the MDAT data are its header; records follow.
constexpr std::size_t kMdatHeaderSize = 32;
constexpr int kMdatRecordCount = 16;

struct MdatRecord {
  std::size_t begin;  // offset in the MDAT data
  std::size_t size;   // bytes up to and including the end byte
};

// Records 1 to 16 in order. Fewer come back when the data ends before a
// record's end byte: the record after the last one returned has no end.
std::vector<MdatRecord> SplitMdatRecords(const std::uint8_t* data,
                                         std::size_t size);

}  // namespace mektarn
