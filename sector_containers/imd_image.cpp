#include "imd_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace mektarn {
namespace {

// A track record that was passed over, or the one where reading ended.
struct ImdNote {
  enum Kind {
    kTrackTooHigh,   // value: the track index, above 163
    kAlreadyKept,    // value: the track index
    kNoSector,       // the record keeps no sector
    kBadMode,        // value: the mode, above 5
    kBadSizeCode,    // value: the size code, above 6
    kBadHead,        // value: the head byte, with bits other than 0xC1
    kBadType,        // value: the data-record type, above 8
    kCut,            // value: the sectors kept before the end of the file
    kTooLarge,       // the made image would pass kMaxMadeImage
    kTooManyEmpty,   // value: the records passed over so far
  };
  Kind kind;
  int record;            // 1 for the first track record of the file
  std::int64_t offset;   // of the record in the file
  int cylinder = -1;     // as the record gives them; -1 when cut before
  int head = -1;
  int value = 0;
};

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// The header's version and comment may hold any byte; shown as \xNN they
// stay one line of plain text.
std::string Escaped(const std::string& text) {
  std::string result;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
      result += "\\x" + Hex2(byte);
    } else {
      result += ch;
    }
  }
  return result;
}

std::string Where(const ImdNote& note) {
  std::string text = "track record " + std::to_string(note.record) + " (byte " +
                     std::to_string(note.offset);
  if (note.cylinder >= 0) {
    text += ", cylinder " + std::to_string(note.cylinder) + ", head " +
            std::to_string(note.head & 1);
  }
  return text + ")";
}

std::string Why(const ImdNote& note) {
  const std::string value = std::to_string(note.value);
  switch (note.kind) {
    case ImdNote::kTrackTooHigh: return "its track " + value + " is above 163";
    case ImdNote::kAlreadyKept: return "track " + value + " is already kept";
    case ImdNote::kNoSector: return "it holds no sector";
    case ImdNote::kBadMode: return "mode " + value + " is not an ImageDisk mode";
    case ImdNote::kBadSizeCode: return "size code " + value + " is above 6";
    case ImdNote::kBadHead:
      return "head byte 0x" + Hex2(static_cast<unsigned>(note.value)) + " has unknown bits set";
    case ImdNote::kBadType: return "data record type " + value + " is not defined";
    case ImdNote::kCut:
      return "the file ends inside it; " + value + (note.value == 1 ? " sector" : " sectors") +
             " kept";
    case ImdNote::kTooLarge: return "the image would pass 16 MiB";
    case ImdNote::kTooManyEmpty: return value + " track records kept no sector";
  }
  return "";
}

constexpr int kTracks = 164;
constexpr std::size_t kHeaderLine = 29;  // "IMD 1.18: 09/11/2024 12:10:51"
constexpr std::size_t kCommentKept = 1024;

// Position of the 0x1A that ends the comment, or -1.
std::int64_t CommentEnd(const ReadAt& read, std::int64_t size) {
  std::uint8_t chunk[4096];
  for (std::int64_t pos = 0; pos < size;) {
    const std::int64_t got = read(pos, chunk, sizeof chunk);
    if (got <= 0) break;
    const std::uint8_t* end = chunk + got;
    const std::uint8_t* hit = std::find(static_cast<const std::uint8_t*>(chunk), end, std::uint8_t{0x1A});
    if (hit != end) return pos + (hit - chunk);
    pos += got;
  }
  return -1;
}

bool ReadByte(const ReadAt& read, std::int64_t pos, std::uint8_t& byte) {
  return read(pos, &byte, 1) == 1;
}

// What one track record holds, as far as the file has it.
struct Record {
  std::int64_t offset = 0;
  bool has_header = false;
  std::uint8_t mode = 0, cylinder = 0, head = 0, count = 0, size = 0;
  std::array<std::uint8_t, 255> r{}, c{}, h{};
  std::array<std::uint8_t, 255> type{};  // of each kept sector's data record
  std::int64_t data_at = 0;  // first data record
  int kept = 0;              // sectors whose data records are complete
  bool cut = false;          // the file ended inside the record
  int bad_type = -1;
  std::int64_t end = 0;        // position after the record
  std::int64_t made_size = 0;  // what its kept sectors take in the made image
};

std::int64_t DataLength(std::uint8_t type, std::uint8_t size) {
  if (type == 0) return 0;
  return type % 2 == 1 ? std::int64_t{128} << size : 1;
}

