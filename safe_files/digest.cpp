#include "digest.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(__EMSCRIPTEN__) && defined(__has_include)
// The SHA extensions engine is built with GCC or Clang for x86 (Linux and
// mingw alike), never for WebAssembly; whether it runs is asked of the
// processor at run time.
#if __has_include(<immintrin.h>) && __has_include(<cpuid.h>) && (defined(__clang__) || __GNUC__ >= 5)
#define MEKTARN_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif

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
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

constexpr std::uint32_t kSha1K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// ----- the portable engine -----

// One round of the kind K (0: choice, 1 and 3: parity, 2: majority). The
// five working variables are never moved: each round is called with them
// named one place further on, so that the old e becomes the new a.
template <int K>
inline void Sha1Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                      std::uint32_t& e, std::uint32_t w) {
  std::uint32_t f;
  if constexpr (K == 0) {
    f = d ^ (b & (c ^ d));
  } else if constexpr (K == 2) {
    f = (b & c) | (d & (b | c));
  } else {
    f = b ^ c ^ d;
  }
  e += Rotl(a, 5) + f + kSha1K[K] + w;
  b = Rotl(b, 30);
}

// The schedule's word for round I, kept in a ring of 16: the words of the
// block first, then each from four earlier ones. Every index is known when
// compiling, so the ring's places are fixed and the rounds run straight
// through without a loop, nearly twice as fast as in one.
template <int I>
inline std::uint32_t Sha1Word(std::uint32_t* w) {
  if constexpr (I < 16) {
    return w[I];
  } else {
    const std::uint32_t x = Rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
    w[I & 15] = x;
    return x;
  }
}

template <int K, int I>
inline void Sha1FiveRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                           std::uint32_t& e, std::uint32_t* w) {
  Sha1Round<K>(a, b, c, d, e, Sha1Word<I>(w));
  Sha1Round<K>(e, a, b, c, d, Sha1Word<I + 1>(w));
  Sha1Round<K>(d, e, a, b, c, Sha1Word<I + 2>(w));
  Sha1Round<K>(c, d, e, a, b, Sha1Word<I + 3>(w));
  Sha1Round<K>(b, c, d, e, a, Sha1Word<I + 4>(w));
}

// The twenty rounds of kind K.
template <int K>
inline void Sha1TwentyRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                             std::uint32_t& e, std::uint32_t* w) {
  Sha1FiveRounds<K, 20 * K>(a, b, c, d, e, w);
  Sha1FiveRounds<K, 20 * K + 5>(a, b, c, d, e, w);
  Sha1FiveRounds<K, 20 * K + 10>(a, b, c, d, e, w);
  Sha1FiveRounds<K, 20 * K + 15>(a, b, c, d, e, w);
}

void Sha1PortableBlocks(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = Be32(data + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    Sha1TwentyRounds<0>(a, b, c, d, e, w);
    Sha1TwentyRounds<1>(a, b, c, d, e, w);
    Sha1TwentyRounds<2>(a, b, c, d, e, w);
    Sha1TwentyRounds<3>(a, b, c, d, e, w);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

// ----- the SHA extensions engine (x86-64) -----
//
// Four instructions do the work. With the state's a, b, c, d in one
// register (a in the highest 32 bits) and four schedule words in another
// (the first in the highest, e already added to it), sha1rnds4 runs four
// rounds of the kind its immediate names. e after those four rounds is
// the a before them turned left by 30 bits, which sha1nexte adds to the
// next four words. sha1msg1 and sha1msg2 make the next four words of the
// schedule from the sixteen before them: msg1 XORs the words 14 and 16
// rounds back, the XOR of the words 8 back is the caller's, and msg2 adds
// those 3 back and turns the sum left by one, the last of the four using
// the first.

#ifdef MEKTARN_SHA_EXTENSIONS

#define MEKTARN_SHA_TARGET [[gnu::target("sha,ssse3")]]

// Four rounds of kind K with the words w; `before` receives the state they
// started from, whose a gives the e of the next four.
template <int K>
MEKTARN_SHA_TARGET inline void ShaFour(__m128i& abcd, __m128i& before, __m128i w) {
  const __m128i with_e = _mm_sha1nexte_epu32(before, w);
  before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, with_e, K);
}

// The four words after w0..w3 (each holding four, the earliest highest).
MEKTARN_SHA_TARGET inline __m128i ShaNext(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
}

// Four words of the block: its 16 bytes in the reverse order make them
// big-endian, the first in the highest lane.
MEKTARN_SHA_TARGET inline __m128i ShaLoad(const std::uint8_t* bytes) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
}

