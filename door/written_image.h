// A disk written as a file of another kind, and held to what that kind
// keeps of it: every written file is read back through the door before it
// is kept, and must give the same sectors and flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "held_disk.h"

namespace mektarn {

enum class WrittenKind { kD88, kHfe, kImd };

// What the kind can keep of a disk: the disk to write, the disk the file
// must read back as (flags in the D88 status bytes the door gives: 0x00,
// 0x10 deleted, 0xB0 data CRC error, 0xF0 no data), and a line for each
// sector that cannot stay as it is. A D88 file keeps everything.
//   HFE: a bad ID CRC is written as it is, and reads as no sector; of an
//   ID stored more than once only the first is written.
//   ImageDisk: a bad ID CRC reads as a data CRC error.
//   Both: data stored short or long is written as 128 << N bytes, zeros
//   after what is stored; a sector with no data field keeps no bytes; a
//   status none of these stands for is written as read good.
struct KeptDisk {
  HeldDisk written, read_back;
  std::vector<std::string> warnings;  // at most kMaxWarnings, then their count
};
constexpr std::size_t kMaxKeptWarnings = 64;
KeptDisk KeptBy(WrittenKind kind, const HeldDisk& disk);

// What an ImageDisk file's header line and comment say.
struct WriteStamp {
  std::string date;     // "dd/mm/yyyy hh:mm:ss"
  std::string comment;  // the tool that wrote it
};
// The local time as ImageDisk's header line has it.
std::string ImdDate();

// The data rate an HFE or ImageDisk file of the disk is written at when
// none is asked for: the one its tracks show (RateOfTracks, of the
// sectors the kind keeps), not the media byte, which a tool may have set
// wrong. Where the byte says another rate (2HD 500 kbit/s, 2D and 2DD
// 250), `disagreement` names both and a track that shows it.
struct ToldRate {
  int kbps = 250;
  int media_kbps = 0;  // the media byte's rate; 0 for a byte that names none
  std::string disagreement;
};
ToldRate TellRate(WrittenKind kind, const HeldDisk& disk);

// The disk as a file of kind HFE or ImageDisk, read back through the door
// and held to what the kind keeps, at kbps (250, 300 or 500), or at the
// rate TellRate gives for 0, its disagreement then the first warning.
// False, with why, when the disk cannot be written as that kind (naming
// the track) or does not read back so.
bool WriteHeldDisk(WrittenKind kind, const HeldDisk& disk, const WriteStamp& stamp,
                   std::vector<std::uint8_t>& bytes, std::vector<std::string>& warnings,
                   std::string& why, int kbps = 0);

// Whether bytes, opened through the door, are a file of kind whose disk 0
// holds exactly `expected` (flags as KeptBy gives them for HFE and
// ImageDisk, every header byte for D88); why not otherwise.
bool ReadsBackAs(WrittenKind kind, const std::vector<std::uint8_t>& bytes, const HeldDisk& expected,
                 std::string& why);

// The one check every writer asks before it writes out (UTF-8 paths): why
// out would change what the run reads, or empty when it may be written.
// A path without the separators at its end, unless it is nothing else, so
// that "folder/" and "folder" name the same thing.
std::string TrimSeparators(std::string path);

// out may not be one of the images (the same file by any name), nor lie
// inside the folder of a KryoFlux set one of them is read from (the folder
// given, or the folder of a stream file given, whose every stream file the
// door reads), nor be one of the other files the run reads (`taken`, such
// as the files mektarn-pack puts back). image_noun names the images in the
// line: "is the same file as the image".
std::string WritesIntoInput(const std::string& out, const std::vector<std::string>& images,
                            const std::string& image_noun,
                            const std::vector<std::string>& taken = {});

// Whether the door reads path as a KryoFlux set: a folder, or a file named
// like a stream file, whose folder's stream files come with it.
bool ReadAsKryoFluxSet(const std::string& path);

// The folder of a KryoFlux set given as the folder or as one of its files,
// without separators at its end; absolute when the path names it as "."
// or "..".
std::string KryoFluxSetFolder(const std::string& path);

// Whether out is the folder, or lies in it or in any folder below it.
bool InsideFolder(const std::string& out, const std::string& folder);

}  // namespace mektarn
