#include "archive_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "image_kind.h"
#include "kryoflux_image.h"
#include "merged_dumps.h"
#include "printable.h"
#include "shift_jis.h"

#ifdef MEKTARN_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <locale.h>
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

// An entry's name as a message shows it: escaped, and cut (at a character's
// start) past 200 bytes, so that a refusal stays one short line whatever
// the archive names.
std::string Shown(const std::string& name) {
  constexpr std::size_t kShown = 200;
  std::string text = EscapeControls(name);
  if (text.size() <= kShown) return text;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

std::string NamesOf(const std::vector<MemoryFile>& files) {
  std::string names;
  const std::size_t shown = std::min<std::size_t>(files.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) names += (i > 0 ? ", " : "") + Shown(files[i].name);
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
//
// Its filters and formats are named one by one, never "all": for a stream
// it has no library for (lzop, lrzip, grzip, and any whose library it was
// built without) "all" makes it run a program of that name found through
// PATH, which may be one lying beside the archive. Formats that read
// other files (mtree) are left out for the same reason.
using Support = int (*)(struct archive*);
struct Libarchive {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_support_format_raw) support_format_raw;
  decltype(&archive_read_open_memory) open_memory;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_free) read_free;
  decltype(&archive_filter_count) filter_count;
  decltype(&archive_read_set_options) set_options;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_is_encrypted) entry_is_encrypted;
  // Filters by the stream they read; null where this libarchive has none.
  Support gzip = nullptr, xz = nullptr, bzip2 = nullptr, zstd = nullptr, lzip = nullptr;
  std::vector<Support> formats;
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
        Find(library, "archive_read_support_format_raw", api.support_format_raw) &&
        Find(library, "archive_read_open_memory", api.open_memory) &&
        Find(library, "archive_read_next_header", api.next_header) &&
        Find(library, "archive_read_data", api.read_data) &&
        Find(library, "archive_read_free", api.read_free) &&
        Find(library, "archive_filter_count", api.filter_count) &&
        Find(library, "archive_read_set_options", api.set_options) &&
        Find(library, "archive_entry_pathname", api.entry_pathname) &&
        Find(library, "archive_entry_pathname_utf8", api.entry_pathname_utf8) &&
        Find(library, "archive_entry_hardlink", api.entry_hardlink) &&
        Find(library, "archive_entry_filetype", api.entry_filetype) &&
        Find(library, "archive_entry_is_encrypted", api.entry_is_encrypted);
    if (!all) return nullptr;
    Find(library, "archive_read_support_filter_gzip", api.gzip);
    Find(library, "archive_read_support_filter_xz", api.xz);
    Find(library, "archive_read_support_filter_bzip2", api.bzip2);
    Find(library, "archive_read_support_filter_zstd", api.zstd);
    Find(library, "archive_read_support_filter_lzip", api.lzip);
    for (const char* name :
         {"archive_read_support_format_zip", "archive_read_support_format_7zip",
          "archive_read_support_format_rar", "archive_read_support_format_rar5",
          "archive_read_support_format_lha", "archive_read_support_format_tar",
          "archive_read_support_format_cab", "archive_read_support_format_iso9660"}) {
      Support format = nullptr;
      if (Find(library, name, format)) api.formats.push_back(format);
    }
    return &api;
  }();
  return loaded;
}

