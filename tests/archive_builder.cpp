#include "archive_builder.h"

#include <algorithm>
#include <vector>
#include <string>

namespace mektarn::fixture {
namespace {

void Put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void Set32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t Crc16(const std::uint8_t* data, std::size_t n, std::uint16_t poly, std::uint16_t crc) {
  for (std::size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      const bool top = ((crc >> 15) ^ (data[i] >> b)) & 1;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= poly;
    }
  }
  return crc;
}

// ---- LZHUF: the adaptive model the decoder keeps, driven the other way.

class LzhufEncoder {
 public:
  static constexpr int kRing = 4096, kLook = 60, kSymbols = 314, kNodes = 627, kRoot = 626;

  LzhufEncoder() {
    for (int i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      son_[i] = i + kNodes;
      prnt_[i + kNodes] = i;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      prnt_[i] = prnt_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;
    prnt_[kRoot] = 0;
    const int counts[] = {1, 3, 8, 12, 24, 16};
    int value = 0, code = 0;
    for (int len = 3; len <= 8; ++len) {
      for (int k = 0; k < counts[len - 3]; ++k, ++value) {
        code_[value] = code;
        length_[value] = len;
        code += 1 << (8 - len);
      }
    }
  }

  void Symbol(int c) {
    int path[kNodes];
    int depth = 0;
    for (int k = prnt_[c + kNodes]; k != kRoot; k = prnt_[k]) path[depth++] = k - son_[prnt_[k]];
    while (depth > 0) Bit(path[--depth]);
    Update(c);
  }

  void Position(int back) {
    const int upper = back >> 6;
    for (int b = 0; b < length_[upper]; ++b) Bit((code_[upper] >> (7 - b)) & 1);
    for (int b = 5; b >= 0; --b) Bit((back >> b) & 1);
  }

  Bytes Finish() {
    while (count_ != 0) Bit(0);
    return std::move(out_);
  }

 private:
  void Bit(int b) {
    byte_ = static_cast<std::uint8_t>(byte_ << 1 | b);
    if (++count_ == 8) {
      out_.push_back(byte_);
      count_ = 0;
    }
  }

  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, node = kSymbols; node < kNodes; i += 2, ++node) {
      const unsigned f = freq_[i] + freq_[i + 1];
      int k = node - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (int m = node; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
      const int k = son_[i];
      prnt_[k] = i;
      if (k < kNodes) prnt_[k + 1] = i;
    }
  }

  void Update(int c) {
    if (freq_[kRoot] == 0x8000) Rebuild();
    c = prnt_[c + kNodes];
    do {
      const unsigned k = ++freq_[c];
      int l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        const int i = son_[c];
        prnt_[i] = l;
        if (i < kNodes) prnt_[i + 1] = l;
        const int j = son_[l];
        son_[l] = i;
        prnt_[j] = c;
        if (j < kNodes) prnt_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = prnt_[c];
    } while (c != 0);
  }

