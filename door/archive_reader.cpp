#include "archive_reader.h"

#include <algorithm>
#include <map>
#include <utility>

#include "printable.h"
#include "image_kind.h"
#include "kryoflux_image.h"
#include "merged_dumps.h"

#ifdef MEKTARN_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#endif

namespace mektarn {
namespace {

std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string BaseName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string NamesOf(const std::vector<MemoryFile>& files) {
  std::string names;
  const std::size_t shown = std::min<std::size_t>(files.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) names += (i > 0 ? ", " : "") + EscapeControls(files[i].name);
  if (files.size() > shown) names += " and " + std::to_string(files.size() - shown) + " more";
  return names;
}

}  // namespace

#ifdef MEKTARN_HAVE_LIBARCHIVE

namespace {

// A name that, used as a path, would reach outside the folder it is
// unpacked into: absolute, a drive, or a ".." step.
bool ClimbsOut(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The system's libarchive, opened the first time an archive is read. It
// brings a dozen libraries with it (compression, XML, Unicode), and linked
// into the programs their loading cost every run, archive or not, about
// 3.5 ms: more than reading a whole flux dump of a disk takes. A machine
// without it reads everything but archives.
struct Libarchive {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_support_filter_all) support_filter_all;
  decltype(&archive_read_support_format_all) support_format_all;
  decltype(&archive_read_support_format_raw) support_format_raw;
  decltype(&archive_read_open_memory) open_memory;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_free) read_free;
  decltype(&archive_format) format;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_is_encrypted) entry_is_encrypted;
};

template <typename F>
bool Find(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

const Libarchive* LoadLibarchive() {
  static const Libarchive* const loaded = []() -> const Libarchive* {
    // Its soname has been 13 since 2012; the plain name is a development
    // machine's link to whichever it has.
    void* library = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = dlopen("libarchive.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Libarchive api;
    const bool all =
        Find(library, "archive_read_new", api.read_new) &&
        Find(library, "archive_read_support_filter_all", api.support_filter_all) &&
        Find(library, "archive_read_support_format_all", api.support_format_all) &&
        Find(library, "archive_read_support_format_raw", api.support_format_raw) &&
        Find(library, "archive_read_open_memory", api.open_memory) &&
        Find(library, "archive_read_next_header", api.next_header) &&
        Find(library, "archive_read_data", api.read_data) &&
        Find(library, "archive_read_free", api.read_free) &&
        Find(library, "archive_format", api.format) &&
        Find(library, "archive_entry_pathname", api.entry_pathname) &&
        Find(library, "archive_entry_filetype", api.entry_filetype) &&
        Find(library, "archive_entry_is_encrypted", api.entry_is_encrypted);
    return all ? &api : nullptr;
  }();
  return loaded;
}

}  // namespace

bool ArchivesAreUnpacked() { return true; }

Unpacked UnpackArchive(const std::vector<std::uint8_t>& bytes, const std::string& what,
                       const std::string& gzip_name) {
  Unpacked result;
  // The library's own words differ from one version to the next; the
  // refusal names the archive and the damage only.
  const std::string damaged = what + "; it is damaged and cannot be unpacked";
  const Libarchive* lib = LoadLibarchive();
  if (lib == nullptr) {
    result.refusal = what + "; unpacking it needs libarchive, which this system lacks (on Debian: apt-get install libarchive13): unpack it first";
    return result;
  }
  struct archive* a = lib->read_new();
  if (a == nullptr) {
    result.refusal = "the archive cannot be unpacked: out of memory";
    return result;
  }
  lib->support_filter_all(a);
  lib->support_format_all(a);
  // A gzip file holds one stream and no entry list: read as its one file.
  // Only then: any other bytes would be read as such a stream too.
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) lib->support_format_raw(a);
  std::uint64_t total = 0;
  if (lib->open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    result.refusal = damaged;
    lib->read_free(a);
    return result;
  }
  struct archive_entry* entry = nullptr;
  std::size_t entries = 0;
  for (;;) {
    const int status = lib->next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      result.refusal = damaged;
      break;
    }
    if (++entries > kMaxArchiveEntries) {
      result.refusal = "the archive holds more than " + std::to_string(kMaxArchiveEntries) +
                       " entries; mektarn reads no more";
      break;
    }
    const char* raw_name = lib->entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    // The raw format's one stream has the name "data": a gzip file names
    // its content after itself.
    if (lib->format(a) == ARCHIVE_FORMAT_RAW) name = gzip_name;
    if (lib->entry_filetype(entry) == AE_IFDIR) continue;
    if (ClimbsOut(name)) {
      result.refusal = "the entry " + EscapeControls(name) +
                       " is named outside the archive's folder; mektarn reads no such archive";
      break;
    }
    if (lib->entry_is_encrypted(entry)) {
      result.refusal = "the entry " + EscapeControls(name) + " is encrypted; mektarn reads no encrypted entry";
      break;
    }
    if (lib->entry_filetype(entry) != AE_IFREG) continue;
    MemoryFile file;
    file.name = name;
    std::uint8_t block[65536];
    bool failed = false;
    for (;;) {
      const la_ssize_t n = lib->read_data(a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        result.refusal = "the entry " + EscapeControls(name) + " is damaged and cannot be unpacked";
        failed = true;
        break;
      }
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxUnpacked) {
        result.refusal = "the archive unpacks to more than " + std::to_string(kMaxUnpacked >> 20) +
                         " MiB; mektarn reads no more";
        failed = true;
        break;
      }
      file.bytes.insert(file.bytes.end(), block, block + n);
    }
    if (failed) break;
    result.files.push_back(std::move(file));
  }
  lib->read_free(a);
  if (!result.refusal.empty()) result.files.clear();
  return result;
}