// Entry names are read in UTF-8 whatever the programs' locale: in the C
// locale libarchive cannot turn a 7-Zip archive's UTF-16 names or a ZIP's
// flagged UTF-8 ones into anything, and gives no name at all. Only this
// thread's locale is changed, and only while an archive is read.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != locale_t{}) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_{};
};

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = Utf8Length(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// A name as the archive stored it, as text: UTF-8 when it is valid UTF-8
// (flagged so, converted by libarchive from UTF-16 or a known code page,
// or simply written so), else Shift_JIS, as Japanese archivers write names
// without saying so; bytes that are neither become U+FFFD (not an escape:
// its backslash would be taken for a folder).
std::string DecodedName(const std::string& raw) {
  if (IsUtf8(raw)) return raw;
  std::string text;
  if (DecodeShiftJis(raw, text)) return text;
  for (const char c : raw) {
    if (static_cast<std::uint8_t>(c) < 0x80) {
      text += c;
    } else {
      text += "\xEF\xBF\xBD";
    }
  }
  return text;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Whether a gzip file's members agree with what they unpacked to: each
// member ends in the CRC-32 and the length (mod 2^32) of its own part.
// libarchive checks neither. Where members begin is not written anywhere
// but in the deflate data, so each place a member could begin (its three
// first bytes) is tried as the end of the one before, and kept when that
// member's trailer matches the part of the output it would cover. Zero
// bytes may pad the file after its last member, as tape tools leave them.
bool GzipTrailersMatch(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& out) {
  constexpr std::size_t kSmallestMember = 18;  // a 10-byte header and the trailer
  constexpr std::size_t kMostMembers = 64;
  std::size_t padded = file.size();
  while (padded > 0 && file[padded - 1] == 0) --padded;
  std::vector<std::size_t> ends;  // where a member may end, in order
  for (std::size_t p = kSmallestMember; p + 3 <= file.size() && ends.size() < kMostMembers; ++p) {
    if (file[p] == 0x1F && file[p + 1] == 0x8B && file[p + 2] == 8) ends.push_back(p);
  }
  for (std::size_t q = padded; q <= file.size() && q <= padded + 8; ++q) ends.push_back(q);
  // From a member's start and the output it begins at, the ends it may
  // reach; each start is tried once.
  std::vector<std::pair<std::size_t, std::size_t>> todo = {{0, 0}};
  std::vector<std::size_t> tried;
  // Trailers made to match many places could ask for the output's CRC
  // again and again: past a few times the output, the file is damaged.
  std::uint64_t budget = 8 * (std::uint64_t{out.size()} + (1u << 20));
  while (!todo.empty()) {
    const auto [start, at] = todo.back();
    todo.pop_back();
    if (std::find(tried.begin(), tried.end(), start) != tried.end()) continue;
    tried.push_back(start);
    for (const std::size_t q : ends) {
      if (q < start + kSmallestMember) continue;
      const std::uint32_t crc = Le32(file, q - 8), length = Le32(file, q - 4);
      if (length > out.size() - at) continue;
      if (length > budget) return false;
      budget -= length;
      if (Crc32(out.data() + at, length) != crc) continue;
      if (q >= padded && at + length == out.size()) return true;
      if (q < padded) todo.push_back({q, at + length});
    }
  }
  return false;
}

// A RAR 4 archive's file headers walked by their sizes: the names as
// stored (libarchive turns every backslash into a slash before it gives a
// name, a Shift_JIS character's second byte too), and the first entry
// whose stored (not compressed) data does not match its CRC-32, which
// libarchive does not check. Anything that does not walk is left to
// libarchive.
struct RarWalk {
  std::vector<std::string> names;
  std::string damaged;
};

RarWalk WalkRar4(const std::vector<std::uint8_t>& b) {
  RarWalk walk;
  static const std::uint8_t kMarker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  if (b.size() < sizeof kMarker || !std::equal(kMarker, kMarker + sizeof kMarker, b.begin())) return walk;
  std::size_t pos = sizeof kMarker;
  while (pos <= b.size() && b.size() - pos >= 7) {
    const std::uint8_t type = b[pos + 2];
    const std::uint16_t flags = Le16(b, pos + 3);
    const std::size_t head = Le16(b, pos + 5);
    if (head < 7 || head > b.size() - pos) return walk;
    std::uint64_t added = 0;
    if ((flags & 0x8000) != 0 && head >= 11) added = Le32(b, pos + 7);
    if (type == 0x74 && head >= 32) {
      if ((flags & 0x100) != 0 && head >= 40) added |= std::uint64_t{Le32(b, pos + 32)} << 32;
      const std::size_t data = pos + head;
      if (added > b.size() - data) return walk;
      const std::size_t name_at = pos + ((flags & 0x100) != 0 ? 40 : 32);
      std::string name;
      if (name_at <= pos + head) {
        const std::size_t length = std::min<std::size_t>(Le16(b, pos + 26), pos + head - name_at);
        name.assign(b.begin() + static_cast<std::ptrdiff_t>(name_at),
                    b.begin() + static_cast<std::ptrdiff_t>(name_at + length));
        // A Unicode name follows the plain one after a zero byte.
        name = name.substr(0, name.find('\0'));
      }
      if ((flags & 0x01) == 0) walk.names.push_back(name);
      const bool stored = b[pos + 25] == 0x30;
      const bool whole = (flags & 0x07) == 0;  // neither split nor encrypted
      const bool folder = (flags & 0xE0) == 0xE0;
      if (walk.damaged.empty() && stored && whole && !folder &&
          Crc32(b.data() + data, static_cast<std::size_t>(added)) != Le32(b, pos + 16)) {
        walk.damaged = name.empty() ? "?" : DecodedName(name);
      }
    }
    if (type == 0x7B) return walk;
    if (added > b.size() - pos - head) return walk;
    pos += head + static_cast<std::size_t>(added);
  }
  return walk;
}

std::string TooBig(std::uint64_t max_unpacked) {
  return max_unpacked >= (std::uint64_t{1} << 20)
             ? "the archive unpacks to more than " + std::to_string(max_unpacked >> 20) +
                   " MiB; mektarn reads no more"
             : "the archive unpacks to more than " + std::to_string(max_unpacked) +
                   " bytes; mektarn reads no more";
}

// The one stream of a compressed file unpacked, read by libarchive's own
// code for that stream alone: a stream inside it stays as it is.
struct Stream {
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  std::string refusal;
};

Stream Decompress(const Libarchive& lib, const std::vector<std::uint8_t>& bytes,
                  const std::string& kind, const std::string& damaged, std::uint64_t max_unpacked) {
  Stream result;
  Support filter = kind == "gzip file"    ? lib.gzip
                   : kind == "xz file"    ? lib.xz
                   : kind == "bzip2 file" ? lib.bzip2
                   : kind == "zstd file"  ? lib.zstd
                   : kind == "lzip file"  ? lib.lzip
                                          : nullptr;
  const std::string lacks = "it is a " + kind + "; this system's libarchive has no " +
                            kind.substr(0, kind.find(' ')) + " reader of its own, and mektarn runs no program to unpack: unpack it first";
  if (filter == nullptr) {
    result.refusal = lacks;
    return result;
  }
  struct archive* a = lib.read_new();
  if (a == nullptr) {
    result.refusal = "the archive cannot be unpacked: out of memory";
    return result;
  }
  // ARCHIVE_WARN: the filter would run an outside program.
  if (filter(a) != ARCHIVE_OK) {
    lib.read_free(a);
    result.refusal = lacks;
    return result;
  }
  lib.support_format_raw(a);
  struct archive_entry* entry = nullptr;
  if (lib.open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK ||
      lib.next_header(a, &entry) != ARCHIVE_OK || lib.filter_count(a) < 2) {
    lib.read_free(a);
    result.refusal = damaged;
    return result;
  }
  std::uint8_t block[65536];
  for (;;) {
    const la_ssize_t n = lib.read_data(a, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      result.refusal = damaged;
      break;
    }
    if (static_cast<std::uint64_t>(n) > max_unpacked - result.bytes.size()) {
      result.refusal = TooBig(max_unpacked);
      break;
    }
    result.bytes.insert(result.bytes.end(), block, block + n);
  }
  lib.read_free(a);
  if (!result.refusal.empty()) {
    result.bytes.clear();
    return result;
  }
  if (kind == "gzip file" && !GzipTrailersMatch(bytes, result.bytes)) {
    result.bytes.clear();
    result.refusal = damaged + " (its CRC-32 or length does not match what it unpacks to)";
    return result;
  }
  result.ok = true;
  return result;
}

// Whether bytes are an archive of entries (not a compressed stream, not
// anything else).
bool HoldsEntries(const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 512);
  if (!ArchiveKind(bytes.data(), n).empty()) return CompressedStreamKind(bytes.data(), n).empty();
  const auto at = static_cast<std::size_t>(kVolumeDescriptorOffset);
  return bytes.size() > at && !VolumeKind(bytes.data() + at, bytes.size() - at).empty();
}

const char* WhatIsNotAFile(const Libarchive& lib, struct archive_entry* entry) {
  switch (lib.entry_filetype(entry)) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a named pipe";
    case AE_IFSOCK: return "a socket";
    case AE_IFREG: return lib.entry_hardlink(entry) != nullptr ? "a hard link" : nullptr;
    default: return "no regular file";
  }
}

