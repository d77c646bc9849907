// Builds Teledisk, NFD, DMK, FDI and DCP/DCU files in memory, beside the
// D88 builder, from sector lists with every flag each format keeps, so
// that one disk model can be laid out in every container and any field can
// be broken; and the archives images come in (LZH, RAR, ZIP, gzip, tar). Each format's own checksums are computed here independently
// of the readers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "d88_builder.h"

namespace mektarn::fixture {

// ---- Teledisk

struct TdSector {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  std::uint8_t flags = 0;     // 0x02 CRC error, 0x04 deleted, 0x10/0x20 no data, 0x40 no ID
  std::uint8_t encoding = 0;  // 0 raw, 1 pairs, 2 fragments
  Bytes data;                 // the sector's bytes, none without a data block
  std::optional<std::uint8_t> crc;  // default: the CRC of data
  std::optional<Bytes> block;       // the data block after its size, instead of the encoded one
};

struct TdTrack {
  std::uint8_t cylinder = 0, head = 0;  // head bit 7: FM
  std::vector<TdSector> sectors;
  std::optional<std::uint8_t> crc;
};

struct TdFile {
  bool advanced = false;  // "td": LZHUF after the header
  bool matches = true;    // the compressor codes matches, not only literals
  std::uint8_t version = 0x15, rate = 0, drive = 1, sides = 2;
  std::optional<std::string> comment;  // a comment block with this text
  std::optional<std::uint16_t> header_crc, comment_crc;
  bool end_mark = true;
  std::vector<TdTrack> tracks;
};

Bytes BuildTd0(const TdFile& file);
std::uint16_t TelediskCrcOf(const std::uint8_t* data, std::size_t n);
// An LZHUF stream a Teledisk reader decodes back to data.
Bytes LzhufCompress(const Bytes& data, bool matches);
// The disk's tracks with the flags its D88 bytes say, every data block in
// the given encoding.
TdFile Td0Of(const Disk& disk, std::uint8_t encoding);

// ---- NFD

struct NfdSector {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  bool mfm = true, ddam = false;
  std::uint8_t status = 0, st0 = 0, st1 = 0, st2 = 0, pda = 0x10;
  std::vector<Bytes> reads;  // the first read, then one per retry (r1 only)
};

struct NfdDiagnostic {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  std::vector<Bytes> reads;  // of one length
};

struct NfdTrack {
  std::vector<NfdSector> sectors;
  std::vector<NfdDiagnostic> diagnostics;  // r1 only
};

struct NfdFile {
  bool r1 = false;
  std::string comment;
  std::uint8_t protect = 0, heads = 2;
  std::map<int, NfdTrack> tracks;
  std::optional<std::uint32_t> header_size;
  std::map<int, std::uint32_t> offsets;  // r1 track offsets to force
};

Bytes BuildNfd(const NfdFile& file);
NfdFile NfdOf(const Disk& disk, bool r1);

// ---- DMK

struct DmkSector {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  bool dd = true;
  std::uint8_t mark = 0xFB;
  bool bad_id_crc = false, bad_data_crc = false, data_field = true;
  // Its data mark stored bare, with no A1 A1 A1 before it (its CRC still
  // counts them), as a 6809 disk tool writes it.
  bool bare_mark = false;
  Bytes data;
};

struct DmkFile {
  std::uint8_t protect = 0, flags = 0;  // 0x10 one side, 0x40 single density stored once
  std::optional<std::uint8_t> cylinders;  // default: as the tracks need
  std::uint16_t length = 0x1900;
  std::map<int, std::vector<DmkSector>> tracks;     // by 2 x cylinder + side
  std::map<std::pair<int, int>, std::uint16_t> pointers;  // (track, slot): IDAM pointers to force
  // (track, sector index): its IDAM pointer listed once more, after the
  // track's own.
  std::vector<std::pair<int, int>> listed_again;
};

Bytes BuildDmk(const DmkFile& file);
DmkFile DmkOf(const Disk& disk);

// ---- FDI (Anex86) and DCP/DCU: whole tracks of one geometry; what the
// disk lacks is zero.

struct FdiFile {
  std::uint32_t zero = 0, type = 0x10, header = 4096, sector = 512, sectors = 9, surfaces = 2,
                cylinders = 80;
  std::optional<std::uint32_t> data_size;  // default: as the geometry says
};

Bytes BuildFdi(const Disk& disk, const FdiFile& file);

struct DcpFile {
  std::uint8_t type = 0x05;
  int sectors = 9, size = 512;
  std::vector<int> stored;  // track indexes in the map
  std::uint8_t all = 0;     // the all-tracks flag
  bool every_track = false; // store every track of 80 cylinders, whatever the map
};

Bytes BuildDcp(const Disk& disk, const DcpFile& file);

// ---- Archives packed by hand, as libarchive's writer makes none (LZH,
// RAR) or makes them one way only (ZIP names): stored entries, each with
// its format's checksum.

struct PackedFile {
  std::string name;  // the bytes the archive stores
  Bytes bytes;
};

std::uint32_t Crc32Of(const Bytes& data);

// LZH of level 0 headers and "-lh0-" entries.
Bytes Lzh(const std::vector<PackedFile>& files);

// A ZIP of one stored entry whose name bytes, flags and extra field are
// given as they are, as the ZIP tools of other systems write them.
struct ZipName {
  std::string bytes;         // the name field
  std::uint16_t flags = 0;   // 0x0800: the name is UTF-8
  std::string unicode_path;  // an Info-ZIP Unicode Path field with this UTF-8 name
};
Bytes ZipWithName(const ZipName& name, const Bytes& data);

// RAR 4 of stored (method 0x30) entries.
Bytes Rar4Stored(const std::vector<PackedFile>& files);

// gzip of stored deflate blocks: a flipped data bit is caught by its
// CRC-32 alone.
Bytes GzipStored(const Bytes& data);

// ustar.
Bytes TarOf(const std::vector<PackedFile>& files);

// A cabinet of one folder of uncompressed data blocks, each with its
// checksum.
Bytes CabinetOf(const std::vector<PackedFile>& files);

}  // namespace mektarn::fixture