#else

bool ArchivesAreUnpacked() { return false; }

Unpacked UnpackArchive(const std::vector<std::uint8_t>&, const std::string& what,
                       const std::string&) {
  Unpacked result;
  result.refusal = what + "; unpack it first";
  return result;
}

#endif

std::string OpenImageFiles(D88Image& image, const std::vector<MemoryFile>& files,
                           OpenedImage& opened, const std::vector<bool>* wanted_tracks) {
  opened = OpenedImage();
  // The folder that holds the most stream files is the set.
  std::map<std::string, std::size_t> streams;
  for (const MemoryFile& file : files) {
    int c = 0, h = 0;
    if (KryoFluxTrackOfName(BaseName(file.name), c, h)) ++streams[FolderOf(file.name)];
  }
  std::vector<std::string> left_out;
  if (!streams.empty()) {
    const auto most = std::max_element(
        streams.begin(), streams.end(),
        [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<MemoryFile> set;
    for (const MemoryFile& file : files) {
      int c = 0, h = 0;
      if (FolderOf(file.name) == most->first && KryoFluxTrackOfName(BaseName(file.name), c, h)) {
        set.push_back(file);
      } else {
        left_out.push_back(EscapeControls(file.name) + ": left out: not a stream file of the set");
      }
    }
    opened.container = Container::kKryoFlux;
    opened.conversion = KryoFluxFilesToD88(set, wanted_tracks);
    for (const std::string& line : left_out) opened.conversion.Note(line);
    for (const MemoryFile& file : set) opened.source_size += static_cast<std::int64_t>(file.bytes.size());
    image.OpenMemory(std::move(opened.conversion.image));
    opened.conversion.image.clear();
    return {};
  }
  std::vector<MemoryFile> images;
  // Each file is read once to tell what it is: charged as a merge charges
  // its dumps, so that many files that each make a large image end early.
  std::int64_t made = 0;
  for (const MemoryFile& file : files) {
    D88Image one;
    OpenedImage its;
    OpenImageBytes(one, file.bytes, its);
    made += one.GetFileSize();
    if (made > kMaxMergedBytes) {
      return EscapeControls(file.name) +
             ": not merged: with the files before it, the merge would read more than " +
             std::to_string(kMaxMergedBytes >> 20) + " MiB of images; it reads no more";
    }
    const std::string why = !its.archive.empty() ? its.archive
                            : its.container == Container::kD88 ? WhyNotD88(one)
                                                               : std::string();
    if (why.empty()) {
      images.push_back(file);
    } else {
      left_out.push_back(EscapeControls(file.name) + ": left out: " + why);
    }
  }
  if (images.empty()) {
    if (files.empty()) return "the archive is empty";
    return "the archive holds no disk image: " + NamesOf(files);
  }
  if (images.size() == 1) {
    OpenImageBytes(image, images[0].bytes, opened);
    opened.conversion.facts.insert(opened.conversion.facts.begin(),
                                   "read from the archive's file " + EscapeControls(images[0].name));
  } else {
    const MergeOutcome merged = OpenMergedFiles(image, images, opened);
    if (merged.kind != MergeOutcome::Kind::kNone) {
      return EscapeControls(merged.path) + ": " + merged.reason;
    }
  }
  for (const std::string& line : left_out) opened.conversion.Note(line);
  return {};
}

}  // namespace mektarn
