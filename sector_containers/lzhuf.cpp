// LZHUF stream layout, as Teledisk writes it: no header, no length; bits
// are taken from the most significant end of each byte.
//   symbol: the adaptive Huffman code of 0-313 (a path from the root, 0 the
//           first child and 1 the second); 0-255 a literal byte, 256-313 a
//           match of symbol - 253 bytes (3 to 60)
//   after a match symbol, its distance back less one (0-4095): the upper six
//           bits in a fixed code of 3 to 8 bits, then the lower six bits
// The ring starts full of spaces, written from 4096 - 60 on. After each
// symbol its count grows by one and nodes are swapped so that counts stay
// ordered; when the root's count reaches 0x8000 every count is halved and
// the tree rebuilt.
#include "lzhuf.h"

#include <algorithm>

namespace mektarn {
namespace {

constexpr std::int64_t kInputChunk = 64 * 1024;

// The fixed code of a position's upper six bits: 1 value of 3 bits, 3 of
// 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8, assigned in ascending order.
// Indexed by the next eight bits of the stream: the upper value they start
// with, and the length of its code.
struct PositionTable {
  std::array<std::uint8_t, 256> upper{}, length{};
  PositionTable() {
    const int counts[] = {1, 3, 8, 12, 24, 16};  // of lengths 3 to 8
    int value = 0, code = 0;  // code: the next 8-bit prefix to assign
    for (int len = 3; len <= 8; ++len) {
      for (int k = 0; k < counts[len - 3]; ++k, ++value) {
        const int span = 1 << (8 - len);
        for (int i = 0; i < span; ++i) {
          upper[static_cast<std::size_t>(code + i)] = static_cast<std::uint8_t>(value);
          length[static_cast<std::size_t>(code + i)] = static_cast<std::uint8_t>(len);
        }
        code += span;
      }
    }
  }
};

const PositionTable& Positions() {
  static const PositionTable table;
  return table;
}

}  // namespace

LzhufReader::LzhufReader(const ReadAt& read, std::int64_t start, std::int64_t end,
                         std::int64_t limit)
    : read_(read), pos_(start), end_(std::max(start, end)), limit_(limit) {
  ring_.fill(' ');
  for (int i = 0; i < kSymbols; ++i) {
    freq_[static_cast<std::size_t>(i)] = 1;
    child_[static_cast<std::size_t>(i)] = i + kNodes;
    parent_[static_cast<std::size_t>(i + kNodes)] = i;
  }
  for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
    freq_[static_cast<std::size_t>(j)] = freq_[static_cast<std::size_t>(i)] + freq_[static_cast<std::size_t>(i + 1)];
    child_[static_cast<std::size_t>(j)] = i;
    parent_[static_cast<std::size_t>(i)] = parent_[static_cast<std::size_t>(i + 1)] = j;
  }
  // Stops the search for a node to swap with at the root.
  freq_[kNodes] = 0xFFFF;
  parent_[kRoot] = 0;
}

int LzhufReader::Bit() {
  if (bit_count_ == 0) {
    if (input_at_ == input_.size()) {
      const std::int64_t want = std::min(kInputChunk, end_ - pos_);
      input_.resize(static_cast<std::size_t>(std::max<std::int64_t>(want, 0)));
      const std::int64_t got = want > 0 ? read_(pos_, input_.data(), want) : 0;
      input_.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
      pos_ += static_cast<std::int64_t>(input_.size());
      input_at_ = 0;
      if (input_.empty()) {
        ran_out_ = true;
        return 0;
      }
    }
    bits_ = input_[input_at_++];
    bit_count_ = 8;
  }
  --bit_count_;
  return static_cast<int>(bits_ >> bit_count_ & 1);
}

int LzhufReader::Bits8() {
  int value = 0;
  for (int i = 0; i < 8; ++i) value = value << 1 | Bit();
  return value;
}

int LzhufReader::DecodeSymbol() {
  int node = child_[kRoot];
  while (node < kNodes) node = child_[static_cast<std::size_t>(node + Bit())];
  const int symbol = node - kNodes;
  Update(symbol);
  return symbol;
}

int LzhufReader::DecodePosition() {
  int bits = Bits8();
  const PositionTable& table = Positions();
  const int upper = table.upper[static_cast<std::size_t>(bits)];
  for (int more = table.length[static_cast<std::size_t>(bits)] - 2; more > 0; --more) {
    bits = bits << 1 | Bit();
  }
  return upper << 6 | (bits & 0x3F);
}

