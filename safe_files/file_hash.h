// The SHA-1 of a file as it lies on disk, whatever container it is: what a
// catalogue names an image by.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "digest.h"

namespace mektarn {

// Files past this size get no file SHA-1. No disk image a tool writes comes
// near it: a SuperCard Pro capture of 168 tracks of five revolutions of a
// high-density disk is about 120 MB, a D88 file of 64 disks of 2HD about
// 80 MB. Hashing costs most of a second a gigabyte even on a processor
// with SHA instructions, many times what reading the rest of such a file
// costs.
constexpr std::int64_t kHashedFileSize = std::int64_t{256} << 20;
constexpr char kNotHashed[] = "the file is larger than 256 MiB, as no disk image is";

struct FileHash {
  std::string sha1;         // empty when not computed
  std::string failure;      // why the file could not be read whole
  std::string not_hashed;   // why the file was not read for it
};

// What the file's SHA-1 is read in: large enough that the reads cost little
// beside hashing their bytes (a larger piece is no faster), small enough to
// stay in the processor's cache between the two and to add little to the
// peak memory of a run.
constexpr std::size_t kHashPiece = 64 * 1024;

// The SHA-1 of a file from one pass over it: pass(buffer, size, seen)
// reads the whole file in pieces of up to size bytes, gives each to seen,
// and returns how many bytes came and what the system failed to give.
template <typename Pass>
FileHash HashPass(std::int64_t file_size, std::vector<std::uint8_t>& buffer, Pass&& pass) {
  FileHash result;
  if (file_size > kHashedFileSize) {
    result.not_hashed = kNotHashed;
    return result;
  }
  Sha1 sha;
  buffer.resize(kHashPiece);
  const auto [read, failures] =
      pass(buffer.data(), static_cast<std::int64_t>(kHashPiece),
           [&sha](const std::uint8_t* piece, std::int64_t n) {
             sha.Update(piece, static_cast<std::size_t>(n));
           });
  if (read < file_size) {
    result.failure = "the file ended before its size";
  } else if (!failures->empty()) {
    result.failure = failures->front().reason;
  } else {
    result.sha1 = sha.FinishHex();
  }
  return result;
}

// The SHA-1 of the file at path. The buffer is the caller's, so that many
// files in one run reuse its pages.
FileHash HashFile(const std::string& path, std::vector<std::uint8_t>& buffer);

}  // namespace mektarn
