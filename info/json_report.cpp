#include "json_report.h"

#include <algorithm>
#include <cstdint>
#include <ios>
#include <vector>

#include "d88_image.h"
#include "disk_header.h"
#include "game_disk.h"
#include "layout.h"
#include "mdat_splitter.h"
#include "printable.h"
#include "shift_jis.h"
#include "wording.h"

namespace mektarn {
namespace {

// Sectors one JSON document lists per file, past which tracks list none:
// more than an image of 64 disks of 164 tracks of 26 sectors holds, and
// a bound on the output of an image whose tracks all lead to one long one.
constexpr std::size_t kJsonSectors = std::size_t{1} << 19;

// The conditions of SectorDoubts one by one, as the member "doubts".
void WriteDoubts(JsonWriter& j, const std::string& doubts) {
  j.Key("doubts");
  j.BeginArray();
  for (std::size_t start = 0; start < doubts.size();) {
    std::size_t end = doubts.find("; ", start);
    if (end == std::string::npos) end = doubts.size();
    j.String(doubts.substr(start, end - start));
    start = end + 2;
  }
  j.EndArray();
}

}  // namespace

void Gathered::HandOn() {
  if (text_.empty()) return;
  to_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.clear();
}

Gathered::int_type Gathered::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) text_ += traits_type::to_char_type(ch);
  return traits_type::not_eof(ch);
}

std::streamsize Gathered::xsputn(const char* text, std::streamsize count) {
  text_.append(text, static_cast<std::size_t>(count));
  return count;
}

JsonReport::JsonReport(std::ostream& out) : gathered_(out), json_out_(&gathered_), json_(json_out_) {
  // A stream swallows what its buffer throws; running out of memory while
  // gathering must end the run as it does anywhere else.
  json_out_.exceptions(std::ios::badbit);
}

void JsonReport::Begin() { json_.BeginArray(); }

void JsonReport::End() {
  json_.EndArray();
  json_.Finish();
  gathered_.HandOn();
}

void JsonReport::Failure(const std::string& path, const std::string& what, const FileHash* hash) {
  json_.BeginObject();
  json_.Member("path", path);
  if (hash != nullptr) WriteFileHash(*hash);
  json_.Member("error", what);
  json_.EndObject();
}

void JsonReport::WriteFileHash(const FileHash& hash) {
  json_.Key("file_sha1");
  if (!hash.not_hashed.empty()) {
    json_.Null();
    json_.Member("file_sha1_not_computed", hash.not_hashed);
  } else if (hash.sha1.empty()) {
    json_.Null();
    json_.Member("file_sha1_failure", hash.failure);
  } else {
    json_.String(hash.sha1);
  }
}

void JsonReport::Write(ImageReport& report, const std::string& path, const OpenedImage& opened,
                       const FileHash& hash, const std::vector<DumpHash>& dumps) {
  const BelievedDisks& believed = report.believed();
  JsonWriter& j = json_;
  json_sectors_left_ = kJsonSectors;
  j.BeginObject();
  j.Member("path", path);
  j.Member("file_size", static_cast<std::uint64_t>(report.file_size()));
  if (opened.conversion.folder_files > 0) {
    j.Key("file_sha1");
    j.Null();
    j.Member("folder_files", opened.conversion.folder_files);
    j.Member("folder_bytes", opened.conversion.folder_bytes);
  } else if (opened.container == Container::kMerged) {
    // The merge is no file; its dumps are.
    j.Key("file_sha1");
    j.Null();
    j.Key("dumps");
    j.BeginArray();
    for (const DumpHash& dump : dumps) {
      j.BeginObject(true);
      j.Member("path", dump.path);
      if (dump.folder) {
        j.Key("file_sha1");
        j.Null();
        j.Member("folder", true);
      } else {
        WriteFileHash(dump.hash);
      }
      j.EndObject();
    }
    j.EndArray();
  } else {
    WriteFileHash(hash);
  }
  j.Member("container", ContainerName(opened.container));
  j.Key("summary");
  if (opened.container == Container::kD88 && opened.from_archive.empty()) {
    j.Null();
  } else {
    j.String(opened.conversion.summary);
  }
  j.Key("facts");
  j.BeginArray();
  for (const std::string& fact : opened.conversion.facts) j.String(fact);
  j.EndArray();
  j.Key("notes");
  j.BeginArray();
  for (const std::string& note : opened.conversion.notes) j.String(note);
  j.EndArray();
  j.Member("more_notes", static_cast<std::uint64_t>(opened.conversion.more_notes));
  j.Key("decoding");
  j.BeginArray();
  for (const Conversion::Decoded& run : opened.conversion.decoding) {
    j.BeginObject(true);
    j.Member("first_track", static_cast<std::uint64_t>(run.first));
    j.Member("last_track", static_cast<std::uint64_t>(run.last));
    j.Member("found", run.found);
    j.EndObject();
  }
  j.EndArray();
  if (!opened.conversion.media_basis.empty()) {
    j.Member("media_basis", opened.conversion.media_basis);
  }
  j.Member("image_size", static_cast<std::uint64_t>(report.image_size()));
  j.Key("disks");
  j.BeginArray();
  for (int d = 0; d < believed.count; ++d) WriteDisk(report, d);
  j.EndArray();
  j.Member("trailing_bytes", static_cast<std::uint64_t>(believed.trailing));
  WriteVerdict(report);
  j.EndObject();
}