  // Plain arrays: indexes are node numbers, as in the decoder's model.
  unsigned freq_[kNodes + 1] = {};
  int prnt_[kNodes + kSymbols] = {};
  int son_[kNodes] = {};
  int code_[64] = {}, length_[64] = {};
  Bytes out_;
  std::uint8_t byte_ = 0;
  int count_ = 0;
};

// ---- Teledisk data blocks

Bytes EncodeBlock(const Bytes& data, std::uint8_t encoding) {
  Bytes block{encoding};
  if (encoding == 0) {
    block.insert(block.end(), data.begin(), data.end());
    return block;
  }
  // Runs of equal byte pairs.
  for (std::size_t at = 0; at + 1 < data.size();) {
    std::size_t run = 1;
    const std::size_t limit = encoding == 1 ? 0xFFFF : 0xFF;
    while (at + 2 * run + 1 < data.size() && run < limit && data[at + 2 * run] == data[at] &&
           data[at + 2 * run + 1] == data[at + 1]) {
      ++run;
    }
    if (encoding == 1) {
      Put16(block, static_cast<std::uint32_t>(run));
      block.push_back(data[at]);
      block.push_back(data[at + 1]);
      at += 2 * run;
    } else if (run >= 3) {
      block.insert(block.end(), {1, static_cast<std::uint8_t>(run), data[at], data[at + 1]});
      at += 2 * run;
    } else {
      const std::size_t n = std::min<std::size_t>({data.size() - at, 2, 0xFF});
      block.insert(block.end(), {0, static_cast<std::uint8_t>(n)});
      block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
  }
  return block;
}

// ---- DMK tracks

struct TrackBytes {
  Bytes bytes;
  bool doubled;  // single-density bytes stored twice
  void Add(const Bytes& b, bool dd) {
    for (std::uint8_t x : b) {
      bytes.push_back(x);
      if (!dd && doubled) bytes.push_back(x);
    }
  }
  void Fill(std::uint8_t value, std::size_t n, bool dd) { Add(Bytes(n, value), dd); }
};

}  // namespace

std::uint16_t TelediskCrcOf(const std::uint8_t* data, std::size_t n) {
  return Crc16(data, n, 0xA097, 0);
}

Bytes LzhufCompress(const Bytes& data, bool matches) {
  LzhufEncoder encoder;
  // The last position of each hash of three bytes: a candidate checked
  // byte by byte, so that a collision costs only a literal.
  constexpr std::size_t kNone = ~std::size_t{0};
  std::vector<std::size_t> last(1 << 16, kNone);
  const auto key = [&](std::size_t at) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16);
    return (v * 2654435761u) >> 16;
  };
  for (std::size_t at = 0; at < data.size();) {
    std::size_t length = 0, from = 0;
    if (matches && at + 3 <= data.size()) {
      const std::size_t candidate = last[key(at)];
      if (candidate != kNone && at - candidate <= LzhufEncoder::kRing - LzhufEncoder::kLook) {
        from = candidate;
        while (length < LzhufEncoder::kLook && at + length < data.size() &&
               data[from + length] == data[at + length]) {
          ++length;
        }
      }
    }
    if (length < 3) length = 0;
    if (length == 0) {
      encoder.Symbol(data[at]);
    } else {
      encoder.Symbol(static_cast<int>(253 + length));
      encoder.Position(static_cast<int>(at - from - 1));
    }
    const std::size_t step = std::max<std::size_t>(length, 1);
    for (std::size_t k = at; k < at + step && k + 3 <= data.size(); ++k) last[key(k)] = k;
    at += step;
  }
  return encoder.Finish();
}

Bytes BuildTd0(const TdFile& file) {
  Bytes head = {static_cast<std::uint8_t>(file.advanced ? 't' : 'T'),
                static_cast<std::uint8_t>(file.advanced ? 'd' : 'D'),
                0,
                0,
                file.version,
                file.rate,
                file.drive,
                static_cast<std::uint8_t>(file.comment ? 0x80 : 0x00),
                0,
                file.sides};
  Put16(head, file.header_crc.value_or(TelediskCrcOf(head.data(), 10)));
  Bytes body;
  if (file.comment) {
    Bytes block;
    Put16(block, static_cast<std::uint32_t>(file.comment->size()));
    block.insert(block.end(), {124, 10, 9, 15, 30, 45});  // 2024-11-09 15:30:45
    block.insert(block.end(), file.comment->begin(), file.comment->end());
    Put16(body, file.comment_crc.value_or(TelediskCrcOf(block.data(), block.size())));
    body.insert(body.end(), block.begin(), block.end());
  }
  for (const TdTrack& t : file.tracks) {
    const Bytes th = {static_cast<std::uint8_t>(t.sectors.size()), t.cylinder, t.head};
    body.insert(body.end(), th.begin(), th.end());
    body.push_back(t.crc.value_or(static_cast<std::uint8_t>(TelediskCrcOf(th.data(), 3))));
    for (const TdSector& s : t.sectors) {
      body.insert(body.end(), {s.c, s.h, s.r, s.n, s.flags});
      const bool has_block = !(s.flags & 0x30) && s.n <= 7;
      const std::uint16_t crc = has_block ? TelediskCrcOf(s.data.data(), s.data.size())
                                          : TelediskCrcOf(&body[body.size() - 5], 5);
      body.push_back(s.crc.value_or(static_cast<std::uint8_t>(crc)));
      if (!has_block) continue;
      const Bytes block = s.block.value_or(EncodeBlock(s.data, s.encoding));
      Put16(body, static_cast<std::uint32_t>(block.size()));
      body.insert(body.end(), block.begin(), block.end());
    }
  }
  if (file.end_mark) body.push_back(0xFF);
  const Bytes stored = file.advanced ? LzhufCompress(body, file.matches) : body;
  head.insert(head.end(), stored.begin(), stored.end());
  return head;
}

