// Preloaded into a program under test, makes the system fail reads of one
// file at chosen byte ranges with EIO, as a drive fails a bad sector or a
// file system a bad block. The file is named by MEKTARN_FAIL_FILE, the
// ranges by MEKTARN_FAIL_RANGES as "first-last,first-last" (inclusive byte
// offsets). Every read that touches a range fails whole, as a block device
// read does.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Range {
  std::int64_t first, last;
};

struct Target {
  bool ready = false;
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  Range ranges[16] = {};
  int count = 0;
};

Target& TheTarget() {
  static Target target;
  if (!target.ready) {
    target.ready = true;
    const char* file = std::getenv("MEKTARN_FAIL_FILE");
    struct stat st;
    if (file != nullptr && stat(file, &st) == 0) {
      target.known = true;
      target.dev = st.st_dev;
      target.ino = st.st_ino;
    }
    const char* text = std::getenv("MEKTARN_FAIL_RANGES");
    while (text != nullptr && *text != '\0' && target.count < 16) {
      char* end = nullptr;
      const long long first = std::strtoll(text, &end, 10);
      if (end == text || *end != '-') break;
      text = end + 1;
      const long long last = std::strtoll(text, &end, 10);
      if (end == text) break;
      target.ranges[target.count++] = {first, last};
      text = *end == ',' ? end + 1 : end;
    }
  }
  return target;
}

bool Fails(int fd, std::int64_t offset, std::size_t count) {
  Target& target = TheTarget();
  if (!target.known || count == 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != target.dev || st.st_ino != target.ino) return false;
  const std::int64_t last = offset + static_cast<std::int64_t>(count) - 1;
  for (int i = 0; i < target.count; ++i) {
    if (offset <= target.ranges[i].last && last >= target.ranges[i].first) return true;
  }
  return false;
}

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  if (Fails(fd, offset, count)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread64"));
  if (Fails(fd, offset, count)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count, offset);
}

}  // extern "C"