MEKTARN_SHA_TARGET void Sha1ExtensionBlocks(std::uint32_t* h, const std::uint8_t* data,
                                            std::size_t blocks) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_start = abcd, e_start = e;
    __m128i w0 = ShaLoad(data), w1 = ShaLoad(data + 16), w2 = ShaLoad(data + 32),
            w3 = ShaLoad(data + 48);
    // Rounds 0-3 take e as it stands; every later four take it from the
    // a of four rounds before.
    __m128i before = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, w0), 0);
    ShaFour<0>(abcd, before, w1);
    ShaFour<0>(abcd, before, w2);
    ShaFour<0>(abcd, before, w3);
    w0 = ShaNext(w0, w1, w2, w3);
    ShaFour<0>(abcd, before, w0);  // rounds 16-19
    w1 = ShaNext(w1, w2, w3, w0);
    ShaFour<1>(abcd, before, w1);
    w2 = ShaNext(w2, w3, w0, w1);
    ShaFour<1>(abcd, before, w2);
    w3 = ShaNext(w3, w0, w1, w2);
    ShaFour<1>(abcd, before, w3);
    w0 = ShaNext(w0, w1, w2, w3);
    ShaFour<1>(abcd, before, w0);
    w1 = ShaNext(w1, w2, w3, w0);
    ShaFour<1>(abcd, before, w1);  // rounds 36-39
    w2 = ShaNext(w2, w3, w0, w1);
    ShaFour<2>(abcd, before, w2);
    w3 = ShaNext(w3, w0, w1, w2);
    ShaFour<2>(abcd, before, w3);
    w0 = ShaNext(w0, w1, w2, w3);
    ShaFour<2>(abcd, before, w0);
    w1 = ShaNext(w1, w2, w3, w0);
    ShaFour<2>(abcd, before, w1);
    w2 = ShaNext(w2, w3, w0, w1);
    ShaFour<2>(abcd, before, w2);  // rounds 56-59
    w3 = ShaNext(w3, w0, w1, w2);
    ShaFour<3>(abcd, before, w3);
    w0 = ShaNext(w0, w1, w2, w3);
    ShaFour<3>(abcd, before, w0);
    w1 = ShaNext(w1, w2, w3, w0);
    ShaFour<3>(abcd, before, w1);
    w2 = ShaNext(w2, w3, w0, w1);
    ShaFour<3>(abcd, before, w2);
    w3 = ShaNext(w3, w0, w1, w2);
    ShaFour<3>(abcd, before, w3);  // rounds 76-79
    // The final e, from the a of round 76, added to the e the block began with.
    e = _mm_sha1nexte_epu32(before, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(e, 12)));
}

bool ProcessorHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sha;
}

#else

bool ProcessorHasShaExtensions() { return false; }

#endif

}  // namespace

void Crc32::Update(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = state_;
  while (size >= 8) {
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
  for (std::size_t i = 0; i < size; ++i) c = (c >> 8) ^ kCrc[0][(c ^ data[i]) & 0xFFu];
  state_ = c;
}

std::string Crc32::Hex() const {
  const std::uint32_t v = Value();
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  return HexBytes(bytes, 4);
}

bool Sha1::Available(Sha1Engine engine) {
  static const bool extensions = ProcessorHasShaExtensions();
  return engine == Sha1Engine::kPortable || extensions;
}

Sha1Engine Sha1::Fastest() {
  return Available(Sha1Engine::kShaExtensions) ? Sha1Engine::kShaExtensions : Sha1Engine::kPortable;
}

Sha1::Sha1() : Sha1(Fastest()) {}

Sha1::Sha1(Sha1Engine engine)
    : blocks_(Sha1PortableBlocks),
      h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {
#ifdef MEKTARN_SHA_EXTENSIONS
  if (engine == Sha1Engine::kShaExtensions && Available(engine)) blocks_ = Sha1ExtensionBlocks;
#else
  static_cast<void>(engine);
#endif
}

void Sha1::Update(const std::uint8_t* data, std::size_t size) {
  total_ += size;
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, data, take);
    pending_size_ += take;
    data += take;
    size -= take;
    if (pending_size_ < pending_.size()) return;
    blocks_(h_.data(), pending_.data(), 1);
    pending_size_ = 0;
  }
  if (size >= 64) {
    blocks_(h_.data(), data, size / 64);
    data += size / 64 * 64;
    size %= 64;
  }
  if (size > 0) std::memcpy(pending_.data(), data, size);
  pending_size_ = size;
}

std::array<std::uint8_t, 20> Sha1::Finish() {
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