TdFile Td0Of(const Disk& disk, std::uint8_t encoding) {
  TdFile file;
  for (const auto& [index, track] : disk.tracks) {
    TdTrack t;
    t.cylinder = static_cast<std::uint8_t>(index / 2);
    t.head = static_cast<std::uint8_t>(index % 2);
    for (const Sector& s : track.sectors) {
      TdSector ts{s.c, s.h, s.r, s.n, 0, encoding, s.data, {}, {}};
      if (s.status == 0xB0) ts.flags |= 0x02;
      if (s.deleted == 0x10) ts.flags |= 0x04;
      if (s.status == 0xF0 && s.data.empty()) ts.flags |= 0x20;
      if (s.density == 0x40) t.head |= 0x80;
      t.sectors.push_back(ts);
    }
    file.tracks.push_back(t);
  }
  return file;
}

// ---- NFD

Bytes BuildNfd(const NfdFile& file) {
  Bytes out(file.r1 ? 0x3C0 : 0x120 + 163 * 26 * 16, 0);
  const std::string id = file.r1 ? "T98FDDIMAGE.R1" : "T98FDDIMAGE.R0";
  std::copy(id.begin(), id.end(), out.begin());
  std::copy_n(file.comment.begin(), std::min<std::size_t>(file.comment.size(), 255), out.begin() + 0x10);
  out[0x114] = file.protect;
  out[0x115] = file.heads;
  Bytes data;
  const auto entry = [](const NfdSector& s, bool r1) {
    Bytes e = {s.c, s.h, s.r, s.n, s.mfm ? std::uint8_t{1} : std::uint8_t{0},
               s.ddam ? std::uint8_t{1} : std::uint8_t{0}, s.status, s.st0, s.st1, s.st2};
    if (r1) e.push_back(static_cast<std::uint8_t>(s.reads.empty() ? 0 : s.reads.size() - 1));
    e.push_back(s.pda);
    e.resize(16, 0);
    return e;
  };
  if (!file.r1) {
    for (int t = 0; t < 163; ++t) {
      const auto it = file.tracks.find(t);
      for (int k = 0; k < 26; ++k) {
        const std::size_t at = 0x120 + static_cast<std::size_t>(t * 26 + k) * 16;
        if (it == file.tracks.end() || k >= static_cast<int>(it->second.sectors.size())) {
          std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), 4, 0xFF);
          continue;
        }
        const NfdSector& s = it->second.sectors[static_cast<std::size_t>(k)];
        const Bytes e = entry(s, false);
        std::copy(e.begin(), e.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        if (!s.reads.empty()) data.insert(data.end(), s.reads[0].begin(), s.reads[0].end());
      }
    }
  } else {
    for (const auto& [t, track] : file.tracks) {
      Set32(out, 0x120 + 4 * static_cast<std::size_t>(t), static_cast<std::uint32_t>(out.size()));
      Put16(out, static_cast<std::uint32_t>(track.sectors.size()));
      Put16(out, static_cast<std::uint32_t>(track.diagnostics.size()));
      out.resize(out.size() + 12, 0);
      for (const NfdSector& s : track.sectors) {
        const Bytes e = entry(s, true);
        out.insert(out.end(), e.begin(), e.end());
        for (const Bytes& read : s.reads) data.insert(data.end(), read.begin(), read.end());
      }
      for (const NfdDiagnostic& d : track.diagnostics) {
        Bytes e = {0x02, d.c, d.h, d.r, d.n, 0, 0, 0, 0,
                   static_cast<std::uint8_t>(d.reads.empty() ? 0 : d.reads.size() - 1)};
        Put32(e, static_cast<std::uint32_t>(d.reads.empty() ? 0 : d.reads[0].size()));
        e.resize(16, 0);
        out.insert(out.end(), e.begin(), e.end());
        for (const Bytes& read : d.reads) data.insert(data.end(), read.begin(), read.end());
      }
    }
    for (const auto& [t, offset] : file.offsets) Set32(out, 0x120 + 4 * static_cast<std::size_t>(t), offset);
  }
  Set32(out, 0x110, file.header_size.value_or(static_cast<std::uint32_t>(out.size())));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

