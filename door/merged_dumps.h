// Several dumps of one disk made into one D88 image: what one dump could
// not read good, another may have. Every program reads the made image
// after the door, as it reads any other container's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d88_image.h"
#include "open_image.h"

namespace mektarn {

struct MergeOutcome {
  enum class Kind { kNone, kCannotOpen, kArchive, kNotAnImage, kDifferentDisks, kTooMuch };
  Kind kind = Kind::kNone;
  std::string path;    // the file it concerns, the second of two for kDifferentDisks
  std::string reason;  // in the programs' words, after "PATH: "
  // With kNone: every sector two dumps read good but differently, as
  // DisagreementLine words it, for the warnings.
  std::vector<std::string> disagreements;
  // With kNone: for each dump, whether it was read from a folder (a
  // KryoFlux set), which has no bytes of its own to hash.
  std::vector<bool> folders;
};

// What one merge may take: dumps, the images the door makes of them
// together, and the flux kept of their hard tracks to read them together.
// Past the first two the merge is refused (kTooMuch, naming the dump that
// goes past); flux past the third is left out, with a note.
constexpr std::size_t kMaxMergedDumps = 1000;
constexpr std::int64_t kMaxMergedBytes = std::int64_t{64} << 20;
constexpr std::size_t kMaxMergedFlux = std::size_t{64} << 20;

// Opens each path through the door, one at a time, and leaves the merged
// disk in image: each sector ID of each track from the first dump that
// reads it good, or else from the first dump that holds it. opened.container is kMerged, its
// summary names the dumps, its facts say which dump gave how many sectors
// and every sector two dumps read good but differently ("dumps disagree on
// track 44 (C 22, H 0) R 3: the first is used", the same whichever dump
// comes first). Dumps of different disks
// (no sector ID in common, or most of the sectors mektarn reads, read good
// by both, differing) are refused. wanted_tracks is passed to the door.
MergeOutcome OpenMergedDumps(D88Image& image, const std::vector<std::string>& paths,
                             OpenedImage& opened,
                             const std::vector<bool>* wanted_tracks = nullptr);

// The same for dumps held in memory, named by their names.
MergeOutcome OpenMergedFiles(D88Image& image, const std::vector<MemoryFile>& files,
                             OpenedImage& opened);

// A sector two dumps both read good and that differs, as in the facts: in
// its data, or else in how (a deleted-data mark that only some read, "only
// b.scp reads a deleted-data mark").
std::string DisagreementLine(int track, int c, int h, int r, const std::string& how = "");

}  // namespace mektarn
