/*
 * Computes CRC-32 eight bytes per step from tables built at compile time, and SHA-1 over 64-byte
 * blocks, holding a partial block between Update calls until Finish pads the message and reads out
 * the state. Either checksum can be fed in pieces of any size with the same result, and both print
 * through HexBytes.
 */
#include "digest.h"

#include <algorithm>
#include <cstring>

namespace mektarn {
namespace {

// Eight tables, so that eight bytes cost eight lookups and no shifts in
// between: d88info hashes every byte of a file, and a large one should
// cost little more than reading it.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Bit by bit with the reflected CRC-32 polynomial, so t[0][i] is the CRC step for the single
    // byte i.
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    // t[k][i] carries byte i on through k more zero bytes, so a byte k places before the end of an
    // eight-byte group is looked up in table k.
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

constexpr char kHexDigits[] = "0123456789abcdef";

// Callers pass n of 1, 5 or 30, so the shift by 32 - n never reaches 32.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

void Crc32::Update(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = state_;
  while (size >= 8) {
    // The first four bytes are folded into the running value as one little-endian word; the last
    // four do not depend on it, so the eight lookups are independent of one another.
    const std::uint32_t low = c ^ (static_cast<std::uint32_t>(data[0]) |
                                   static_cast<std::uint32_t>(data[1]) << 8 |
                                   static_cast<std::uint32_t>(data[2]) << 16 |
                                   static_cast<std::uint32_t>(data[3]) << 24);
    c = kCrc[7][low & 0xFFu] ^ kCrc[6][(low >> 8) & 0xFFu] ^ kCrc[5][(low >> 16) & 0xFFu] ^
        kCrc[4][low >> 24] ^ kCrc[3][data[4]] ^ kCrc[2][data[5]] ^ kCrc[1][data[6]] ^
        kCrc[0][data[7]];
    data += 8;
    size -= 8;
  }
  // Fewer than eight remaining bytes take the one-table step a byte at a time.
  for (std::size_t i = 0; i < size; ++i) c = (c >> 8) ^ kCrc[0][(c ^ data[i]) & 0xFFu];
  state_ = c;
}

std::string Crc32::Hex() const {
  const std::uint32_t v = Value();
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  return HexBytes(bytes, 4);
}

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Block(const std::uint8_t* block) {
  // The message schedule is kept as a ring of 16 words, and the four kinds
  // of round each run in a loop of their own, with no test between
  // rounds: several times faster than the plain 80-word form.
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = Be32(block + 4 * i);
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  const auto next = [&w](int i) {
    // Before the write, slot i & 15 still holds w[i-16]; for i = 16 the reads are slots 13, 8, 2
    // and 0, that is w[i-3], w[i-8], w[i-14] and w[i-16].
    const std::uint32_t x = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    w[i & 15] = x;
    return x;
  };
  const auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t word) {
    const std::uint32_t t = Rotl(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 16; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, w[i]);
  for (int i = 16; i < 20; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, next(i));
  for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, next(i));
  for (int i = 40; i < 60; ++i) round((b & c) | (d & (b | c)), 0x8F1BBCDCu, next(i));
  for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, next(i));
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void Sha1::Update(const std::uint8_t* data, std::size_t size) {
  total_ += size;
  // Bytes held from an earlier call are topped up to a full block first; if this call cannot fill
  // it, it returns with its bytes already counted in total_.
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, data, take);
    pending_size_ += take;
    data += take;
    size -= take;
    if (pending_size_ < pending_.size()) return;
    Block(pending_.data());
    pending_size_ = 0;
  }
  for (; size >= 64; data += 64, size -= 64) Block(data);
  if (size > 0) std::memcpy(pending_.data(), data, size);
  pending_size_ = size;
}

std::array<std::uint8_t, 20> Sha1::Finish() {
  // Taken before the padding goes through Update, which adds to total_.
  const std::uint64_t bits = total_ * 8;
  std::uint8_t tail[72] = {0x80};
  // The message is padded to 56 bytes past a block boundary, then its
  // length in bits closes the last block.
  const std::size_t pad = pending_size_ < 56 ? 56 - pending_size_ : 120 - pending_size_;
  for (int i = 0; i < 8; ++i) tail[pad + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(tail, pad + 8);
  std::array<std::uint8_t, 20> digest{};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * k));
  }
  return digest;
}

std::string Sha1::FinishHex() {
  const std::array<std::uint8_t, 20> digest = Finish();
  return HexBytes(digest.data(), digest.size());
}

std::string HexBytes(const std::uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHexDigits[data[i] >> 4];
    text += kHexDigits[data[i] & 0xF];
  }
  return text;
}

}  // namespace mektarn