NfdFile NfdOf(const Disk& disk, bool r1) {
  NfdFile file;
  file.r1 = r1;
  for (const auto& [index, track] : disk.tracks) {
    NfdTrack& t = file.tracks[index];
    for (const Sector& s : track.sectors) {
      NfdSector ns;
      ns.c = s.c, ns.h = s.h, ns.r = s.r, ns.n = s.n;
      ns.mfm = s.density != 0x40;
      ns.ddam = s.deleted == 0x10;
      ns.st0 = static_cast<std::uint8_t>(s.h << 2);
      ns.pda = disk.media == 0x20 ? 0x90 : disk.media == 0x10 ? 0x10 : 0x00;
      ns.reads = {s.data};
      t.sectors.push_back(ns);
    }
  }
  return file;
}

// ---- DMK

Bytes BuildDmk(const DmkFile& file) {
  const bool one_side = (file.flags & 0x10) != 0;
  int cylinders = 0;
  for (const auto& [index, sectors] : file.tracks) {
    cylinders = std::max(cylinders, (one_side ? index : index / 2) + 1);
  }
  cylinders = file.cylinders.value_or(static_cast<std::uint8_t>(cylinders));
  Bytes out = {file.protect, static_cast<std::uint8_t>(cylinders)};
  Put16(out, file.length);
  out.push_back(file.flags);
  out.resize(16, 0);
  const int sides = one_side ? 1 : 2;
  for (int c = 0; c < cylinders; ++c) {
    for (int side = 0; side < sides; ++side) {
      const int index = one_side ? c : 2 * c + side;
      TrackBytes t{Bytes(128, 0), (file.flags & 0xC0) == 0};
      std::vector<std::uint16_t> pointers;
      const auto it = file.tracks.find(index);
      if (it != file.tracks.end()) {
        t.Fill(0x4E, 32, true);
        for (const DmkSector& s : it->second) {
          const std::uint8_t gap = s.dd ? 0x4E : 0xFF;
          t.Fill(0x00, s.dd ? 12 : 6, s.dd);
          Bytes id;
          if (s.dd) id.assign(3, 0xA1);
          const std::size_t syncs = id.size();
          id.insert(id.end(), {0xFE, s.c, s.h, s.r, s.n});
          std::uint16_t crc = Crc16(id.data(), id.size(), 0x1021, 0xFFFF);
          if (s.bad_id_crc) crc ^= 0x0101;
          id.push_back(static_cast<std::uint8_t>(crc >> 8));
          id.push_back(static_cast<std::uint8_t>(crc));
          Bytes syncs_only(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(syncs));
          t.Add(syncs_only, s.dd);
          pointers.push_back(static_cast<std::uint16_t>(t.bytes.size() | (s.dd ? 0x8000 : 0)));
          t.Add(Bytes(id.begin() + static_cast<std::ptrdiff_t>(syncs), id.end()), s.dd);
          t.Fill(gap, s.dd ? 22 : 11, s.dd);
          if (s.data_field) {
            t.Fill(0x00, s.dd ? 12 : 6, s.dd);
            Bytes field;
            if (s.dd) field.assign(3, 0xA1);
            field.push_back(s.mark);
            field.insert(field.end(), s.data.begin(), s.data.end());
            crc = Crc16(field.data(), field.size(), 0x1021, 0xFFFF);
            if (s.bad_data_crc) crc ^= 0x0101;
            if (s.bare_mark) field.erase(field.begin(), field.begin() + 3);
            field.push_back(static_cast<std::uint8_t>(crc >> 8));
            field.push_back(static_cast<std::uint8_t>(crc));
            t.Add(field, s.dd);
          }
          t.Fill(gap, s.dd ? 54 : 27, s.dd);
        }
      }
      for (const auto& [track, k] : file.listed_again) {
        if (track == index) pointers.push_back(pointers[static_cast<std::size_t>(k)]);
      }
      t.bytes.resize(file.length, 0x4E);
      for (std::size_t k = 0; k < pointers.size() && k < 64; ++k) {
        t.bytes[2 * k] = static_cast<std::uint8_t>(pointers[k]);
        t.bytes[2 * k + 1] = static_cast<std::uint8_t>(pointers[k] >> 8);
      }
      for (const auto& [where, value] : file.pointers) {
        if (where.first != index) continue;
        t.bytes[2 * static_cast<std::size_t>(where.second)] = static_cast<std::uint8_t>(value);
        t.bytes[2 * static_cast<std::size_t>(where.second) + 1] = static_cast<std::uint8_t>(value >> 8);
      }
      out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
  }
  return out;
}

DmkFile DmkOf(const Disk& disk) {
  DmkFile file;
  for (const auto& [index, track] : disk.tracks) {
    for (const Sector& s : track.sectors) {
      DmkSector ds;
      ds.c = s.c, ds.h = s.h, ds.r = s.r, ds.n = s.n;
      ds.dd = s.density != 0x40;
      ds.mark = s.deleted == 0x10 ? 0xF8 : 0xFB;
      ds.data = s.data;
      file.tracks[index].push_back(ds);
    }
  }
  return file;
}

// ---- FDI and DCP/DCU

Bytes BuildFdi(const Disk& disk, const FdiFile& file) {
  Bytes out;
  for (std::uint32_t v : {file.zero, file.type, file.header,
                          file.data_size.value_or(file.sector * file.sectors * file.surfaces * file.cylinders),
                          file.sector, file.sectors, file.surfaces, file.cylinders}) {
    Put32(out, v);
  }
  out.resize(file.header, 0);
  for (std::uint32_t c = 0; c < file.cylinders; ++c) {
    for (std::uint32_t h = 0; h < file.surfaces; ++h) {
      for (std::uint32_t r = 1; r <= file.sectors; ++r) {
        Bytes data(file.sector, 0);
        const Sector* s = FindSector(disk, static_cast<int>(2 * c + h), static_cast<int>(r));
        if (s != nullptr) std::copy_n(s->data.begin(), std::min<std::size_t>(s->data.size(), data.size()), data.begin());
        out.insert(out.end(), data.begin(), data.end());
      }
    }
  }
  return out;
}

Bytes BuildDcp(const Disk& disk, const DcpFile& file) {
  Bytes out(0xA2, 0);
  out[0] = file.type;
  for (int t : file.stored) out[1 + static_cast<std::size_t>(t)] = 1;
  out[0xA1] = file.all;
  for (int t = 0; t < 160; ++t) {
    if (file.every_track ? false : out[1 + static_cast<std::size_t>(t)] != 1) continue;
    for (int r = 1; r <= file.sectors; ++r) {
      Bytes data(static_cast<std::size_t>(file.size), 0);
      const Sector* s = FindSector(disk, t, r);
      if (s != nullptr) std::copy_n(s->data.begin(), std::min(s->data.size(), data.size()), data.begin());
      out.insert(out.end(), data.begin(), data.end());
    }
  }
  return out;
}

// ---- Archives packed by hand

namespace {

// Past eight bytes, zeros.
void Le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : std::uint8_t{0});
}

