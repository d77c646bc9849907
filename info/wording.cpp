#include "wording.h"

#include <cstdio>

namespace mektarn {
namespace {

constexpr std::size_t kWidth = 80;

}  // namespace

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kD88: return "D88";
    case Container::kRaw: return "raw";
    case Container::kImd: return "ImageDisk";
    case Container::kTd0: return "Teledisk";
    case Container::kNfd: return "NFD";
    case Container::kFdi: return "FDI";
    case Container::kDmk: return "DMK";
    case Container::kDcp: return "DCP/DCU";
    case Container::kScp: return "SuperCard Pro";
    case Container::kKryoFlux: return "KryoFlux";
    case Container::kHfe: return "HFE";
    case Container::kHxcMfm: return "HxC MFM";
    case Container::kMerged: return "merged dumps";
  }
  return "unknown";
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

std::string Wrapped(const std::string& text, std::size_t indent) {
  std::string result, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start + 1);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + word.size() > kWidth) {
      result += line + "\n";
      line = std::string(indent, ' ') + (word[0] == ' ' ? word.substr(1) : word);
    } else {
      line += word;
    }
    start = end;
  }
  return result + line + "\n";
}

}  // namespace mektarn
