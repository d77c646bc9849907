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

class Sha1 {
 public:
  Sha1();
  void Update(const std::uint8_t* data, std::size_t size);
  // The digest of everything given; the object must not be updated after.
  std::array<std::uint8_t, 20> Finish();
  // Forty lowercase hex digits of Finish().
  std::string FinishHex();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 5> h_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;  // bytes given
};

// Bytes as lowercase hex digits.
std::string HexBytes(const std::uint8_t* data, std::size_t size);

}  // namespace mektarn