std::uint16_t LzhCrc16(const Bytes& data) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
  }
  return crc;
}

}  // namespace

std::uint32_t Crc32Of(const Bytes& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}



Bytes ZipWithName(const ZipName& name, const Bytes& data) {
  Bytes extra;
  if (!name.unicode_path.empty()) {
    Le(extra, 0x7075, 2);
    Le(extra, 5 + name.unicode_path.size(), 2);
    extra.push_back(1);
    Le(extra, Crc32Of(Bytes(name.bytes.begin(), name.bytes.end())), 4);
    extra.insert(extra.end(), name.unicode_path.begin(), name.unicode_path.end());
  }
  const auto fields = [&](Bytes& out) {
    Le(out, name.flags, 2);
    Le(out, 0, 2);  // stored
    Le(out, 0x5A21, 4);
    Le(out, Crc32Of(data), 4);
    Le(out, data.size(), 4);
    Le(out, data.size(), 4);
    Le(out, name.bytes.size(), 2);
    Le(out, extra.size(), 2);
  };
  Bytes out = {'P', 'K', 3, 4, 20, 0};
  fields(out);
  out.insert(out.end(), name.bytes.begin(), name.bytes.end());
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), data.begin(), data.end());
  const std::size_t central = out.size();
  const Bytes head = {'P', 'K', 1, 2, 20, 0, 20, 0};
  out.insert(out.end(), head.begin(), head.end());
  fields(out);
  Le(out, 0, 2 + 2 + 2 + 4);  // comment, disk, attributes
  Le(out, 0, 4);              // the local header's offset
  out.insert(out.end(), name.bytes.begin(), name.bytes.end());
  out.insert(out.end(), extra.begin(), extra.end());
  const std::size_t end = out.size();
  const Bytes eocd = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0};
  out.insert(out.end(), eocd.begin(), eocd.end());
  Le(out, end - central, 4);
  Le(out, central, 4);
  Le(out, 0, 2);
  return out;
}

