#include "text_report.h"

#include "disk_header.h"
#include "game_disk.h"
#include "layout.h"
#include "map_report.h"
#include "printable.h"
#include "sectors_report.h"
#include "wording.h"

namespace mektarn {

void TextReport::Write(ImageReport& report, const std::string& name, const OpenedImage& opened,
                       const FileHash& hash) {
  const BelievedDisks& believed = report.believed();
  if (reported_ > 0) out_ << "\n";
  const std::string disks = Plural(static_cast<std::uint64_t>(believed.count), "disk", "disks") +
                            ", " + std::to_string(report.image_size()) + " bytes\n";
  if (opened.container == Container::kD88) {
    out_ << name << ": " << disks;
    ShowFileHash(hash);
  } else {
    const Conversion& conversion = opened.conversion;
    out_ << name << ": " << EscapeControls(conversion.summary) << "\n";
    ShowFileHash(hash);
    for (const std::string& fact : conversion.facts) out_ << Wrapped("  " + EscapeControls(fact), 4);
    for (const std::string& note : conversion.notes) out_ << Wrapped("  " + EscapeControls(note), 4);
    if (conversion.more_notes > 0) {
      out_ << "  and " << conversion.more_notes << " more "
           << (conversion.more_notes == 1 ? "note" : "notes") << " like these\n";
    }
    for (const std::string& line : conversion.decoding) {
      out_ << Wrapped("  decoded " + EscapeControls(line), 4);
    }
    out_ << "as a D88 image: " << disks;
  }
  for (int d = 0; d < believed.count; ++d) ShowDisk(report, d);
  if (believed.trailing > 0) {
    out_ << believed.trailing << " bytes after the last disk, not a disk\n";
  }
  CheckForMektarn(report);
  ++reported_;
}

void TextReport::ShowFileHash(const FileHash& hash) {
  if (!hash.not_hashed.empty()) {
    out_ << Wrapped("  file SHA-1: not computed, " + hash.not_hashed, 4);
  } else if (hash.sha1.empty()) {
    out_ << Wrapped("  file SHA-1: unknown, the file could not be read whole (" +
                        EscapeControls(hash.failure) + ")",
                    4);
  } else {
    out_ << "  file SHA-1: " << hash.sha1 << "\n";
  }
}

void TextReport::ShowDisk(ImageReport& report, int d) {
  const std::int64_t image_size = report.image_size();
  ImageReport::DiskPass pass;
  WalkWants wants;
  wants.hashes = wants.groups = true;
  wants.ids = sectors_;
  wants.cells = map_;
  report.WalkDisk(d, wants, pass);
  if (d == 0) disk0_shape_ = pass.shape.Text();
  const DiskHeader& header = pass.header;
  const std::string media = MediaName(header.media);
  std::string line = "disk " + std::to_string(d) + " at offset " + std::to_string(header.offset) +
                     ": name \"" + ShownName(header.name) + "\", media 0x" + Hex(header.media, 2) +
                     (media.empty() ? "" : " (" + media + ")") + ", size " +
                     std::to_string(header.size);
  if (header.write_protect == kWriteProtected) {
    line += ", write-protected";
  } else if (header.write_protect != 0) {
    line += ", write-protect byte 0x" + Hex(header.write_protect, 2);
  }
  out_ << line << "\n";
  // Only disk 0 can: a disk after it whose size is below its header or
  // past the end of the file is not shown as a disk.
  if (header.size > image_size - header.offset) {
    out_ << "  size reaches " << header.offset + header.size - image_size
         << " bytes past the end of the file\n";
  }
  const std::string misfit = MediaMisfit(header.media, pass.shape);
  if (!misfit.empty()) out_ << Wrapped("  " + misfit, 4);
  if (pass.stopped_at >= 0) {
    out_ << Wrapped("  listing stopped at track " + std::to_string(pass.stopped_at) +
                        ": the tracks of this image lead through more than " +
                        std::to_string(D88Image::kRunWalkBudget) +
                        " sector headers, as no image a tool writes does",
                    4);
  }
  out_ << "  tracks present: " << (pass.present.empty() ? "none" : Ranges(pass.present)) << "\n";
  if (!pass.unreadable.empty()) {
    out_ << "  tracks listed but unreadable: " << Ranges(pass.unreadable) << "\n";
  }
  for (const ImageReport::DiskPass::Group& g : pass.groups) {
    const std::string head = "  " + (g.first == g.last ? "track " + std::to_string(g.first)
                                                       : "tracks " + std::to_string(g.first) +
                                                             "-" + std::to_string(g.last)) +
                             ": ";
    out_ << Wrapped(head + g.line, head.size());
    for (const std::string& note : g.notes) out_ << Wrapped("    " + note, 6);
    if (g.more > 0) {
      out_ << "    and " << g.more << " more doubtful "
           << (g.more == 1 ? "sector or cut track" : "sectors or cut tracks")
           << " on these tracks\n";
    }
  }
  out_ << "  sector data" << (pass.stopped_at >= 0 ? " listed" : "") << ": CRC-32 "
       << pass.crc.Hex() << ", SHA-1 " << pass.sha.FinishHex() << "\n";
  if (map_) WriteMap(out_, report, d, pass);
  if (!pass.listing.empty()) out_ << "  sectors as C/H/R/N, in stored order:\n";
  for (const auto& [track, ids] : pass.listing) WriteIds(out_, track, ids.first, ids.second);
}

// Which disk mektarn reads, decided as mektarn decides it, and on it
// every sector whose bytes mektarn keeps, looked for one by one so that
// all of the missing and doubtful ones are named.
void TextReport::CheckForMektarn(ImageReport& report) {
  const GameDisk& game = report.game();
  const std::int32_t judged = report.judged();
  const std::size_t needed = AllKeptSectors().size();
  if (judged != 0) {
    if (report.Disk0HoldsNoKeptSector()) {
      out_ << Wrapped("for mektarn: disk 0 holds none of the " + std::to_string(needed) +
                          " sectors it reads: " + disk0_shape_ +
                          "; mektarn reads 9 sectors of 512 bytes per track, both sides, " +
                          std::to_string(kCylinders) + " cylinders",
                      2);
    } else if (game.disk > 0) {
      out_ << "for mektarn: disk 0 does not hold the sixteen records of the MDAT data\n";
    }
    if (game.disk > 0) {
      out_ << "for mektarn: disk " << game.disk
           << " holds the data; mektarn reads that disk instead\n";
    } else if (judged > 0) {
      out_ << "for mektarn: disk " << judged << " holds some of them; judged on that disk\n";
    }
  }
  if (judged >= 0) ShowRuns(report, judged);
  if (game.disk < 0) {
    out_ << Wrapped("for mektarn: " + game.refusal, 2);
  } else {
    out_ << "for mektarn: the MDAT data holds all 16 records\n";
  }
}

void TextReport::ShowRuns(ImageReport& report, std::int32_t disk) {
  const RunsReport runs = report.Runs(disk);
  const std::string name = "disk " + std::to_string(disk);
  if (runs.missing.empty()) {
    out_ << "for mektarn: " << name << " holds all " << AllKeptSectors().size()
         << " sectors it reads\n";
  } else {
    out_ << "for mektarn: " << name << " lacks " << runs.lacking << " of the "
         << AllKeptSectors().size() << " sectors it reads:\n";
    for (const RunsReport::Missing& m : runs.missing) {
      out_ << "  " << m.file << ": track " << m.track << " (C " << m.c << ", H " << m.h
           << ") R " << Ranges(m.r) << "\n";
    }
  }
  if (!runs.doubtful.empty()) {
    out_ << "for mektarn: " << runs.doubtful.size() << " of the sectors it reads on " << name
         << (runs.doubtful.size() == 1 ? " is" : " are") << " doubtful:\n";
    for (const RunsReport::Doubtful& s : runs.doubtful) {
      out_ << Wrapped("  " + s.file + ": " + SectorName(s.sector) + ": " + s.doubts, 4);
    }
  }
}

}  // namespace mektarn
