// Kept apart from the code that allocates, so that the compiler sees no
// malloc and free across new and delete.
#include "failing_allocator.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_until_failure{-1};
std::atomic<long> g_allocations{0};
// Bytes held now and the most held since the peak was last reset: each
// block carries its size before it, in a header that keeps it aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_until_failure.load(std::memory_order_relaxed) >= 0 && g_until_failure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (size > SIZE_MAX - kHeader) throw std::bad_alloc();
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t live = g_live.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace mektarn::testing {

void FailAllocation(long countdown) { g_until_failure = countdown; }
long Allocations() { return g_allocations.load(); }
void ResetPeakBytes() { g_peak = g_live.load(); }
std::size_t PeakBytes() { return g_peak.load(); }

}  // namespace mektarn::testing
