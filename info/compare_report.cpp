#include "compare_report.h"

#include <cstdint>
#include <map>
#include <vector>

#include "d88_image.h"
#include "disk_choice.h"
#include "game_disk.h"
#include "image_kind.h"
#include "json_writer.h"
#include "open_image.h"
#include "printable.h"
#include "sector_doubts.h"

namespace mektarn {
namespace {

// As many headers as merging lists; a hostile track holding more is
// compared up to there.
constexpr std::int32_t kMaxListed = 4096;

struct Side {
  bool present = false;
  SectorInfo info;
  std::string state;  // "good", the sector's doubts, or "not in the image"
  std::vector<std::uint8_t> data;
};

struct Difference {
  int track;
  ListedSector id;
  std::string a, b;
  bool data_differ;
};

// "1,435"
std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

class Compared {
 public:
  bool Open(const std::string& path, std::string& why) {
    OpenedImage opened;
    if (!OpenImage(image_, path.c_str(), opened)) {
      why = "cannot open: " + image_.GetOpenError();
      return false;
    }
    const std::string not_d88 = opened.archive.empty() ? WhyNotD88(image_) : opened.archive;
    if (!not_d88.empty()) {
      why = opened.archive.empty() ? "not a D88 image: " + not_d88 : not_d88;
      return false;
    }
    if (ChooseDisk(image_) < 0) image_.SelectDisk(0);
    return true;
  }

  // Each ID of the track once, in stored order, after those in ids.
  void AddIds(int track, std::vector<ListedSector>& ids, std::map<std::uint32_t, bool>& seen) {
    for (const ListedSector& s : image_.ListSectors(track, kMaxListed).sectors) {
      const std::uint32_t key = std::uint32_t{s.c} | std::uint32_t{s.h} << 8 |
                                std::uint32_t{s.r} << 16 | std::uint32_t{s.n} << 24;
      if (seen.emplace(key, true).second) ids.push_back(s);
    }
  }

  Side Read(int track, const ListedSector& id) {
    Side side;
    if (!image_.FindSector(track, id.c, id.h, id.r, id.n, side.info)) {
      side.state = "not in the image";
      return side;
    }
    side.present = true;
    side.data.assign(static_cast<std::size_t>(side.info.data_length), 0);
    image_.ReadSector(track, id.c, id.h, id.r, id.n, side.data.data(), side.info.data_length);
    if (!side.info.unreadable.empty()) side.data.assign(side.data.size(), 0);
    side.state = SectorDoubts(side.info, side.info.data_length, image_.GetFileSize());
    if (side.state.empty()) side.state = "good";
    return side;
  }

 private:
  D88Image image_;
};

bool SameMarks(const Side& a, const Side& b) {
  // A deleted-data mark is told by either field, as the doubts tell it.
  const auto deleted = [](const SectorInfo& i) { return i.deleted != 0 || i.status == 0x10; };
  const auto status = [](const SectorInfo& i) { return i.status == 0x10 ? 0 : i.status; };
  return a.state == b.state && deleted(a.info) == deleted(b.info) &&
         status(a.info) == status(b.info) && a.info.density == b.info.density;
}

}  // namespace

int CompareImages(const std::string& a, const std::string& b, bool json, std::ostream& out,
                  std::ostream& err) {
  Compared images[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    std::string why;
    if (!images[i].Open(*paths[i], why)) {
      err << "d88info: " << EscapeControls(*paths[i]) << ": " << why << "\n" << std::flush;
      return 2;
    }
  }
  std::vector<Difference> differences;
  std::uint64_t agree = 0;
  for (int t = 0; t < D88Image::kTrackCount; ++t) {
    std::vector<ListedSector> ids;
    std::map<std::uint32_t, bool> seen;
    images[0].AddIds(t, ids, seen);
    images[1].AddIds(t, ids, seen);
    for (const ListedSector& id : ids) {
      const Side x = images[0].Read(t, id);
      const Side y = images[1].Read(t, id);
      const bool data_differ = x.present && y.present && x.data != y.data;
      if (x.present == y.present && SameMarks(x, y) && !data_differ) {
        ++agree;
      } else {
        differences.push_back({t, id, x.state, y.state, data_differ});
      }
    }
  }

  const auto name = [](const Difference& d) {
    return SectorName({d.track, d.id.c, d.id.h, d.id.r, 0});
  };
  if (json) {
    JsonWriter j(out);
    j.BeginObject();
    j.Member("a", a);
    j.Member("b", b);
    j.Key("differ");
    j.BeginArray();
    for (const Difference& d : differences) {
      j.BeginObject(true);
      j.Member("sector", name(d));
      j.Member("track", static_cast<std::uint64_t>(d.track));
      j.Member("c", std::uint64_t{d.id.c});
      j.Member("h", std::uint64_t{d.id.h});
      j.Member("r", std::uint64_t{d.id.r});
      j.Member("n", std::uint64_t{d.id.n});
      j.Member("in_a", d.a);
      j.Member("in_b", d.b);
      j.Member("data_differ", d.data_differ);
      j.EndObject();
    }
    j.EndArray();
    j.Member("differing", static_cast<std::uint64_t>(differences.size()));
    j.Member("agreeing", agree);
    j.EndObject();
    j.Finish();
  } else {
    // Each line names both files, so that it says all it means on its own
    // (through grep, say).
    const auto in = [](const std::string& state, const std::string& path) {
      return state == "not in the image" ? "not in " + path : state + " in " + path;
    };
    for (const Difference& d : differences) {
      out << EscapeControls(name(d) + ": " + in(d.a, a) + ", " + in(d.b, b) +
                            (d.data_differ ? "; data differ" : ""))
          << "\n";
    }
    const std::size_t n = differences.size();
    out << Grouped(n) << (n == 1 ? " sector differs, " : " sectors differ, ") << Grouped(agree)
        << (agree == 1 ? " agrees" : " agree") << "\n";
  }
  out << std::flush;
  return differences.empty() ? 0 : 1;
}

}  // namespace mektarn
