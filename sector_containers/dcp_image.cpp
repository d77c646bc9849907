// DCP/DCU layout: a 0xA2-byte header, then whole tracks.
//
//   0x00    1  disk type (below)
//   0x01  160  track map, 2 x cylinder + head: 1 the track is stored, 0 not
//   0xA1    1  all tracks stored: 1 or 0, set at random by some copiers
// The stored tracks follow in order, each its sectors numbered from 1 in
// order. Some files store every track of the type whatever their map
// says; their size tells them.
//
//   type  cylinders  sectors  bytes  disk
//   0x01         77        8   1024  2HD
//   0x02         80       15    512  2HC
//   0x03         80       18    512  2HQ (1.44 MB)
//   0x04         80        8    512  2DD
//   0x05         80        9    512  2DD
//   0x08         80        9   1024  2HD
//   0x11         77       26    256  2HD BASIC: track 0 is 26 x 128 in FM
//   0x19         80       16    256  2DD BASIC
//   0x21         80       26    256  2HD
#include "dcp_image.h"

#include <string>
#include <vector>

#include "made_disk.h"
#include "summary_text.h"

namespace mektarn {
namespace {

constexpr int kHeaderSize = 0xA2;
constexpr int kMapTracks = 160;

struct Type {
  std::uint8_t code;
  int cylinders, sectors, n;
  const char* disk;
};

constexpr Type kTypes[] = {
    {0x01, 77, 8, 3, "2HD"},  {0x02, 80, 15, 2, "2HC"},        {0x03, 80, 18, 2, "2HQ"},
    {0x04, 80, 8, 2, "2DD"},  {0x05, 80, 9, 2, "2DD"},         {0x08, 80, 9, 3, "2HD"},
    {0x11, 77, 26, 1, "2HD BASIC"}, {0x19, 80, 16, 1, "2DD BASIC"}, {0x21, 80, 26, 1, "2HD"},
};

const Type* TypeOf(std::uint8_t code) {
  for (const Type& t : kTypes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

// Size code of the sectors of a track; BASIC 2HD keeps 128-byte FM
// sectors on track 0.
int SizeCode(const Type& type, int track) { return type.code == 0x11 && track == 0 ? 0 : type.n; }
std::int64_t TrackBytes(const Type& type, int track) {
  return std::int64_t{type.sectors} << (7 + SizeCode(type, track));
}

struct Layout {
  const Type* type = nullptr;
  bool every_track = false;  // the file holds every track of the type
  std::int64_t listed = 0, all = 0;
  std::int64_t first = 0;  // bytes of the first stored track
  int tracks_listed = 0;
};

// The layout a header gives, or none when it is not one.
Layout LayoutOf(const std::uint8_t* h, std::int64_t size) {
  Layout layout;
  const Type* type = TypeOf(h[0]);
  if (type == nullptr || h[kHeaderSize - 1] > 1) return layout;
  for (int t = 0; t < kMapTracks; ++t) {
    const std::uint8_t present = h[1 + t];
    if (present > 1) return layout;
    if (present == 1) {
      if (layout.tracks_listed++ == 0) layout.first = TrackBytes(*type, t);
      layout.listed += TrackBytes(*type, t);
    }
    if (t < 2 * type->cylinders) layout.all += TrackBytes(*type, t);
  }
  const std::int64_t data = size - kHeaderSize;
  layout.every_track = data == layout.all && data != layout.listed;
  if (layout.every_track ||
      (layout.tracks_listed > 0 && data <= layout.listed && data >= layout.first)) {
    layout.type = type;
  }
  return layout;
}

}  // namespace

bool IsDcp(const ReadAt& read, std::int64_t size) {
  std::uint8_t h[kHeaderSize];
  return size > kHeaderSize && read(0, h, kHeaderSize) == kHeaderSize &&
         LayoutOf(h, size).type != nullptr;
}

Conversion DcpToD88(const Source& source) {
  const ReadAt& read = source.read;
  const std::int64_t size = source.size;
  Conversion result;
  MadeDisk disk;
  std::uint8_t h[kHeaderSize] = {};
  read(0, h, kHeaderSize);
  const Layout layout = LayoutOf(h, size);
  result.summary = "DCP/DCU, disk type " + HexByte(h[0]);
  const std::string bytes = ", " + std::to_string(size) + " bytes";
  if (layout.type == nullptr) {
    result.summary += bytes;
    result.Note("no track read: the header does not describe the file", true);
    result.image = disk.Finish(0x00);
    return result;
  }
  const Type& type = *layout.type;
  const int stored = layout.every_track ? 2 * type.cylinders : layout.tracks_listed;
  result.summary += " (" + std::string(type.disk) + ", " + std::to_string(type.sectors) + " x " +
                    std::to_string(128 << type.n) + "), " + std::to_string(stored) +
                    (stored == 1 ? " track" : " tracks") + bytes;
  if (layout.every_track) {
    result.facts.push_back("the track map lists " + std::to_string(layout.tracks_listed) +
                           " tracks, but the file holds all " + std::to_string(stored) +
                           "; all are read");
  }
  const std::uint8_t media = type.disk[1] == 'D' ? 0x10 : 0x20;
  std::vector<std::uint8_t> track;
  std::int64_t at = kHeaderSize;
  for (int t = 0; t < kMapTracks; ++t) {
    if (layout.every_track ? t >= 2 * type.cylinders : h[1 + t] != 1) continue;
    const std::int64_t track_bytes = TrackBytes(type, t);
    track.resize(static_cast<std::size_t>(track_bytes));
    if (read(at, track.data(), track_bytes) != track_bytes) {
      result.Note("reading stopped at track " + std::to_string(t) + ": the file ends inside it; " +
                  std::to_string(disk.KeptTracks()) + (disk.KeptTracks() == 1 ? " track" : " tracks") +
                  " kept", true);
      break;
    }
    at += track_bytes;
    const int n = SizeCode(type, t);
    disk.BeginTrack();
    for (int r = 1; r <= type.sectors; ++r) {
      const MadeSector s{static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                         static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n), 0,
                         static_cast<std::uint8_t>(type.code == 0x11 && t == 0 ? 0x40 : 0x00), 0, 0,
                         static_cast<std::uint16_t>(128 << n)};
      disk.AddSector(s, track.data() + (r - 1) * (128 << n));
    }
    disk.EndTrack(t);
  }
  result.image = disk.Finish(media);
  return result;
}

}  // namespace mektarn
