// DMK layout. Integers little-endian unless said otherwise.
//
//    0  1  write protect: 0xFF protected, 0x00 not
//    1  1  tracks (cylinders)
//    2  2  track length, the 128-byte IDAM table included
//    4  1  flags: bit 4 one side only; bit 6 single density only and bit 7
//          density ignored: with either, single-density bytes are stored
//          once, otherwise twice
//    5  7  reserved
//   12  4  0 (0x12345678 in a description of a real drive, not an image)
// Then the tracks, cylinder by cylinder, side 0 and then side 1 (side 0
// only with flag bit 4), each one track length long:
//   64 IDAM pointers (u16): bit 15 set for double density, bits 0-13 the
//   offset of the ID's FE mark from the start of the track, table
//   included; a 0 ends the table
//   the bytes a controller saw on the track: gaps, syncs (A1 in MFM),
//   marks, fields and CRCs
// An ID field is FE C H R N and a CRC; its data field follows within 43
// bytes (30 in FM): a mark F8-FB (FB normal data, F8 F9 FA deleted data),
// 128 << (N & 3) bytes as the WD controllers size them, and a CRC. CRCs
// are big-endian, computed from 0xFFFF over the mark and the field, and in
// MFM over the three A1s before the mark as well. Some writers store an
// MFM data mark bare, with no A1s before it, its CRC still counting them.
// A table may list one ID's pointer more than once.
#include "dmk_image.h"

#include <algorithm>
#include <string>
#include <vector>

#include "crc16.h"
#include "le.h"
#include "made_disk.h"
#include "summary_text.h"

