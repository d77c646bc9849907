// Writing a D88 image in memory, for the containers that are turned into
// one at the door: one disk, name all zero, not write-protected, tracks in
// ascending order right after the header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "buffered_file.h"

namespace mektarn {

// Reads up to n bytes of a source at pos; fewer at its end.
using ReadAt = std::function<std::int64_t(std::int64_t pos, std::uint8_t* dst, std::int64_t n)>;

// No input may make an image larger than this, whatever its compression
// promises.
constexpr std::int64_t kMaxMadeImage = 16 * 1024 * 1024;

// A file held in memory, as an archive's entry or a browser's file is:
// its name (UTF-8, with its folders) is only ever a name, never a path.
struct MemoryFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The file a container is read from.
struct Source {
  ReadAt read;       // positional reads, served from a window
  ReadAt read_once;  // bytes read once, in order, past the window
  std::int64_t size = 0;
  std::string path;  // UTF-8; for containers of several files
  // Why bytes of [pos, pos + n) could not be read, or null.
  std::function<const std::string*(std::int64_t pos, std::int64_t n)> failure;
  // The track indexes a reading must make, null for all: a container slow
  // to decode may leave the others out.
  const std::vector<bool>* wanted_tracks = nullptr;
  // A flux container keeps the flux of the tracks it could not read whole,
  // for a dump to be merged with others of its disk.
  bool keep_hard_flux = false;
};

// What reading a container gave: its image and what to tell the user.
struct Conversion {
  // What the container is, for the first line of d88info: "ImageDisk
  // 1.18, comment \"...\", 2622 bytes".
  std::string summary;
  // Lines that say how reading went and are no cause for concern.
  std::vector<std::string> facts;
  // What was passed over, lost or doubtful: warnings of d88conv. Kept up to
  // kMaxNotes, the rest only counted, so that no file can make a listing
  // without end.
  static constexpr std::size_t kMaxNotes = 64;
  std::vector<std::string> notes;
  std::size_t more_notes = 0;
  // `always` for the one note that says why reading ended, and for those
  // that sum up what was passed over: they are shown however many came
  // before them.
  void Note(std::string text, bool always = false) {
    if (always || notes.size() < kMaxNotes) {
      notes.push_back(std::move(text));
    } else {
      ++more_notes;
    }
  }
  // How the media byte was told, where it was told from how far a dump
  // reaches: "21 cylinders dumped, up to cylinder 20: ...".
  std::string media_basis;
  // A container given as a folder (a KryoFlux stream set): how many of its
  // files it is read from and their size in all; 0 files for one file.
  std::uint64_t folder_files = 0, folder_bytes = 0;
  // What a flux decoder found, per run of tracks alike (track indexes,
  // first to last): "MFM, 250 kbit/s, 2 revolutions, cells of 2.00 us".
  struct Decoded {
    int first, last;
    std::string found;
    bool operator==(const Decoded& other) const {
      return first == other.first && last == other.last && found == other.found;
    }
  };
  std::vector<Decoded> decoding;
  std::vector<std::uint8_t> image;
  // The work a flux or bitcell container did, counted so that its bounds
  // can be checked: tracks whose flux or cells were read, and flux values
  // decoded (a value read for two tracks counts twice).
  std::uint64_t tracks_read = 0;
  std::uint64_t flux_values = 0;
  // Ranges of the image that stand for sectors the source could not give.
  std::vector<ReadFailure> failures;
  // With Source::keep_hard_flux: the flux of each track a sector of which
  // was not read good, as its container gave it to the decoder (the times
  // between transitions in ticks of sample_hz, and where each revolution
  // starts among them), so that the revolutions of several dumps can be
  // decoded together.
  struct TrackFlux {
    int track = 0;
    std::vector<std::uint32_t> intervals;
    std::vector<std::size_t> index;
    double sample_hz = 0;
  };
  std::vector<TrackFlux> hard_flux;
};

constexpr std::size_t kMadeHeaderSize = 0x2B0;
constexpr std::size_t kMadeSectorHeaderSize = 16;

struct MadeSector {
  std::uint8_t c, h, r, n;
  std::uint16_t count;  // sectors on the track
  std::uint8_t density, deleted, status;
  std::uint16_t length;  // data bytes that follow
};

// Starts an image: the header, all zero but the media byte.
std::vector<std::uint8_t> StartMadeImage(std::uint8_t media);
// Makes the track begin at the end of the image so far.
void StartMadeTrack(std::vector<std::uint8_t>& image, int track);
void AppendSectorHeader(std::vector<std::uint8_t>& image, const MadeSector& sector);
// Sets the disk size to the image's length.
void FinishMadeImage(std::vector<std::uint8_t>& image);

}  // namespace mektarn