// The entries of an archive (no compressed stream around it: that is
// unpacked before).
void ReadEntries(const Libarchive& lib, const std::vector<std::uint8_t>& bytes,
                 const std::string& damaged, std::uint64_t max_unpacked,
                 const std::vector<std::string>& rar_names, Unpacked& result) {
  struct archive* a = lib.read_new();
  if (a == nullptr) {
    result.refusal = "the archive cannot be unpacked: out of memory";
    return;
  }
  for (const Support format : lib.formats) format(a);
  // LZH names are Shift_JIS, as the Japanese archivers wrote them; said
  // outright, for libarchive's own default fails on every byte above 0x7F.
  lib.set_options(a, "lha:hdrcharset=CP932");
  if (lib.open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    result.refusal = damaged;
    lib.read_free(a);
    return;
  }
  std::uint64_t total = 0;
  struct archive_entry* entry = nullptr;
  std::size_t entries = 0;
  std::vector<std::string> not_files;
  for (;;) {
    const int status = lib.next_header(a, &entry);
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
    const char* utf8 = lib.entry_pathname_utf8(entry);
    const char* raw = utf8 != nullptr ? utf8 : lib.entry_pathname(entry);
    const std::size_t length = raw != nullptr ? std::strlen(raw) : 0;
    if (length > kMaxEntryName) {
      result.refusal = "an entry's name is longer than " + std::to_string(kMaxEntryName) +
                       " bytes; mektarn reads no such archive";
      break;
    }
    std::string name = DecodedName(std::string(raw != nullptr ? raw : "", length));
    // A RAR 4 name as the archive holds it, where it is the one libarchive
    // gives but for its backslashes: decoded first, its backslashes are
    // the folders'.
    if (entries <= rar_names.size()) {
      std::string slashed = rar_names[entries - 1];
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      if (slashed == std::string(raw != nullptr ? raw : "", length)) {
        name = DecodedName(rar_names[entries - 1]);
        std::replace(name.begin(), name.end(), '\\', '/');
      }
    }
    if (lib.entry_filetype(entry) == AE_IFDIR) continue;
    if (ClimbsOut(name)) {
      result.refusal = "the entry " + Shown(name) +
                       " is named outside the archive's folder; mektarn reads no such archive";
      break;
    }
    if (lib.entry_is_encrypted(entry)) {
      result.refusal = "the entry " + Shown(name) + " is encrypted; mektarn reads no encrypted entry";
      break;
    }
    if (const char* what = WhatIsNotAFile(lib, entry)) {
      not_files.push_back(Shown(name) + " is " + what);
      continue;
    }
    MemoryFile file;
    file.name = name;
    std::uint8_t block[65536];
    bool failed = false;
    for (;;) {
      const la_ssize_t n = lib.read_data(a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        result.refusal = "the entry " + Shown(name) + " is damaged and cannot be unpacked";
        failed = true;
        break;
      }
      total += static_cast<std::uint64_t>(n);
      if (total > max_unpacked) {
        result.refusal = TooBig(max_unpacked);
        failed = true;
        break;
      }
      file.bytes.insert(file.bytes.end(), block, block + n);
    }
    if (failed) break;
    result.files.push_back(std::move(file));
  }
  lib.read_free(a);
  if (result.refusal.empty() && result.files.empty() && !not_files.empty()) {
    result.refusal = "the archive holds no file to read: " + not_files[0] +
                     (not_files.size() > 1 ? " (and " + std::to_string(not_files.size() - 1) + " more entries like it)" : "");
  }
}

}  // namespace

