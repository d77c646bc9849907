#include "merged_dumps.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <utility>

#include "disk_choice.h"
#include "flux_disk.h"
#include "image_kind.h"
#include "layout.h"
#include "made_image.h"
#include "sector_doubts.h"

namespace mektarn {
namespace {

// More headers than any track a controller wrote holds; a hostile image
// listing more adds nothing to the merge but time.
constexpr std::int32_t kMaxListed = 4096;

struct DumpSector {
  std::uint8_t c = 0, h = 0, r = 0, n = 0, density = 0, deleted = 0, status = 0;
  bool good = false;
  std::string unreadable;  // why the system could not give its data
  std::vector<std::uint8_t> data;
};

std::uint32_t Key(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n) {
  return std::uint32_t{c} | std::uint32_t{h} << 8 | std::uint32_t{r} << 16 | std::uint32_t{n} << 24;
}

struct Dump {
  std::string path;
  std::string what;  // its container
  std::int32_t media = 0;
  // Per track, each sector ID once, in stored order, and where each is.
  std::array<std::vector<DumpSector>, D88Image::kTrackCount> tracks;
  std::array<std::map<std::uint32_t, std::size_t>, D88Image::kTrackCount> by_id;

  const DumpSector* Find(int track, std::uint32_t key) const {
    const auto& ids = by_id[static_cast<std::size_t>(track)];
    const auto it = ids.find(key);
    return it == ids.end() ? nullptr : &tracks[static_cast<std::size_t>(track)][it->second];
  }
};

// The disk of a dump that holds what mektarn reads, or else its first.
void ReadDump(D88Image& image, Dump& dump) {
  if (ChooseDisk(image) < 0) image.SelectDisk(0);
  dump.media = image.GetMediaType();
  std::int64_t bytes = 0;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    const TrackListing listing = image.ListSectors(t, kMaxListed);
    auto& sectors = dump.tracks[static_cast<std::size_t>(t)];
    auto& ids = dump.by_id[static_cast<std::size_t>(t)];
    for (const ListedSector& listed : listing.sectors) {
      const std::uint32_t key = Key(listed.c, listed.h, listed.r, listed.n);
      if (ids.count(key) != 0) continue;
      SectorInfo info;
      if (!image.FindSector(t, listed.c, listed.h, listed.r, listed.n, info)) continue;
      // No dump may make the merge hold more than one made image could.
      if (bytes + info.data_length > kMaxMadeImage) return;
      bytes += info.data_length;
      DumpSector s;
      s.c = listed.c;
      s.h = listed.h;
      s.r = listed.r;
      s.n = listed.n;
      s.density = info.density;
      s.deleted = info.deleted;
      s.status = info.status;
      s.unreadable = info.unreadable;
      s.data.assign(static_cast<std::size_t>(info.data_length), 0);
      const std::int32_t got =
          image.ReadSector(t, listed.c, listed.h, listed.r, listed.n, s.data.data(), info.data_length);
      if (!info.unreadable.empty()) std::fill(s.data.begin(), s.data.end(), std::uint8_t{0});
      const std::int64_t nominal = listed.n <= 7 ? std::int64_t{128} << listed.n : -1;
      s.good = info.unreadable.empty() && (info.status == 0x00 || info.status == 0x10) &&
               info.data_length == nominal && got == info.data_length &&
               BytesBeforeEnd(info, info.data_length, image.GetFileSize()) == info.data_length;
      ids[key] = sectors.size();
      sectors.push_back(std::move(s));
    }
  }
}

// Dumps of two disks share hardly a sector; two dumps of one disk differ
// only where one of them could not read it.
std::string Unlike(const Dump& a, const Dump& b) {
  bool common = false;
  for (int t = 0; t < D88Image::kTrackCount && !common; ++t) {
    for (const auto& [key, at] : a.by_id[static_cast<std::size_t>(t)]) {
      if (b.Find(t, key) != nullptr) {
        common = true;
        break;
      }
    }
  }
  if (!common) return "they have no sector in common";
  std::size_t compared = 0, differ = 0;
  for (const RunSector& s : AllKeptSectors()) {
    const std::uint32_t key = Key(static_cast<std::uint8_t>(s.c), static_cast<std::uint8_t>(s.h),
                                  static_cast<std::uint8_t>(s.r), kSizeCode);
    const DumpSector* x = a.Find(s.track, key);
    const DumpSector* y = b.Find(s.track, key);
    if (x == nullptr || y == nullptr || !x->good || !y->good) continue;
    ++compared;
    if (x->data != y->data) ++differ;
  }
  if (2 * differ > compared) {
    return std::to_string(differ) + " of the " + std::to_string(compared) +
           " sectors mektarn reads that both read good differ";
  }
  return "";
}


// The sectors of track t as the revolutions of every flux dump whose flux
// was kept read them together: where no dump read a sector good alone,
// all of them take part. Empty unless two dumps or more kept it.
std::map<std::uint32_t, DumpSector> ReadTogether(const std::vector<Conversion::TrackFlux>& kept_flux,
                                                 int t) {
  std::vector<const Conversion::TrackFlux*> kept;
  for (const Conversion::TrackFlux& flux : kept_flux) {
    if (flux.track == t) kept.push_back(&flux);
  }
  std::map<std::uint32_t, DumpSector> read;
  if (kept.size() < 2) return read;
  const flux::DecodedTrack track = DecodeTogether(kept);
  for (const flux::DecodedSector& s : track.sectors) {
    DumpSector d;
    d.c = s.c;
    d.h = s.h;
    d.r = s.r;
    d.n = s.n;
    d.density = track.encoding == flux::Encoding::kFm ? 0x40 : 0x00;
    d.deleted = s.deleted;
    d.status = s.status;
    d.good = s.status == s.deleted;
    d.data = s.data;
    read.emplace(Key(s.c, s.h, s.r, s.n), std::move(d));
  }
  return read;
}

}  // namespace

