// The least work that produces mektarn's nineteen files and keeps the rules
// mektarn keeps for a folder shared with strangers: the same reads as the
// floor program (each needed sector once, at the offset the track table
// and the fixed layout give); the MDAT data checked for its sixteen records
// before the first file; each file created new with O_EXCL beside its
// name, its target looked at (nothing, or a regular file whose permission
// bits the new file keeps) and renamed over it, its progress line after
// the rename; GUN02.BIN read back (open, check, read, close) before every
// MDAT file takes its copy. No signal handling, no warnings, no other
// container, no damaged image: what mektarn does beyond this is what the
// benchmark measures against it. Linux only, like the benchmark.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kSectorsPerTrack = 9;
constexpr std::int64_t kSectorSpan = 16 + 512;

struct Image {
  int fd = -1;
  std::int64_t table[164] = {};
  std::int64_t skip = 0;  // bytes of decoy headers before each track's sectors

  // n bytes of sector data from (track, r) on, one read per track.
  bool Run(int track, int r, std::size_t n, Bytes& out) {
    out.assign(n, 0);
    std::size_t done = 0;
    Bytes span;
    while (done < n) {
      const int sectors = std::min<int>(kSectorsPerTrack - r + 1,
                                        static_cast<int>((n - done + 511) / 512));
      span.resize(static_cast<std::size_t>(sectors * kSectorSpan));
      const ssize_t got = pread(fd, span.data(), span.size(),
                                table[track] + skip + (r - 1) * kSectorSpan);
      if (got != static_cast<ssize_t>(span.size())) return false;
      for (int s = 0; s < sectors && done < n; ++s) {
        const std::size_t take = std::min<std::size_t>(512, n - done);
        std::memcpy(out.data() + done, span.data() + s * kSectorSpan + 16, take);
        done += take;
      }
      ++track;
      r = 1;
    }
    return true;
  }
};

char g_random[19 * 6];
int g_next_name = 0;

bool WriteAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Commit(const std::string& name, const Bytes& bytes, const char* done) {
  std::string temp = "." + name + ".";
  for (int i = 0; i < 6; ++i) {
    temp += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
        [static_cast<unsigned char>(g_random[6 * g_next_name + i]) % 62];
  }
  ++g_next_name;
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    ok = ok && S_ISREG(st.st_mode) && fchmod(fd, st.st_mode & 0777) == 0;
  }
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), name.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // Through the C++ streams, as mektarn and the floor program print: the
  // start of a C++ program counts alike in all three.
  std::cout << name << done << '\n' << std::flush;
  return !std::cout.fail();
}

bool ReadBack(const Bytes& gun02) {
  const int fd = open("GUN02.BIN", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  Bytes now(gun02.size());
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  static_cast<std::size_t>(st.st_size) == gun02.size() &&
                  read(fd, now.data(), now.size()) == static_cast<ssize_t>(now.size());
  close(fd);
  return ok && now == gun02;
}

// Where each of the sixteen records ends in the MDAT data, as mektarn cuts
// them; empty when one has no end.
std::vector<std::size_t> RecordEnds(const Bytes& mdat) {
  std::vector<std::size_t> ends;
  std::size_t at = 32;
  for (int k = 1; k <= 16; ++k) {
    while (at < mdat.size() &&
           !((mdat[at] >= 0xFE && at + 1 < mdat.size() && mdat[at + 1] == 6) ||
             (k == 16 && mdat[at] == 0xFF && mdat[at - 1] == 0xBC))) {
      ++at;
    }
    if (at == mdat.size()) return {};
    ends.push_back(++at);
  }
  return ends;
}

}  // namespace

// Usage: safe_floor IMAGE [DECOYS], as the floor program.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 1;
  Image image;
  if (argc == 3) image.skip = 16 * std::stoll(argv[2]);
  image.fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (image.fd < 0 || fstat(image.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  std::uint8_t header[0x2B0];
  if (pread(image.fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 1;
  for (int t = 0; t < 164; ++t) {
    const std::uint8_t* p = header + 0x20 + 4 * t;
    image.table[t] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::int64_t>(p[3]) << 24;
  }
  Bytes gun01, gun02, mdat;
  if (!image.Run(4, 3, 20224, gun01) || !image.Run(1, 6, 3584, gun02) ||
      !image.Run(43, 8, 9472, mdat)) {
    return 1;
  }
  const std::vector<std::size_t> ends = RecordEnds(mdat);
  if (ends.empty()) return 1;
  if (getrandom(g_random, sizeof g_random, 0) != static_cast<ssize_t>(sizeof g_random)) return 1;

  if (!Commit("GUN01.BIN", gun01, " was created.") || !Commit("GUN02.BIN", gun02, " was created.")) {
    return 1;
  }
  std::size_t begin = 0;
  for (int k = 0; k <= 16; ++k) {
    const std::size_t end = k == 0 ? 32 : ends[static_cast<std::size_t>(k - 1)];
    Bytes file(mdat.begin() + static_cast<std::ptrdiff_t>(begin),
               mdat.begin() + static_cast<std::ptrdiff_t>(end));
    if (file.size() < 5353) file.resize(5353, 0);
    if (!ReadBack(gun02)) return 1;
    file.insert(file.end(), gun02.begin(), gun02.end());
    const std::string name = (k < 10 ? "MDAT0" : "MDAT") + std::to_string(k);
    if (!Commit(name, file, " is created.")) return 1;
    begin = end;
  }
  return 0;
}
