// Runs mektarn-pack on an image and a folder both made from the input: the
// files mektarn extracts from the image, each left out, kept, edited, cut or
// replaced as the input says. Either the run refuses in one line and writes
// nothing, or mektarn extracts from what it wrote the very files given.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract.h"
#include "fuzz_scratch.h"
#include "open_image.h"
#include "pack.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Folder = std::map<std::string, Bytes>;

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"GUN01.BIN", "GUN02.BIN"};
    for (int k = 0; k <= 16; ++k) n.push_back((k < 10 ? "MDAT0" : "MDAT") + std::to_string(k));
    return n;
  }();
  return names;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Empty(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// Runs mektarn in dir and returns what it left there, or nothing when it
// failed.
bool Extract(const fs::path& dir, const std::string& image, Folder& files) {
  Empty(dir);
  fs::current_path(dir);
  const char* argv[] = {"mektarn", image.c_str()};
  std::ostringstream out, err;
  const int status = mektarn::RunExtract(2, argv, out, err);
  Check(status == 0 || status == 1 || status == 2);
  files.clear();
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadAll(entry.path());
  }
  // Status 2 wrote the files too, with damaged bytes named.
  return status != 1;
}

// The record an MDAT file holds, by the rule users are told.
Bytes RecordOf(const Bytes& file) {
  if (file.size() > 8937) return Bytes(file.begin(), file.end() - 3584);
  std::size_t end = std::min<std::size_t>(file.size(), 5353);
  while (end > 0 && file[end - 1] == 0) --end;
  return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
}

// What mektarn gives back of a file: all of it, the header or the record.
Bytes Meaning(const std::string& name, const Bytes& file) {
  if (name.rfind("GUN", 0) == 0) return file;
  if (name == "MDAT00") return Bytes(file.begin(), file.begin() + std::min<std::ptrdiff_t>(32, static_cast<std::ptrdiff_t>(file.size())));
  return RecordOf(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const fs::path root = mektarn::fuzz::ScratchRoot();
  const fs::path work = root / "pack-work", back = root / "pack-back", outputs = root / "pack-out";
  const std::string out = (outputs / "out.d88").string();

  // What to make of each file, taken from the end of the input; the image
  // is what is left.
  struct Edit {
    int mode;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> pokes;
    std::uint16_t at, length;
    std::uint8_t fill;
  };
  std::vector<Edit> edits(Names().size());
  for (Edit& e : edits) {
    e.mode = in.ConsumeIntegralInRange<int>(0, 5);
    if (e.mode == 0 || e.mode == 1) continue;
    const int pokes = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < pokes; ++i) {
      e.pokes.emplace_back(in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint8_t>());
    }
    e.at = in.ConsumeIntegral<std::uint16_t>();
    e.length = in.ConsumeIntegralInRange<std::uint16_t>(0, 14000);
    e.fill = in.ConsumeIntegral<std::uint8_t>();
  }
  const Bytes image_bytes = in.ConsumeRemainingBytes<std::uint8_t>();
  const std::string image = mektarn::fuzz::WriteInput(image_bytes.data(), image_bytes.size());

  Folder before;
  const bool extracted = Extract(work, image, before);
  // The folder: 0 leaves a file out, 1 keeps it, 2 changes some bytes, 3
  // inserts bytes, 4 cuts it, 5 replaces it with bytes of one value.
  Folder given;
  for (std::size_t i = 0; i < Names().size(); ++i) {
    const std::string& name = Names()[i];
    const Edit& e = edits[i];
    if (e.mode == 0) continue;
    Bytes file = before.count(name) != 0 ? before[name] : Bytes();
    for (const auto& [at, value] : e.pokes) {
      if (!file.empty()) file[at % file.size()] = value;
    }
    const std::size_t at = file.empty() ? 0 : e.at % (file.size() + 1);
    if (e.mode == 3) file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), e.length, e.fill);
    if (e.mode == 4) file.resize(std::min<std::size_t>(file.size(), e.length));
    if (e.mode == 5) file.assign(e.length, e.fill);
    given[name] = file;
  }
  Empty(work);
  for (const auto& [name, bytes] : given) WriteAll(work / name, bytes);
  Empty(outputs);

  fs::current_path(work);
  const char* argv[] = {"mektarn-pack", image.c_str(), out.c_str()};
  std::ostringstream said, err;
  const int status = mektarn::RunPack(3, argv, said, err);
  const std::string lines = err.str();
  Check(status == 0 || status == 1);
  // No check ever finds the written image other than what was given.
  Check(lines.find("This is a bug") == std::string::npos);
  Check(lines.empty() || lines.back() == '\n');
  if (status == 1) {
    Check(said.str().empty());
    Check(std::count(lines.begin(), lines.end(), '\n') == 1);
    Check(fs::is_empty(outputs));
    return 0;
  }
  // An image mektarn refuses is refused.
  Check(extracted);
  Check(fs::exists(out));
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(outputs)) entries += entry.path() == out;
  Check(entries == 1);

  Folder got;
  Check(Extract(back, out, got));
  bool unchanged = true;
  for (const std::string& name : Names()) {
    const auto it = given.find(name);
    const Bytes& want = it != given.end() ? it->second : before.at(name);
    Check(Meaning(name, got.at(name)) == Meaning(name, want));
    unchanged &= it == given.end() || it->second == before.at(name);
  }
  // Unchanged files give the image itself, when it is D88 or raw.
  mektarn::D88Image reader;
  mektarn::OpenedImage opened;
  Check(mektarn::OpenImage(reader, image.c_str(), opened));
  if (unchanged && (opened.container == mektarn::Container::kD88 ||
                    opened.container == mektarn::Container::kRaw)) {
    Check(ReadAll(out) == image_bytes);
  }
  return 0;
}