// A RAR 4 archive of stored entries: the marker, the main header, a file
// header per entry (its CRC-32 and method 0x30, "store") and its data, and
// the end block; each header's CRC is the low half of the CRC-32 of its
// bytes after the CRC field.
Bytes Rar4Stored(const std::vector<PackedFile>& entries) {
  Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  const auto block = [&](Bytes body) {
    const Bytes crc_of(body.begin(), body.end());
    Le(out, Crc32Of(crc_of) & 0xFFFF, 2);
    out.insert(out.end(), body.begin(), body.end());
  };
  Bytes main = {0x73, 0x00, 0x00};
  Le(main, 13, 2);
  Le(main, 0, 6);
  block(main);
  for (const PackedFile& e : entries) {
    Bytes file = {0x74, 0x00, 0x80};
    Le(file, 32 + e.name.size(), 2);
    Le(file, e.bytes.size(), 4);
    Le(file, e.bytes.size(), 4);
    file.push_back(0);  // MS-DOS
    Le(file, Crc32Of(e.bytes), 4);
    Le(file, 0x5A210000, 4);
    file.push_back(20);
    file.push_back(0x30);
    Le(file, e.name.size(), 2);
    Le(file, 0x20, 4);
    file.insert(file.end(), e.name.begin(), e.name.end());
    block(file);
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  Bytes end = {0x7B, 0x00, 0x40};
  Le(end, 7, 2);
  block(end);
  return out;
}

// An LZH archive of stored ("-lh0-") entries with level 0 headers:
//   size of the header after its first two bytes, sum of those bytes,
//   "-lh0-", packed size u32, size u32, DOS time u32, attribute, level 0,
//   name length, name, CRC-16 of the data; the data; a 0 byte at the end.
Bytes Lzh(const std::vector<PackedFile>& entries) {
  Bytes out;
  const auto le32 = [](Bytes& b, std::size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const PackedFile& e : entries) {
    Bytes h = {'-', 'l', 'h', '0', '-'};
    le32(h, e.bytes.size());
    le32(h, e.bytes.size());
    le32(h, 0x5A210000);
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<std::uint8_t>(e.name.size()));
    h.insert(h.end(), e.name.begin(), e.name.end());
    const std::uint16_t crc = LzhCrc16(e.bytes);
    h.push_back(static_cast<std::uint8_t>(crc));
    h.push_back(static_cast<std::uint8_t>(crc >> 8));
    std::uint8_t sum = 0;
    for (const std::uint8_t b : h) sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(static_cast<std::uint8_t>(h.size()));
    out.push_back(sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  out.push_back(0);
  return out;
}


Bytes GzipStored(const Bytes& data) {
  Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 0xFFFF);
    out.push_back(at + n == data.size() ? 1 : 0);
    Le(out, n, 2);
    Le(out, ~n & 0xFFFF, 2);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < data.size());
  Le(out, Crc32Of(data), 4);
  Le(out, data.size(), 4);
  return out;
}

