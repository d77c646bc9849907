#include "text_report.h"

#include <algorithm>

#include "disk_header.h"
#include "fat12.h"
#include "game_disk.h"
#include "layout.h"
#include "map_report.h"
#include "printable.h"
#include "sectors_report.h"
#include "wording.h"

namespace mektarn {

void TextReport::Write(ImageReport& report, const std::string& name, const OpenedImage& opened,
                       const FileHash& hash, const std::vector<DumpHash>& dumps) {
  const BelievedDisks& believed = report.believed();
  if (reported_ > 0) out_ << "\n";
  const std::string disks = Plural(static_cast<std::uint64_t>(believed.count), "disk", "disks") +
                            ", " + std::to_string(report.image_size()) + " bytes";
  // The path is one word, whatever spaces it holds.
  const std::size_t path = name.size() + 1;
  if (opened.container == Container::kD88 && opened.from_archive.empty()) {
    Line(name + ": " + disks, 2, path);
    ShowFileHash(hash);
  } else {
    const Conversion& conversion = opened.conversion;
    Line(name + ": " + EscapeControls(conversion.summary), 2, path);
    if (conversion.folder_files > 0) {
      Line("  a folder of " + Plural(conversion.folder_files, "stream file", "stream files") +
           ", " + std::to_string(conversion.folder_bytes) + " bytes in all");
    } else if (opened.container == Container::kMerged) {
      for (const DumpHash& dump : dumps) {
        if (!dump.folder) ShowFileHash(dump.hash, " of " + EscapeControls(dump.path));
      }
    } else {
      ShowFileHash(hash);
    }
    for (const std::string& fact : conversion.facts) Line("  " + EscapeControls(fact));
    for (const std::string& note : conversion.notes) Line("  " + EscapeControls(note));
    if (conversion.more_notes > 0) {
      Line("  and " + Plural(conversion.more_notes, "more note", "more notes") + " like these");
    }
    for (const Conversion::Decoded& run : conversion.decoding) {
      Line("  decoded " + CylinderSpan(run.first, run.last) + ": " + EscapeControls(run.found));
    }
    if (!conversion.media_basis.empty()) Line("  " + conversion.media_basis);
    Line("as a D88 image: " + disks, 2);
  }
  for (int d = 0; d < believed.count; ++d) ShowDisk(report, d);
  if (believed.trailing > 0) {
    Line(std::to_string(believed.trailing) + " bytes after the last disk, not a disk", 2);
  }
  CheckForMektarn(report);
  ++reported_;
}

void TextReport::Line(const std::string& text, std::size_t indent, std::size_t whole) {
  out_ << Wrapped(text, indent, width_, whole);
}

void TextReport::ShowFileHash(const FileHash& hash, const std::string& of) {
  const std::string sha1 = "  file SHA-1" + of + ": ";
  if (!hash.not_hashed.empty()) {
    Line(sha1 + "not computed, " + hash.not_hashed);
  } else if (hash.sha1.empty()) {
    Line(sha1 + "unknown, the file could not be read whole (" + EscapeControls(hash.failure) + ")");
  } else {
    Line(sha1 + hash.sha1);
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
  Line(line, 2);
  // Only disk 0 can: a disk after it whose size is below its header or
  // past the end of the file is not shown as a disk.
  if (header.size > image_size - header.offset) {
    Line("  size reaches " + std::to_string(header.offset + header.size - image_size) +
         " bytes past the end of the file");
  }
  const std::string misfit = MediaMisfit(header.media, pass.shape);
  if (!misfit.empty()) Line("  " + misfit);
  if (pass.stopped_at >= 0) {
    Line("  listing stopped at " + CylinderRanges({pass.stopped_at}) +
         ": the tracks of this image lead through more than " +
         std::to_string(D88Image::kRunWalkBudget) +
         " sector headers, as no image a tool writes does");
  }
  Line("  tracks present: " +
       (pass.present.empty() ? std::string("none") : CylinderRanges(pass.present)));
  if (!pass.unreadable.empty()) {
    Line("  tracks listed but unreadable: " + CylinderRanges(pass.unreadable));
  }
  for (const ImageReport::DiskPass::Group& g : pass.groups) {
    Line("  " + CylinderSpan(g.first, g.last) + ": " + g.line, 6);
    for (const std::string& note : g.notes) Line("    " + note, 6);
    if (g.more > 0) {
      Line("    and " + std::to_string(g.more) + " more doubtful " +
               (g.more == 1 ? "sector or cut track" : "sectors or cut tracks") + " on these tracks",
           6);
    }
  }
  Line(std::string("  sector data") + (pass.stopped_at >= 0 ? " listed" : "") + ": CRC-32 " +
       pass.crc.Hex() + ", SHA-1 " + pass.sha.FinishHex());
  ShowFileSystem(report, d);
  if (map_) WriteMap(out_, report, d, pass, width_);
  if (!pass.listing.empty()) Line("  sectors as C/H/R/N, in stored order:");
  for (const auto& [track, ids] : pass.listing) WriteIds(out_, track, ids.first, ids.second, width_);
}

// The files a collector would see on the disk, and where they lie.
void TextReport::ShowFileSystem(ImageReport& report, int d) {
  const std::optional<FatFileSystem> fs = report.FileSystem(d);
  if (!fs) return;
  const FatParameters& p = fs->boot;
  const auto files = static_cast<std::uint64_t>(
      std::count_if(fs->files.begin(), fs->files.end(), [](const FatFile& f) { return !f.folder; }));
  std::string line = "  " + FileSystemName(*fs) + ": " +
                     (fs->label.empty() ? std::string("no label") : "label \"" + ShownName(fs->label) + "\"") +
                     ", " + Plural(files, "file", "files") + ", " +
                     Plural(fs->files.size() - files, "folder", "folders") + ", " +
                     std::to_string(p.clusters) + " clusters of " +
                     std::to_string(p.sectors_per_cluster * p.bytes_per_sector) + " bytes, " +
                     std::to_string(FreeClusters(*fs)) + " free";
  if (fs->entries_cut) line += "; entries past the first " + std::to_string(kMaxEntries) + " passed over";
  Line(line, 6);
  for (const std::string& problem : fs->problems) Line("    " + problem, 6);
  std::size_t shown = 0;
  for (const FatFile& f : fs->files) {
    if (shown++ == kListedFiles) {
      Line("    and " + Plural(fs->files.size() - kListedFiles, "more file", "more files"), 6);
      break;
    }
    std::string item = "    " + ShownName(f.path) + (f.folder ? "/: folder" : ": " + Plural(f.size, "byte", "bytes"));
    const std::string date = FatDateText(f.date, f.time);
    if (!date.empty()) item += ", " + date;
    const std::string words = AttributeWords(f.attributes);
    if (!words.empty()) item += ", " + words;
    const std::vector<int> tracks = TracksOf(f);
    if (!tracks.empty()) item += ", on " + CylinderRanges(tracks);
    if (!f.problem.empty()) item += "; " + f.problem;
    Line(item, 6);
  }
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
      Line("for mektarn: disk 0 holds none of the " + std::to_string(needed) +
               " sectors it reads: " + disk0_shape_ +
               "; mektarn reads 9 sectors of 512 bytes per track, both sides, " +
               std::to_string(kCylinders) + " cylinders",
           2);
    } else if (game.disk > 0) {
      Line("for mektarn: disk 0 does not hold the sixteen records of the MDAT data", 2);
    }
    if (game.disk > 0) {
      Line("for mektarn: disk " + std::to_string(game.disk) +
               " holds the data; mektarn reads that disk instead",
           2);
    } else if (judged > 0) {
      Line("for mektarn: disk " + std::to_string(judged) + " holds some of them; judged on that disk",
           2);
    }
  }
  if (judged >= 0) ShowRuns(report, judged);
  if (game.disk < 0) {
    Line("for mektarn: " + game.refusal, 2);
  } else {
    Line("for mektarn: the MDAT data holds all 16 records", 2);
    Line("for mektarn: the MDAT area has " + std::to_string(MdatBytesFree(game.mdat)) + " bytes free", 2);
  }
}

