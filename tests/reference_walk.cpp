#include "reference_walk.h"

namespace mektarn::fixture {

ReferenceWalk WalkAsDescribed(const std::vector<std::uint8_t>& image, std::int64_t start) {
  ReferenceWalk walk;
  const auto size = static_cast<std::int64_t>(image.size());
  bool read_ended = false;
  std::int64_t pos = start;
  for (std::size_t p = 0; p < 65536; ++p) {
    if (pos < 0 || pos > size - 16) {
      walk.cut = true;
      break;
    }
    const std::uint8_t* b = image.data() + pos;
    ReferenceHeader h;
    h.pos = pos;
    h.c = b[0];
    h.h = b[1];
    h.r = b[2];
    h.n = b[3];
    h.count = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    h.density = b[6];
    h.deleted = b[7];
    h.status = b[8];
    h.length = static_cast<std::uint16_t>(b[14] | b[15] << 8);
    walk.headers.push_back(h);
    if (h.count == 0 && !read_ended) {
      read_ended = true;
      walk.read_end = p;
    }
    pos += 16 + h.length;
    if (p + 1 == h.count) break;
  }
  if (!read_ended) walk.read_end = walk.headers.size();
  return walk;
}

std::optional<ReferenceHeader> ReferenceWalk::Find(int c, int h, int r, int n) const {
  for (std::size_t i = 0; i < read_end; ++i) {
    const ReferenceHeader& s = headers[i];
    if (s.c == c && s.h == h && s.r == r && s.n == n) return s;
  }
  return std::nullopt;
}

bool ReferenceWalk::Repeated(int c, int h, int r, int n) const {
  bool first = true;
  for (std::size_t i = 0; i < read_end; ++i) {
    const ReferenceHeader& s = headers[i];
    if (s.c == c && s.h == h && s.r == r && s.n == n) {
      if (!first) return true;
      first = false;
    }
  }
  return false;
}

}  // namespace mektarn::fixture
