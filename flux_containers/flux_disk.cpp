#include "flux_disk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace mektarn {
namespace {

std::string Id(int c, int h, int r, int n) {
  return "C " + std::to_string(c) + ", H " + std::to_string(h) + ", R " + std::to_string(r) +
         ", N " + std::to_string(n);
}

}  // namespace

std::string FluxDisk::TrackName(int cylinder, int head) {
  return "track " + std::to_string(2 * cylinder + head) + " (C " + std::to_string(cylinder) +
         ", H " + std::to_string(head) + ")";
}

void FluxDisk::Fact(std::string text) {
  if (conversion_.facts.size() < Conversion::kMaxNotes) {
    conversion_.facts.push_back(std::move(text));
  } else {
    ++more_facts_;
  }
}

bool FluxDisk::Take(int cylinder, int head, const std::string& entry) {
  const int index = 2 * cylinder + head;
  if (cylinder < 0 || head < 0 || head > 1 || index >= kTracks) {
    beyond_.Add(!entry.empty() ? entry
                               : "cylinder " + std::to_string(cylinder) + ", head " +
                                     std::to_string(head));
    return false;
  }
  bool& taken = taken_[static_cast<std::size_t>(index)];
  if (taken) {
    repeated_.Add(!entry.empty() ? entry : TrackName(cylinder, head));
    return false;
  }
  taken = true;
  ++conversion_.tracks_read;
  return true;
}

bool FluxDisk::Spend(std::uint64_t values, int cylinder, int head) {
  if (full_) return false;
  if (values > budget_ - conversion_.flux_values) {
    conversion_.Note(TrackName(cylinder, head) +
                         " and the tracks after it are not decoded: the flux values decoded "
                         "would pass " + std::to_string(budget_) + ", " +
                         std::to_string(values_per_byte_) + " for each byte of the file",
                     true);
    full_ = true;
    return false;
  }
  conversion_.flux_values += values;
  return true;
}

bool FluxDisk::AddTrack(int cylinder, int head, const flux::FluxTrack& flux) {
  if (full_) return false;
  // Take has refused such a track already.
  if (cylinder < 0 || head < 0 || head > 1 || 2 * cylinder + head >= kTracks) return true;
  return Keep(cylinder, head, decoder_.Decode(flux), flux);
}

bool FluxDisk::AddFirstRevolution(int cylinder, int head, const flux::FluxTrack& flux, int revolutions) {
  if (full_ || cylinder < 0 || head < 0 || head > 1 || 2 * cylinder + head >= kTracks) return false;
  const flux::DecodedTrack* track = decoder_.DecodeFirstRevolution(flux, revolutions);
  return track != nullptr && Keep(cylinder, head, *track, flux);
}

bool FluxDisk::AddCells(int cylinder, int head, const flux::CellTrack& cells) {
  if (full_) return false;
  if (cylinder < 0 || head < 0 || head > 1 || 2 * cylinder + head >= kTracks) return true;
  // A track not read whole went through flux: that is what is kept.
  return Keep(cylinder, head, decoder_.DecodeCells(cells), decoder_.cell_flux());
}