void TextReport::ShowRuns(ImageReport& report, std::int32_t disk) {
  const RunsReport runs = report.Runs(disk);
  const std::string name = "disk " + std::to_string(disk);
  if (runs.missing.empty()) {
    Line("for mektarn: " + name + " holds all " + std::to_string(AllKeptSectors().size()) +
             " sectors it reads",
         2);
  } else {
    Line("for mektarn: " + name + " lacks " + std::to_string(runs.lacking) + " of the " +
             std::to_string(AllKeptSectors().size()) + " sectors it reads:",
         2);
    for (const RunsReport::Missing& m : runs.missing) {
      Line("  " + m.file + ": track " + std::to_string(m.track) + " (C " + std::to_string(m.c) +
           ", H " + std::to_string(m.h) + ") R " + Ranges(m.r));
    }
  }
  if (!runs.doubtful.empty()) {
    Line("for mektarn: " + std::to_string(runs.doubtful.size()) + " of the sectors it reads on " +
             name + (runs.doubtful.size() == 1 ? " is" : " are") + " doubtful:",
         2);
    for (const RunsReport::Doubtful& s : runs.doubtful) {
      Line("  " + s.file + ": " + SectorName(s.sector) + ": " + s.doubts);
    }
  }
}

}  // namespace mektarn
