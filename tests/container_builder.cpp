#include "container_builder.h"

#include <algorithm>

namespace mektarn::fixture {

Bytes RawImage(const Disk& disk) {
  Bytes raw(737280, 0);
  for (int t = 0; t < 160; ++t) {
    for (int r = 1; r <= 9; ++r) {
      const Sector* s = FindSector(disk, t, r);
      if (s == nullptr) continue;
      std::copy_n(s->data.begin(), std::min<std::size_t>(s->data.size(), 512),
                  raw.begin() + (t * 9 + r - 1) * 512);
    }
  }
  return raw;
}

Disk GeometryDisk(const Geometry& g) {
  Disk disk;
  disk.media = 0x00;
  int n = 0;
  while ((128 << n) < g.bytes) ++n;
  for (int c = 0; c < g.cylinders; ++c) {
    for (int h = 0; h < g.heads; ++h) {
      const int t = 2 * c + h;
      for (int r = 1; r <= g.sectors; ++r) {
        Sector s;
        s.c = static_cast<std::uint8_t>(c);
        s.h = static_cast<std::uint8_t>(h);
        s.r = static_cast<std::uint8_t>(r);
        s.n = static_cast<std::uint8_t>(n);
        s.data.resize(static_cast<std::size_t>(g.bytes));
        for (std::size_t i = 0; i < s.data.size(); ++i) {
          s.data[i] = static_cast<std::uint8_t>(i * 29 + static_cast<std::size_t>(t) * 11 +
                                                static_cast<std::size_t>(r) * 5);
        }
        s.data[0] = static_cast<std::uint8_t>(t);
        s.data[1] = static_cast<std::uint8_t>(r);
        disk.tracks[t].sectors.push_back(s);
      }
    }
  }
  return disk;
}

Bytes RawImage(const Disk& disk, const Geometry& g) {
  const auto size = static_cast<std::size_t>(g.bytes);
  Bytes raw(static_cast<std::size_t>(g.cylinders * g.heads * g.sectors) * size, 0);
  for (int c = 0; c < g.cylinders; ++c) {
    for (int h = 0; h < g.heads; ++h) {
      for (int r = 1; r <= g.sectors; ++r) {
        const Sector* s = FindSector(disk, 2 * c + h, r);
        if (s == nullptr) continue;
        const auto at = static_cast<std::size_t>(((c * g.heads + h) * g.sectors + r - 1)) * size;
        std::copy_n(s->data.begin(), std::min(s->data.size(), size), raw.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return raw;
}

Bytes BuildImd(const std::vector<ImdTrack>& tracks, const std::string& comment,
               const std::string& header) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), comment.begin(), comment.end());
  out.push_back(0x1A);
  for (const ImdTrack& t : tracks) {
    const bool cmap = std::any_of(t.sectors.begin(), t.sectors.end(),
                                  [](const ImdSector& s) { return s.c.has_value(); });
    const bool hmap = std::any_of(t.sectors.begin(), t.sectors.end(),
                                  [](const ImdSector& s) { return s.h.has_value(); });
    out.push_back(t.mode);
    out.push_back(t.cylinder);
    out.push_back(static_cast<std::uint8_t>(t.head | t.head_bits | (cmap ? 0x80 : 0) |
                                            (hmap ? 0x40 : 0)));
    out.push_back(static_cast<std::uint8_t>(t.sectors.size()));
    out.push_back(t.size);
    for (const ImdSector& s : t.sectors) out.push_back(s.r);
    if (cmap) {
      for (const ImdSector& s : t.sectors) out.push_back(s.c.value_or(t.cylinder));
    }
    if (hmap) {
      for (const ImdSector& s : t.sectors) out.push_back(s.h.value_or(t.head));
    }
    for (const ImdSector& s : t.sectors) {
      out.push_back(s.type);
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
  }
  return out;
}

std::vector<ImdTrack> OversizedImdTracks() {
  std::vector<ImdTrack> tracks;
  for (int t = 0; t < 164; ++t) {
    ImdTrack track;
    track.cylinder = static_cast<std::uint8_t>(t / 2);
    track.head = static_cast<std::uint8_t>(t % 2);
    track.size = 6;
    for (int r = 0; r < 255; ++r) {
      track.sectors.push_back({static_cast<std::uint8_t>(r), {}, {}, 2, {0xAB}});
    }
    tracks.push_back(track);
  }
  return tracks;
}

std::vector<ImdTrack> ImdTracks(const Disk& disk) {
  std::vector<ImdTrack> tracks;
  for (const auto& [index, track] : disk.tracks) {
    ImdTrack t;
    t.cylinder = static_cast<std::uint8_t>(index / 2);
    t.head = static_cast<std::uint8_t>(index % 2);
    for (const Sector& s : track.sectors) {
      ImdSector is;
      is.r = s.r;
      const bool alike = std::all_of(s.data.begin(), s.data.end(),
                                     [&](std::uint8_t b) { return b == s.data[0]; });
      is.type = alike ? 2 : 1;
      is.data = alike ? Bytes{s.data[0]} : s.data;
      t.sectors.push_back(is);
    }
    tracks.push_back(t);
  }
  return tracks;
}

Bytes Fill(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

Sector MadeSector(int track, int r, Bytes data) {
  Sector s;
  s.c = static_cast<std::uint8_t>(track / 2);
  s.h = static_cast<std::uint8_t>(track % 2);
  s.r = static_cast<std::uint8_t>(r);
  s.n = 2;
  s.data = std::move(data);
  return s;
}

Disk BaseDisk() {
  Disk d;
  d.media = 0x00;
  d.tracks[0].sectors = {MadeSector(0, 1, Fill(512, 1)), MadeSector(0, 2, Fill(512, 2))};
  d.tracks[1].sectors = {MadeSector(1, 1, Bytes(512, 0x5A))};
  return d;
}

}  // namespace mektarn::fixture
