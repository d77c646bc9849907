#include "flux_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mektarn::fixture {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::uint16_t Crc(std::uint16_t crc, const Bytes& bytes) {
  for (const std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Writes bytes as cells, one byte a cell.
class CellStream {
 public:
  explicit CellStream(bool fm) : fm_(fm) {}
  void Byte(std::uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      const int bit = (b >> i) & 1;
      cells_.push_back(fm_ ? 1 : static_cast<std::uint8_t>(!(previous_ || bit)));
      cells_.push_back(static_cast<std::uint8_t>(bit));
      previous_ = bit;
    }
  }
  void Bytes(std::uint8_t b, int count) {
    for (int i = 0; i < count; ++i) Byte(b);
  }
  // Sixteen cells as given: a mark whose clock breaks the rule.
  void Raw(std::uint16_t cells, int last_bit) {
    for (int i = 15; i >= 0; --i) cells_.push_back(static_cast<std::uint8_t>((cells >> i) & 1));
    previous_ = last_bit;
  }
  // FM: a mark byte with the given clock bits.
  void Marked(std::uint8_t data, std::uint8_t clock) {
    for (int i = 7; i >= 0; --i) {
      cells_.push_back(static_cast<std::uint8_t>((clock >> i) & 1));
      cells_.push_back(static_cast<std::uint8_t>((data >> i) & 1));
    }
    previous_ = data & 1;
  }
  fixture::Bytes& cells() { return cells_; }

 private:
  bool fm_;
  int previous_ = 0;
  fixture::Bytes cells_;
};

// A field: its sync and mark, its bytes and a CRC, good or broken.
void Field(CellStream& out, bool fm, std::uint8_t mark, const Bytes& body, bool bad_crc,
           int flip_bit = -1) {
  Bytes covered;
  if (fm) {
    out.Bytes(0x00, 6);
    out.Marked(mark, 0xC7);
  } else {
    out.Bytes(0x00, 12);
    for (int i = 0; i < 3; ++i) out.Raw(0x4489, 1);
    covered = {0xA1, 0xA1, 0xA1};
    out.Byte(mark);
  }
  covered.push_back(mark);
  covered.insert(covered.end(), body.begin(), body.end());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool flipped = flip_bit >= 0 && static_cast<std::size_t>(flip_bit / 8) == i;
    out.Byte(static_cast<std::uint8_t>(body[i] ^ (flipped ? 0x80u >> (flip_bit % 8) : 0u)));
  }
  std::uint16_t crc = Crc(0xFFFF, covered);
  if (bad_crc) crc = static_cast<std::uint16_t>(crc ^ 0x5A5A);
  out.Byte(static_cast<std::uint8_t>(crc >> 8));
  out.Byte(static_cast<std::uint8_t>(crc));
}

// A small generator of the same numbers everywhere.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed == 0 ? 1 : seed) {}
  // Uniform in [-1, 1).
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }
  // Normal, of mean 0 and standard deviation 1 (Box-Muller).
  double Normal() {
    const double u = (Next() + 1.0) / 2.0;
    const double v = (Next() + 1.0) / 2.0;
    return std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(2 * kPi * v);
  }

 private:
  std::uint32_t state_;
};

void PutLe16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(Bytes& out, std::size_t at, std::uint32_t v) {
  PutLe16(out, at, v & 0xFFFF);
  PutLe16(out, at + 2, v >> 16);
}
void AppendLe32(Bytes& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  PutLe32(out, out.size() - 4, v);
}

