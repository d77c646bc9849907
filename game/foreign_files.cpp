#include "foreign_files.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "fat12.h"
#include "layout.h"

namespace mektarn {

namespace {

// The names mektarn writes its files under: a disk that keeps the game's
// data as files keeps it under these.
bool GameName(const std::string& name) {
  std::string upper = name;
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper == "GUN01.BIN" || upper == "GUN02.BIN" || upper.compare(0, 4, "MDAT") == 0;
}

std::string Printable(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch < 0x20 || ch >= 0x7F || ch == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(ch));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ForeignFiles FilesOfOtherNames(D88Image& image) {
  ForeignFiles result;
  const std::optional<FatFileSystem> fs = ReadFatFileSystem(image);
  if (!fs) return result;
  result.file_system = FatKindName(fs->boot.kind);
  std::vector<bool> named(fs->files.size(), false);
  bool fat = false, root = false;
  for (const RunSector& s : AllKeptSectors()) {
    FatUse use = FatUse::kOutside;
    const std::int32_t owner = fs->OwnerOf(s.c, s.h, s.r, &use);
    if (owner >= 0) {
      const auto i = static_cast<std::size_t>(owner);
      if (!named[i] && !GameName(fs->files[i].name)) {
        result.files.push_back(fs->files[i].path + (fs->files[i].folder ? "/" : ""));
      }
      named[i] = true;
    } else if ((use == FatUse::kFat || use == FatUse::kReserved) && !fat) {
      fat = true;
      result.files.push_back("the FAT");
    } else if (use == FatUse::kRoot && !root) {
      root = true;
      result.files.push_back("the root folder");
    }
  }
  return result;
}

std::string ForeignRefusal(const ForeignFiles& foreign) {
  constexpr std::size_t kNamed = 3;
  const std::vector<std::string>& files = foreign.files;
  std::string names;
  const std::size_t shown = files.size() > kNamed + 1 ? kNamed : files.size();
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += (i + 1 == shown && shown == files.size()) ? " and " : ", ";
    names += Printable(files[i]);
  }
  if (shown < files.size()) names += " and " + std::to_string(files.size() - shown) + " more";
  const std::string& kind = foreign.file_system;
  const bool vowel = kind.rfind("MS", 0) == 0 || kind.rfind("FM", 0) == 0;
  return "the sectors mektarn reads belong to " + names + " of " + (vowel ? "an " : "a ") + kind +
         " file system; it is not the right disk";
}

}  // namespace mektarn