Record ScanRecord(const ReadAt& read, std::int64_t size, std::int64_t pos) {
  Record rec;
  rec.offset = pos;
  std::uint8_t head[5];
  if (read(pos, head, 5) != 5) {
    rec.cut = true;
    return rec;
  }
  rec.has_header = true;
  rec.mode = head[0];
  rec.cylinder = head[1];
  rec.head = head[2];
  rec.count = head[3];
  rec.size = head[4];
  if (rec.mode > 5 || rec.size > 6 || (rec.head & ~0xC1) != 0) return rec;
  pos += 5;
  for (auto* map : {&rec.r, &rec.c, &rec.h}) {
    if ((map == &rec.c && !(rec.head & 0x80)) || (map == &rec.h && !(rec.head & 0x40))) continue;
    if (read(pos, map->data(), rec.count) != rec.count) {
      rec.cut = true;
      return rec;
    }
    pos += rec.count;
  }
  rec.data_at = pos;
  for (int i = 0; i < rec.count; ++i) {
    std::uint8_t type = 0;
    if (!ReadByte(read, pos, type)) {
      rec.cut = true;
      break;
    }
    if (type > 8) {
      rec.bad_type = type;
      rec.kept = 0;
      rec.made_size = 0;
      return rec;
    }
    const std::int64_t length = DataLength(type, rec.size);
    if (length > size - pos - 1) {
      rec.cut = true;
      break;
    }
    pos += 1 + length;
    rec.type[static_cast<std::size_t>(rec.kept)] = type;
    ++rec.kept;
    rec.made_size += static_cast<std::int64_t>(kMadeSectorHeaderSize) +
                     (type == 0 ? 0 : std::int64_t{128} << rec.size);
  }
  rec.end = pos;
  return rec;
}

// The sectors of a kept record, in its order, appended to the image. The
// types are those the first pass found: a file that changed since cannot
// make the image any larger.
void EmitRecord(const ReadAt& read, const Record& rec, std::vector<std::uint8_t>& image) {
  const std::uint8_t density = rec.mode <= 2 ? 0x40 : 0x00;
  const auto length = static_cast<std::uint16_t>(128u << rec.size);
  std::int64_t pos = rec.data_at;
  for (int i = 0; i < rec.kept; ++i) {
    const std::uint8_t type = rec.type[static_cast<std::size_t>(i)];
    MadeSector s{};
    s.c = (rec.head & 0x80) ? rec.c[static_cast<std::size_t>(i)] : rec.cylinder;
    s.h = (rec.head & 0x40) ? rec.h[static_cast<std::size_t>(i)]
                            : static_cast<std::uint8_t>(rec.head & 1);
    s.r = rec.r[static_cast<std::size_t>(i)];
    s.n = rec.size;
    s.count = static_cast<std::uint16_t>(rec.kept);
    s.density = density;
    s.deleted = (type == 3 || type == 4 || type == 7 || type == 8) ? 0x10 : 0x00;
    s.status = type == 0 ? 0xF0 : type >= 5 ? 0xB0 : s.deleted;
    s.length = type == 0 ? 0 : length;
    AppendSectorHeader(image, s);
    const std::size_t at = image.size();
    image.resize(at + s.length, 0);
    if (type % 2 == 1) {
      read(pos + 1, image.data() + at, s.length);
    } else if (type != 0) {
      std::uint8_t fill = 0;
      ReadByte(read, pos + 1, fill);
      std::fill(image.begin() + static_cast<std::ptrdiff_t>(at), image.end(), fill);
    }
    pos += 1 + DataLength(type, rec.size);
  }
}

}  // namespace