namespace mektarn {
namespace {

constexpr int kHeaderSize = 16;
constexpr int kTableSize = 128;
constexpr int kPointers = 64;
constexpr int kMaxTrackLength = 0x3FFF;
constexpr std::uint16_t kAfterSyncs = 0xCDB4;  // the CRC after A1 A1 A1
constexpr int kMfmWindow = 43, kFmWindow = 30;

struct Header {
  int cylinders, sides, length;
  bool sd_once;  // single-density bytes stored once
};

Header HeaderOf(const std::uint8_t* h) {
  return {h[1], (h[4] & 0x10) ? 1 : 2, ReadLe16(h + 2), (h[4] & 0xC0) != 0};
}

bool SoundHeader(const std::uint8_t* h) {
  const Header d = HeaderOf(h);
  return (h[0] == 0x00 || h[0] == 0xFF) && d.cylinders >= 1 && d.length > kTableSize &&
         d.length <= kMaxTrackLength && (h[4] & ~0xD0) == 0 && ReadLe32(h + 12) == 0;
}

// The IDAM table of a track as writers leave it: pointers up to the first
// 0, then zeros only. Counts the pointers.
bool SoundTable(const std::uint8_t* track, int& pointers) {
  pointers = 0;
  while (pointers < kPointers && ReadLe16(track + 2 * pointers) != 0) ++pointers;
  for (int i = pointers; i < kPointers; ++i) {
    if (ReadLe16(track + 2 * i) != 0) return false;
  }
  return true;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads the sectors of one track into the disk's track begun.
class TrackReader {
 public:
  TrackReader(const std::vector<std::uint8_t>& track, bool sd_once)
      : t_(track), sd_once_(sd_once) {}

  // The byte k steps from at; -1 past the end of the track.
  int At(std::size_t at, int k, int step) const {
    const std::size_t i = at + static_cast<std::size_t>(k) * static_cast<std::size_t>(step);
    return i < t_.size() ? t_[i] : -1;
  }

  // The sector whose ID mark is at `at`; false (with why) when there is
  // none there. bare is set when its data mark was found stored bare.
  bool Read(std::size_t at, bool dd, std::size_t next, MadeSector& s, std::vector<std::uint8_t>& data,
            std::string& why, bool& bare) const {
    bare = false;
    const int step = dd || sd_once_ ? 1 : 2;
    std::uint8_t id[7];
    for (int k = 0; k < 7; ++k) {
      const int b = At(at, k, step);
      if (b < 0) {
        why = "its ID field runs past the end of the track";
        return false;
      }
      id[k] = static_cast<std::uint8_t>(b);
    }
    if (id[0] != 0xFE) {
      why = "it does not point at an ID mark";
      return false;
    }
    s = MadeSector{id[1], id[2], id[3], id[4], 0, static_cast<std::uint8_t>(dd ? 0x00 : 0x40), 0, 0, 0};
    const bool id_good = Crc16<0x1021>(dd ? kAfterSyncs : 0xFFFF, id, 5) == (id[5] << 8 | id[6]);
    // The data mark, within the controller's window and before the next ID.
    const int window = dd ? kMfmWindow : kFmWindow;
    std::size_t mark = 0;
    for (int k = 7; k < 7 + window; ++k) {
      const std::size_t i = at + static_cast<std::size_t>(k * step);
      if (i >= t_.size() || i >= next) break;
      if (t_[i] >= 0xF8 && t_[i] <= 0xFB && (!dd || t_[i - 1] == 0xA1)) {
        mark = i;
        break;
      }
    }
    // A mark stored bare is one only when its CRC says so: a byte F8-FB
    // in a gap would rarely have one.
    const std::size_t length = std::size_t{128} << (id[4] & 3);
    for (int k = 7; dd && mark == 0 && k < 7 + window; ++k) {
      const std::size_t i = at + static_cast<std::size_t>(k);
      if (i >= t_.size() || i >= next) break;
      if (t_[i] >= 0xF8 && t_[i] <= 0xFB && length + 3 <= t_.size() - i &&
          Crc16<0x1021>(kAfterSyncs, &t_[i], length + 1) == (t_[i + length + 1] << 8 | t_[i + length + 2])) {
        mark = i;
        bare = true;
      }
    }
    if (mark == 0) {
      s.status = id_good ? 0xF0 : 0xA0;
      data.clear();
      return true;
    }
    data.assign(length + 3, 0);
    data[0] = t_[mark];
    bool whole = true;
    for (std::size_t k = 1; k < length + 3; ++k) {
      const int b = At(mark, static_cast<int>(k), step);
      if (b < 0) {
        whole = false;
        break;
      }
      data[k] = static_cast<std::uint8_t>(b);
    }
    const std::uint16_t crc = Crc16<0x1021>(dd ? kAfterSyncs : 0xFFFF, data.data(), length + 1);
    const bool data_good = whole && crc == (data[length + 1] << 8 | data[length + 2]);
    s.deleted = data[0] == 0xFB ? 0x00 : 0x10;
    s.status = !id_good ? 0xA0 : !data_good ? 0xB0 : s.deleted;
    data.erase(data.begin());
    data.resize(length);
    s.length = static_cast<std::uint16_t>(length);
    return true;
  }

 private:
  const std::vector<std::uint8_t>& t_;
  bool sd_once_;
};

}  // namespace

bool IsDmk(const ReadAt& read, std::int64_t size) {
  std::uint8_t h[kHeaderSize];
  if (size < kHeaderSize || read(0, h, kHeaderSize) != kHeaderSize || !SoundHeader(h)) return false;
  const Header d = HeaderOf(h);
  const std::int64_t whole = kHeaderSize + std::int64_t{d.cylinders} * d.sides * d.length;
  if (size > whole || size < kHeaderSize + d.length) return false;
  std::vector<std::uint8_t> track(static_cast<std::size_t>(d.length));
  int pointers = 0;
  if (read(kHeaderSize, track.data(), d.length) != d.length || !SoundTable(track.data(), pointers)) {
    return false;
  }
  if (size == whole) return true;
  // A cut file must show more: an ID mark where the table says.
  const int first = ReadLe16(track.data()) & 0x3FFF;
  return pointers > 0 && first < d.length && track[static_cast<std::size_t>(first)] == 0xFE;
}

Conversion DmkToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  MadeDisk disk;
  std::uint8_t h[kHeaderSize] = {};
  read(0, h, kHeaderSize);
  const Header d = HeaderOf(h);
  result.summary = "DMK, " + Plural(d.cylinders, "cylinder", "cylinders") +
                   (d.sides == 1 ? ", one side" : ", two sides") + ", tracks of " +
                   std::to_string(d.length) + " bytes" + (d.sd_once ? ", single density stored once" : "") +
                   (h[0] == 0xFF ? ", write-protected" : "") + ", " + std::to_string(size) + " bytes";
  std::vector<std::uint8_t> track(static_cast<std::size_t>(std::max(d.length, 0)));
  std::vector<std::uint8_t> data;
  TrackReader reader(track, d.sd_once);
  int highest_cylinder = -1;
  bool any_dd = false;
  // Pointers listed again on their track, and data marks stored bare: the
  // first track of each, and how many.
  int repeated = 0, bare_marks = 0, first_repeated = -1, first_bare = -1;
  for (int c = 0; c < d.cylinders; ++c) {
    for (int side = 0; side < d.sides; ++side) {
      const int index = 2 * c + side;
      const std::string where = "track " + std::to_string(index);
      const std::int64_t at = kHeaderSize + (std::int64_t{c} * d.sides + side) * d.length;
      if (index >= MadeDisk::kTracks) {
        result.Note("reading stopped at cylinder " + std::to_string(c) + ": tracks above 163 are not read", true);
        result.image = disk.Finish(0x00);
        return result;
      }
      if (read(at, track.data(), d.length) != d.length) {
        result.Note("reading stopped at " + where + ": the file ends inside it; " +
                    Plural(disk.KeptTracks(), "track", "tracks") + " kept", true);
        c = d.cylinders;
        break;
      }
      disk.BeginTrack();
      bool too_large = false;
      int listed = 0;
      while (listed < kPointers && ReadLe16(track.data() + 2 * listed) != 0) ++listed;
      const auto offset_of = [&](int i) { return std::size_t{ReadLe16(track.data() + 2 * i)} & 0x3FFF; };
      for (int i = 0; i < listed && !too_large; ++i) {
        const std::uint16_t pointer = ReadLe16(track.data() + 2 * i);
        const std::size_t offset = pointer & 0x3FFF;
        // One ID is one sector, however often the table lists it.
        bool again = false;
        for (int j = 0; j < i && !again; ++j) again = offset_of(j) == offset;
        if (again) {
          if (repeated++ == 0) first_repeated = index;
          continue;
        }
        // The next ID along the track, in whatever order the table lists.
        std::size_t next = track.size();
        for (int j = 0; j < listed; ++j) {
          if (offset_of(j) > offset) next = std::min(next, offset_of(j));
        }
        std::string why;
        MadeSector s{};
        bool bare = false;
        if (offset < kTableSize || offset >= track.size()) {
          why = "it points outside the track";
        } else if (reader.Read(offset, (pointer & 0x8000) != 0, next, s, data, why, bare)) {
          if (bare && bare_marks++ == 0) first_bare = index;
          any_dd |= (pointer & 0x8000) != 0;
          const MadeDisk::Added added = disk.AddSector(s, data.data());
          too_large = added == MadeDisk::Added::kTooLarge;
          continue;
        }
        result.Note(where + ": IDAM pointer " + std::to_string(i + 1) + " skipped: " + why);
      }
      if (too_large) {
        result.Note("reading stopped at " + where + ": the image would pass 16 MiB", true);
        c = d.cylinders;
        break;
      }
      if (disk.EndTrack(index) == MadeDisk::Ended::kKept) highest_cylinder = c;
    }
  }
  if (repeated > 0) {
    result.facts.push_back(Plural(repeated, "IDAM pointer lists", "IDAM pointers list") +
                           " an ID listed before on its track (first on track " +
                           std::to_string(first_repeated) + "): each ID is read once");
  }
  if (bare_marks > 0) {
    result.facts.push_back(Plural(bare_marks, "data mark is", "data marks are") +
                           " stored without the A1 A1 A1 before " + (bare_marks == 1 ? "it" : "them") +
                           " (first on track " +
                           std::to_string(first_bare) + "): read, for the CRC checks with them counted");
  }
  std::uint8_t media = 0x00;
  if (d.length > 0x2940) {
    media = 0x20;
  } else if (any_dd && highest_cylinder >= 42) {
    media = 0x10;
  }
  result.image = disk.Finish(media);
  return result;
}

}  // namespace mektarn
