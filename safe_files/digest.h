// Checksums that name a disk's bytes whatever file holds them: CRC-32 (the
// one of ZIP, gzip and PNG) and SHA-1, both as collectors' catalogues give
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mektarn {

class Crc32 {
 public:
  void Update(const std::uint8_t* data, std::size_t size);
  std::uint32_t Value() const { return ~state_; }
  // Eight lowercase hex digits, as the value is written in catalogues.
  std::string Hex() const;

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

// How the compression function runs. The processor's SHA extensions do a
// block several times faster than any portable code; the portable code runs
// everywhere else, and both give the same digest.
enum class Sha1Engine { kPortable, kShaExtensions };

class Sha1 {
 public:
  // The fastest engine this build and this processor have.
  Sha1();
  // A chosen engine, which must be available (for tests and measurement).
  explicit Sha1(Sha1Engine engine);
  // Whether this build was made with the engine and the processor runs it.
  static bool Available(Sha1Engine engine);
  static Sha1Engine Fastest();

  void Update(const std::uint8_t* data, std::size_t size);
  // The digest of everything given; the object must not be updated after.
  std::array<std::uint8_t, 20> Finish();
  // Forty lowercase hex digits of Finish().
  std::string FinishHex();

  // Runs the compression function over `blocks` whole blocks of 64 bytes.
  using BlocksFunction = void (*)(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);

 private:
  BlocksFunction blocks_;
  std::array<std::uint32_t, 5> h_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;  // bytes given
};

// Bytes as lowercase hex digits.
std::string HexBytes(const std::uint8_t* data, std::size_t size);

}  // namespace mektarn