bool HasImdHeaderLine(const ReadAt& read) {
  std::uint8_t head[9];
  if (read(0, head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return false;
  const auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
  return head[0] == 'I' && head[1] == 'M' && head[2] == 'D' && head[3] == ' ' && digit(head[4]) &&
         head[5] == '.' && digit(head[6]) && digit(head[7]) && head[8] == ':';
}

bool IsImd(const ReadAt& read, std::int64_t size) {
  std::uint8_t head[5];
  return read(0, head, 5) == 5 && head[0] == 'I' && head[1] == 'M' && head[2] == 'D' &&
         head[3] == ' ' && head[4] >= '0' && head[4] <= '9' && CommentEnd(read, size) >= 0;
}

Conversion ImdToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  const std::int64_t comment_end = CommentEnd(read, size);
  if (comment_end < 0) return result;

  // Header line and comment; some writers put no line break between them.
  std::vector<std::uint8_t> text(
      static_cast<std::size_t>(std::min<std::int64_t>(comment_end, kHeaderLine + kCommentKept)));
  read(0, text.data(), static_cast<std::int64_t>(text.size()));
  std::string version;
  std::size_t v = 4;
  while (v < text.size() && text[v] != ':' && text[v] != ' ' && v < 20) {
    version += static_cast<char>(text[v++]);
  }
  const auto line_end = std::find_if(text.begin(), text.end(),
                                     [](std::uint8_t b) { return b == '\r' || b == '\n'; });
  std::size_t comment_at = static_cast<std::size_t>(line_end - text.begin());
  if (line_end == text.end()) {
    comment_at = std::min(kHeaderLine, text.size());
  } else {
    while (comment_at < text.size() && (text[comment_at] == '\r' || text[comment_at] == '\n')) {
      ++comment_at;
    }
  }
  std::string comment(text.begin() + static_cast<std::ptrdiff_t>(comment_at), text.end());
  const std::size_t first_end = comment.find_first_of("\r\n");
  bool cut = first_end != std::string::npos &&
             comment.find_first_not_of("\r\n", first_end) != std::string::npos;
  comment = comment.substr(0, first_end);
  if (comment.size() > 60) {
    comment.resize(60);
    cut = true;
  }
  result.summary = "ImageDisk " + Escaped(version) + ", comment \"" + Escaped(comment) +
                   (cut ? "...\"" : "\"") + ", " + std::to_string(size) + " bytes";

  // First pass: which records are kept, and where. What it finds is kept,
  // so that the second pass makes exactly that much whatever the file
  // holds by then.
  std::array<std::int64_t, kTracks> kept_at;
  kept_at.fill(-1);
  std::vector<Record> kept;
  std::int64_t total = static_cast<std::int64_t>(kMadeHeaderSize);
  std::uint8_t media = 0x00;
  int highest_cylinder = -1;
  bool fm_500 = false;
  int records = 0, empty = 0;
  std::optional<ImdNote> stop;
  for (std::int64_t pos = comment_end + 1; pos < size;) {
    Record rec = ScanRecord(read, size, pos);
    ImdNote note{ImdNote::kNoSector, ++records, pos};
    if (rec.has_header) {
      note.cylinder = rec.cylinder;
      note.head = rec.head;
    }
    if (rec.has_header && rec.mode > 5) {
      note.kind = ImdNote::kBadMode, note.value = rec.mode;
    } else if (rec.has_header && rec.size > 6) {
      note.kind = ImdNote::kBadSizeCode, note.value = rec.size;
    } else if (rec.has_header && (rec.head & ~0xC1) != 0) {
      note.kind = ImdNote::kBadHead, note.value = rec.head;
    } else if (rec.bad_type >= 0) {
      note.kind = ImdNote::kBadType, note.value = rec.bad_type;
    } else {
      const int index = 2 * rec.cylinder + (rec.head & 1);
      bool keep = false;
      if (rec.kept > 0 && index < kTracks && kept_at[static_cast<std::size_t>(index)] < 0 &&
          total + rec.made_size > kMaxMadeImage) {
        note.kind = ImdNote::kTooLarge;
        stop = note;
        break;
      }
      if (index >= kTracks) {
        note.kind = ImdNote::kTrackTooHigh, note.value = index;
      } else if (kept_at[static_cast<std::size_t>(index)] >= 0) {
        note.kind = ImdNote::kAlreadyKept, note.value = index;
      } else if (rec.kept == 0) {
        note.kind = ImdNote::kNoSector;
      } else {
        keep = true;
        kept_at[static_cast<std::size_t>(index)] = static_cast<std::int64_t>(kept.size());
        total += rec.made_size;
        highest_cylinder = std::max<int>(highest_cylinder, rec.cylinder);
        fm_500 |= rec.mode == 0 || rec.mode == 3;
      }
      if (!keep && !rec.cut) {
        result.Note(Where(note) + " skipped: " + Why(note));
        if (++empty >= kMaxEmptyImdRecords) {
          note.kind = ImdNote::kTooManyEmpty, note.value = empty;
          note.record = records + 1;
          note.offset = rec.end;
          note.cylinder = note.head = -1;
          if (rec.end < size) stop = note;
          break;
        }
      }
      if (keep) kept.push_back(rec);
      if (rec.cut) {
        note.kind = ImdNote::kCut, note.value = keep ? rec.kept : 0;
        stop = note;
        break;
      }
      pos = rec.end;
      continue;
    }
    // A record that cannot be used ends reading, and keeps nothing.
    stop = note;
    break;
  }
  if (stop) {
    result.Note("reading stopped at " + Where(*stop) + ": " + Why(*stop), true);
  } else {
    result.facts.push_back("read " + std::to_string(records) +
                           (records == 1 ? " track record" : " track records") +
                           " to the end of the file");
  }
  if (fm_500) {
    media = 0x20;
  } else if (highest_cylinder >= 42) {
    media = 0x10;
  }

  // Second pass: the image, tracks in ascending order.
  result.image = StartMadeImage(media);
  result.image.reserve(static_cast<std::size_t>(total));
  for (int t = 0; t < kTracks; ++t) {
    const std::int64_t at = kept_at[static_cast<std::size_t>(t)];
    if (at < 0) continue;
    StartMadeTrack(result.image, t);
    EmitRecord(read, kept[static_cast<std::size_t>(at)], result.image);
  }
  FinishMadeImage(result.image);
  return result;
}

}  // namespace mektarn