// Halves every count and builds the tree again, so that counts stay within
// 16 bits and recent symbols weigh more.
void LzhufReader::Rebuild() {
  int j = 0;
  for (int i = 0; i < kNodes; ++i) {
    if (child_[static_cast<std::size_t>(i)] >= kNodes) {
      freq_[static_cast<std::size_t>(j)] = (freq_[static_cast<std::size_t>(i)] + 1) / 2;
      child_[static_cast<std::size_t>(j)] = child_[static_cast<std::size_t>(i)];
      ++j;
    }
  }
  for (int i = 0, node = kSymbols; node < kNodes; i += 2, ++node) {
    const unsigned f = freq_[static_cast<std::size_t>(i)] + freq_[static_cast<std::size_t>(i + 1)];
    int k = node - 1;
    while (f < freq_[static_cast<std::size_t>(k)]) --k;
    ++k;
    // Nodes stay ordered by count: the new one goes in after those not above it.
    std::copy_backward(freq_.begin() + k, freq_.begin() + node, freq_.begin() + node + 1);
    freq_[static_cast<std::size_t>(k)] = f;
    std::copy_backward(child_.begin() + k, child_.begin() + node, child_.begin() + node + 1);
    child_[static_cast<std::size_t>(k)] = i;
  }
  for (int i = 0; i < kNodes; ++i) {
    const int k = child_[static_cast<std::size_t>(i)];
    parent_[static_cast<std::size_t>(k)] = i;
    if (k < kNodes) parent_[static_cast<std::size_t>(k + 1)] = i;
  }
}

// Counts one more of the symbol, and swaps each node on its way to the
// root past the nodes its count now passes.
void LzhufReader::Update(int symbol) {
  if (freq_[kRoot] == kMaxFreq) Rebuild();
  int c = parent_[static_cast<std::size_t>(symbol + kNodes)];
  do {
    const unsigned k = ++freq_[static_cast<std::size_t>(c)];
    int l = c + 1;
    if (k > freq_[static_cast<std::size_t>(l)]) {
      while (k > freq_[static_cast<std::size_t>(++l)]) {
      }
      --l;
      freq_[static_cast<std::size_t>(c)] = freq_[static_cast<std::size_t>(l)];
      freq_[static_cast<std::size_t>(l)] = k;
      const int i = child_[static_cast<std::size_t>(c)];
      parent_[static_cast<std::size_t>(i)] = l;
      if (i < kNodes) parent_[static_cast<std::size_t>(i + 1)] = l;
      const int j = child_[static_cast<std::size_t>(l)];
      child_[static_cast<std::size_t>(l)] = i;
      parent_[static_cast<std::size_t>(j)] = c;
      if (j < kNodes) parent_[static_cast<std::size_t>(j + 1)] = c;
      child_[static_cast<std::size_t>(c)] = j;
      c = l;
    }
    c = parent_[static_cast<std::size_t>(c)];
  } while (c != 0);
}

void LzhufReader::Put(std::uint8_t byte, std::uint8_t*& dst) {
  *dst++ = byte;
  ring_[static_cast<std::size_t>(ring_at_)] = byte;
  ring_at_ = (ring_at_ + 1) & (kRing - 1);
  ++produced_;
}

std::int64_t LzhufReader::Read(std::uint8_t* dst, std::int64_t n) {
  std::uint8_t* const begin = dst;
  n = std::min(n, limit_ - produced_);
  while (dst - begin < n) {
    if (copy_left_ > 0) {
      Put(ring_[static_cast<std::size_t>(copy_from_)], dst);
      copy_from_ = (copy_from_ + 1) & (kRing - 1);
      --copy_left_;
      continue;
    }
    if (ran_out_) break;
    const int symbol = DecodeSymbol();
    if (symbol < 256) {
      // A symbol cut by the end of the input is no symbol.
      if (ran_out_) break;
      Put(static_cast<std::uint8_t>(symbol), dst);
      continue;
    }
    const int back = DecodePosition();
    if (ran_out_) break;
    copy_from_ = (ring_at_ - back - 1) & (kRing - 1);
    copy_left_ = symbol - 255 + kThreshold;
  }
  return dst - begin;
}

}  // namespace mektarn