bool FluxDisk::Keep(int cylinder, int head, const flux::DecodedTrack& track, const flux::FluxTrack& flux) {
  const std::string name = TrackName(cylinder, head);
  const auto slot = static_cast<std::size_t>(2 * cylinder + head);
  if (keep_hard_flux_) {
    bool hard = !track.unread_ids.empty();
    for (const flux::DecodedSector& s : track.sectors) hard |= s.status != s.deleted;
    if (hard && flux.intervals.size() <= kMaxKeptValues - kept_values_) {
      kept_values_ += flux.intervals.size();
      conversion_.hard_flux.push_back({2 * cylinder + head, flux.intervals, flux.index, flux.sample_hz});
    } else if (hard && !kept_full_) {
      kept_full_ = true;
      conversion_.Note(name + " and the damaged tracks after it are merged sector by sector only: " +
                       std::to_string(kMaxKeptValues) + " flux values of damaged tracks are kept already",
                       true);
    }
  }
  if (track.cells_cut) {
    conversion_.Note(name + ": flux past " + std::to_string(flux::TrackDecoder::kMaxCells) +
                     " cells was not decoded");
  }
  if (track.data_budget_spent) {
    conversion_.Note(name + ": data fields past " +
                     std::to_string(flux::TrackDecoder::kMaxFieldBytes >> 20) +
                     " MiB were not read");
  }
  const std::string of = " of " + std::to_string(track.revolutions);
  if (track.encoding != flux::Encoding::kNone) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.2f", track.cell_ns / 1000.0);
    found_[slot] = std::string(track.encoding == flux::Encoding::kFm ? "FM, " : "MFM, ") +
                   std::to_string(track.encoding == flux::Encoding::kFm ? track.rate_kbps / 2
                                                                        : track.rate_kbps) +
                   " kbit/s, " + std::to_string(track.revolutions) +
                   (track.revolutions == 1 ? " revolution" : " revolutions") + ", cells of " + cell +
                   " us";
  }
  for (const flux::DecodedSector& s : track.sectors) {
    if (s.status == 0xB0 || s.status == 0xF0) continue;
    const std::string sector = name + ": R " + std::to_string(s.r);
    const std::string in = " in revolution " + std::to_string(s.data_revolution + 1) + of;
    if (!s.corrected.empty()) {
      std::string cells;
      for (const std::uint32_t bit : s.corrected) {
        cells += (cells.empty() ? "" : " and ") + std::string(bit / 8 < s.data.size() ? "byte " : "CRC byte ") +
                 std::to_string(bit / 8 < s.data.size() ? bit / 8 : bit / 8 - s.data.size()) + " bit " +
                 std::to_string(7 - bit % 8);
      }
      Fact(sector + " corrected at " + cells + (s.combined > 0 ? ", made from " + std::to_string(s.combined) + " revolutions" : in) +
           ", the cell" + (s.corrected.size() == 1 ? "" : "s") + " whose timing was most in doubt");
      ++corrected_;
    } else if (s.combined > 0) {
      Fact(sector + " made from " + std::to_string(s.combined) + of +
           " revolutions, each bit from the one whose cell was more certain");
    } else if (s.pass > 0) {
      Fact(sector + " read good by a later pass" + in);
    } else if (s.data_revolution > 0) {
      Fact(sector + " read good only" + in);
    }
  }
  for (const flux::UnreadId& u : track.unread_ids) {
    conversion_.Note(name + ": an ID field at " + std::to_string(u.permille / 10) +
                     "% of the revolution never checked out (read as " +
                     Id(u.c, u.h, u.r, u.n) + ", in " + std::to_string(u.reads) + of +
                     (track.revolutions == 1 ? " revolution)" : " revolutions)"));
  }
  if (track.sectors.empty()) return true;

  const std::size_t count = std::min(track.sectors.size(), kMaxSectors);
  if (count < track.sectors.size()) {
    conversion_.Note(name + ": the first " + std::to_string(count) + " of " +
                     std::to_string(track.sectors.size()) + " sectors are kept");
  }
  std::int64_t size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    size += static_cast<std::int64_t>(kMadeSectorHeaderSize + track.sectors[i].data.size());
  }
  if (total_ + size > kMaxMadeImage) {
    conversion_.Note(name + " and the tracks after it are not kept: the image would pass 16 MiB");
    full_ = true;
    return false;
  }
  total_ += size;
  std::vector<std::uint8_t>& out = tracks_[slot];
  out.reserve(static_cast<std::size_t>(size));
  const std::uint8_t density = track.encoding == flux::Encoding::kFm ? 0x40 : 0x00;
  for (std::size_t i = 0; i < count; ++i) {
    const flux::DecodedSector& s = track.sectors[i];
    AppendSectorHeader(out, {s.c, s.h, s.r, s.n, static_cast<std::uint16_t>(count), density,
                             s.deleted, s.status, static_cast<std::uint16_t>(s.data.size())});
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  // A track holding more data than a double-density revolution can (6,250
  // bytes at 250 kbit/s and 300 rpm, 7,500 at 300 kbit/s) is of a 2HD disk
  // whatever rate its container gives.
  std::size_t good_bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const flux::DecodedSector& s = track.sectors[i];
    if (s.status == s.deleted) good_bytes += s.data.size();
  }
  high_density_ |= track.rate_kbps == 500 || good_bytes > 7500;
  highest_cylinder_ = std::max(highest_cylinder_, cylinder);
  Count& counted = counts_[slot];
  counted.sectors = static_cast<int>(count);
  counted.n = track.sectors.front().n;
  for (std::size_t i = 0; i < count; ++i) {
    if (track.sectors[i].n != counted.n) counted.n = -1;
  }
  counted.encoding = track.encoding;
  counted.expected = track.spaced_sectors;
  counted.unread = static_cast<int>(std::min<std::size_t>(track.unread_ids.size(), kMaxSectors));
  return true;
}

void FluxDisk::ShortTracks() {
  for (int t = 0; t < kTracks; ++t) {
    const Count& c = counts_[static_cast<std::size_t>(t)];
    if (c.sectors == 0) continue;
    // The neighbours: the same head on the cylinders either side, where
    // they hold sectors of this one's size and encoding. A disk's tracks
    // are formatted alike but for a few (its first, a protection's), and
    // those differ in size or encoding or are alone.
    int expected = c.expected;
    int neighbours = INT32_MAX;
    for (const int u : {t - 2, t + 2}) {
      if (u < 0 || u >= kTracks) continue;
      const Count& o = counts_[static_cast<std::size_t>(u)];
      if (o.sectors == 0 || c.n < 0 || o.n != c.n || o.encoding != c.encoding) continue;
      neighbours = std::min(neighbours, o.sectors);
    }
    if (neighbours != INT32_MAX) expected = std::max(expected, neighbours);
    // An ID that never checked out is noted already.
    if (expected > c.sectors + c.unread) {
      conversion_.Note(TrackName(t / 2, t % 2) + ": " + std::to_string(c.sectors) + " of " +
                       std::to_string(expected) + " sectors found");
    }
  }
}

