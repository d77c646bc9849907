// The allocator of the memory test: operator new, replaced for the whole
// process, fails the allocation it is told to, once.
#pragma once

#include <cstddef>

namespace mektarn::testing {

// Makes the allocation `countdown` allocations from now fail (0: the next
// one); a negative countdown makes none fail.
void FailAllocation(long countdown);
// How many allocations the process has made.
long Allocations();
// The most bytes held through operator new at once since the last reset,
// which starts from what is held then.
void ResetPeakBytes();
std::size_t PeakBytes();

}  // namespace mektarn::testing
