#include "fat12.h"

#include <algorithm>
#include <cstdio>

namespace mektarn {

namespace {

constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kFolder = 0x10;
constexpr std::uint8_t kLongNamePiece = 0x0F;

std::string Trimmed(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The sectors of a volume as the disk holds them.
class Volume {
 public:
  Volume(D88Image& image, const FatParameters& p, std::int32_t size_code, bool index_by_cylinder)
      : image_(image), p_(p), n_(size_code), by_cylinder_(index_by_cylinder) {}

  FatSector Place(std::uint32_t lsn) const {
    const std::uint32_t track_order = lsn / p_.sectors_per_track;
    FatSector s;
    s.c = static_cast<std::int32_t>(track_order / p_.heads);
    s.h = static_cast<std::int32_t>(track_order % p_.heads);
    s.r = static_cast<std::int32_t>(lsn % p_.sectors_per_track) + 1;
    s.track = by_cylinder_ ? s.c : 2 * s.c + s.h;
    return s;
  }

  // The sector's bytes, false when the disk does not give them whole.
  bool Read(std::uint32_t lsn, std::uint8_t* dst) {
    const FatSector s = Place(lsn);
    const auto want = static_cast<std::int32_t>(p_.bytes_per_sector);
    return image_.ReadSector(s.track, s.c, s.h, s.r, n_, dst, want) == want;
  }

 private:
  D88Image& image_;
  const FatParameters& p_;
  std::int32_t n_;
  bool by_cylinder_;
};

class Reader {
 public:
  Reader(D88Image& image, FatFileSystem& fs, std::int32_t size_code, bool by_cylinder)
      : fs_(fs), p_(fs.boot), volume_(image, fs.boot, size_code, by_cylinder),
        sector_(p_.bytes_per_sector) {}

  // The FAT, from the first copy that gives each sector; false when no
  // copy gives its first.
  bool ReadFat() {
    fat_.assign(std::size_t{p_.sectors_per_fat} * p_.bytes_per_sector, 0);
    for (std::uint32_t s = 0; s < p_.sectors_per_fat; ++s) {
      bool got = false;
      for (std::uint32_t copy = 0; copy < p_.fats && !got; ++copy) {
        if (volume_.Read(p_.reserved + copy * p_.sectors_per_fat + s, sector_.data())) {
          std::copy(sector_.begin(), sector_.end(),
                    fat_.begin() + static_cast<std::ptrdiff_t>(std::size_t{s} * p_.bytes_per_sector));
          got = true;
          if (copy > 0 && !copied_note_) {
            fs_.problems.push_back("a sector of the first FAT is unreadable; its copy was read");
            copied_note_ = true;
          }
        }
      }
      if (!got) {
        if (s == 0) return false;
        fs_.problems.push_back("sector " + std::to_string(s + 1) + " of the FAT is unreadable");
      }
    }
    return fat_[0] == p_.media;
  }

  std::uint32_t Entry(std::uint32_t cluster) const {
    const std::size_t at = std::size_t{cluster} + cluster / 2;
    if (at + 1 >= fat_.size()) return 0;
    const std::uint32_t pair = std::uint32_t{fat_[at]} | (std::uint32_t{fat_[at + 1]} << 8);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }

  void ReadAll() {
    const std::uint32_t last = p_.clusters + 1;
    seen_.assign(std::size_t{last} + 1, 0);
    owner_.assign(std::size_t{last} + 1, -1);
    folder_opened_.assign(std::size_t{last} + 1, false);
    // Walks of chains in all: each file walks its own, and cross-linked
    // chains may be walked once more per file that shares them.
    budget_ = 8 * (std::uint64_t{last} + 1) + kMaxEntries;
    // The root: fixed sectors.
    std::vector<std::uint32_t> root;
    for (std::uint32_t i = 0; i < p_.root_sectors; ++i) root.push_back(p_.first_root_sector + i);
    ReadFolder(root, p_.root_entries, "", 0);
    MapSectors();
  }

 private:
  struct Pending {
    std::vector<std::uint32_t> sectors;
    std::string path;
    int depth;
  };

  // The clusters of a chain from `first`, stopped at what is wrong.
  std::vector<std::uint32_t> Chain(std::uint32_t first, std::string& problem) {
    std::vector<std::uint32_t> chain;
    ++stamp_;
    std::uint32_t c = first;
    for (;;) {
      if (c < 2 || c > p_.clusters + 1) {
        problem = "its chain leads to cluster " + std::to_string(c) + ", outside 2 to " +
                  std::to_string(p_.clusters + 1);
        break;
      }
      if (seen_[c] == stamp_) {
        problem = "its chain loops back to cluster " + std::to_string(c);
        break;
      }
      if (budget_ == 0) {
        problem = "its chain was not followed to its end: the volume's chains are too long";
        break;
      }
      --budget_;
      seen_[c] = stamp_;
      chain.push_back(c);
      const std::uint32_t next = Entry(c);
      if (next >= 0xFF8) break;
      if (next == 0xFF7) {
        problem = "its chain leads to cluster " + std::to_string(c) + ", marked bad";
        break;
      }
      if (next == 0) {
        problem = "its chain leads from cluster " + std::to_string(c) + " to a free one";
        break;
      }
      c = next;
    }
    return chain;
  }

  std::vector<std::uint32_t> SectorsOf(const std::vector<std::uint32_t>& clusters) const {
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t c : clusters) {
      for (std::uint32_t k = 0; k < p_.sectors_per_cluster; ++k) {
        sectors.push_back(p_.first_data_sector + (c - 2) * p_.sectors_per_cluster + k);
      }
    }
    return sectors;
  }

  // Reads a folder's entries, and then the folders in it, depth first in
  // the order met.
  void ReadFolder(const std::vector<std::uint32_t>& first_sectors, std::uint32_t first_entries,
                  const std::string& first_path, int first_depth) {
    std::vector<Pending> pending;
    pending.push_back({first_sectors, first_path, first_depth});
    bool root = true;
    std::uint32_t limit = first_entries;
    while (!pending.empty()) {
      Pending folder = std::move(pending.back());
      pending.pop_back();
      std::vector<Pending> inner;
      std::uint32_t index = 0;
      bool ended = false;
      for (std::uint32_t lsn : folder.sectors) {
        if (ended) break;
        if (!volume_.Read(lsn, sector_.data())) {
          fs_.problems.push_back((folder.path.empty() ? std::string("the root folder")
                                                      : "the folder " + folder.path) +
                                 " has an unreadable sector");
          continue;
        }
        for (std::uint32_t at = 0; at + 32 <= p_.bytes_per_sector; at += 32, ++index) {
          if (root && index >= limit) {
            ended = true;
            break;
          }
          const std::uint8_t* e = sector_.data() + at;
          if (e[0] == 0x00) {
            ended = true;
            break;
          }
          if (e[0] == 0xE5 || e[0] == '.' || e[11] == kLongNamePiece) continue;
          if ((e[11] & kVolumeLabel) != 0) {
            if (root && fs_.label.empty()) fs_.label = Trimmed(e, 11);
            continue;
          }
          if (fs_.files.size() >= kMaxEntries) {
            fs_.entries_cut = true;
            return;
          }
          FatFile f;
          std::uint8_t name[18];
          std::size_t name_length = 8;
          std::copy(e, e + 8, name);
          if (name[0] == 0x05) name[0] = 0xE5;
          if (p_.kind == FatKind::kHuman68k) {
            // The name goes on in the bytes MS-DOS leaves unused.
            std::size_t k = 0;
            while (k < 10 && e[12 + k] != 0) ++k;
            if (k > 0) {
              std::size_t base = 8;
              while (base > 0 && name[base - 1] == ' ') --base;
              std::copy(e + 12, e + 12 + k, name + base);
              name_length = base + k;
            }
          }
          f.name = Trimmed(name, name_length);
          const std::string ext = Trimmed(e + 8, 3);
          if (!ext.empty()) f.name += "." + ext;
          f.path = folder.path + f.name;
          f.attributes = e[11];
          f.folder = (e[11] & kFolder) != 0;
          f.time = static_cast<std::uint16_t>(e[22] | (e[23] << 8));
          f.date = static_cast<std::uint16_t>(e[24] | (e[25] << 8));
          const std::uint32_t first = std::uint32_t{e[26]} | (std::uint32_t{e[27]} << 8);
          f.size = std::uint32_t{e[28]} | (std::uint32_t{e[29]} << 8) |
                   (std::uint32_t{e[30]} << 16) | (std::uint32_t{e[31]} << 24);
          if (first != 0) {
            f.clusters = Chain(first, f.problem);
          } else if (f.size != 0 || f.folder) {
            f.problem = "it has no first cluster";
          }
          const std::uint64_t cluster_bytes =
              std::uint64_t{p_.sectors_per_cluster} * p_.bytes_per_sector;
          const std::uint64_t held = f.clusters.size() * cluster_bytes;
          if (!f.folder && f.problem.empty()) {
            if (held < f.size) {
              f.problem = "its chain holds " + std::to_string(held) + " of its " +
                          std::to_string(f.size) + " bytes";
            } else if (held >= std::uint64_t{f.size} + cluster_bytes && f.size != 0) {
              f.problem = "its chain is longer than its " + std::to_string(f.size) + " bytes";
            }
          }
          const auto self = static_cast<std::int32_t>(fs_.files.size());
          for (std::uint32_t c : f.clusters) {
            if (owner_[c] >= 0 && owner_[c] != self && f.problem.empty()) {
              f.problem = "it shares cluster " + std::to_string(c) + " with " +
                          fs_.files[static_cast<std::size_t>(owner_[c])].path;
            }
            if (owner_[c] < 0) owner_[c] = self;
          }
          for (std::uint32_t s : SectorsOf(f.clusters)) f.sectors.push_back(volume_.Place(s));
          if (f.folder && !f.clusters.empty() && !folder_opened_[f.clusters.front()]) {
            folder_opened_[f.clusters.front()] = true;
            if (folder.depth + 1 < kMaxDepth) {
              inner.push_back({SectorsOf(f.clusters), f.path + "/", folder.depth + 1});
            } else {
              f.problem = "it lies deeper than " + std::to_string(kMaxDepth) +
                          " folders and was not opened";
            }
          }
          fs_.files.push_back(std::move(f));
        }
      }
      root = false;
      // Depth first, in the order met.
      for (auto it = inner.rbegin(); it != inner.rend(); ++it) pending.push_back(std::move(*it));
    }
  }

  void MapSectors() {
    fs_.use.assign(p_.total_sectors, FatUse::kOutside);
    fs_.owner.assign(p_.total_sectors, -1);
    for (std::uint32_t s = 0; s < p_.total_sectors; ++s) {
      if (s < p_.reserved) {
        fs_.use[s] = FatUse::kReserved;
      } else if (s < p_.first_root_sector) {
        fs_.use[s] = FatUse::kFat;
      } else if (s < p_.first_data_sector) {
        fs_.use[s] = FatUse::kRoot;
      }
    }
    for (std::uint32_t c = 2; c <= p_.clusters + 1; ++c) {
      const std::uint32_t entry = Entry(c);
      const FatUse use = owner_[c] >= 0 ? FatUse::kFile
                         : entry == 0   ? FatUse::kFree
                         : entry == 0xFF7 ? FatUse::kBad
                                          : FatUse::kLost;
      for (std::uint32_t k = 0; k < p_.sectors_per_cluster; ++k) {
        const std::uint32_t s = p_.first_data_sector + (c - 2) * p_.sectors_per_cluster + k;
        fs_.use[s] = use;
        fs_.owner[s] = owner_[c];
      }
    }
  }

  FatFileSystem& fs_;
  const FatParameters& p_;
  Volume volume_;
  std::vector<std::uint8_t> sector_;
  std::vector<std::uint8_t> fat_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t stamp_ = 0;
  std::vector<std::int32_t> owner_;
  std::vector<bool> folder_opened_;
  std::uint64_t budget_ = 0;
  bool copied_note_ = false;
};

}  // namespace

std::int64_t FatFileSystem::LogicalSector(std::int32_t c, std::int32_t h, std::int32_t r) const {
  if (c < 0 || h < 0 || r < 1 || static_cast<std::uint32_t>(h) >= boot.heads ||
      static_cast<std::uint32_t>(r) > boot.sectors_per_track) {
    return -1;
  }
  const std::int64_t s = (std::int64_t{c} * boot.heads + h) * boot.sectors_per_track + (r - 1);
  return s < static_cast<std::int64_t>(boot.total_sectors) ? s : -1;
}

std::int32_t FatFileSystem::OwnerOf(std::int32_t c, std::int32_t h, std::int32_t r,
                                    FatUse* what) const {
  const std::int64_t s = LogicalSector(c, h, r);
  const auto at = static_cast<std::size_t>(s);
  if (s < 0 || at >= use.size()) {
    if (what != nullptr) *what = FatUse::kOutside;
    return -1;
  }
  if (what != nullptr) *what = use[at];
  return owner[at];
}

std::optional<FatFileSystem> ReadFatFileSystem(D88Image& image) {
  if (image.GetCurrentDisk() < 0) return std::nullopt;
  std::vector<std::uint8_t> boot(1024);
  std::int32_t n = 0;
  std::int32_t got = 0;
  for (; n <= 3; ++n) {
    got = image.ReadSector(0, 0, 0, 1, n, boot.data(), 128 << n);
    if (got > 0) break;
  }
  if (n > 3 || got != (128 << n)) return std::nullopt;
  std::optional<FatParameters> p = ReadBootParameters(boot.data(), static_cast<std::size_t>(got));
  // The sector's size on the disk must be the one the volume counts in.
  if (!p || p->bytes_per_sector != static_cast<std::uint32_t>(got)) return std::nullopt;
  // Every track holds sectors_per_track sectors: the first must at least.
  SectorInfo info;
  if (!image.FindSector(0, 0, 0, static_cast<std::int32_t>(p->sectors_per_track), n, info)) {
    return std::nullopt;
  }
  // One side: a D88 numbers its tracks 2 * C or C.
  bool by_cylinder = false;
  if (p->heads == 1 && p->total_sectors > p->sectors_per_track) {
    by_cylinder = !image.FindSector(2, 1, 0, 1, n, info) && image.FindSector(1, 1, 0, 1, n, info);
  }
  const std::uint32_t tracks =
      (p->total_sectors + p->sectors_per_track - 1) / p->sectors_per_track;
  const std::uint32_t last_index = p->heads == 1 && !by_cylinder ? 2 * (tracks - 1) : tracks - 1;
  if (last_index >= static_cast<std::uint32_t>(D88Image::kTrackCount)) return std::nullopt;

  FatFileSystem fs;
  fs.boot = *p;
  Reader reader(image, fs, n, by_cylinder);
  if (!reader.ReadFat()) return std::nullopt;
  reader.ReadAll();
  // A label in the boot sector serves when the root holds none.
  if (fs.label.empty() && p->kind != FatKind::kHuman68k && boot[0x26] == 0x29) {
    std::string label = Trimmed(boot.data() + 0x2B, 11);
    if (label != "NO NAME") fs.label = label;
  }
  return fs;
}

std::string FatDateText(std::uint16_t date, std::uint16_t time) {
  if (date == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9),
                (date >> 5) & 15u, date & 31u, static_cast<unsigned>(time >> 11),
                (time >> 5) & 63u);
  return text;
}

}  // namespace mektarn