void JsonReport::WriteDisk(ImageReport& report, int d) {
  JsonWriter& j = json_;
  ImageReport::DiskPass pass;
  j.BeginObject();
  // The header first, although the pass that reads it comes after: the
  // tracks are written as the pass meets them.
  DiskHeader header;
  ReadDiskHeader(report.image(), d, header);
  j.Member("index", static_cast<std::uint64_t>(d));
  j.Member("offset", static_cast<std::uint64_t>(header.offset));
  j.Key("name");
  j.BeginObject(true);
  j.Member("hex", HexBytes(reinterpret_cast<const std::uint8_t*>(header.name.data()), header.name.size()));
  j.Key("text");
  std::string text;
  if (DecodeShiftJis(header.name, text)) {
    j.String(text);
  } else {
    j.Null();
  }
  j.EndObject();
  j.Member("media", static_cast<std::uint64_t>(header.media));
  j.Key("media_name");
  if (MediaName(header.media).empty()) {
    j.Null();
  } else {
    j.String(MediaName(header.media));
  }
  j.Member("write_protect_byte", static_cast<std::uint64_t>(header.write_protect));
  j.Member("write_protected", header.write_protect == kWriteProtected);
  j.Member("size", static_cast<std::uint64_t>(header.size));
  j.Key("tracks");
  j.BeginArray();
  WalkWants wants;
  wants.hashes = true;
  report.WalkDisk(d, wants, pass, [this, &j](int t, const ImageReport::TrackView& view) {
    const std::size_t listed = std::min(view.sectors.size(), json_sectors_left_);
    json_sectors_left_ -= listed;
    j.BeginObject();
    j.Member("index", static_cast<std::uint64_t>(t));
    j.Member("readable", view.count > 0);
    j.Member("sector_count", static_cast<std::uint64_t>(view.total));
    j.Key("cut");
    if (view.cut.empty()) {
      j.Null();
    } else {
      j.String(view.cut);
    }
    j.Member("sectors_not_listed", static_cast<std::uint64_t>(view.total) - listed);
    // Each sector on a line of its own.
    j.Key("sectors");
    j.BeginArray();
    for (std::size_t i = 0; i < listed; ++i) {
      const ImageReport::TrackView::Listed& s = view.sectors[i];
      j.BeginObject(true);
      j.Member("c", static_cast<std::uint64_t>(s.id.c));
      j.Member("h", static_cast<std::uint64_t>(s.id.h));
      j.Member("r", static_cast<std::uint64_t>(s.id.r));
      j.Member("n", static_cast<std::uint64_t>(s.id.n));
      j.Member("density", static_cast<std::uint64_t>(s.density));
      j.Member("deleted", static_cast<std::uint64_t>(s.deleted));
      j.Member("status", static_cast<std::uint64_t>(s.status));
      j.Member("data_length", static_cast<std::uint64_t>(s.length));
      WriteDoubts(j, s.doubts);
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    gathered_.HandOn();
  });
  j.EndArray();
  j.Member("layout", pass.shape.Layout());
  if (const std::string extra = pass.shape.Extra(); !extra.empty()) j.Member("layout_extra", extra);
  j.Key("media_misfit");
  const std::string misfit = MediaMisfit(header.media, pass.shape);
  if (misfit.empty()) {
    j.Null();
  } else {
    j.String(misfit);
  }
  j.Key("listing_stopped_at_track");
  if (pass.stopped_at < 0) {
    j.Null();
  } else {
    j.Unsigned(static_cast<std::uint64_t>(pass.stopped_at));
  }
  j.Member("doubtful_sectors", static_cast<std::uint64_t>(pass.doubtful));
  WriteFileSystem(report, d);
  j.Key("sector_data");
  j.BeginObject(true);
  j.Member("sectors", pass.hashed_sectors);
  j.Member("bytes", pass.hashed_bytes);
  j.Member("crc32", pass.crc.Hex());
  j.Member("sha1", pass.sha.FinishHex());
  j.EndObject();
  j.EndObject();
}

void JsonReport::WriteFileSystem(ImageReport& report, int d) {
  JsonWriter& j = json_;
  j.Key("file_system");
  const std::optional<FatFileSystem> fs = report.FileSystem(d);
  if (!fs) {
    j.Null();
    return;
  }
  const FatParameters& p = fs->boot;
  const auto text_of = [&j](const std::string& bytes) {
    j.BeginObject(true);
    j.Member("hex", HexBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    j.Key("text");
    std::string text;
    if (DecodeShiftJis(bytes, text)) {
      j.String(text);
    } else {
      j.Null();
    }
    j.EndObject();
  };
  j.BeginObject();
  j.Member("kind", FatKindName(p.kind));
  j.Member("format", "FAT12");
  j.Key("label");
  if (fs->label.empty()) {
    j.Null();
  } else {
    text_of(fs->label);
  }
  j.Member("bytes_per_sector", std::uint64_t{p.bytes_per_sector});
  j.Member("sectors_per_cluster", std::uint64_t{p.sectors_per_cluster});
  j.Member("clusters", std::uint64_t{p.clusters});
  j.Member("free_clusters", std::uint64_t{FreeClusters(*fs)});
  j.Member("media", std::uint64_t{p.media});
  j.Key("problems");
  j.BeginArray();
  for (const std::string& problem : fs->problems) j.String(problem);
  j.EndArray();
  j.Member("entries_cut", fs->entries_cut);
  j.Member("file_count", static_cast<std::uint64_t>(fs->files.size()));
  j.Key("files");
  j.BeginArray();
  std::size_t listed = 0;
  for (const FatFile& f : fs->files) {
    if (listed++ == kListedFiles) break;
    j.BeginObject();
    j.Key("path");
    text_of(f.path);
    j.Member("folder", f.folder);
    j.Member("size", std::uint64_t{f.size});
    j.Key("date");
    const std::string date = FatDateText(f.date, f.time);
    if (date.empty()) {
      j.Null();
    } else {
      j.String(date);
    }
    j.Member("attributes", std::uint64_t{f.attributes});
    j.Key("first_cluster");
    if (f.clusters.empty()) {
      j.Null();
    } else {
      j.Unsigned(f.clusters.front());
    }
    j.Member("cluster_count", static_cast<std::uint64_t>(f.clusters.size()));
    j.Key("tracks");
    j.BeginArray(true);
    for (const int t : TracksOf(f)) j.Unsigned(static_cast<std::uint64_t>(t));
    j.EndArray();
    j.Key("problem");
    if (f.problem.empty()) {
      j.Null();
    } else {
      j.String(f.problem);
    }
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
}

void JsonReport::WriteVerdict(ImageReport& report) {
  const GameDisk& game = report.game();
  const std::int32_t judged = report.judged();
  JsonWriter& j = json_;
  j.Key("mektarn");
  j.BeginObject();
  j.Key("disk");
  if (game.disk >= 0) {
    j.Unsigned(static_cast<std::uint64_t>(game.disk));
  } else {
    j.Null();
  }
  j.Key("judged_disk");
  if (judged >= 0) {
    j.Unsigned(static_cast<std::uint64_t>(judged));
  } else {
    j.Null();
  }
  j.Member("records", static_cast<std::uint64_t>(game.disk >= 0 ? kMdatRecordCount : game.records));
  j.Key("refusal");
  if (game.disk >= 0) {
    j.Null();
  } else {
    j.String(game.refusal);
  }
  j.Key("file_system");
  if (game.file_system.empty()) {
    j.Null();
  } else {
    j.String(game.file_system);
  }
  j.Key("foreign_files");
  j.BeginArray();
  for (const std::string& file : game.foreign_files) j.String(file);
  j.EndArray();
  j.Member("sectors_read", static_cast<std::uint64_t>(AllKeptSectors().size()));
  RunsReport runs;
  if (judged >= 0) runs = report.Runs(judged);
  j.Key("missing");
  j.BeginArray();
  for (const RunsReport::Missing& m : runs.missing) {
    for (const int r : m.r) {
      j.BeginObject(true);
      j.Member("file", m.file);
      j.Member("track", static_cast<std::uint64_t>(m.track));
      j.Member("c", static_cast<std::uint64_t>(m.c));
      j.Member("h", static_cast<std::uint64_t>(m.h));
      j.Member("r", static_cast<std::uint64_t>(r));
      j.EndObject();
    }
  }
  j.EndArray();
  j.Key("doubtful");
  j.BeginArray();
  for (const RunsReport::Doubtful& s : runs.doubtful) {
    j.BeginObject(true);
    j.Member("file", s.file);
    j.Member("track", static_cast<std::uint64_t>(s.sector.track));
    j.Member("c", static_cast<std::uint64_t>(s.sector.c));
    j.Member("h", static_cast<std::uint64_t>(s.sector.h));
    j.Member("r", static_cast<std::uint64_t>(s.sector.r));
    WriteDoubts(j, s.doubts);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
}

}  // namespace mektarn
