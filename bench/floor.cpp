// The least work that produces mektarn's nineteen files: each needed sector
// is read once, at the offset the track table and the fixed layout give,
// with no header walk, no re-read and no atomic replace. The benchmark
// measures mektarn against it. Built with the same compiler and flags.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

constexpr int kSectorsPerTrack = 9;
constexpr std::int64_t kSectorSpan = 16 + 512;

struct Image {
  std::ifstream in;
  std::int64_t table[164] = {};
  std::int64_t skip = 0;  // bytes of decoy headers before each track's sectors

  // Reads n bytes of sector data from (track, r) on, one read per track.
  Bytes Run(int track, int r, std::size_t n) {
    Bytes out(n);
    std::size_t done = 0;
    Bytes span;
    while (done < n) {
      const int sectors = kSectorsPerTrack - r + 1;
      span.resize(static_cast<std::size_t>(sectors * kSectorSpan));
      in.seekg(table[track] + skip + (r - 1) * kSectorSpan);
      in.read(span.data(), static_cast<std::streamsize>(span.size()));
      for (int s = 0; s < sectors && done < n; ++s) {
        const std::size_t take = std::min<std::size_t>(512, n - done);
        std::copy_n(span.data() + s * kSectorSpan + 16, take, out.data() + done);
        done += take;
      }
      ++track;
      r = 1;
    }
    return out;
  }
};

void Write(const std::string& name, std::initializer_list<const Bytes*> parts) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  Bytes all;
  for (const Bytes* p : parts) all.insert(all.end(), p->begin(), p->end());
  out.write(all.data(), static_cast<std::streamsize>(all.size()));
}

}  // namespace

// Usage: floor IMAGE [DECOYS]: DECOYS is the number of 16-byte headers the
// benchmark put before the sectors of every track it reads.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 1;
  Image image;
  if (argc == 3) image.skip = 16 * std::stoll(argv[2]);
  image.in.rdbuf()->pubsetbuf(nullptr, 0);
  image.in.open(argv[1], std::ios::binary);
  unsigned char header[0x2B0];
  image.in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!image.in) return 1;
  for (int t = 0; t < 164; ++t) {
    const unsigned char* p = header + 0x20 + 4 * t;
    image.table[t] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::int64_t>(p[3]) << 24;
  }
  const Bytes gun01 = image.Run(4, 3, 20224);
  const Bytes gun02 = image.Run(1, 6, 3584);
  const Bytes mdat = image.Run(43, 8, 9472);
  Write("GUN01.BIN", {&gun01});
  Write("GUN02.BIN", {&gun02});
  const Bytes header_slot = [&] {
    Bytes b(mdat.begin(), mdat.begin() + 32);
    b.resize(5353, 0);
    return b;
  }();
  Write("MDAT00", {&header_slot, &gun02});
  // Records at their end markers, as mektarn cuts them.
  std::size_t at = 32;
  for (int k = 1; k <= 16; ++k) {
    const std::size_t begin = at;
    while (at < mdat.size() &&
           !((static_cast<unsigned char>(mdat[at]) >= 0xFE && at + 1 < mdat.size() &&
              mdat[at + 1] == 6) ||
             (k == 16 && static_cast<unsigned char>(mdat[at]) == 0xFF &&
              static_cast<unsigned char>(mdat[at - 1]) == 0xBC))) {
      ++at;
    }
    if (at == mdat.size()) return 1;
    ++at;
    Bytes slot(mdat.begin() + static_cast<std::ptrdiff_t>(begin),
               mdat.begin() + static_cast<std::ptrdiff_t>(at));
    if (slot.size() < 5353) slot.resize(5353, 0);
    Write((k < 10 ? "MDAT0" : "MDAT") + std::to_string(k), {&slot, &gun02});
  }
  // The same nineteen progress lines, in one buffered write.
  std::cout << "GUN01.BIN was created.\nGUN02.BIN was created.\n";
  for (int k = 0; k <= 16; ++k) {
    std::cout << (k < 10 ? "MDAT0" : "MDAT") << k << " is created.\n";
  }
  return 0;
}
