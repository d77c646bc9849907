// The LZHUF decompression of Teledisk's advanced compression: LZSS over a
// 4,096-byte ring buffer first filled with spaces, matches of 3 to 60
// bytes, coded with adaptive Huffman codes of 314 symbols (256 literal
// bytes and 58 match lengths) whose counts are halved when the root's
// reaches 0x8000; a match's position is a 6-bit upper part in a fixed code
// of 3 to 8 bits, then its 6 low bits as they are. Bits are taken from the
// most significant end of each byte.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "made_image.h"

namespace mektarn {

class LzhufReader {
 public:
  // Decompresses the bytes of read from start to end, giving no more than
  // limit bytes in all.
  LzhufReader(const ReadAt& read, std::int64_t start, std::int64_t end, std::int64_t limit);

  // Up to n bytes of the decompressed stream; fewer only when the
  // compressed bytes have run out or the limit is reached.
  std::int64_t Read(std::uint8_t* dst, std::int64_t n);
  // A symbol needed more bits than the compressed bytes hold.
  bool ran_out() const { return ran_out_; }
  bool limit_reached() const { return produced_ >= limit_; }
  std::int64_t produced() const { return produced_; }

  static constexpr int kRing = 4096;
  static constexpr int kLookAhead = 60;
  static constexpr int kThreshold = 2;
  static constexpr int kSymbols = 256 - kThreshold + kLookAhead;  // 314
  static constexpr int kNodes = 2 * kSymbols - 1;
  static constexpr int kRoot = kNodes - 1;
  static constexpr unsigned kMaxFreq = 0x8000;

 private:
  int Bit();
  int Bits8();
  int DecodeSymbol();
  int DecodePosition();
  void Update(int symbol);
  void Rebuild();
  void Put(std::uint8_t byte, std::uint8_t*& dst);

  ReadAt read_;
  std::int64_t pos_, end_, limit_;
  std::int64_t produced_ = 0;
  std::vector<std::uint8_t> input_;
  std::size_t input_at_ = 0;
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
  bool ran_out_ = false;

  std::array<std::uint8_t, kRing> ring_;
  int ring_at_ = kRing - kLookAhead;
  int copy_from_ = 0, copy_left_ = 0;  // a match not yet given out

  std::array<unsigned, kNodes + 1> freq_;
  std::array<int, kNodes + kSymbols> parent_;  // leaves at kNodes + symbol
  std::array<int, kNodes> child_;  // the left child; the right is the next node
};

}  // namespace mektarn
