/*
 * Serializes Disk models into D88 byte images and builds the sample content that tests compare
 * against. BuildDisk writes a zeroed header, then each track's sectors as a 16-byte header
 * followed by its data, and records each track's offset in the table at 0x20; forced table entries
 * and the disk size are written last. Build joins disks back to back. SectorData, LayoutDisk,
 * PlaceRun and RunBytes all step through sectors with NextSector, so bytes placed by PlaceRun read
 * back identically through RunBytes. SampleDisk combines them: an 80-track layout carrying the
 * MDAT data from track 43, sector 8.
 */
#include "d88_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace mektarn::fixture {
namespace {

// Low byte first; the casts drop any bits of v above 16.
void PutLe16(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(Bytes& out, std::size_t at, std::uint32_t v) {
  PutLe16(out, at, v & 0xFFFF);
  PutLe16(out, at + 2, v >> 16);
}

Bytes BuildDisk(const Disk& disk) {
  Bytes out(kHeaderSize, 0);
  // The name is copied raw, at most 0x1B bytes, with no terminator added; the zeroed header
  // supplies one only when the name is shorter.
  std::copy_n(disk.name.begin(), std::min<std::size_t>(disk.name.size(), 0x1B),
              out.begin());
  out[0x1B] = disk.media;
  for (const auto& [index, track] : disk.tracks) {
    // Offsets count from this disk's own header, so the first track stored gets 0x2B0 (688).
    // Tracks outside 0 to 163 are still stored but get no table entry.
    if (index >= 0 && index < 164) {
      PutLe32(out, 0x20 + 4 * static_cast<std::size_t>(index),
              static_cast<std::uint32_t>(out.size()));
    }
    for (const Sector& s : track.sectors) {
      const std::size_t at = out.size();
      out.resize(at + kSectorHeaderSize, 0);
      out[at] = s.c;
      out[at + 1] = s.h;
      out[at + 2] = s.r;
      out[at + 3] = s.n;
      out[at + 6] = s.density;
      out[at + 7] = s.deleted;
      out[at + 8] = s.status;
      // Count defaults to the sectors on this track (9 in the layout), and data length to the
      // stored data size; setting either lets the header disagree with what follows.
      PutLe16(out, at + 4, s.count.value_or(
                               static_cast<std::uint16_t>(track.sectors.size())));
      PutLe16(out, at + 0x0E, s.data_length.value_or(
                                  static_cast<std::uint16_t>(s.data.size())));
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
  }
  // Written after the tracks, so forced entries override the computed offsets.
  for (const auto& [index, value] : disk.entries) {
    PutLe32(out, 0x20 + 4 * static_cast<std::size_t>(index),
            static_cast<std::uint32_t>(value));
  }
  // Defaults to this disk's byte count, header included.
  PutLe32(out, 0x1C, static_cast<std::uint32_t>(
                         disk.size.value_or(static_cast<std::int32_t>(out.size()))));
  return out;
}

// Steps (track, r) the way the extraction's runs do on the assumed layout.
void NextSector(int& track, int& r) {
  // After R 9 comes R 1 of the next track, e.g. (4, 9) becomes (5, 1).
  if (r == kSectorsPerTrack) {
    ++track;
    r = 1;
  } else {
    ++r;
  }
}

}  // namespace

Bytes Build(const std::vector<Disk>& disks) {
  Bytes out;
  for (const Disk& disk : disks) {
    const Bytes one = BuildDisk(disk);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

Bytes SectorData(int track, int r) {
  Bytes data(kSectorSize);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Values wrap modulo 256 in the cast.
    data[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(track) * 7 +
                                        static_cast<std::size_t>(r) * 13);
  }
  // The first two bytes say where the sector is, so any misplaced sector
  // shows in a comparison.
  data[0] = static_cast<std::uint8_t>(track);
  data[1] = static_cast<std::uint8_t>(r);
  return data;
}

Disk LayoutDisk(int track_count) {
  Disk disk;
  disk.name = "MEKTARN SAMPLE";
  for (int t = 0; t < track_count; ++t) {
    Track& track = disk.tracks[t];
    for (int r = 1; r <= kSectorsPerTrack; ++r) {
      Sector s;
      // Track t maps to C = t / 2 and H = t % 2; track 5 gives C 2, H 1.
      s.c = static_cast<std::uint8_t>(t / 2);
      s.h = static_cast<std::uint8_t>(t % 2);
      s.r = static_cast<std::uint8_t>(r);
      s.n = 2;
      s.data = SectorData(t, r);
      track.sectors.push_back(s);
    }
  }
  return disk;
}

const Sector* FindSector(const Disk& disk, int track, int r) {
  auto it = disk.tracks.find(track);
  if (it == disk.tracks.end()) return nullptr;
  for (const Sector& s : it->second.sectors) {
    if (s.r == r) return &s;
  }
  return nullptr;
}

Sector* FindSector(Disk& disk, int track, int r) {
  // The disk itself is non-const, so casting away const from the shared lookup is sound.
  return const_cast<Sector*>(FindSector(std::as_const(disk), track, r));
}

void PlaceRun(Disk& disk, int track, int r, const Bytes& bytes) {
  for (std::size_t done = 0; done < bytes.size(); NextSector(track, r)) {
    Sector* s = FindSector(disk, track, r);
    // A missing sector ends placement silently, leaving the rest of bytes unplaced.
    if (s == nullptr) return;
    // A sector shorter than 512 takes fewer bytes, so the run moves on earlier.
    const std::size_t n = std::min(s->data.size(), bytes.size() - done);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), n,
                s->data.begin());
    done += n;
  }
}

Bytes RunBytes(const Disk& disk, int track, int r, std::size_t length) {
  Bytes out;
  for (; out.size() < length; NextSector(track, r)) {
    const Sector* s = FindSector(disk, track, r);
    // Ending here returns fewer than length bytes.
    if (s == nullptr) break;
    const std::size_t n = std::min(s->data.size(), length - out.size());
    out.insert(out.end(), s->data.begin(),
               s->data.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

std::vector<Bytes> SampleRecords() {
  std::vector<Bytes> records;
  for (int k = 1; k <= 16; ++k) {
    Bytes record;
    // Every record after the first starts with the 06 that ended the one
    // before it.
    if (k > 1) record.push_back(0x06);
    // Bodies grow from 280 bytes (k 1) to 730 (k 16).
    const std::size_t body = 250 + 30 * static_cast<std::size_t>(k);
    for (std::size_t i = 0; i < body; ++i) {
      // Stays below 0xF0, so no content byte can pass for an end byte.
      record.push_back(static_cast<std::uint8_t>(
          (static_cast<std::size_t>(k) * 17 + i * 3) % 0xF0));
    }
    if (k == 16) {
      record.push_back(0xBC);
      record.push_back(0xFF);
    } else {
      // Odd records end in FE, even ones in FF.
      record.push_back(k % 2 == 1 ? 0xFE : 0xFF);
    }
    records.push_back(record);
  }
  return records;
}

Bytes MdatData(const std::vector<Bytes>& records) {
  const std::string header = "MDAT SAMPLE: 16 RECORDS         ";
  Bytes data(header.begin(), header.end());
  for (const Bytes& record : records) {
    data.insert(data.end(), record.begin(), record.end());
  }
  // With the sample records the content is 8144 bytes, so 1328 zeros follow; longer content is
  // truncated.
  data.resize(9472, 0);
  return data;
}

Bytes SampleMdatData() { return MdatData(SampleRecords()); }

Disk SampleDisk() {
  Disk disk = LayoutDisk(80);
  // 9472 bytes fill 19 sectors: (43, 8) and (43, 9), all of track 44, then track 45 sectors 1 to
  // 8, the last one half filled.
  PlaceRun(disk, 43, 8, SampleMdatData());
  return disk;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so failures while flushing also count.
  return !out.fail();
}

}  // namespace mektarn::fixture