Bytes TarOf(const std::vector<PackedFile>& files) {
  Bytes out;
  const auto octal = [](Bytes& h, std::size_t at, std::size_t width, std::uint64_t v) {
    for (std::size_t i = width - 1; i-- > 0; v >>= 3) h[at + i] = static_cast<std::uint8_t>('0' + (v & 7));
  };
  for (const PackedFile& f : files) {
    Bytes h(512, 0);
    std::copy_n(f.name.begin(), std::min<std::size_t>(f.name.size(), 100), h.begin());
    octal(h, 100, 8, 0644);
    octal(h, 108, 8, 0);
    octal(h, 116, 8, 0);
    octal(h, 124, 12, f.bytes.size());
    octal(h, 136, 12, 0);
    h[156] = '0';
    const char magic[] = "ustar\0" "00";
    std::copy_n(magic, 8, h.begin() + 257);
    std::fill_n(h.begin() + 148, 8, ' ');
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : h) sum += byte;
    octal(h, 148, 7, sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    out.resize((out.size() + 511) / 512 * 512, 0);
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

namespace {

// The cabinet checksum: the data's 32-bit little-endian words XORed, the
// bytes left over taken as one word, the first of them highest.
std::uint32_t CabinetSum(const std::uint8_t* p, std::size_t n, std::uint32_t seed) {
  std::uint32_t sum = seed;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    sum ^= static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
           static_cast<std::uint32_t>(p[i + 2]) << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24;
  }
  std::uint32_t rest = 0;
  for (; i < n; ++i) rest = rest << 8 | p[i];
  return sum ^ rest;
}

}  // namespace

Bytes CabinetOf(const std::vector<PackedFile>& files) {
  Bytes all;
  Bytes entries;
  for (const PackedFile& f : files) {
    Le(entries, f.bytes.size(), 4);
    Le(entries, all.size(), 4);
    Le(entries, 0, 2);       // the first folder
    Le(entries, 0x5A21, 2);  // date
    Le(entries, 0, 2);       // time
    Le(entries, 0x20, 2);    // archive
    entries.insert(entries.end(), f.name.begin(), f.name.end());
    entries.push_back(0);
    all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  }
  constexpr std::size_t kBlock = 0x8000;
  const std::size_t blocks = (all.size() + kBlock - 1) / kBlock;
  const std::size_t first_file = 36 + 8;
  const std::size_t first_data = first_file + entries.size();
  Bytes data;
  for (std::size_t at = 0; at < all.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, all.size() - at);
    Bytes sizes;
    Le(sizes, n, 2);
    Le(sizes, n, 2);
    const std::uint32_t sum = CabinetSum(sizes.data(), 4, CabinetSum(all.data() + at, n, 0));
    Le(data, sum, 4);
    data.insert(data.end(), sizes.begin(), sizes.end());
    data.insert(data.end(), all.begin() + static_cast<std::ptrdiff_t>(at),
                all.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  Bytes out = {'M', 'S', 'C', 'F'};
  Le(out, 0, 4);
  Le(out, first_data + data.size(), 4);
  Le(out, 0, 4);
  Le(out, first_file, 4);
  Le(out, 0, 4);
  out.push_back(3);
  out.push_back(1);
  Le(out, 1, 2);             // folders
  Le(out, files.size(), 2);  // files
  Le(out, 0, 6);             // flags, set, number in set
  Le(out, first_data, 4);
  Le(out, blocks, 2);
  Le(out, 0, 2);  // stored
  out.insert(out.end(), entries.begin(), entries.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace mektarn::fixture
