// Disk images inside archives (ZIP, gzip, LZH, 7-Zip and the others the
// system's archive library reads): unpacked into memory, never onto a
// disk, within bounds, and read as if their files had been given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d88_image.h"
#include "made_image.h"
#include "open_image.h"

namespace mektarn {

// An archive may unpack to no more than this, in no more entries, each
// named in no more bytes.
constexpr std::uint64_t kMaxUnpacked = std::uint64_t{64} << 20;
constexpr std::size_t kMaxArchiveEntries = 1000;
constexpr std::size_t kMaxEntryName = 4096;

// Whether this build unpacks archives; a build without the library keeps
// refusing them ("unpack it first").
bool ArchivesAreUnpacked();

// The files an archive holds (folders left out), or why it is refused in
// the programs' words: past the bounds, an encrypted entry, a name that
// climbs out of the archive's folder, an entry that is only a link or a
// device, or damage, the archive's own checksums included. what says what
// the archive is ("it is a ZIP archive"). Names are UTF-8: as the archive
// says, else UTF-8 when they are, else Shift_JIS.
struct Unpacked {
  std::vector<MemoryFile> files;
  std::string refusal;
};
// A compressed file (gzip, xz, bzip2, zstd, lzip) holds one stream and no
// name: when that is no archive it is one file named stream_name.
// max_unpacked lowers the bound (the fuzz target keeps each run small).
Unpacked UnpackArchive(const std::vector<std::uint8_t>& bytes, const std::string& what,
                       const std::string& stream_name, std::uint64_t max_unpacked = kMaxUnpacked);

// The name a compressed file's one file has: the file's own name (path in
// UTF-8) without ".gz", ".xz", ".bz2", ".zst" or ".lz", as the tools that
// unpack them name it; "data" for any other.
std::string CompressedFileName(const std::string& path);

// Reads files as one dump: the stream files of a KryoFlux set (files named
// as stream files that start as one, those of the folder that holds the
// most of them), else the one disk image among them (a raw image of a
// common size when there is no other), else several images merged as dumps
// of one disk. Files that are no image are left out, each named in a note. Returns why nothing could be read,
// or empty when image holds the disk and opened says how it was read.
std::string OpenImageFiles(D88Image& image, const std::vector<MemoryFile>& files,
                           OpenedImage& opened, const std::vector<bool>* wanted_tracks);

}  // namespace mektarn
