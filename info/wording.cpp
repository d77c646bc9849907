#include "wording.h"

#include <algorithm>
#include <cstdio>

namespace mektarn {
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string Ranges(const std::vector<int>& numbers) {
  std::string text;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < numbers.size(); ++shown) {
    if (shown == kShownNumbers) {
      text += ", ...";
      break;
    }
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string Bytes(int n) {
  return n >= 0 && n <= 23 ? std::to_string(128 << n) + " bytes" : "N " + std::to_string(n);
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string CylinderRanges(const std::vector<int>& tracks) {
  // (first cylinder, last cylinder, sides: 1 side 0, 2 side 1, 3 both)
  struct Run {
    int first, last, sides;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < tracks.size();) {
    const int c = tracks[i] / 2;
    int sides = 0;
    for (; i < tracks.size() && tracks[i] / 2 == c; ++i) sides |= 1 << (tracks[i] % 2);
    if (!runs.empty() && runs.back().last == c - 1 && runs.back().sides == sides) {
      runs.back().last = c;
    } else {
      runs.push_back({c, c, sides});
    }
  }
  std::string text;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (k == kShownNumbers) {
      text += "; ...";
      break;
    }
    const Run& run = runs[k];
    if (!text.empty()) text += "; ";
    text += run.first == run.last ? "cylinder " + std::to_string(run.first)
                                  : "cylinders " + std::to_string(run.first) + "-" +
                                        std::to_string(run.last);
    text += run.sides == 3 ? ", both sides" : run.sides == 1 ? ", side 0" : ", side 1";
  }
  return text;
}

std::string CylinderSpan(int first, int last) {
  const auto at = [](int t) {
    return "cylinder " + std::to_string(t / 2) + " side " + std::to_string(t % 2);
  };
  if (first == last || (first % 2 == 0 && last % 2 == 1)) {
    std::vector<int> tracks;
    for (int t = first; t <= last; ++t) tracks.push_back(t);
    return CylinderRanges(tracks);
  }
  return at(first) + " to " + at(last);
}

namespace {

// The columns a terminal gives UTF-8 text: none for the bytes that go on
// a character, two for the wide characters of East Asian scripts (the
// kana of a disk's name).
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    unsigned code = byte;
    if (byte >= 0xE0 && byte < 0xF0 && i + 2 < text.size()) {
      code = (byte & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    }
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || byte >= 0xF0;
    columns += wide ? 2 : 1;
  }
  return columns;
}

bool StartsWithDigit(const std::string& word) {
  return !word.empty() && word[0] >= '0' && word[0] <= '9';
}

// A word after which a number is an item of its own, not the value of a
// name: "2-29, 31", "track 0: 0/0/1/2".
bool EndsAList(const std::string& word) {
  return !word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == ':');
}

}  // namespace

std::string Wrapped(const std::string& text, std::size_t indent, std::size_t width,
                    std::size_t whole) {
  if (width == 0) return text + "\n";
  const std::size_t lead = text.find_first_not_of(' ');
  if (lead == std::string::npos) return text + "\n";
  std::vector<std::string> words;
  std::vector<std::size_t> ends;  // where each word ends in text
  for (std::size_t start = lead;;) {
    const std::size_t end = text.find(' ', start);
    words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    ends.push_back(end == std::string::npos ? text.size() : end);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Whether a line may end after words[i]: firmly between items, or only
  // between the items of a list (after a comma) when a chunk is too wide.
  std::vector<bool> firm(words.size(), false), soft(words.size(), false);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    for (const char ch : words[i]) {
      depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
      quoted ^= ch == '"';
    }
    const std::string& next = words[i + 1];
    if (words[i].empty() || next.empty() || ends[i] < whole) continue;  // spaces that line up
    const bool name_then_value = StartsWithDigit(next) && !StartsWithDigit(words[i]) &&
                                 !EndsAList(words[i]);
    firm[i] = depth <= 0 && !quoted && !name_then_value;
    soft[i] = EndsAList(words[i]) && !quoted;
  }
  indent = std::min(indent, width / 2);
  // Chunks between firm breaks; one too wide for a line of its own is
  // broken at its soft ones.
  std::vector<std::string> units;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t j = i;
    while (j + 1 < words.size() && !firm[j]) ++j;
    std::string chunk;
    for (std::size_t k = i; k <= j; ++k) chunk += (k > i ? " " : "") + words[k];
    if (indent + Columns(chunk) <= width) {
      units.push_back(chunk);
    } else {
      std::string unit;
      for (std::size_t k = i; k <= j; ++k) {
        unit += (k > i && !unit.empty() ? " " : "") + words[k];
        if (soft[k] || k == j) {
          units.push_back(unit);
          unit.clear();
        }
      }
    }
    i = j + 1;
  }
  std::string result(lead, ' ');
  std::size_t column = lead;
  bool line_empty = true;
  for (const std::string& unit : units) {
    const std::size_t wide = Columns(unit);
    if (!line_empty && column + 1 + wide > width) {
      result += "\n" + std::string(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      result += ' ';
      ++column;
    }
    result += unit;
    column += wide;
    line_empty = false;
  }
  return result + "\n";
}

std::vector<int> TracksOf(const FatFile& file) {
  std::vector<bool> on(D88Image::kTrackCount, false);
  for (const FatSector& s : file.sectors) {
    const int t = 2 * s.c + s.h;
    if (t >= 0 && t < D88Image::kTrackCount) on[static_cast<std::size_t>(t)] = true;
  }
  std::vector<int> tracks;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    if (on[static_cast<std::size_t>(t)]) tracks.push_back(t);
  }
  return tracks;
}

std::string AttributeWords(std::uint8_t attributes) {
  std::string words;
  const auto add = [&words](const char* word) { words += (words.empty() ? "" : ", ") + std::string(word); };
  if ((attributes & 0x01) != 0) add("read-only");
  if ((attributes & 0x02) != 0) add("hidden");
  if ((attributes & 0x04) != 0) add("system");
  return words;
}

std::string FileSystemName(const FatFileSystem& fs) {
  const std::string kind = FatKindName(fs.boot.kind);
  const bool vowel = kind.rfind("MS", 0) == 0 || kind.rfind("FM", 0) == 0;
  return (vowel ? "an " : "a ") + kind + " FAT12 file system";
}

std::uint32_t FreeClusters(const FatFileSystem& fs) {
  std::uint32_t free = 0;
  for (const FatUse use : fs.use) free += use == FatUse::kFree ? 1 : 0;
  return free / fs.boot.sectors_per_cluster;
}

}  // namespace mektarn
