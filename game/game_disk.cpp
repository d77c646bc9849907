#include "game_disk.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "disk_choice.h"
#include "foreign_files.h"
#include "mdat_splitter.h"
#include "sector_doubts.h"

namespace mektarn {

std::string SectorRead::Warning() const {
  if (present) return doubts;
  return lost.empty() ? "not in the image" : "unreadable (" + lost + ")";
}

std::vector<std::pair<RunSector, std::string>> RunRead::Warnings() const {
  std::vector<std::pair<RunSector, std::string>> warnings;
  for (const SectorRead& s : sectors) {
    std::string warning = s.Warning();
    if (!warning.empty()) warnings.emplace_back(s.sector, std::move(warning));
  }
  return warnings;
}

RunRead ReadRun(D88Image& image, const Extraction& run) {
  RunRead result;
  result.bytes.assign(static_cast<std::size_t>(run.keep), 0);
  std::uint8_t sector[kSectorSize];
  std::int64_t place = 0;
  for (const RunSector& s : KeptSectors(run)) {
    SectorRead read;
    read.sector = s;
    const std::int64_t room = std::min<std::int64_t>(kSectorSize, run.keep - place);
    // Bytes past the end of the image do not arrive and must read as zeros.
    std::fill(std::begin(sector), std::end(sector), std::uint8_t{0});
    // The data is read first: a read the system fails is only known after.
    const std::int32_t k =
        image.ReadSector(s.track, s.c, s.h, s.r, kSizeCode, sector, s.asked);
    SectorInfo info;
    if (image.FindSector(s.track, s.c, s.h, s.r, kSizeCode, info)) {
      read.present = true;
      // An unreadable sector is zeros in its place, even where the system
      // gave some of its bytes: part of a failed block is no copy either.
      const std::int64_t copied = info.unreadable.empty() ? std::min<std::int64_t>(k, room) : 0;
      std::copy(sector, sector + copied,
                result.bytes.begin() + static_cast<std::ptrdiff_t>(place));
      const std::int32_t asked = std::min(info.data_length, s.asked);
      read.doubts = SectorDoubts(info, asked, image.GetFileSize());
      // A sector stored shorter than the run asks: a status that says the
      // data could not be read already tells why.
      if (info.data_length < s.asked && info.unreadable.empty() && info.status != 0xF0) {
        read.doubts += (read.doubts.empty() ? "" : "; ") + std::string("only ") +
                       std::to_string(info.data_length) + " of " + std::to_string(s.asked) +
                       " bytes stored";
      }
      read.damaged = !info.unreadable.empty() || (info.status != 0x00 && info.status != 0x10) ||
                     info.data_length < s.asked;
      if (info.unreadable.empty()) {
        read.from_image =
            std::min(BytesBeforeEnd(info, std::min<std::int64_t>(k, room), image.GetFileSize()),
                     room);
      }
    }
    if (!read.present) {
      if (const std::string* lost = image.GetTrackReadFailure(s.track)) read.lost = *lost;
    }
    if (!read.present || read.from_image < room) read.damaged = true;
    result.from_image += read.from_image;
    result.sectors.push_back(std::move(read));
    place += room;
  }
  return result;
}

namespace {

// A disk of another format lacks a sector number on every track, a damaged
// dump only where the damage is.
// A side on which no sector mektarn reads is found is no side of the disk
// (a disk of one side): its sectors are counted in `sideless`, not damage.
std::vector<std::pair<RunSector, std::string>> DamageOf(D88Image& image, const RunRead& mdat,
                                                        std::size_t& sideless) {
  std::vector<bool> numbered(kLastSector + 1, false);
  bool side[2] = {false, false};
  for (const RunSector& s : AllKeptSectors()) {
    SectorInfo info;
    if (image.FindSector(s.track, s.c, s.h, s.r, kSizeCode, info)) {
      numbered[static_cast<std::size_t>(s.r)] = true;
      side[s.track % 2] = true;
    }
  }
  sideless = 0;
  std::vector<std::pair<RunSector, std::string>> damage;
  const auto warnings = mdat.Warnings();
  std::size_t w = 0;
  for (const SectorRead& s : mdat.sectors) {
    const bool warned = w < warnings.size() && warnings[w].first.track == s.sector.track &&
                        warnings[w].first.r == s.sector.r;
    if (s.damaged && !s.present && !side[s.sector.track % 2]) {
      ++sideless;
    } else if (s.damaged && (s.present || numbered[static_cast<std::size_t>(s.sector.r)])) {
      damage.emplace_back(s.sector, warned ? warnings[w].second : "not in the image");
    }
    if (warned) ++w;
  }
  return damage;
}

// The unreadable sectors of every run on the current disk.
std::vector<UnreadableSector> UnreadableSectors(D88Image& image) {
  std::vector<UnreadableSector> found;
  for (const Extraction& run : kRuns) {
    for (const auto& [sector, text] : ReadRun(image, run).Warnings()) {
      if (text.find("unreadable (") != std::string::npos) found.push_back({run.file, sector, text});
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> RefusalLines(const GameDisk& game) {
  std::vector<std::string> lines = {game.refusal};
  for (std::size_t i = 0; i < game.damage.size() && i < kNamedDamage; ++i) {
    lines.push_back(SectorName(game.damage[i].first) + ": " + game.damage[i].second);
  }
  if (game.damage.size() > kNamedDamage) {
    const std::size_t more = game.damage.size() - kNamedDamage;
    lines.push_back("and " + std::to_string(more) + " more damaged sector" +
                    (more == 1 ? "" : "s") + " of the MDAT data");
  }
  // Only a damaged dump has more to give than this run could take.
  if (!game.damage.empty()) lines.push_back(kNextStep);
  return lines;
}

namespace {

// The refusal of a disk whose file system gives the sectors to other files.
void RefuseForeign(GameDisk& result, ForeignFiles foreign) {
  result.refusal = ForeignRefusal(foreign);
  result.file_system = std::move(foreign.file_system);
  result.foreign_files = std::move(foreign.files);
  result.damage.clear();
}

}  // namespace

GameDisk FindGameDisk(D88Image& image) {
  GameDisk result;
  image.SetSectorRange(kFirstSector, kLastSector);
  // The first disk whose records all end where they should, but whose file
  // system says the sectors are other programs' files.
  std::int32_t foreign_disk = -1;
  ForeignFiles foreign;
  RunRead foreign_mdat;
  for (std::int32_t d = 0; d < image.GetDiskCount(); ++d) {
    if (!image.SelectDisk(d)) continue;
    RunRead mdat = ReadRun(image, kMdatData);
    const std::size_t records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size()).size();
    if (records == static_cast<std::size_t>(kMdatRecordCount)) {
      ForeignFiles here = FilesOfOtherNames(image);
      if (!here.files.empty()) {
        if (foreign_disk < 0) {
          foreign_disk = d;
          foreign = std::move(here);
          foreign_mdat = std::move(mdat);
        }
        continue;
      }
      result.disk = d;
      result.records = records;
      result.mdat = std::move(mdat);
      return result;
    }
  }
  if (foreign_disk >= 0) {
    image.SelectDisk(foreign_disk);
    result.considered = foreign_disk;
    result.records = static_cast<std::size_t>(kMdatRecordCount);
    result.mdat = std::move(foreign_mdat);
    result.unreadable = UnreadableSectors(image);
    RefuseForeign(result, std::move(foreign));
    image.SelectDisk(-1);
    return result;
  }
  result.considered = ChooseDisk(image);
  if (result.considered < 0) {
    // Sectors that are there but could not be read are not missing: the
    // disk they are on may well be the right one.
    for (std::int32_t d = 0; d < image.GetDiskCount() && result.unreadable.empty(); ++d) {
      if (!image.SelectDisk(d)) continue;
      result.unreadable = UnreadableSectors(image);
      if (!result.unreadable.empty()) result.considered = d;
    }
    image.SelectDisk(-1);
    if (!result.unreadable.empty()) {
      // The reason of the first, as its warning gives it.
      const std::string& text = result.unreadable.front().text;
      const std::size_t from = text.find("unreadable (") + 12;
      result.refusal = "none of the sectors mektarn reads could be read (" +
                       text.substr(from, text.find(')', from) - from) +
                       "); read the disk again, or make another dump";
      return result;
    }
    result.refusal = "none of the sectors mektarn reads are in this image; it is not the right disk";
    return result;
  }
  image.SelectDisk(result.considered);
  result.unreadable = UnreadableSectors(image);
  const int blank = BlankByte(image);
  if (blank >= 0) {
    char value[16];
    std::snprintf(value, sizeof value, "0x%02X", static_cast<unsigned>(blank));
    result.refusal = std::string("the sectors mektarn reads are blank (every byte is ") + value +
                     "); it is not the right disk";
  } else {
    result.mdat = ReadRun(image, kMdatData);
    const RunRead& mdat = result.mdat;
    result.records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size()).size();
    std::size_t sideless = 0;
    result.damage = DamageOf(image, mdat, sideless);
    char next[16];
    std::snprintf(next, sizeof next, "MDAT%02zu", result.records + 1);
    result.refusal = "the MDAT data holds only " + std::to_string(result.records) +
                     " of its 16 records (" + next + " has no end marker)";
    // Another program's disk is no damaged dump of the game's, and nothing
    // of it is to be salvaged.
    ForeignFiles here;
    if (!result.damage.empty()) here = FilesOfOtherNames(image);
    if (!here.files.empty()) {
      RefuseForeign(result, std::move(here));
    } else if (result.damage.empty() && sideless > 0) {
      result.refusal += " and " + std::to_string(sideless) +
                        (sideless == 1 ? " of its sectors is" : " of its sectors are") +
                        " on a side the image does not have; it is not the right disk";
    } else if (result.damage.empty()) {
      result.refusal += " and every sector of it reads good; it is not the right disk";
    } else {
      const std::size_t n = result.damage.size();
      result.refusal += " and " + std::to_string(n) + (n == 1 ? " of its sectors is" : " of its sectors are") +
                        " damaged; it is a damaged dump";
    }
  }
  image.SelectDisk(-1);
  return result;
}

std::size_t MdatBytesFree(const RunRead& mdat) {
  const std::vector<MdatRecord> records = SplitMdatRecords(mdat.bytes.data(), mdat.bytes.size());
  const std::size_t end = records.empty() ? 0 : records.back().begin + records.back().size;
  return mdat.bytes.size() > end ? mdat.bytes.size() - end : 0;
}

const std::vector<bool>& TracksRead() {
  static const std::vector<bool> tracks = [] {
    std::vector<bool> wanted(D88Image::kTrackCount, false);
    for (const RunSector& s : AllKeptSectors()) wanted[static_cast<std::size_t>(s.track)] = true;
    return wanted;
  }();
  return tracks;
}

const std::vector<bool>& TracksJudged() {
  static const std::vector<bool> tracks = [] {
    std::vector<bool> wanted = TracksRead();
    wanted[0] = wanted[1] = true;
    return wanted;
  }();
  return tracks;
}

std::string SectorName(const RunSector& s) {
  return "track " + std::to_string(s.track) + " (C " + std::to_string(s.c) + ", H " +
         std::to_string(s.h) + ") R " + std::to_string(s.r);
}

}  // namespace mektarn