namespace {

// "track 44 (C 22, H 0) R 3", as the warnings name a sector.
std::string SectorName(int track, int c, int h, int r) {
  return "track " + std::to_string(track) + " (C " + std::to_string(c) + ", H " + std::to_string(h) +
         ") R " + std::to_string(r);
}

}  // namespace

std::string DisagreementLine(int track, int c, int h, int r, const std::string& how) {
  return "dumps disagree on " + SectorName(track, c, h, r) + ": " + (how.empty() ? "" : how + "; ") +
         "the first is used";
}

namespace {

// Opens dump i of the names through the door; false when it cannot be
// opened, with why in reason.
using OpenDump = std::function<bool(std::size_t i, D88Image& one, OpenedImage& its,
                                    std::string& reason)>;

// A sector as the merge has it so far: the dump it comes from (or none,
// when read from the revolutions together) and whether a later dump read
// it good and otherwise.
struct Chosen {
  DumpSector sector;
  std::size_t from = 0;
  bool disagreed = false;
  // Of the dumps that read it good, those that read a deleted-data mark and
  // those that read it in FM, and whether any read it without: a mark is
  // told apart from the data, so that which dump comes first cannot hide it.
  std::vector<std::size_t> marked, fm;
  bool unmarked = false, mfm = false;
};

bool Marked(const DumpSector& s) { return s.deleted != 0 || s.status == 0x10; }
bool Fm(const DumpSector& s) { return s.density == 0x40; }

// Notes which marks a dump that reads the sector good reads it with.
void NoteMarks(Chosen& c, const DumpSector& s, std::size_t dump) {
  if (!s.good) return;
  if (Marked(s)) {
    c.marked.push_back(dump);
  } else {
    c.unmarked = true;
  }
  if (Fm(s)) {
    c.fm.push_back(dump);
  } else {
    c.mfm = true;
  }
}

// "a.d88", "a.d88 and c.scp", "a.d88, b.hfe and c.scp"
std::string DumpNames(const std::vector<std::size_t>& dumps, const std::vector<std::string>& paths) {
  std::string names;
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == dumps.size() ? " and " : ", ") + paths[dumps[i]];
  }
  return names;
}

// What a dump's flux costs to keep: its times and where its revolutions
// start.
std::size_t FluxBytes(const Conversion::TrackFlux& flux) {
  return flux.intervals.size() * sizeof(std::uint32_t) + flux.index.size() * sizeof(std::size_t);
}