flux::DecodedTrack DecodeTogether(const std::vector<const Conversion::TrackFlux*>& dumps) {
  flux::FluxTrack joined;
  if (dumps.empty() || !(dumps[0]->sample_hz > 0)) return flux::DecodedTrack();
  joined.sample_hz = dumps[0]->sample_hz;
  for (const Conversion::TrackFlux* dump : dumps) {
    const std::vector<std::size_t>& index = dump->index;
    const std::size_t n = dump->intervals.size();
    // Whole revolutions only: the flux before a dump's first index and
    // after its last would join the next as a revolution of its own.
    if (index.size() < 2 || index.back() > n || !(dump->sample_hz > 0)) continue;
    const double scale = joined.sample_hz / dump->sample_hz;
    const std::size_t at = joined.intervals.size();
    if (joined.index.empty()) joined.index.push_back(at);
    for (std::size_t i = index.front(); i < index.back(); ++i) {
      joined.intervals.push_back(static_cast<std::uint32_t>(
          std::min(4e9, std::floor(dump->intervals[i] * scale + 0.5))));
    }
    for (std::size_t k = 1; k < index.size(); ++k) joined.index.push_back(at + index[k] - index.front());
  }
  if (joined.index.size() < 2) return flux::DecodedTrack();
  flux::AppendWrap(joined);
  flux::TrackDecoder decoder;
  return decoder.Decode(joined);
}

void FluxDisk::Finish() {
  const auto passed = [this](const Passed& p, const char* what) {
    if (p.first.empty()) return;
    conversion_.Note(p.first +
                     (p.more == 0 ? std::string()
                                  : " and " + std::to_string(p.more) +
                                        (p.more == 1 ? " more entry" : " more entries")) +
                     ": " + what + "; passed over",
                     true);
  };
  passed(repeated_, "a track given before");
  passed(beyond_, "beyond track 163");
  ShortTracks();
  if (more_facts_ > 0) {
    conversion_.facts.push_back("and " + std::to_string(more_facts_) +
                                " more sectors read good only in a later revolution, by a later pass, "
                                "made from revolutions or corrected");
  }
  if (corrected_ > 0) {
    conversion_.Note(std::to_string(corrected_) + (corrected_ == 1 ? " sector was" : " sectors were") +
                         " corrected at cells whose timing was in doubt, until its CRC checked out",
                     true);
  }
  // Runs of tracks the decoder found alike, in track order.
  for (int t = 0; t < kTracks;) {
    const std::string& found = found_[static_cast<std::size_t>(t)];
    int end = t + 1;
    while (end < kTracks && found_[static_cast<std::size_t>(end)] == found) ++end;
    if (!found.empty()) {
      conversion_.decoding.push_back({t, end - 1, found});
    }
    t = end;
  }
  std::uint8_t media = 0x00;
  if (high_density_) {
    media = 0x20;
  } else if (highest_cylinder_ >= 42) {
    media = 0x10;
  }
  // Only the rate tells 2HD; 2D or 2DD is told by how far the dump goes,
  // which a dump of part of a disk may not, so say how far that is.
  if (!high_density_ && highest_cylinder_ >= 0) {
    int cylinders = 0;
    for (int c = 0; 2 * c < kTracks; ++c) {
      const auto t = static_cast<std::size_t>(2 * c);
      cylinders += !tracks_[t].empty() || (t + 1 < tracks_.size() && !tracks_[t + 1].empty());
    }
    conversion_.media_basis =
        std::to_string(cylinders) + (cylinders == 1 ? " cylinder" : " cylinders") +
        " dumped with sectors, up to cylinder " + std::to_string(highest_cylinder_) +
        (media == 0x10 ? ": media 2DD told from them" : ": media 2D told from them (2DD past 41)");
  }
  std::vector<std::uint8_t>& image = conversion_.image;
  image = StartMadeImage(media);
  image.reserve(static_cast<std::size_t>(total_));
  for (int t = 0; t < kTracks; ++t) {
    std::vector<std::uint8_t>& track = tracks_[static_cast<std::size_t>(t)];
    if (track.empty()) continue;
    StartMadeTrack(image, t);
    image.insert(image.end(), track.begin(), track.end());
    std::vector<std::uint8_t>().swap(track);
  }
  FinishMadeImage(image);
}

}  // namespace mektarn