bool ArchivesAreUnpacked() { return true; }

Unpacked UnpackArchive(const std::vector<std::uint8_t>& bytes, const std::string& what,
                       const std::string& stream_name, std::uint64_t max_unpacked) {
  Unpacked result;
  // The library's own words differ from one version to the next; the
  // refusal names the archive and the damage only.
  const std::string damaged = what + "; it is damaged and cannot be unpacked";
  const Libarchive* lib = LoadLibarchive();
  if (lib == nullptr) {
    result.refusal = what + "; unpacking it needs libarchive, which this system lacks (on Debian: apt-get install libarchive13): unpack it first";
    return result;
  }
  const Utf8Names names;
  // A compressed file is one stream, unpacked first and taken as the file
  // it holds, unless that is an archive (a .tar.gz): a disk image whose
  // first sector is blank would otherwise be read as an empty tar.
  const std::string stream = CompressedStreamKind(bytes.data(), std::min<std::size_t>(bytes.size(), 512));
  const std::vector<std::uint8_t>* entries = &bytes;
  Stream unpacked;
  if (!stream.empty()) {
    unpacked = Decompress(*lib, bytes, stream, damaged, max_unpacked);
    if (!unpacked.ok) {
      result.refusal = unpacked.refusal;
      return result;
    }
    if (!HoldsEntries(unpacked.bytes)) {
      // Its name is the archive's own, not one from inside: never checked
      // as an entry's.
      result.files.push_back({stream_name, std::move(unpacked.bytes)});
      return result;
    }
    entries = &unpacked.bytes;
  }
  const RarWalk rar = WalkRar4(*entries);
  if (!rar.damaged.empty()) {
    result.refusal = "the entry " + Shown(rar.damaged) +
                     " does not match its CRC-32; it is damaged and cannot be unpacked";
    return result;
  }
  ReadEntries(*lib, *entries, damaged, max_unpacked, rar.names, result);
  if (!result.refusal.empty()) result.files.clear();
  return result;
}

