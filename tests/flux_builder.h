// Builds flux and bitcell images in memory for tests, the bench and the
// fuzzers: a track's sectors written as an IBM-style controller formats
// them (MFM or FM), turned into flux as a drive of a chosen speed and
// jitter reads it, then laid out as SuperCard Pro, KryoFlux, HFE or HxC MFM
// files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "d88_builder.h"

namespace mektarn::fixture {

struct FluxSector {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  Bytes data;  // 128 << n bytes are written; what is missing is zero
  bool deleted = false;
  bool bad_id_crc = false;
  bool bad_data_crc = false;
  bool no_data = false;  // an ID field and no data field
  // A bit of the data field (byte * 8 + bit, the most significant first)
  // written the other way after its CRC was made: a cell the disk lost,
  // -1 for none.
  int flip_bit = -1;
  // Gap bytes between the ID field and the data field, -1 for the usual
  // (22 MFM, 11 FM); a controller takes the data mark within 43 bytes
  // (MFM) or 30 (FM) of the ID's CRC.
  int gap2 = -1;
  // Its place on the track holds gap bytes: a sector the disk lost whole,
  // marks and all, the sectors after it where they were.
  bool lost = false;
};

// The sectors of one revolution of a track, in the order written.
using FluxRevolution = std::vector<FluxSector>;

// The cells of one revolution, one byte a cell (0 or 1), the index at the
// start; padded with gap bytes to `bytes` of the data rate.
struct CellOptions {
  bool fm = false;
  int bytes = 6250;  // 250 kbit/s at 300 rpm
};
Bytes TrackCells(const FluxRevolution& sectors, const CellOptions& options = {});

// How a drive reads the cells back.
struct DriveOptions {
  double kbps = 250;     // the data rate the disk was written at (MFM)
  double speed = 1.0;    // 1.03: every time 3% longer
  double jitter = 0.0;   // of a cell, each transition moved by up to this
  // Of a cell: the standard deviation of a normal jitter of each
  // transition, on top of `jitter`, as a worn disk in a real drive shows.
  double gauss = 0.0;
  double drift = 0.0;    // a slow swing of the speed, this much either way
  double drift_cycles = 1.0;  // swings a revolution
  double drift_phase = 0.0;   // of the swing at the index, in turns
  double sample_hz = 40e6;
  std::uint32_t seed = 1;
};

// Times between transitions of consecutive revolutions, in ticks of
// sample_hz, and where each revolution starts among them.
struct Flux {
  std::vector<std::uint32_t> intervals;
  std::vector<std::size_t> index;  // one per revolution, then the end
  double sample_hz = 0;
};
Flux CellsToFlux(const std::vector<Bytes>& revolutions, const DriveOptions& options);

// A disk as flux: per track index (2 * cylinder + head), its revolutions.
struct FluxDisk {
  std::map<int, std::vector<FluxRevolution>> tracks;
  CellOptions cells;
  DriveOptions drive;
};

// The disk's tracks, every revolution alike: a sector with status 0xB0
// gets a bad data CRC, 0xF0 no data field, a deleted mark 0x10 a
// deleted-data mark.
FluxDisk FluxDiskOf(const Disk& disk, int revolutions);

// Tracks 0 to tracks - 1 of `sectors` sectors of 128 << n random bytes
// each, so that no two sectors of the disk are alike and a sector decoded
// wrong cannot pass for another.
Disk RandomDisk(int tracks, int sectors, int n, std::uint32_t seed);

// The cells and flux of every track of the disk.
std::map<int, Flux> DiskFlux(const FluxDisk& disk);
std::map<int, Bytes> DiskCells(const FluxDisk& disk);  // the first revolution

Bytes BuildScp(const std::map<int, Flux>& tracks);
// File name (trackCC.H.raw) to contents.
std::map<std::string, Bytes> BuildKryoFlux(const std::map<int, Flux>& tracks);
// version 1 or 3; cells at twice kbps.
Bytes BuildHfe(const std::map<int, Bytes>& cells, int version, int kbps = 250);
Bytes BuildHxcMfm(const std::map<int, Bytes>& cells, int kbps = 250);
// A zlib stream of stored blocks holding bytes, which any inflater reads.
Bytes ZlibStored(const Bytes& bytes);
// A MAME floppy image of the cells, written at kbps by a drive at rpm:
// each transition's distance from the one before in 1/200,000,000 of a
// revolution, every track one zlib stream; `old` writes the older kind,
// whose values are cells of one orientation of the magnetism or the other.
Bytes BuildMfi(const std::map<int, Bytes>& cells, int kbps = 250, int rpm = 300, bool old = false);
// A zlib stream that inflates to the four bytes of `unit` `times` times,
// compressed with fixed codes as deflate does: a byte of it makes some
// hundreds of bytes.
Bytes ZlibRepeated(std::uint32_t unit, std::size_t times);
// A MAME floppy image of 84 cylinders whose 168 entries all point at one
// stream of `values` flux values of 2,000 units each.
Bytes HostileMfi(std::size_t values);
// Where the table entry of track index t (2 * cylinder + head) lies in one.
constexpr std::size_t MfiEntry(int t) { return 0x20 + 16 * static_cast<std::size_t>(t); }

// Files made to multiply the work of a reading, every entry pointing at one
// block of the file.
// An HxC MFM file of `entries` track entries, side 0, entry e naming
// cylinder e % cylinders (those from 82 on lie beyond track 163), all of
// one block of `block_bytes` bytes of regular MFM-like cells.
Bytes HostileHxcMfm(std::size_t entries, int cylinders, std::size_t block_bytes);
// A SuperCard Pro file whose 168 track offsets point at one track header
// whose `revolutions` revolutions all point at one block of `values` flux
// values.
Bytes HostileScp(int revolutions, std::size_t values);
// `count` distinct names a KryoFlux set may give one track by
// (track02.0.raw, TRACK002.0.RAW, Track2.0.raw, ...); at most 1536.
std::vector<std::string> KryoFluxNamesOfOneTrack(int cylinder, int head, std::size_t count);

}  // namespace mektarn::fixture