MergeOutcome MergeDumps(D88Image& image, const std::vector<std::string>& paths,
                        const OpenDump& open_dump, OpenedImage& opened) {
  opened = OpenedImage();
  opened.container = Container::kMerged;
  if (paths.size() > kMaxMergedDumps) {
    MergeOutcome too_many;
    too_many.kind = MergeOutcome::Kind::kTooMuch;
    too_many.path = paths[kMaxMergedDumps];
    too_many.reason = "not merged: " + std::to_string(paths.size()) + " dumps are given, and a merge takes " +
                      std::to_string(kMaxMergedDumps) + " at most";
    image.Open(nullptr);
    return too_many;
  }
  // One dump is held at a time beside the first, which the others are
  // compared with, and the merge so far: what a run holds does not grow
  // with the number of dumps.
  Dump first;
  std::vector<std::string> whats;
  std::vector<bool> folders;
  std::vector<std::size_t> taken(paths.size(), 0);
  std::array<std::vector<std::uint32_t>, D88Image::kTrackCount> order;
  std::array<std::map<std::uint32_t, Chosen>, D88Image::kTrackCount> chosen;
  std::vector<Conversion::TrackFlux> kept_flux;
  std::int64_t sector_bytes = 0, merged_bytes = 0;
  std::size_t flux_bytes = 0;
  bool flux_dropped = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Dump dump;
    dump.path = paths[i];
    D88Image one;
    OpenedImage its;
    MergeOutcome failure;
    failure.path = paths[i];
    std::string cannot;
    if (!open_dump(i, one, its, cannot)) {
      failure.kind = MergeOutcome::Kind::kCannotOpen;
      failure.reason = "cannot open: " + cannot;
      image.Open(nullptr);
      return failure;
    }
    const std::string why = its.archive.empty() ? WhyNotD88(one) : its.archive;
    if (!why.empty()) {
      failure.kind = its.archive.empty() ? MergeOutcome::Kind::kNotAnImage
                                         : MergeOutcome::Kind::kArchive;
      failure.reason = its.archive.empty() ? "not a D88 image: " + why : why;
      image.Open(nullptr);
      return failure;
    }
    // Charged before its sectors are taken apart: the image the door made
    // of it, or the most a D88 file given as it is can give (one disk, up
    // to what one made image holds), bounds what reading it holds.
    sector_bytes += std::min<std::int64_t>(one.GetFileSize(), kMaxMadeImage);
    if (sector_bytes > kMaxMergedBytes) {
      failure.kind = MergeOutcome::Kind::kTooMuch;
      failure.reason = "not merged: with the dumps before it, the merge would read more than " +
                       std::to_string(kMaxMergedBytes >> 20) + " MiB of images; it reads no more";
      image.Open(nullptr);
      return failure;
    }
    opened.source_size += its.source_size;
    folders.push_back(its.conversion.folder_files > 0);
    whats.push_back(!its.from_archive.empty() || its.container != Container::kD88
                        ? its.conversion.summary
                        : "D88");
    for (const std::string& note : its.conversion.notes) opened.conversion.Note(paths[i] + ": " + note);
    opened.conversion.more_notes += its.conversion.more_notes;
    ReadDump(one, dump);
    one.Open(nullptr);
    for (Conversion::TrackFlux& flux : its.conversion.hard_flux) {
      const std::size_t cost = FluxBytes(flux);
      if (cost > kMaxMergedFlux - flux_bytes) {
        flux_dropped = true;
        continue;
      }
      flux_bytes += cost;
      kept_flux.push_back(std::move(flux));
    }
    its = OpenedImage();
    if (i > 0) {
      const std::string unlike = Unlike(first, dump);
      if (!unlike.empty()) {
        failure.kind = MergeOutcome::Kind::kDifferentDisks;
        failure.reason = "not a dump of the same disk as " + paths[0] + ": " + unlike;
        image.Open(nullptr);
        return failure;
      }
    }
    if (i == 0) {
      if (dump.media >= 0) first.media = dump.media;
      first.tracks = dump.tracks;
      first.by_id = dump.by_id;
    }
    // Each sector from the first dump that reads it good, or else from
    // the first that holds it.
    for (int t = 0; t < D88Image::kTrackCount; ++t) {
      auto& here = chosen[static_cast<std::size_t>(t)];
      for (DumpSector& s : dump.tracks[static_cast<std::size_t>(t)]) {
        const std::uint32_t key = Key(s.c, s.h, s.r, s.n);
        const auto it = here.find(key);
        if (it == here.end()) {
          // The union of many dumps stays within what one made image may be.
          const auto grows = static_cast<std::int64_t>(kMadeSectorHeaderSize + s.data.size());
          if (merged_bytes + grows > kMaxMadeImage) continue;
          merged_bytes += grows;
          order[static_cast<std::size_t>(t)].push_back(key);
          Chosen c;
          NoteMarks(c, s, i);
          c.sector = std::move(s);
          c.from = i;
          here.emplace(key, std::move(c));
          continue;
        }
        Chosen& c = it->second;
        NoteMarks(c, s, i);
        if (s.good && !c.sector.good) {
          const auto grows = static_cast<std::int64_t>(s.data.size()) -
                             static_cast<std::int64_t>(c.sector.data.size());
          if (merged_bytes + grows > kMaxMadeImage) continue;
          merged_bytes += grows;
          c.sector = std::move(s);
          c.from = i;
        } else if (s.good && c.sector.good && s.data != c.sector.data) {
          c.disagreed = true;
        }
      }
    }
  }

  std::vector<std::uint8_t> made = StartMadeImage(static_cast<std::uint8_t>(first.media));
  std::vector<ReadFailure> failures;
  std::vector<std::string> disagreements, together_lines;
  std::size_t together_taken = 0;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    const auto& keys = order[static_cast<std::size_t>(t)];
    if (keys.empty() || keys.size() > std::size_t{65535}) continue;
    StartMadeTrack(made, t);
    std::map<std::uint32_t, DumpSector> together;
    bool read_together = false;
    for (const std::uint32_t key : keys) {
      const Chosen& c = chosen[static_cast<std::size_t>(t)].at(key);
      const DumpSector* sector = &c.sector;
      bool from_dump = true;
      std::string line;
      if (c.disagreed) {
        line = DisagreementLine(t, sector->c, sector->h, sector->r);
      } else if (!c.marked.empty() && c.unmarked) {
        const bool one = c.marked.size() == 1;
        line = DisagreementLine(t, sector->c, sector->h, sector->r,
                                "only " + DumpNames(c.marked, paths) + (one ? " reads" : " read") +
                                    " a deleted-data mark");
      } else if (!c.fm.empty() && c.mfm) {
        const bool one = c.fm.size() == 1;
        line = DisagreementLine(t, sector->c, sector->h, sector->r,
                                "only " + DumpNames(c.fm, paths) + (one ? " reads" : " read") +
                                    " it in FM");
      }
      if (!line.empty() && (disagreements.empty() || disagreements.back() != line)) {
        disagreements.push_back(line);
      }
      if (!sector->good) {
        if (!read_together) {
          together = ReadTogether(kept_flux, t);
          read_together = true;
        }
        // Good from all the revolutions, or else what most of them agree
        // on, where the dumps' own copies are each one dump's.
        const auto it = together.find(key);
        if (it != together.end() &&
            (it->second.good || (!it->second.data.empty() && sector->unreadable.empty()))) {
          sector = &it->second;
          from_dump = false;
          if (sector->good) {
            together_lines.push_back(SectorName(t, sector->c, sector->h, sector->r) +
                                     " read good from the revolutions of the dumps together");
          }
        }
      }
      // The union of many dumps stays within what one made image may be.
      const auto grows = kMadeSectorHeaderSize + sector->data.size();
      if (made.size() + grows > static_cast<std::size_t>(kMaxMadeImage)) continue;
      if (from_dump) {
        ++taken[c.from];
      } else {
        ++together_taken;
      }
      MadeSector header{sector->c, sector->h, sector->r, sector->n,
                        static_cast<std::uint16_t>(keys.size()), sector->density,
                        sector->deleted, sector->status,
                        static_cast<std::uint16_t>(sector->data.size())};
      AppendSectorHeader(made, header);
      if (!sector->unreadable.empty()) {
        failures.push_back({static_cast<std::int64_t>(made.size()),
                            static_cast<std::int64_t>(sector->data.size()), sector->unreadable});
      }
      made.insert(made.end(), sector->data.begin(), sector->data.end());
    }
  }
  FinishMadeImage(made);

  Conversion& conversion = opened.conversion;
  conversion.summary = std::to_string(paths.size()) + " dumps merged";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    conversion.facts.push_back(paths[i] + " (" + whats[i] + "): " + std::to_string(taken[i]) +
                               (taken[i] == 1 ? " sector" : " sectors") + " taken");
  }
  if (together_taken > 0) {
    conversion.facts.push_back("the revolutions of the flux dumps decoded together: " +
                               std::to_string(together_taken) +
                               (together_taken == 1 ? " sector" : " sectors") + " taken");
  }
  if (flux_dropped) {
    conversion.Note("the flux kept to read the dumps' revolutions together reached " +
                    std::to_string(kMaxMergedFlux >> 20) + " MiB; the rest was left out");
  }
  conversion.facts.insert(conversion.facts.end(), together_lines.begin(), together_lines.end());
  conversion.facts.insert(conversion.facts.end(), disagreements.begin(), disagreements.end());
  image.OpenMemory(std::move(made), std::move(failures));
  MergeOutcome outcome;
  outcome.disagreements = std::move(disagreements);
  outcome.folders = std::move(folders);
  return outcome;
}

}  // namespace

MergeOutcome OpenMergedDumps(D88Image& image, const std::vector<std::string>& paths,
                             OpenedImage& opened, const std::vector<bool>* wanted_tracks) {
  return MergeDumps(
      image, paths,
      [&](std::size_t i, D88Image& one, OpenedImage& its, std::string& reason) {
        if (OpenImage(one, paths[i].c_str(), its, wanted_tracks, true)) return true;
        reason = one.GetOpenError();
        return false;
      },
      opened);
}

MergeOutcome OpenMergedFiles(D88Image& image, const std::vector<MemoryFile>& files,
                             OpenedImage& opened) {
  std::vector<std::string> names;
  for (const MemoryFile& file : files) names.push_back(file.name);
  return MergeDumps(
      image, names,
      [&](std::size_t i, D88Image& one, OpenedImage& its, std::string&) {
        OpenImageBytes(one, files[i].bytes, its, true);
        return true;
      },
      opened);
}

}  // namespace mektarn