#else

bool ArchivesAreUnpacked() { return false; }

Unpacked UnpackArchive(const std::vector<std::uint8_t>&, const std::string& what,
                       const std::string&, std::uint64_t) {
  Unpacked result;
  result.refusal = what + "; unpack it first";
  return result;
}

#endif

std::string CompressedFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (const char* suffix : {".gz", ".xz", ".bz2", ".zst", ".lz"}) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (name.size() <= n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) {
      const char c = name[name.size() - n + i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == suffix[i];
    }
    if (same) return name.substr(0, name.size() - n);
  }
  return "data";
}

std::string OpenImageFiles(D88Image& image, const std::vector<MemoryFile>& files,
                           OpenedImage& opened, const std::vector<bool>* wanted_tracks) {
  opened = OpenedImage();
  // A file is a stream file of a set by its name and its first block both:
  // a note named like one is no reason to leave the disk image beside it.
  const auto is_stream = [](const MemoryFile& file) {
    int c = 0, h = 0;
    if (!KryoFluxTrackOfName(BaseName(file.name), c, h)) return false;
    const std::vector<std::uint8_t>& bytes = file.bytes;
    const ReadAt read = [&bytes](std::int64_t pos, std::uint8_t* dst, std::int64_t n) -> std::int64_t {
      const auto size = static_cast<std::int64_t>(bytes.size());
      if (pos < 0 || n < 0 || pos > size) return 0;
      const std::int64_t got = std::min(n, size - pos);
      std::copy_n(bytes.data() + static_cast<std::size_t>(pos), static_cast<std::size_t>(got), dst);
      return got;
    };
    return IsKryoFlux(read, static_cast<std::int64_t>(bytes.size()));
  };
  // The folder that holds the most stream files is the set.
  std::map<std::string, std::size_t> streams;
  for (const MemoryFile& file : files) {
    if (is_stream(file)) ++streams[FolderOf(file.name)];
  }
  std::vector<std::string> left_out;
  if (!streams.empty()) {
    const auto most = std::max_element(
        streams.begin(), streams.end(),
        [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<MemoryFile> set;
    for (const MemoryFile& file : files) {
      if (FolderOf(file.name) == most->first && is_stream(file)) {
        set.push_back(file);
      } else {
        left_out.push_back(Shown(file.name) + ": left out: not a stream file of the set");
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
      return Shown(file.name) +
             ": not merged: with the files before it, the merge would read more than " +
             std::to_string(kMaxMergedBytes >> 20) + " MiB of images; it reads no more";
    }
    const std::string why = !its.archive.empty() ? its.archive
                            : its.container == Container::kD88 ? WhyNotD88(one)
                                                               : std::string();
    if (why.empty()) {
      images.push_back(file);
    } else {
      left_out.push_back(Shown(file.name) + ": left out: " + why);
    }
  }
  if (images.empty()) {
    if (files.empty()) return "the archive is empty";
    return "the archive holds no disk image: " + NamesOf(files);
  }
  if (images.size() == 1) {
    OpenImageBytes(image, images[0].bytes, opened);
    opened.conversion.facts.insert(opened.conversion.facts.begin(),
                                   "read from the archive's file " + Shown(images[0].name));
  } else {
    const MergeOutcome merged = OpenMergedFiles(image, images, opened);
    if (merged.kind != MergeOutcome::Kind::kNone) {
      return Shown(merged.path) + ": " + merged.reason;
    }
  }
  for (const std::string& line : left_out) opened.conversion.Note(line);
  return {};
}

}  // namespace mektarn