// Cells packed eight to a byte, the first in the highest bit.
Bytes Pack(const Bytes& cells) {
  Bytes out((cells.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

std::uint8_t Reverse(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

}  // namespace

Bytes TrackCells(const FluxRevolution& sectors, const CellOptions& options) {
  const bool fm = options.fm;
  CellStream out(fm);
  const std::uint8_t gap = fm ? 0xFF : 0x4E;
  if (fm) {
    out.Bytes(gap, 40);
    out.Bytes(0x00, 6);
    out.Marked(0xFC, 0xD7);
    out.Bytes(gap, 26);
  } else {
    out.Bytes(gap, 80);
    out.Bytes(0x00, 12);
    for (int i = 0; i < 3; ++i) out.Raw(0x5224, 0);
    out.Byte(0xFC);
    out.Bytes(gap, 50);
  }
  for (const FluxSector& s : sectors) {
    if (s.lost) {
      // The sync, mark and CRC of both fields, the ID, the gaps and data.
      const int fields = fm ? 2 * (6 + 1 + 2) + 4 : 2 * (12 + 3 + 1 + 2) + 4;
      const int gaps = (s.gap2 >= 0 ? s.gap2 : fm ? 11 : 22) + (fm ? 27 : 84);
      out.Bytes(gap, fields + gaps + (s.no_data ? 0 : 128 << (s.n & 7)));
      continue;
    }
    Field(out, fm, 0xFE, {s.c, s.h, s.r, s.n}, s.bad_id_crc);
    out.Bytes(gap, s.gap2 >= 0 ? s.gap2 : fm ? 11 : 22);
    if (!s.no_data) {
      Bytes data = s.data;
      data.resize(std::size_t{128} << (s.n & 7), 0);
      Field(out, fm, s.deleted ? 0xF8 : 0xFB, data, s.bad_data_crc, s.flip_bit);
    }
    out.Bytes(gap, fm ? 27 : 84);
  }
  while (out.cells().size() < static_cast<std::size_t>(options.bytes) * 16) out.Byte(gap);
  return out.cells();
}

Flux CellsToFlux(const std::vector<Bytes>& revolutions, const DriveOptions& options) {
  Flux flux;
  flux.sample_hz = options.sample_hz;
  Random random(options.seed);
  const double cell = options.speed / (2000.0 * options.kbps);  // seconds
  double time = 0;
  std::int64_t last_tick = 0;
  for (const Bytes& cells : revolutions) {
    flux.index.push_back(flux.intervals.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const double swing =
          1.0 + options.drift * std::sin(2 * kPi * (options.drift_phase + options.drift_cycles *
                                                                   static_cast<double>(i) /
                                                                   static_cast<double>(cells.size())));
      time += cell * swing;
      if (!cells[i]) continue;
      double at = time + options.jitter * cell * random.Next();
      if (options.gauss > 0) at += options.gauss * cell * random.Normal();
      const auto tick = static_cast<std::int64_t>(std::llround(at * options.sample_hz));
      flux.intervals.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(tick - last_tick, 1)));
      last_tick = tick;
    }
  }
  flux.index.push_back(flux.intervals.size());
  return flux;
}

FluxDisk FluxDiskOf(const Disk& disk, int revolutions) {
  FluxDisk out;
  for (const auto& [index, track] : disk.tracks) {
    FluxRevolution rev;
    for (const Sector& s : track.sectors) {
      FluxSector f;
      f.c = s.c;
      f.h = s.h;
      f.r = s.r;
      f.n = s.n;
      f.data = s.data;
      f.deleted = s.deleted == 0x10;
      f.bad_data_crc = s.status == 0xB0;
      f.no_data = s.status == 0xF0;
      rev.push_back(f);
    }
    out.tracks[index] = std::vector<FluxRevolution>(static_cast<std::size_t>(revolutions), rev);
  }
  return out;
}

Disk RandomDisk(int tracks, int sectors, int n, std::uint32_t seed) {
  Disk disk;
  disk.media = 0x00;
  Random random(seed);
  for (int t = 0; t < tracks; ++t) {
    for (int r = 1; r <= sectors; ++r) {
      Sector s;
      s.c = static_cast<std::uint8_t>(t / 2);
      s.h = static_cast<std::uint8_t>(t % 2);
      s.r = static_cast<std::uint8_t>(r);
      s.n = static_cast<std::uint8_t>(n);
      s.data.resize(std::size_t{128} << n);
      for (std::uint8_t& b : s.data) b = static_cast<std::uint8_t>((random.Next() + 1.0) * 128.0);
      disk.tracks[t].sectors.push_back(std::move(s));
    }
  }
  return disk;
}

std::map<int, Bytes> DiskCells(const FluxDisk& disk) {
  std::map<int, Bytes> out;
  for (const auto& [index, revs] : disk.tracks) out[index] = TrackCells(revs.front(), disk.cells);
  return out;
}

std::map<int, Flux> DiskFlux(const FluxDisk& disk) {
  std::map<int, Flux> out;
  for (const auto& [index, revs] : disk.tracks) {
    std::vector<Bytes> cells;
    for (const FluxRevolution& rev : revs) cells.push_back(TrackCells(rev, disk.cells));
    DriveOptions drive = disk.drive;
    drive.seed = disk.drive.seed + static_cast<std::uint32_t>(index) * 7919u;
    out[index] = CellsToFlux(cells, drive);
  }
  return out;
}

Bytes BuildScp(const std::map<int, Flux>& tracks) {
  std::size_t revolutions = 0;
  for (const auto& [index, flux] : tracks) revolutions = std::max(revolutions, flux.index.size() - 1);
  const double hz = tracks.empty() ? 40e6 : tracks.begin()->second.sample_hz;
  Bytes out(0x10 + 4 * 168, 0);
  out[0] = 'S';
  out[1] = 'C';
  out[2] = 'P';
  out[3] = 0x19;
  out[4] = 0x80;
  out[5] = static_cast<std::uint8_t>(revolutions);
  out[6] = tracks.empty() ? 0 : static_cast<std::uint8_t>(tracks.begin()->first);
  out[7] = tracks.empty() ? 0 : static_cast<std::uint8_t>(tracks.rbegin()->first);
  out[8] = 0x01;
  out[11] = static_cast<std::uint8_t>(std::lround(40e6 / hz) - 1);
  for (const auto& [index, flux] : tracks) {
    const std::size_t at = out.size();
    PutLe32(out, 0x10 + 4 * static_cast<std::size_t>(index), static_cast<std::uint32_t>(at));
    out.insert(out.end(), {'T', 'R', 'K', static_cast<std::uint8_t>(index)});
    const std::size_t table = out.size();
    out.resize(table + 12 * revolutions, 0);
    for (std::size_t r = 0; r + 1 < flux.index.size(); ++r) {
      std::uint32_t time = 0, count = 0;
      const std::size_t data = out.size();
      for (std::size_t i = flux.index[r]; i < flux.index[r + 1]; ++i) {
        std::uint32_t v = flux.intervals[i];
        time += v;
        while (v > 0xFFFF) {
          out.push_back(0);
          out.push_back(0);
          ++count;
          v = std::max<std::uint32_t>(v - 0x10000, 1);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
        ++count;
      }
      PutLe32(out, table + 12 * r, time);
      PutLe32(out, table + 12 * r + 4, count);
      PutLe32(out, table + 12 * r + 8, static_cast<std::uint32_t>(data - at));
    }
  }
  return out;
}

std::map<std::string, Bytes> BuildKryoFlux(const std::map<int, Flux>& tracks) {
  std::map<std::string, Bytes> files;
  for (const auto& [index, flux] : tracks) {
    Bytes out;
    std::uint32_t pos = 0;
    const auto block = [&out](std::uint8_t type, const Bytes& payload) {
      out.insert(out.end(), {0x0D, type, static_cast<std::uint8_t>(payload.size()),
                             static_cast<std::uint8_t>(payload.size() >> 8)});
      out.insert(out.end(), payload.begin(), payload.end());
    };
    const std::string info = "name=test, sck=" + std::to_string(flux.sample_hz) + ", ick=3003428.5714";
    block(0x04, Bytes(info.begin(), info.end()));
    // Values up to the index pulse, then the pulse.
    std::size_t next = 0;
    for (std::size_t i = 0; i <= flux.intervals.size(); ++i) {
      while (next < flux.index.size() && flux.index[next] == i) {
        Bytes payload;
        AppendLe32(payload, pos);
        AppendLe32(payload, 0);
        AppendLe32(payload, static_cast<std::uint32_t>(next));
        block(0x02, payload);
        ++next;
      }
      if (i == flux.intervals.size()) break;
      if (i == 100) {
        // A StreamInfo block and a Nop on the way, as a real stream has.
        Bytes payload;
        AppendLe32(payload, pos);
        AppendLe32(payload, 0);
        block(0x01, payload);
        out.insert(out.end(), {0x09, 0x00});
        pos += 2;
      }
      std::uint32_t v = flux.intervals[i];
      while (v > 0xFFFF) {
        out.push_back(0x0B);
        ++pos;
        v -= 0x10000;
      }
      if (v >= 0x0E && v <= 0xFF) {
        out.push_back(static_cast<std::uint8_t>(v));
        pos += 1;
      } else if (v <= 0x7FF) {
        out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        pos += 2;
      } else {
        out.insert(out.end(), {0x0C, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        pos += 3;
      }
    }
    Bytes end;
    AppendLe32(end, pos);
    AppendLe32(end, 0);
    block(0x03, end);
    out.insert(out.end(), {0x0D, 0x0D, 0x0D, 0x0D});
    char name[32];
    std::snprintf(name, sizeof name, "track%02d.%d.raw", index / 2, index % 2);
    files[name] = out;
  }
  return files;
}

Bytes BuildHfe(const std::map<int, Bytes>& cells, int version, int kbps) {
  const int cylinders = cells.empty() ? 0 : cells.rbegin()->first / 2 + 1;
  Bytes out(1024, 0xFF);
  const char* signature = version == 3 ? "HXCHFEV3" : "HXCPICFE";
  std::copy(signature, signature + 8, out.begin());
  out[8] = 0;
  out[9] = static_cast<std::uint8_t>(cylinders);
  out[10] = 2;
  out[11] = 0;
  PutLe16(out, 12, static_cast<std::uint32_t>(kbps));
  PutLe16(out, 14, 300);
  out[16] = 7;
  out[17] = 1;
  PutLe16(out, 18, 1);
  for (int c = 0; c < cylinders; ++c) {
    std::vector<Bytes> sides(2);
    for (int h = 0; h < 2; ++h) {
      const auto it = cells.find(2 * c + h);
      if (it == cells.end()) continue;
      const Bytes& track = it->second;
      Bytes& side = sides[static_cast<std::size_t>(h)];
      const std::size_t whole = track.size() / 8 * 8;
      const Bytes packed = Pack(Bytes(track.begin(), track.begin() + static_cast<std::ptrdiff_t>(whole)));
      if (version == 3) {
        // The rate first, a NOP now and then, the last cells by SKIPBITS.
        side = {0xF2, static_cast<std::uint8_t>(36000 / (2 * kbps))};
        for (std::size_t i = 0; i < packed.size(); ++i) {
          if (i % 1000 == 999) side.push_back(0xF0);
          side.push_back(packed[i]);
        }
        const std::size_t rest = track.size() - whole;
        if (rest > 0) {
          std::uint8_t last = 0;
          for (std::size_t i = 0; i < rest; ++i) {
            last = static_cast<std::uint8_t>(last | (track[whole + i] << (rest - 1 - i)));
          }
          side.insert(side.end(), {0xF3, static_cast<std::uint8_t>(8 - rest), last});
        }
      } else {
        side = packed;
      }
      for (std::uint8_t& b : side) b = Reverse(b);
    }
    const std::size_t per_side = std::max(sides[0].size(), sides[1].size());
    const std::size_t blocks = (per_side + 255) / 256;
    PutLe16(out, 512 + 4 * static_cast<std::size_t>(c), static_cast<std::uint32_t>(out.size() / 512));
    PutLe16(out, 512 + 4 * static_cast<std::size_t>(c) + 2, static_cast<std::uint32_t>(2 * per_side));
    for (std::size_t b = 0; b < blocks; ++b) {
      for (const Bytes& side : sides) {
        for (std::size_t i = b * 256; i < b * 256 + 256; ++i) {
          out.push_back(i < side.size() ? side[i] : 0x00);
        }
      }
    }
  }
  return out;
}

Bytes ZlibStored(const Bytes& bytes) {
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 65535);
    out.push_back(at + n == bytes.size() ? 1 : 0);
    out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < bytes.size());
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t x : bytes) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

Bytes ZlibRepeated(std::uint32_t unit, std::size_t times) {
  Bytes out = {0x78, 0x01};
  std::uint32_t bits = 0;
  int count = 0;
  // Bits go out from the least significant; a Huffman code from its most.
  const auto put = [&](std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out.push_back(static_cast<std::uint8_t>(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  const auto code = [&](std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1u, 1);
  };
  const auto literal = [&](std::uint8_t b) {
    if (b < 144) {
      code(0x30u + b, 8);
    } else {
      code(0x190u + (b - 144u), 9);
    }
  };
  Bytes whole;
  for (int i = 0; i < 4; ++i) whole.push_back(static_cast<std::uint8_t>(unit >> (8 * i)));
  put(1, 1);  // the last block
  put(1, 2);  // of fixed codes
  std::size_t left = 4 * times;
  for (std::size_t i = 0; i < std::min<std::size_t>(left, 4); ++i) literal(whole[i]);
  std::size_t done = std::min<std::size_t>(left, 4);
  left -= done;
  while (left >= 258) {
    code(0xC5, 8);  // length 258
    code(3, 5);     // distance 4
    left -= 258;
    done += 258;
  }
  for (; left > 0; --left, ++done) literal(whole[done % 4]);
  code(0, 7);  // end of block
  if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < 4 * times; ++i) {
    a = (a + whole[i % 4]) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

Bytes HostileMfi(std::size_t values) {
  Bytes out(0x20 + 16 * 168, 0);
  const char* signature = "MAMEFLOPPYIMAGE";
  std::copy(signature, signature + 16, out.begin());
  PutLe32(out, 0x10, 84);
  PutLe32(out, 0x14, 2);
  const Bytes packed = ZlibRepeated(2000, values);
  for (int t = 0; t < 168; ++t) {
    PutLe32(out, MfiEntry(t), static_cast<std::uint32_t>(out.size()));
    PutLe32(out, MfiEntry(t) + 4, static_cast<std::uint32_t>(packed.size()));
    PutLe32(out, MfiEntry(t) + 8, static_cast<std::uint32_t>(4 * values));
  }
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

Bytes BuildMfi(const std::map<int, Bytes>& cells, int kbps, int rpm, bool old) {
  const int cylinders = cells.empty() ? 0 : cells.rbegin()->first / 2 + 1;
  Bytes out(0x20 + 16 * 2 * static_cast<std::size_t>(cylinders), 0);
  const char* signature = old ? "MESSFLOPPYIMAGE" : "MAMEFLOPPYIMAGE";
  std::copy(signature, signature + 16, out.begin());
  PutLe32(out, 0x10, static_cast<std::uint32_t>(cylinders));
  PutLe32(out, 0x14, 2);
  const char* form = "35  DSDD";
  std::copy(form, form + 8, out.begin() + 0x18);
  const double cell = 200e6 * rpm / 60.0 / (2000.0 * kbps);
  for (const auto& [t, track] : cells) {
    Bytes values;
    std::uint32_t last = 0;
    int orientation = 0;
    for (std::size_t i = 0; i < track.size(); ++i) {
      if (track[i] == 0) continue;
      const auto at = static_cast<std::uint32_t>(std::lround(static_cast<double>(i + 1) * cell));
      if (old) {
        // The cells since the last transition, in the orientation the
        // transition ends.
        AppendLe32(values, static_cast<std::uint32_t>(orientation << 28) | (at - last));
        orientation ^= 1;
      } else {
        AppendLe32(values, at - last);
      }
      last = at;
    }
    if (old) {
      const auto end = static_cast<std::uint32_t>(std::lround(static_cast<double>(track.size()) * cell));
      AppendLe32(values, static_cast<std::uint32_t>(orientation << 28) | (end - last));
    }
    const Bytes packed = ZlibStored(values);
    PutLe32(out, MfiEntry(t), static_cast<std::uint32_t>(out.size()));
    PutLe32(out, MfiEntry(t) + 4, static_cast<std::uint32_t>(packed.size()));
    PutLe32(out, MfiEntry(t) + 8, static_cast<std::uint32_t>(values.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

Bytes BuildHxcMfm(const std::map<int, Bytes>& cells, int kbps) {
  const int cylinders = cells.empty() ? 0 : cells.rbegin()->first / 2 + 1;
  Bytes out = {'H', 'X', 'C', 'M', 'F', 'M', 0};
  out.resize(19, 0);
  PutLe16(out, 7, static_cast<std::uint32_t>(cylinders));
  out[9] = 2;
  PutLe16(out, 10, 300);
  PutLe16(out, 12, static_cast<std::uint32_t>(kbps));
  out[14] = 7;
  PutLe32(out, 15, 19);
  const std::size_t list = out.size();
  out.resize(list + 11 * static_cast<std::size_t>(cylinders) * 2, 0);
  for (int t = 0; t < 2 * cylinders; ++t) {
    const auto it = cells.find(t);
    const Bytes packed = it == cells.end() ? Bytes() : Pack(it->second);
    const std::size_t entry = list + 11 * static_cast<std::size_t>(t);
    PutLe16(out, entry, static_cast<std::uint32_t>(t / 2));
    out[entry + 2] = static_cast<std::uint8_t>(t % 2);
    PutLe32(out, entry + 3, static_cast<std::uint32_t>(packed.size()));
    PutLe32(out, entry + 7, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

Bytes HostileHxcMfm(std::size_t entries, int cylinders, std::size_t block_bytes) {
  Bytes out = {'H', 'X', 'C', 'M', 'F', 'M', 0};
  out.resize(19, 0);
  PutLe16(out, 7, static_cast<std::uint32_t>(std::min<std::size_t>(entries, 0xFFFF)));
  out[9] = 1;
  PutLe16(out, 10, 300);
  PutLe16(out, 12, 250);
  PutLe32(out, 15, 19);
  const std::size_t block = 19 + 11 * entries;
  out.resize(block, 0);
  for (std::size_t e = 0; e < entries; ++e) {
    const std::size_t entry = 19 + 11 * e;
    PutLe16(out, entry, static_cast<std::uint32_t>(e % static_cast<std::size_t>(cylinders)));
    PutLe32(out, entry + 3, static_cast<std::uint32_t>(block_bytes));
    PutLe32(out, entry + 7, static_cast<std::uint32_t>(block));
  }
  // A transition every second cell: MFM's shortest interval, the most
  // flux a byte of cells makes.
  out.resize(block + block_bytes, 0xAA);
  return out;
}

Bytes HostileScp(int revolutions, std::size_t values) {
  Bytes out(0x10 + 4 * 168, 0);
  out[0] = 'S';
  out[1] = 'C';
  out[2] = 'P';
  out[3] = 0x19;
  out[5] = static_cast<std::uint8_t>(revolutions);
  out[7] = 167;
  out[8] = 0x01;
  const std::size_t at = out.size();
  for (std::size_t t = 0; t < 168; ++t) PutLe32(out, 0x10 + 4 * t, static_cast<std::uint32_t>(at));
  out.insert(out.end(), {'T', 'R', 'K', 0});
  const std::size_t table = out.size();
  out.resize(table + 12 * static_cast<std::size_t>(revolutions), 0);
  const std::size_t data = out.size();
  for (std::size_t r = 0; r < static_cast<std::size_t>(revolutions); ++r) {
    PutLe32(out, table + 12 * r, 8000000);
    PutLe32(out, table + 12 * r + 4, static_cast<std::uint32_t>(values));
    PutLe32(out, table + 12 * r + 8, static_cast<std::uint32_t>(data - at));
  }
  // 4, 6 and 8 us at 40 MHz, as MFM at 250 kbit/s gives them.
  constexpr std::uint16_t kTimes[] = {160, 240, 320};
  for (std::size_t i = 0; i < values; ++i) {
    const std::uint16_t v = kTimes[i % 3];
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::vector<std::string> KryoFluxNamesOfOneTrack(int cylinder, int head, std::size_t count) {
  std::vector<std::string> names;
  const std::string numbers[] = {std::to_string(cylinder), (cylinder < 10 ? "0" : "") + std::to_string(cylinder),
                                 (cylinder < 10 ? "00" : cylinder < 100 ? "0" : "") + std::to_string(cylinder)};
  const std::string track = "track", raw = "raw";
  for (unsigned cases = 0; cases < 512 && names.size() < count; ++cases) {
    std::string start = track, end = raw;
    for (std::size_t i = 0; i < start.size(); ++i) {
      if ((cases >> i) & 1u) start[i] = static_cast<char>(start[i] - 'a' + 'A');
    }
    for (std::size_t i = 0; i < end.size(); ++i) {
      if ((cases >> (5 + i)) & 1u) end[i] = static_cast<char>(end[i] - 'a' + 'A');
    }
    for (const std::string& number : numbers) {
      const std::string name = start + number + "." + std::to_string(head) + "." + end;
      if (names.size() < count && std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
  }
  return names;
}

}  // namespace mektarn::fixture
