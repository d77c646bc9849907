// The walk of a track as the reader's rules describe it, one header at a
// time over bytes in memory, kept apart from the reader so that tests and
// fuzzers can hold every answer of it to this plain reading.
//
// A walk starts at the track's first header; every next header lies 16
// bytes plus the data length after the one before. The walk stops after
// the header at position p (counted from its own start) whose sector count
// is p + 1, after 65,536 headers, or where fewer than 16 bytes are left
// (cut). A read matches the first header whose C, H, R, N equal the ones
// asked, among the headers before the first of count 0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mektarn::fixture {

struct ReferenceHeader {
  std::int64_t pos = 0;  // of the header
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  std::uint16_t count = 0, length = 0;
  std::uint8_t density = 0, deleted = 0, status = 0;
};

struct ReferenceWalk {
  std::vector<ReferenceHeader> headers;  // what a listing meets
  std::size_t read_end = 0;              // headers a read may match
  bool cut = false;                      // the bytes ended where a header was due

  // The header a read of this ID matches, or none.
  std::optional<ReferenceHeader> Find(int c, int h, int r, int n) const;
  // Whether a header after the one Find gives has the same ID, before
  // reads end.
  bool Repeated(int c, int h, int r, int n) const;
};

ReferenceWalk WalkAsDescribed(const std::vector<std::uint8_t>& image, std::int64_t start);

}  // namespace mektarn::fixture
